// Request slots: waiting for a free slot, and giving the calling thread's
// slot back while its request waits.
#include "server/request_slots.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace norva {
namespace {

using namespace std::chrono_literals;

TEST(RequestSlotsTest, AFullSetWaitsForARelease) {
  std::atomic<int> inFlight{0};
  TNorvaRequestSlots slots(inFlight);
  slots.Acquire(1);
  std::atomic<bool> got{false};
  std::thread second([&] {
    slots.Acquire(1);
    got = true;
    slots.Release();
  });
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(got.load());
  EXPECT_EQ(inFlight.load(), 1);
  slots.Release();
  second.join();
  EXPECT_TRUE(got.load());
  EXPECT_EQ(inFlight.load(), 0);
  // Without a limit nobody waits.
  slots.Acquire(0);
  slots.Acquire(0);
  EXPECT_EQ(inFlight.load(), 2);
}

TEST(RequestSlotsTest, APausedRequestHoldsNoSlot) {
  std::atomic<int> inFlight{0};
  TNorvaRequestSlots slots(inFlight);
  {
    const TNorvaRequestSlot::TPause outside;  // no request on this thread: nothing to give back
    EXPECT_EQ(inFlight.load(), 0);
  }
  {
    TNorvaRequestSlot slot(slots, 1);
    EXPECT_EQ(TNorvaRequestSlot::Current(), &slot);
    {
      const TNorvaRequestSlot::TPause pause;
      EXPECT_EQ(inFlight.load(), 0);
      // Another request gets the only slot meanwhile.
      std::thread other([&] { TNorvaRequestSlot otherSlot(slots, 1); });
      other.join();
    }
    EXPECT_TRUE(slot.Held());
    EXPECT_EQ(inFlight.load(), 1);
  }
  EXPECT_EQ(TNorvaRequestSlot::Current(), nullptr);
  EXPECT_EQ(inFlight.load(), 0);
}

}  // namespace
}  // namespace norva
