/*
 * Counts the session requests under way against a limit, using a mutex and a condition variable. A
 * TNorvaRequestSlot takes one count for its lifetime and records itself for its thread, so that a
 * TPause on the same thread can give that count back and take it again.
 */
#include "server/request_slots.h"

#include "platform/blocking_scope.h"

namespace norva {

namespace {
thread_local TNorvaRequestSlot* tCurrentSlot = nullptr;
}  // namespace

void TNorvaRequestSlots::Acquire(int limit) {
  std::unique_lock<std::mutex> l(FMutex);
  if (limit > 0 && FInFlight.load() >= limit) {
    l.unlock();
    TNorvaBlockingScope Blocking;  // before the wait, outside the lock
    l.lock();
    // The predicate is checked again after every wake-up, so a spurious wake-up or a slot taken by
    // another thread just keeps waiting.
    FFreed.wait(l, [&] { return FInFlight.load() < limit; });
  }
  ++FInFlight;
}

void TNorvaRequestSlots::Release() {
  {
    std::lock_guard<std::mutex> g(FMutex);
    --FInFlight;
  }
  FFreed.notify_one();
}

TNorvaRequestSlot::TNorvaRequestSlot(TNorvaRequestSlots& slots, int limit)
    : FSlots(slots), FLimit(limit), FPrevious(tCurrentSlot) {
  FSlots.Acquire(FLimit);
  FHeld = true;
  tCurrentSlot = this;
}

TNorvaRequestSlot::~TNorvaRequestSlot() {
  // The outer slot is restored first, so nested slots unwind in order. Nothing is released when a
  // TPause has already given the count back.
  tCurrentSlot = FPrevious;
  if (FHeld) FSlots.Release();
}

TNorvaRequestSlot* TNorvaRequestSlot::Current() { return tCurrentSlot; }

TNorvaRequestSlot::TPause::TPause() : FSlot(tCurrentSlot) {
  if (FSlot && FSlot->FHeld) {
    FSlot->FHeld = false;
    FSlot->FSlots.Release();
  } else {
    FSlot = nullptr;
  }
}

TNorvaRequestSlot::TPause::~TPause() {
  if (!FSlot) return;
  FSlot->FSlots.Acquire(FSlot->FLimit);
  FSlot->FHeld = true;
}

}  // namespace norva
