// SPDX-License-Identifier: MIT
// The main queue, served by the thread that the host lends it.
#include <NRFoundation/platform/Dispatch.h>
#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "dispatch/TestSupport.h"

using namespace nrx::platform;
using Clock = std::chrono::steady_clock;

namespace {

// Drains until `done` holds or the patience runs out.
template <class Done>
bool serveUntil(Done done) {
  // The deadline is one kPatience from now, and each pass serves the main queue for at most 10 ms,
  // so done() is checked again at least that often. The last call to done() reports whether the
  // condition was met, not whether time ran out.
  const auto until = Clock::now() + dispatch_test::kPatience;
  while (!done() && Clock::now() < until) {
    dispatch_main_queue_run_until(dispatch_time(DISPATCH_TIME_NOW, 10 * NSEC_PER_MSEC));
  }
  return done();
}

TEST(MainQueue, DrainRunsPendingTasksInOrderOnTheCallingThread) {
  // Static, so its address stays unique and fixed for as long as the main queue keeps the tag
  // under it.
  static const char key = 0;
  int tag = 1;
  const auto& main = dispatch_get_main_queue();
  ASSERT_NE(main, nullptr);
  // Each call returns a reference to the same queue handle, so the two addresses match.
  EXPECT_EQ(&main, &dispatch_get_main_queue());
  dispatch_queue_set_specific(main, &key, &tag, nullptr);
  // Clearing what earlier tests left behind means the count of 5 below covers only this test's
  // tasks.
  dispatch_main_queue_drain();  // leftovers of other tests

  std::vector<int> order;
  std::vector<std::thread::id> threads;
  void* seenTag = nullptr;
  std::string label;
  for (int i = 0; i < 5; ++i) {
    dispatch_async(main, [&, i] {
      order.push_back(i);
      threads.push_back(std::this_thread::get_id());
      seenTag = dispatch_get_specific(&key);
      label = dispatch_queue_get_label(DISPATCH_CURRENT_QUEUE_LABEL);
    });
  }
  // The tasks were only queued, and this thread has not drained yet, so none of them has run.
  EXPECT_TRUE(order.empty());  // nothing runs the main queue but its host thread
  EXPECT_EQ(dispatch_main_queue_drain(), 5u);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  for (auto id : threads) EXPECT_EQ(id, std::this_thread::get_id());
  EXPECT_EQ(seenTag, &tag);
  EXPECT_EQ(label, dispatch_queue_get_label(main));
  // The first drain emptied the queue, so a second drain finds nothing to run.
  EXPECT_EQ(dispatch_main_queue_drain(), 0u);
  // Removes the tag so that later tests in this process see an untagged main queue.
  dispatch_queue_set_specific(main, &key, nullptr, nullptr);
}

TEST(MainQueue, WorkAddedWhileDrainingWaitsForTheNextRoundAndNestedDrainsDoNothing) {
  const auto& main = dispatch_get_main_queue();
  int ran = 0;
  size_t nested = 99;
  // During the drain, this task drains again and then queues one more task on the main queue.
  dispatch_async(main, [&] {
    ++ran;
    nested = dispatch_main_queue_drain();
    dispatch_async(main, [&] { ++ran; });
  });
  // Only the first task runs: the one queued while draining is left for the next round.
  EXPECT_EQ(dispatch_main_queue_drain(), 1u);
  // The nested drain inside a running task returned 0 without running anything.
  EXPECT_EQ(nested, 0u);
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(dispatch_main_queue_drain(), 1u);
  EXPECT_EQ(ran, 2);
}

TEST(MainQueue, SyncFromAnotherThreadWaitsForTheHost) {
  const auto& main = dispatch_get_main_queue();
  std::atomic<bool> returned{false};
  std::thread::id ranOn;
  std::thread worker([&] {
    dispatch_sync(main, [&] { ranOn = std::this_thread::get_id(); });
    returned = true;
  });
  // No thread is serving the main queue yet, so after 30 ms the worker's sync call must still be
  // waiting.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(returned.load());
  // Serving from this thread is what lets the worker's task run, so that task runs here.
  EXPECT_TRUE(serveUntil([&] { return returned.load(); }));
  worker.join();
  EXPECT_EQ(ranOn, std::this_thread::get_id());
}

TEST(MainQueue, QueuesTargetingItRunOnTheHostThread) {
  // Tasks sent to this child go through the main queue and only run while this thread serves it.
  auto child = dispatch_queue_create("test.main.child", nullptr);
  dispatch_set_target_queue(child, dispatch_get_main_queue());
  std::atomic<int> ran{0};
  std::thread::id ranOn;
  for (int i = 0; i < 3; ++i) {
    dispatch_async(child, [&] {
      ranOn = std::this_thread::get_id();
      ran.fetch_add(1);
    });
  }
  EXPECT_TRUE(serveUntil([&] { return ran.load() == 3; }));
  EXPECT_EQ(ranOn, std::this_thread::get_id());
}

TEST(MainQueue, RunUntilReturnsAtTheDeadline) {
  const auto start = Clock::now();
  int ran = 0;
  dispatch_async(dispatch_get_main_queue(), [&] { ++ran; });
  // Running the single task does not end the call early: it keeps serving until the 100 ms
  // deadline and then returns the number of tasks it ran, here 1.
  const size_t count =
      dispatch_main_queue_run_until(dispatch_time(DISPATCH_TIME_NOW, 100 * NSEC_PER_MSEC));
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(100));
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(ran, 1);
}

TEST(MainQueue, TheEventDescriptorSignalsPendingWork) {
  // The same descriptor is returned on every call. It becomes readable while main-queue work is
  // pending.
  const int fd = dispatch_main_queue_get_fd();
  ASSERT_GE(fd, 0);
  EXPECT_EQ(fd, dispatch_main_queue_get_fd());
  dispatch_main_queue_drain();
  pollfd p{fd, POLLIN, 0};
  // A poll with a zero timeout right after a drain finds the descriptor not readable.
  EXPECT_EQ(poll(&p, 1, 0), 0);
  std::thread([] { dispatch_async(dispatch_get_main_queue(), [] {}); }).join();
  p.revents = 0;
  // A task queued from another thread makes the descriptor readable within the 5 s timeout.
  ASSERT_EQ(poll(&p, 1, 5000), 1);
  EXPECT_EQ(dispatch_main_queue_drain(), 1u);
  p.revents = 0;
  // Draining the pending task also clears the readable state.
  EXPECT_EQ(poll(&p, 1, 0), 0);
}

}  // namespace
