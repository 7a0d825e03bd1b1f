#pragma once
// Request slots: at most MaxRequests session requests are under way at once.
// A request that finds every slot taken waits for one to be given back
// (a condition, not a poll). A session request that waits for an earlier
// request of its session gives its slot back meanwhile, so that requests
// parked by one client cannot hold slots that other sessions need.
#include <atomic>
#include <condition_variable>
#include <mutex>

namespace norva {

class TNorvaRequestSlots {
public:
  // inFlight is the published gauge of session requests under way.
  explicit TNorvaRequestSlots(std::atomic<int>& inFlight) : FInFlight(inFlight) {}
  TNorvaRequestSlots(const TNorvaRequestSlots&) = delete;
  TNorvaRequestSlots& operator=(const TNorvaRequestSlots&) = delete;

  // Takes a slot, waiting while limit or more are taken (limit <= 0: no limit).
  void Acquire(int limit);
  void Release();

private:
  std::atomic<int>& FInFlight;
  std::mutex FMutex;
  std::condition_variable FFreed;
};

// The slot of the request that the calling thread is handling, held from
// routing to the end of the session's answer and bound to the thread so that
// the session can pause it (TPause) without knowing about routing.
class TNorvaRequestSlot {
public:
  TNorvaRequestSlot(TNorvaRequestSlots& slots, int limit);
  ~TNorvaRequestSlot();
  TNorvaRequestSlot(const TNorvaRequestSlot&) = delete;
  TNorvaRequestSlot& operator=(const TNorvaRequestSlot&) = delete;

  bool Held() const { return FHeld; }
  // The slot of the calling thread's request, or nullptr.
  static TNorvaRequestSlot* Current();

  // Gives the calling thread's slot (if any) back for the guard's lifetime
  // and takes one again at its end, waiting for it when all are taken.
  class TPause {
  public:
    TPause();
    ~TPause();
    TPause(const TPause&) = delete;
    TPause& operator=(const TPause&) = delete;

  private:
    TNorvaRequestSlot* FSlot;
  };

private:
  TNorvaRequestSlots& FSlots;
  const int FLimit;
  bool FHeld = false;
  TNorvaRequestSlot* FPrevious;
};

}  // namespace norva
