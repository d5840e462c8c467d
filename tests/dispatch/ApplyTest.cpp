// SPDX-License-Identifier: MIT
// dispatch_apply: every index once, on the queue it names, with the caller taking part; nested
// loops, serial queues, barriers and exceptions.
#include <NRFoundation/platform/Dispatch.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "dispatch/TestSupport.h"

using namespace nrx::platform;
using dispatch_test::Counter;
using dispatch_test::Gate;

namespace {

enum class Form { kCallable, kFunction, kRange };

void runLoop(Form form, std::size_t n, const dispatch_queue_t& queue,
             std::vector<std::atomic<int>>& runs) {
  switch (form) {
    case Form::kCallable:
      dispatch_apply(n, queue, [&runs](std::size_t i) { runs[i].fetch_add(1); });
      return;
    case Form::kFunction:
      dispatch_apply_f(n, queue, &runs, [](void* context, std::size_t i) {
        (*static_cast<std::vector<std::atomic<int>>*>(context))[i].fetch_add(1);
      });
      return;
    case Form::kRange:
      dispatch_apply_range_f(
          n, queue, &runs, [](void* context, std::size_t begin, std::size_t end) {
            ASSERT_LT(begin, end);
            for (std::size_t i = begin; i < end; ++i) {
              (*static_cast<std::vector<std::atomic<int>>*>(context))[i].fetch_add(1);
            }
          });
      return;
  }
}

TEST(Apply, RunsEveryIndexExactlyOnceOnEveryKindOfQueue) {
  const dispatch_queue_t concurrent =
      dispatch_queue_create("test.apply.c", DISPATCH_QUEUE_CONCURRENT);
  const dispatch_queue_t serial = dispatch_queue_create("test.apply.s", DISPATCH_QUEUE_SERIAL);
  const dispatch_queue_t queues[] = {
      nullptr, dispatch_get_global_queue(QOS_CLASS_USER_INITIATED, 0), concurrent, serial};
  for (const Form form : {Form::kCallable, Form::kFunction, Form::kRange}) {
    for (const std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{7},
                                std::size_t{1000}, std::size_t{100000}}) {
      for (std::size_t q = 0; q < std::size(queues); ++q) {
        std::vector<std::atomic<int>> runs(n);
        runLoop(form, n, queues[q], runs);
        const auto wrong = std::find_if(runs.begin(), runs.end(), [](auto& r) { return r != 1; });
        EXPECT_EQ(wrong, runs.end())
            << "form " << static_cast<int>(form) << ", " << n << " iterations, queue " << q
            << ": index " << (wrong - runs.begin()) << " ran "
            << (wrong == runs.end() ? 1 : wrong->load()) << " times";
      }
    }
  }
}

// Iterations run marked as running on the loop's queue; on a serial queue one at a time.
TEST(Apply, IterationsRunOnTheQueue) {
  static int key;
  int concurrentTag = 1;
  int serialTag = 2;
  auto concurrent = dispatch_queue_create("test.apply.tag.c", DISPATCH_QUEUE_CONCURRENT);
  auto serial = dispatch_queue_create("test.apply.tag.s", DISPATCH_QUEUE_SERIAL);
  dispatch_queue_set_specific(concurrent, &key, &concurrentTag, nullptr);
  dispatch_queue_set_specific(serial, &key, &serialTag, nullptr);

  std::atomic<int> untagged{0};
  dispatch_apply(2000, concurrent, [&](std::size_t) {
    if (dispatch_get_specific(&key) != &concurrentTag) untagged.fetch_add(1);
  });
  EXPECT_EQ(untagged.load(), 0);

  std::atomic<int> running{0};
  std::atomic<int> overlapped{0};
  dispatch_apply(200, serial, [&](std::size_t) {
    if (dispatch_get_specific(&key) != &serialTag) untagged.fetch_add(1);
    if (running.fetch_add(1) != 0) overlapped.fetch_add(1);
    std::this_thread::yield();
    running.fetch_sub(1);
  });
  EXPECT_EQ(untagged.load(), 0);
  EXPECT_EQ(overlapped.load(), 0);
}

