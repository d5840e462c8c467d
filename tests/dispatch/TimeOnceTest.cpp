// SPDX-License-Identifier: MIT
// dispatch_time, dispatch_after and run-once guards.
#include <NRFoundation/platform/Dispatch.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "dispatch/TestSupport.h"

using namespace nrx::platform;
using dispatch_test::Counter;
using dispatch_test::Gate;
using Clock = std::chrono::steady_clock;

namespace {

TEST(DispatchTime, CountsFromNowAndSaturates) {
  // Offsets from DISPATCH_TIME_NOW turn into an absolute time greater than the NOW constant
  // itself, and later offsets add plain nanoseconds.
  const dispatch_time_t before = dispatch_time(DISPATCH_TIME_NOW, 0);
  const dispatch_time_t later = dispatch_time(DISPATCH_TIME_NOW, 5 * NSEC_PER_SEC);
  EXPECT_GT(before, DISPATCH_TIME_NOW);
  EXPECT_GE(later, before + 5 * NSEC_PER_SEC);
  EXPECT_EQ(dispatch_time(before, 250), before + 250);
  EXPECT_EQ(dispatch_time(before, -250), before - 250);
  // FOREVER absorbs any delta, even a negative one. Sums past the top saturate to FOREVER: FOREVER
  // - 10 + 20 does, and so does FOREVER / 2 + 2 + INT64_MAX.
  EXPECT_EQ(dispatch_time(DISPATCH_TIME_FOREVER, -1), DISPATCH_TIME_FOREVER);
  EXPECT_EQ(dispatch_time(DISPATCH_TIME_FOREVER / 2 + 2, INT64_MAX), DISPATCH_TIME_FOREVER);
  EXPECT_EQ(dispatch_time(DISPATCH_TIME_FOREVER - 10, 20), DISPATCH_TIME_FOREVER);
  // 10 + INT64_MIN would go below zero; the result is still a past time, not the NOW value, and
  // lies before `before`.
  const dispatch_time_t past = dispatch_time(10, INT64_MIN);
  EXPECT_NE(past, DISPATCH_TIME_NOW);
  EXPECT_LT(past, before);
}

TEST(DispatchAfter, WaitsHalfASecondCountedFromTheCall) {
  auto queue = dispatch_queue_create("test.after", nullptr);
  Counter ran;
  Clock::time_point ranAt;
  // Start is taken before dispatch_time is called, so at least 500 ms elapsed shows the delay is
  // counted from that call.
  const Clock::time_point start = Clock::now();
  dispatch_after(dispatch_time(DISPATCH_TIME_NOW, NSEC_PER_SEC / 2), queue, [&] {
    ranAt = Clock::now();
    ran.add();
  });
  ASSERT_TRUE(ran.waitFor(1));
  const auto elapsed = ranAt - start;
  EXPECT_GE(elapsed, std::chrono::milliseconds(500));
  EXPECT_LT(elapsed, std::chrono::seconds(10));
}

TEST(DispatchAfter, RunsEarlierDeadlinesFirstAndPastOnesAtOnce) {
  auto queue = dispatch_queue_create("test.after.order", nullptr);
  std::vector<int> order;
  Counter ran;
  auto record = [&](int n) {
    return [&order, &ran, n] {
      order.push_back(n);
      ran.add();
    };
  };
  dispatch_after(dispatch_time(DISPATCH_TIME_NOW, 300 * NSEC_PER_MSEC), queue, record(3));
  dispatch_after(dispatch_time(DISPATCH_TIME_NOW, 100 * NSEC_PER_MSEC), queue, record(2));
  // NOW and a time one second in the past both run at once, in the order submitted, ahead of the
  // 100 ms and 300 ms tasks on the serial queue.
  dispatch_after(DISPATCH_TIME_NOW, queue, record(1));
  dispatch_after(dispatch_time(DISPATCH_TIME_NOW, -NSEC_PER_SEC), queue, record(1));
  ASSERT_TRUE(ran.waitFor(4));
  EXPECT_EQ(order, (std::vector<int>{1, 1, 2, 3}));
}

TEST(DispatchAfter, HoldsTheQueueAndTaskUntilDueAndDropsForever) {
  Counter ran;
  auto held = std::make_shared<int>(1);
  std::weak_ptr<int> watchHeld = held;
  {
    auto queue = dispatch_queue_create("test.after.held", nullptr);
    dispatch_after(dispatch_time(DISPATCH_TIME_NOW, 50 * NSEC_PER_MSEC), queue,
                   [&ran, held] { ran.add(*held); });
  }
  // The queue handle and the test's reference are gone, yet the pending task still keeps its
  // captured pointer alive and still runs.
  held.reset();
  EXPECT_FALSE(watchHeld.expired());
  ASSERT_TRUE(ran.waitFor(1));

  auto dropped = std::make_shared<int>(1);
  std::weak_ptr<int> watchDropped = dropped;
  // A FOREVER deadline drops the task at once: its captured pointer expires as soon as the test's
  // own copy is reset, and FAIL never runs.
  dispatch_after(DISPATCH_TIME_FOREVER, dispatch_get_global_queue(0, 0), [dropped] { FAIL(); });
  dropped.reset();
  EXPECT_TRUE(watchDropped.expired());
}

TEST(DispatchOnce, RunsOnceWhileLateArrivalsWaitForIt) {
  static dispatch_once_t guard = 0;
  std::atomic<int> runs{0};
  std::atomic<bool> finished{false};
  constexpr int kThreads = 8;
  Gate start;
  std::atomic<int> sawUnfinished{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&] {
      // The gate releases all threads together, so most of them arrive while the initialiser
      // sleeps; none may return before `finished` is set.
      start.waitFor();
      dispatch_once(&guard, [&] {
        runs.fetch_add(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        finished = true;
      });
      if (!finished) sawUnfinished.fetch_add(1);
    });
  }
  start.open();
  for (auto& t : threads) t.join();
  EXPECT_EQ(runs.load(), 1);
  EXPECT_EQ(sawUnfinished.load(), 0);
  // A completed guard never runs another initialiser.
  dispatch_once(&guard, [&] { runs.fetch_add(1); });
  EXPECT_EQ(runs.load(), 1);
}

