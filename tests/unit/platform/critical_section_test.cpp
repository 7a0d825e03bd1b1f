/*
 * Checks that TNorvaCriticalSection behaves as a recursive lock. The owning thread may enter
 * again, TryEnter included, and other threads get in only after as many Leave calls as there were
 * entries. A helper probes the lock from a second thread through std::async. The tests combine it
 * with timed waits on a thread blocked in std::lock_guard and with a counter stressed from several
 * threads.
 */
#include "platform/critical_section.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace norva {
namespace {

bool TryEnterFromOtherThread(TNorvaCriticalSection& cs) {
  // get() blocks until the probing thread has finished. A successful probe leaves at once, so it
  // never keeps the lock from the caller.
  return std::async(std::launch::async,
                    [&cs] {
                      if (!cs.TryEnter()) return false;
                      cs.Leave();
                      return true;
                    })
      .get();
}

TEST(CriticalSection, OwnerReentersAndOthersAreKeptOutUntilTheLastLeave) {
  TNorvaCriticalSection cs;
  cs.Enter();
  cs.Enter();
  ASSERT_TRUE(cs.TryEnter());  // the owner never blocks on itself
  EXPECT_TRUE(cs.OwnedByCurrentThread());
  EXPECT_EQ(cs.Depth(), 3);

  EXPECT_FALSE(TryEnterFromOtherThread(cs));
  cs.Leave();
  cs.Leave();
  EXPECT_FALSE(TryEnterFromOtherThread(cs)) << "still held at depth 1";
  cs.Leave();
  EXPECT_FALSE(cs.OwnedByCurrentThread());
  EXPECT_TRUE(TryEnterFromOtherThread(cs));
}

TEST(CriticalSection, WaitingThreadGetsTheLockWhenTheOwnerLeaves) {
  TNorvaCriticalSection cs;
  std::atomic<bool> entered{false};
  cs.Enter();
  cs.Enter();
  auto waiter = std::async(std::launch::async, [&] {
    // std::lock_guard needs lock() and unlock() members, so it blocks here until the owner's depth
    // reaches zero.
    std::lock_guard guard(cs);
    entered = true;
    return cs.OwnedByCurrentThread();
  });
  // A 100 ms wait that times out shows the waiter is still blocked while the main thread holds
  // depth 2.
  EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  EXPECT_FALSE(entered);
  cs.Leave();
  EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout)
      << "a nested Leave must not release the lock";
  cs.Leave();
  ASSERT_EQ(waiter.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_TRUE(waiter.get());
}

TEST(CriticalSection, NestedSectionsFromManyThreadsNeverOverlap) {
  TNorvaCriticalSection cs;
  constexpr int kThreads = 4;
  constexpr int kRounds = 20000;
  int counter = 0;  // deliberately unguarded except by cs
  std::atomic<int> inside{0};
  std::atomic<bool> overlap{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        cs.Enter();
        // inside counts threads between the outer Enter and the inner Leave. A nonzero value
        // before the increment means two threads were in at once.
        if (inside.fetch_add(1) != 0) overlap = true;
        cs.Enter();  // re-entry while others wait
        const int seen = counter;
        // Yielding between reading and writing the counter widens the window in which a faulty
        // lock would lose increments. All 4 × 20000 = 80000 must arrive.
        if (i % 512 == 0) std::this_thread::yield();
        counter = seen + 1;
        cs.Leave();
        inside.fetch_sub(1);
        cs.Leave();
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_FALSE(overlap);
  EXPECT_EQ(counter, kThreads * kRounds);
}

}  // namespace
}  // namespace norva
