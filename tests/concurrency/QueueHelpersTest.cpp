// SPDX-License-Identifier: MIT
#include <NRFoundation/concurrency/QueueHelpers.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

using namespace nrx::platform;
using namespace std::chrono_literals;

namespace {

class Owner : public NSObject {
  NRX_OBJECT(Owner, NSObject)
};

// Serves the main queue on this thread until `done` is set (or a generous deadline passes).
void serveMainUntil(const std::atomic<bool>& done) {
  auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!done && std::chrono::steady_clock::now() < deadline) {
    dispatch_main_queue_run_until(dispatch_time(DISPATCH_TIME_NOW, 10 * NSEC_PER_MSEC));
  }
}

}  // namespace

TEST(QueueHelpers, MainQueueIsRecognisedOnlyAfterItIsTagged) {
  std::atomic<bool> done{false};
  std::atomic<int> before{-1}, after{-1}, elsewhere{-1};
  dispatch_async(dispatch_get_main_queue(), [&] {
    before = isMainQueue();
    done = true;
  });
  serveMainUntil(done);
  EXPECT_EQ(before, 0);

  setMainQueueIdentifier();
  setMainQueueIdentifier();  // later calls change nothing
  done = false;
  dispatch_async(dispatch_get_main_queue(), [&] {
    after = isMainQueue();
    done = true;
  });
  serveMainUntil(done);
  EXPECT_EQ(after, 1);

  auto queue = dispatch_queue_create("other", DISPATCH_QUEUE_SERIAL);
  dispatch_sync(queue, [&] { elsewhere = isMainQueue(); });
  EXPECT_EQ(elsewhere, 0);
  EXPECT_TRUE(isMainQueue());  // the process's main thread, running no other queue
  std::thread([] { EXPECT_FALSE(isMainQueue()); }).join();  // a thread that runs no queue

  // dispatchOnMainQueue runs at once on the main queue, and enqueues from elsewhere.
  done = false;
  std::atomic<bool> inline_{false};
  dispatch_async(dispatch_get_main_queue(), [&] {
    bool ran = false;
    TSHelper::dispatchOnMainQueue([&] { ran = true; });
    inline_ = ran;
    done = true;
  });
  serveMainUntil(done);
  EXPECT_TRUE(inline_);
}

TEST(QueueHelpers, NamesAndLabels) {
  auto owner = std::make_shared<Owner>();
  char address[32];
  std::snprintf(address, sizeof address, "%p", static_cast<void*>(owner.get()));
  EXPECT_EQ(TSHelper::createDispatchQueueName(owner)->utf8(),
            std::string("Owner_dispatchQueue_") + address);
  EXPECT_EQ(createQueueNameWithObjectFoundation(owner)->utf8(),
            std::string("com.nerio.nrfoundation.helper.queue.Owner.") + address);
}

TEST(QueueHelpers, RunOperationsNeverWaitForThemselves) {
  static const char kLabel[] = "helpers.serial";
  auto queue = createDispatchQueueWithObject(nullptr, kLabel, true);
  ASSERT_TRUE(queue);
  EXPECT_STREQ(dispatch_queue_get_label(queue), kLabel);
  EXPECT_FALSE(TSHelper::isCurrentQueue(queue, kLabel));

  std::vector<std::string> order;
  TSHelper::dispatchSyncOnQueue(queue, kLabel, [&] {
    EXPECT_TRUE(TSHelper::isCurrentQueue(queue, kLabel));
    EXPECT_TRUE(isCurrentQueue(queue, kLabel));
    order.push_back("outer");
    // From the queue itself: the synchronous, asynchronous and barrier forms run at once.
    TSHelper::dispatchSyncOnQueue(queue, kLabel, [&] { order.push_back("sync"); });
    TSHelper::dispatchOnQueue(queue, kLabel, [&] { order.push_back("async"); });
    TSHelper::dispatchBarrierSyncOnQueue(queue, kLabel, [&] { order.push_back("barrier-sync"); });
    TSHelper::dispatchBarrierOnQueue(queue, kLabel, [&] { order.push_back("barrier"); });
    // ...but dispatchAsyncOnQueue always enqueues.
    TSHelper::dispatchAsyncOnQueue(queue, kLabel, [&] { order.push_back("enqueued"); });
    order.push_back("outer-end");
  });
  TSHelper::dispatchSyncOnQueue(queue, kLabel, [] {});  // waits for the enqueued task
  EXPECT_EQ(order, (std::vector<std::string>{"outer", "sync", "async", "barrier-sync", "barrier",
                                             "outer-end", "enqueued"}));

  // From elsewhere the asynchronous form returns before the task runs.
  std::promise<void> release;
  auto gate = release.get_future().share();
  std::atomic<bool> ran{false};
  TSHelper::dispatchOnQueue(queue, kLabel, [&, gate] {
    gate.wait();
    ran = true;
  });
  EXPECT_FALSE(ran);
  release.set_value();
  TSHelper::dispatchSyncOnQueue(queue, kLabel, [] {});
  EXPECT_TRUE(ran);

  // Absent queues and tasks are ignored.
  TSHelper::dispatchSyncOnQueue(nullptr, kLabel, [] { FAIL(); });
  TSHelper::dispatchOnQueue(queue, kLabel, nullptr);
}

TEST(QueueHelpers, SerialFlagDecidesOverlap) {
  static const char kSerial[] = "helpers.flag.serial";
  static const char kConcurrent[] = "helpers.flag.concurrent";
  auto overlapOn = [](const dispatch_queue_t& queue) {
    std::atomic<int> running{0}, peak{0};
    std::promise<void> both;
    std::atomic<int> arrived{0};
    for (int i = 0; i < 2; ++i) {
      dispatch_async(queue, [&] {
        int now = ++running;
        int seen = peak.load();
        while (now > seen && !peak.compare_exchange_weak(seen, now)) {
        }
        // Give the other task a chance to start while this one runs.
        auto until = std::chrono::steady_clock::now() + 200ms;
        while (peak < 2 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
        --running;
        if (++arrived == 2) both.set_value();
      });
    }
    both.get_future().wait();
    return peak.load();
  };
  EXPECT_EQ(overlapOn(createDispatchQueueWithObject(nullptr, kSerial, true)), 1);
  EXPECT_EQ(overlapOn(createDispatchQueueWithObject(nullptr, kConcurrent, false)), 2);
}

TEST(QueueHelpers, DelayedTasksRunAfterTheirDelay) {
  auto queue = dispatch_queue_create("helpers.delay", DISPATCH_QUEUE_SERIAL);
  auto start = std::chrono::steady_clock::now();
  std::promise<std::chrono::steady_clock::duration> half;
  TSHelper::dispatchTask([&] { half.set_value(std::chrono::steady_clock::now() - start); }, 0.5f,
                         queue);
  auto elapsed = half.get_future().get();
  EXPECT_GE(elapsed, 500ms);
  EXPECT_LT(elapsed, 10s);

  // A zero delay is due at once, still asynchronously: on the queue, never inline on the caller.
  std::promise<void> zero;
  const auto caller = std::this_thread::get_id();
  std::atomic<bool> ranInline{true};
  TSHelper::dispatchTask(
      [&] {
        ranInline = std::this_thread::get_id() == caller;
        zero.set_value();
      },
      0.0f, queue);
  zero.get_future().wait();
  EXPECT_FALSE(ranInline);
}