TEST(DispatchOnce, AThrowingInitialiserLeavesTheGuardForTheNextCaller) {
  dispatch_once_t guard = 0;
  int runs = 0;
  // The exception passes out of dispatch_once and leaves the guard unset, so the next call runs
  // and completes it, and the third does nothing: runs ends at 2.
  EXPECT_THROW(dispatch_once(&guard,
                             [&] {
                               ++runs;
                               throw std::runtime_error("first");
                             }),
               std::runtime_error);
  dispatch_once(&guard, [&] { ++runs; });
  dispatch_once(&guard, [&] { ++runs; });
  EXPECT_EQ(runs, 2);

  dispatch_once_t plain = 0;
  int value = 0;
  // The function-pointer form receives the context pointer; the second call is skipped, so value
  // is 5, not 10.
  dispatch_once_f(&plain, &value, [](void* context) { *static_cast<int*>(context) += 5; });
  dispatch_once_f(&plain, &value, [](void* context) { *static_cast<int*>(context) += 5; });
  EXPECT_EQ(value, 5);
}

TEST(DispatchOnce, InitialisersOnPoolThreadsMayWaitForEachOther) {
  // More initialisers waiting on one guard than the pool has workers: the waiters count as blocked.
  static dispatch_once_t guard = 0;
  // With 8 hardware threads this is 36 tasks, all but one of them stuck in dispatch_once while the
  // initialiser waits for every task to arrive; only a pool that adds workers for them gets
  // through.
  const int kTasks = 4 * static_cast<int>(std::thread::hardware_concurrency()) + 4;
  Counter arrived;
  Counter done;
  std::atomic<int> runs{0};
  for (int i = 0; i < kTasks; ++i) {
    dispatch_async(dispatch_get_global_queue(0, 0), [&] {
      arrived.add();
      dispatch_once(&guard, [&] {
        runs.fetch_add(1);
        arrived.waitFor(kTasks);
      });
      done.add();
    });
  }
  ASSERT_TRUE(done.waitFor(kTasks));
  EXPECT_EQ(arrived.value(), kTasks);
  EXPECT_EQ(runs.load(), 1);
}

TEST(DispatchOnceDeathTest, ARecursiveCallStopsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A nested call on the guard from its own initialiser stops the process with a message
  // containing "own initialiser"; the threadsafe style runs the body in a freshly started child.
  EXPECT_DEATH(
      {
        static dispatch_once_t guard = 0;
        dispatch_once(&guard, [] { dispatch_once(&guard, [] {}); });
      },
      "own initialiser");
}

}  // namespace
