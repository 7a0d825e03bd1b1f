#include "platform/critical_section.h"

namespace norva {

void TNorvaCriticalSection::Enter() {
  const std::thread::id me = std::this_thread::get_id();
  // The counter was positive: someone holds the lock or is about to release
  // it. When that someone is this thread we simply go deeper; otherwise we
  // wait for the owner's final Leave to hand the lock over.
  if (FCount.fetch_add(1, std::memory_order_acquire) > 0 && FOwner.load(std::memory_order_relaxed) != me) {
    FSemaphore.acquire();
  }
  FOwner.store(me, std::memory_order_relaxed);
  ++FDepth;
}

bool TNorvaCriticalSection::TryEnter() {
  const std::thread::id me = std::this_thread::get_id();
  if (FOwner.load(std::memory_order_relaxed) == me) {
    FCount.fetch_add(1, std::memory_order_acquire);
    ++FDepth;
    return true;
  }
  int expected = 0;
  if (!FCount.compare_exchange_strong(expected, 1, std::memory_order_acquire)) return false;
  FOwner.store(me, std::memory_order_relaxed);
  ++FDepth;
  return true;
}

void TNorvaCriticalSection::Leave() {
  const bool last = --FDepth == 0;
  if (last) FOwner.store(std::thread::id{}, std::memory_order_relaxed);
  // More than our own entry was counted: at least one other thread waits (or
  // is about to wait) on the semaphore; hand the lock to exactly one of them.
  if (FCount.fetch_sub(1, std::memory_order_release) > 1 && last) {
    FSemaphore.release();
  }
}

bool TNorvaCriticalSection::OwnedByCurrentThread() const {
  return FOwner.load(std::memory_order_relaxed) == std::this_thread::get_id();
}

}  // namespace norva
