#pragma once

#include <atomic>
#include <semaphore>
#include <thread>

namespace norva {

// Re-entrant lock built from an atomic entry counter and a semaphore.
//
// An uncontended Enter/Leave costs two atomic operations and never touches the
// semaphore. A thread that already owns the lock may enter again; it has to
// leave as often as it entered. Threads that find the lock owned by another
// thread wait on the semaphore, which the owner releases once when it leaves
// for the last time while others are counted.
//
// Meets the BasicLockable requirements (lock/unlock), so std::lock_guard and
// std::unique_lock work with it.
class TNorvaCriticalSection {
public:
  TNorvaCriticalSection() = default;
  TNorvaCriticalSection(const TNorvaCriticalSection&) = delete;
  TNorvaCriticalSection& operator=(const TNorvaCriticalSection&) = delete;

  void Enter();
  // Enters only when no other thread owns the lock; never waits.
  bool TryEnter();
  // Must be called by the owning thread, once per successful Enter/TryEnter.
  void Leave();

  // Whether the calling thread owns the lock.
  bool OwnedByCurrentThread() const;
  // Recursion depth of the owner (0 when free). Only meaningful to the owner.
  int Depth() const { return FDepth; }

  void lock() { Enter(); }
  bool try_lock() { return TryEnter(); }
  void unlock() { Leave(); }

private:
  // Entries counted: the owner's recursive entries plus one per waiting thread.
  std::atomic<int> FCount{0};
  std::atomic<std::thread::id> FOwner{};
  int FDepth = 0;  // written only by the owner
  std::binary_semaphore FSemaphore{0};
};

}  // namespace norva