// A loop on a serial queue that the caller already runs cannot wait for the queue: it runs at once.
TEST(Apply, OnTheSerialQueueTheCallerRunsRunsInline) {
  auto serial = dispatch_queue_create("test.apply.held", DISPATCH_QUEUE_SERIAL);
  int sum = 0;  // touched only on the queue
  dispatch_sync(serial, [&] {
    dispatch_apply(100, serial, [&](std::size_t i) { sum += static_cast<int>(i); });
  });
  EXPECT_EQ(sum, 4950);
}

// A loop inside an iteration runs its iterations on the calling thread, one after another.
TEST(Apply, NestedLoopsRunSerially) {
  std::atomic<int> elsewhere{0};
  std::atomic<int> total{0};
  dispatch_apply(16, DISPATCH_APPLY_AUTO, [&](std::size_t) {
    const auto outer = std::this_thread::get_id();
    std::atomic<int> running{0};
    dispatch_apply(50, DISPATCH_APPLY_AUTO, [&](std::size_t) {
      if (std::this_thread::get_id() != outer || running.fetch_add(1) != 0) elsewhere.fetch_add(1);
      total.fetch_add(1);
      running.fetch_sub(1);
    });
  });
  EXPECT_EQ(elsewhere.load(), 0);
  EXPECT_EQ(total.load(), 16 * 50);
}

// On a concurrent queue of one's own, the loop's iterations wait behind a barrier like any task.
TEST(Apply, WaitsBehindABarrier) {
  auto queue = dispatch_queue_create("test.apply.barrier", DISPATCH_QUEUE_CONCURRENT);
  Gate barrierStarted;
  Gate release;
  dispatch_barrier_async(queue, [&] {
    barrierStarted.open();
    release.waitFor();
  });
  ASSERT_TRUE(barrierStarted.waitFor());
  std::atomic<int> ran{0};
  std::thread caller([&] { dispatch_apply(100, queue, [&](std::size_t) { ran.fetch_add(1); }); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(ran.load(), 0);
  release.open();
  caller.join();
  EXPECT_EQ(ran.load(), 100);
}

// The first exception stops the loop and reaches the caller once the chunks under way have
// finished; the loop does not leave work running behind it.
TEST(Apply, AnExceptionStopsTheLoopAndReachesTheCaller) {
  for (const dispatch_queue_t& queue :
       {dispatch_queue_t{}, dispatch_queue_create("test.apply.throw", DISPATCH_QUEUE_SERIAL)}) {
    std::atomic<int> running{0};
    std::atomic<int> ran{0};
    EXPECT_THROW(dispatch_apply(100000, queue,
                                [&](std::size_t i) {
                                  running.fetch_add(1);
                                  ran.fetch_add(1);
                                  running.fetch_sub(1);
                                  if (i == 100) throw std::runtime_error("iteration 100");
                                }),
                 std::runtime_error);
    EXPECT_EQ(running.load(), 0);
    EXPECT_LT(ran.load(), 100000);
  }
}

// In a fresh process whose workers are all held by tasks that wait by means the pool cannot see,
// the loop still finishes: its caller runs every iteration.
TEST(ApplyDeathTest, TheCallerRunsTheLoopWhenNoWorkerIsFree) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const int workers = std::max(2u, std::thread::hardware_concurrency());
        auto started = std::make_shared<Counter>();
        auto release = std::make_shared<Gate>();
        for (int i = 0; i < workers; ++i) {
          dispatch_async(dispatch_get_global_queue(0, 0), [started, release] {
            started->add();
            release->waitFor();
          });
        }
        if (!started->waitFor(workers)) std::_Exit(2);
        const auto caller = std::this_thread::get_id();
        std::atomic<int> others{0};
        std::atomic<int> ran{0};
        dispatch_apply(1000, DISPATCH_APPLY_AUTO, [&](std::size_t) {
          if (std::this_thread::get_id() != caller) others.fetch_add(1);
          ran.fetch_add(1);
        });
        release->open();
        std::_Exit(ran.load() == 1000 && others.load() == 0 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
