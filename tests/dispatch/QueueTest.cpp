// SPDX-License-Identifier: MIT
// Serial and concurrent queues, barriers, targets, tags, labels, sync and async hand-over.
#include <NRFoundation/platform/Dispatch.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "dispatch/TestSupport.h"

using namespace nrx::platform;
using dispatch_test::Counter;
using dispatch_test::Gate;

namespace {

// Tracks how many tasks run at once.
struct Overlap {
  // The number of tasks between enter() and leave() at this moment.
  std::atomic<int> running{0};
  // The highest value running has reached.
  std::atomic<int> peak{0};
  void enter() {
    const int now = running.fetch_add(1) + 1;
    int seen = peak.load();
    // Raises peak to now unless it is already at least that high. On failure compare_exchange_weak
    // reloads seen, so a racing larger peak ends the loop. Example: with peak 1, a second task
    // entering gives now 2, and the exchange sets peak to 2.
    while (now > seen && !peak.compare_exchange_weak(seen, now)) {
    }
  }
  void leave() { running.fetch_sub(1); }
};

void busyFor(std::chrono::microseconds duration) {
  // Yields instead of sleeping, so the task keeps its worker busy for the whole duration.
  const auto until = std::chrono::steady_clock::now() + duration;
  while (std::chrono::steady_clock::now() < until) std::this_thread::yield();
}

TEST(SerialQueue, RunsOneTaskAtATimeInSubmissionOrder) {
  auto queue = dispatch_queue_create("test.serial", DISPATCH_QUEUE_SERIAL);
  // Written without a lock: the test depends on the queue never running two of its tasks at once.
  std::vector<int> order;  // touched only by the queue's tasks
  Overlap overlap;
  constexpr int kTasks = 2000;
  for (int i = 0; i < kTasks; ++i) {
    dispatch_async(queue, [&, i] {
      overlap.enter();
      order.push_back(i);
      overlap.leave();
    });
  }
  // An empty sync task runs only after every task queued before it, so order can be read safely
  // afterwards.
  dispatch_sync(queue, [] {});
  ASSERT_EQ(order.size(), static_cast<size_t>(kTasks));
  for (int i = 0; i < kTasks; ++i) ASSERT_EQ(order[i], i);
  // A peak of 1 means no two tasks ever overlapped.
  EXPECT_EQ(overlap.peak.load(), 1);
}

TEST(SerialQueue, KeepsEachProducersOrderAmongManyProducers) {
  // The null attribute makes a serial queue; the writes to last and inOrder below use no lock and
  // depend on that.
  auto queue = dispatch_queue_create("test.producers", nullptr);
  constexpr int kProducers = 4;
  constexpr int kTasks = 500;
  std::vector<int> last(kProducers, -1);
  bool inOrder = true;
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p] {
      for (int i = 0; i < kTasks; ++i) {
        dispatch_async(queue, [&, p, i] {
          // Tasks from different producers may interleave, but each producer's own indices must
          // arrive in order with no gaps.
          if (last[p] != i - 1) inOrder = false;
          last[p] = i;
        });
      }
    });
  }
  for (auto& t : producers) t.join();
  // Every producer has been joined, so this empty sync task comes after all 2000 submitted tasks.
  dispatch_sync(queue, [] {});
  EXPECT_TRUE(inOrder);
  for (int p = 0; p < kProducers; ++p) EXPECT_EQ(last[p], kTasks - 1);
}

TEST(ConcurrentQueue, RunsTasksAtTheSameTime) {
  auto queue = dispatch_queue_create("test.concurrent", DISPATCH_QUEUE_CONCURRENT);
  Counter arrived;
  Counter met;
  for (int i = 0; i < 2; ++i) {
    // met counts only the tasks whose wait for the second arrival succeeded.
    dispatch_async(queue, [&] {
      arrived.add();
      // Each task waits for the other: only possible when both run at once.
      if (arrived.waitFor(2)) met.add();
    });
  }
  ASSERT_TRUE(arrived.waitFor(2));
  // The barrier waits for both tasks to finish, so met is final when it is read.
  dispatch_barrier_sync(queue, [] {});
  EXPECT_EQ(met.value(), 2);
}

// A barrier sees nothing else running, everything submitted before it finished, and nothing
// submitted after it started.
class BarrierTest : public ::testing::TestWithParam<bool> {};

TEST_P(BarrierTest, RunsAloneBetweenWhatCameBeforeAndAfter) {
  // true uses dispatch_barrier_sync, false uses dispatch_barrier_async.
  const bool syncBarrier = GetParam();
  auto queue = dispatch_queue_create("test.barrier", DISPATCH_QUEUE_CONCURRENT);
  Overlap overlap;
  std::atomic<int> before{0};
  std::atomic<int> after{0};
  std::atomic<bool> barrierDone{false};
  // These start at -1, so a barrier that never ran cannot pass for one that saw zero.
  int runningInBarrier = -1;
  int beforeSeenByBarrier = -1;
  int afterSeenByBarrier = -1;
  std::atomic<int> afterStartedEarly{0};
  constexpr int kEach = 16;
  for (int i = 0; i < kEach; ++i) {
    dispatch_async(queue, [&] {
      overlap.enter();
      busyFor(std::chrono::microseconds(300));
      before.fetch_add(1);
      overlap.leave();
    });
  }
  auto barrier = [&] {
    runningInBarrier = overlap.running.load();
    beforeSeenByBarrier = before.load();
    // The 2 ms pause gives the later tasks a chance to start early if the barrier did not hold
    // them back; afterSeenByBarrier must stay 0.
    busyFor(std::chrono::microseconds(2000));
    afterSeenByBarrier = after.load();
    barrierDone = true;
  };
  std::thread submitter;
  if (syncBarrier) {
    dispatch_barrier_sync(queue, barrier);
  } else {
    dispatch_barrier_async(queue, barrier);
  }
  // With the sync barrier these are queued only after it has returned; with the async one they may
  // be queued while it is still waiting or running.
  for (int i = 0; i < kEach; ++i) {
    dispatch_async(queue, [&] {
      if (!barrierDone) afterStartedEarly.fetch_add(1);
      after.fetch_add(1);
    });
  }
  // An empty barrier waits for everything submitted before it, so the counters are final.
  dispatch_barrier_sync(queue, [] {});
  EXPECT_EQ(runningInBarrier, 0);
  EXPECT_EQ(beforeSeenByBarrier, kEach);
  EXPECT_EQ(afterSeenByBarrier, 0);
  EXPECT_EQ(afterStartedEarly.load(), 0);
  EXPECT_EQ(after.load(), kEach);
  // Shows the earlier tasks really went through Overlap.
  EXPECT_GT(overlap.peak.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(AsyncAndSync, BarrierTest, ::testing::Values(false, true));

TEST(ConcurrentQueue, BarriersInARowEachRunAlone) {
  auto queue = dispatch_queue_create("test.barriers", DISPATCH_QUEUE_CONCURRENT);
  std::vector<int> log;  // written by barriers only, which never overlap
  Overlap overlap;
  for (int round = 0; round < 50; ++round) {
    dispatch_async(queue, [&] {
      overlap.enter();
      overlap.leave();
    });
    // Each round queues a plain task and then a barrier, so every barrier runs after its round's
    // task and before the next round's.
    dispatch_barrier_async(queue, [&, round] {
      overlap.enter();
      log.push_back(round);
      overlap.leave();
    });
  }
  dispatch_barrier_sync(queue, [] {});
  ASSERT_EQ(log.size(), 50u);
  // The barriers ran in the order they were submitted.
  for (int i = 0; i < 50; ++i) EXPECT_EQ(log[i], i);
}

TEST(DispatchSync, RunsOnTheCallingThreadOfAnIdleQueueMarkedAsThatQueue) {
  static const char key = 0;
  int value = 7;
  for (auto attr : {DISPATCH_QUEUE_SERIAL, DISPATCH_QUEUE_CONCURRENT}) {
    auto queue = dispatch_queue_create("test.inline", attr);
    dispatch_queue_set_specific(queue, &key, &value, nullptr);
    std::thread::id ranOn;
    void* found = nullptr;
    std::string label;
    // Default-constructed. It is compared with queue after the task has set it.
    dispatch_queue_t current;
    dispatch_sync(queue, [&] {
      ranOn = std::this_thread::get_id();
      found = dispatch_get_specific(&key);
      label = dispatch_queue_get_label(DISPATCH_CURRENT_QUEUE_LABEL);
      current = dispatch_get_current_queue();
    });
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    EXPECT_EQ(found, &value);
    EXPECT_EQ(label, "test.inline");
    EXPECT_EQ(current, queue);
  }
  // On a thread that runs no queue (the process's main thread counts as running the main queue).
  std::thread([] {
    EXPECT_EQ(dispatch_get_specific(&key), nullptr);
    EXPECT_STREQ(dispatch_queue_get_label(DISPATCH_CURRENT_QUEUE_LABEL), "");
    EXPECT_EQ(dispatch_get_current_queue(), nullptr);
  }).join();
}

TEST(DispatchSync, WaitsBehindWorkAlreadyQueued) {
  auto queue = dispatch_queue_create("test.busy", nullptr);
  Gate gate;
  std::vector<int> order;
  // This task blocks on the gate and holds the serial queue, so the sync call below has to wait
  // behind it.
  dispatch_async(queue, [&] {
    gate.waitFor();
    order.push_back(1);
  });
  std::atomic<bool> returned{false};
  std::thread caller([&] {
    dispatch_sync(queue, [&] { order.push_back(2); });
    returned = true;
  });
  // After 50 ms the blocked queue must still be holding back the sync call.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(returned.load());
  gate.open();
  caller.join();
  EXPECT_TRUE(returned.load());
  // The waiting sync task ran only after the task queued before it.
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST(DispatchSync, PassesTheTasksExceptionToTheCallerAndFreesTheQueue) {
  for (auto attr : {DISPATCH_QUEUE_SERIAL, DISPATCH_QUEUE_CONCURRENT}) {
    auto queue = dispatch_queue_create("test.throw", attr);
    // Inline: the queue is idle, and is idle again once the exception has left.
    EXPECT_THROW(dispatch_sync(queue, [] { throw std::runtime_error("inline"); }),
                 std::runtime_error);
    EXPECT_THROW(dispatch_barrier_sync(queue, [] { throw std::runtime_error("barrier"); }),
                 std::runtime_error);
    std::thread::id ranOn;
    // Running on the calling thread after both exceptions shows the queue counts as idle again.
    dispatch_sync(queue, [&] { ranOn = std::this_thread::get_id(); });
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    // Through the queue: something else is running on it.
    Gate gate;
    dispatch_barrier_async(queue, [&] { gate.waitFor(); });
    // Opens the gate after 20 ms, while the sync call below is already waiting behind the barrier.
    std::thread opener([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      gate.open();
    });
    EXPECT_THROW(dispatch_sync(queue, [] { throw std::logic_error("queued"); }), std::logic_error);
    opener.join();
    bool ran = false;
    // This barrier can run only if the exception left nothing holding the queue.
    dispatch_barrier_sync(queue, [&] { ran = true; });
    EXPECT_TRUE(ran);
  }
}

TEST(DispatchSync, OnAGlobalQueueRunsOnTheCallingThread) {
  const auto& global = dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0);
  std::thread::id ranOn;
  // Even on a shared global queue, the sync task runs on the calling thread.
  dispatch_sync(global, [&] { ranOn = std::this_thread::get_id(); });
  EXPECT_EQ(ranOn, std::this_thread::get_id());
}

TEST(Tags, AreFoundThroughTheTargetChain) {
  static const char key = 0;
  static const char ownKey = 0;
  static const char missing = 0;
  int outerValue = 1;
  int ownValue = 2;
  auto outer = dispatch_queue_create("test.outer", nullptr);
  auto middle = dispatch_queue_create("test.middle", DISPATCH_QUEUE_CONCURRENT);
  auto inner = dispatch_queue_create("test.inner", nullptr);
  // Builds the chain inner → middle → outer, so a lookup from inner's tasks walks up to outer.
  dispatch_set_target_queue(middle, outer);
  dispatch_set_target_queue(inner, middle);
  dispatch_queue_set_specific(outer, &key, &outerValue, nullptr);
  dispatch_queue_set_specific(inner, &ownKey, &ownValue, nullptr);

  Counter done;
  void* viaTarget = nullptr;
  void* own = nullptr;
  // The results start out non-null, so a null result shows the lookup really returned null.
  int sentinel = 0;
  void* none = &sentinel;
  void* nullKey = &sentinel;
  void* directOnInner = &sentinel;
  dispatch_async(inner, [&] {
    viaTarget = dispatch_get_specific(&key);
    own = dispatch_get_specific(&ownKey);
    none = dispatch_get_specific(&missing);
    nullKey = dispatch_get_specific(nullptr);
    directOnInner = dispatch_queue_get_specific(inner, &key);  // the queue's own tags only
    done.add();
  });
  ASSERT_TRUE(done.waitFor(1));
  EXPECT_EQ(viaTarget, &outerValue);
  EXPECT_EQ(own, &ownValue);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(nullKey, nullptr);
  EXPECT_EQ(directOnInner, nullptr);

  // The sync form sees the same chain.
  void* viaSync = nullptr;
  dispatch_sync(inner, [&] { viaSync = dispatch_get_specific(&key); });
  EXPECT_EQ(viaSync, &outerValue);

  // A tag on a nearer queue wins over the same key further up.
  int nearer = 3;
  // middle sits between inner and outer, so its tag for key now hides outer's.
  dispatch_queue_set_specific(middle, &key, &nearer, nullptr);
  dispatch_sync(inner, [&] { viaSync = dispatch_get_specific(&key); });
  EXPECT_EQ(viaSync, &nearer);
}

TEST(Tags, ReplacingAndRemovingCallTheDestructorAndSoDoesTheQueuesEnd) {
  static const char key = 0;
  static std::vector<int> destroyed;
  destroyed.clear();
  // Has no captures, so it converts to the plain function pointer the destructor parameter takes;
  // destroyed is static so the lambda can reach it.
  auto destructor = [](void* value) { destroyed.push_back(*static_cast<int*>(value)); };
  int first = 1, second = 2, third = 3;
  auto queue = dispatch_queue_create("test.tags", nullptr);
  dispatch_queue_set_specific(queue, &key, &first, destructor);
  EXPECT_EQ(dispatch_queue_get_specific(queue, &key), &first);
  // Replacing &first calls the destructor with it, recording 1.
  dispatch_queue_set_specific(queue, &key, &second, destructor);
  EXPECT_EQ(dispatch_queue_get_specific(queue, &key), &second);
  // Removing the tag calls the destructor for &second, recording 2.
  dispatch_queue_set_specific(queue, &key, nullptr, nullptr);
  EXPECT_EQ(dispatch_queue_get_specific(queue, &key), nullptr);
  dispatch_queue_set_specific(queue, &key, &third, destructor);
  // The null key changes nothing, so &first is not destroyed a second time.
  dispatch_queue_set_specific(queue, nullptr, &first, destructor);  // null key: ignored
  // Dropping the last handle ends the queue, which calls the destructor for &third, recording 3.
  queue.reset();
  EXPECT_EQ(destroyed, (std::vector<int>{1, 2, 3}));
}

TEST(Targets, ASerialTargetKeepsItsChildrenOneAtATime) {
  auto target = dispatch_queue_create("test.target", nullptr);
  auto a = dispatch_queue_create("test.a", nullptr);
  auto b = dispatch_queue_create("test.b", DISPATCH_QUEUE_CONCURRENT);
  dispatch_set_target_queue(a, target);
  dispatch_set_target_queue(b, target);
  Overlap overlap;
  // A peak of 1 in overlap shows the increments never overlapped.
  int shared = 0;  // written by tasks of all three queues; the target makes them exclusive
  for (int i = 0; i < 300; ++i) {
    for (const auto& q : {a, b, target}) {
      dispatch_async(q, [&] {
        overlap.enter();
        ++shared;
        overlap.leave();
      });
    }
  }
  // Waits for each queue in turn; b is concurrent, so a barrier is needed to wait for all of its
  // tasks.
  dispatch_sync(a, [] {});
  dispatch_barrier_sync(b, [] {});
  dispatch_sync(target, [] {});
  // 300 rounds × 3 queues = 900 increments.
  EXPECT_EQ(shared, 900);
  EXPECT_EQ(overlap.peak.load(), 1);
}

TEST(Targets, ACycleIsRefused) {
  static const char key = 0;
  int value = 1;
  auto a = dispatch_queue_create("test.cycle.a", nullptr);
  auto b = dispatch_queue_create("test.cycle.b", nullptr);
  dispatch_set_target_queue(a, b);
  // Both calls are refused: each would make a queue its own target, directly or through b.
  dispatch_set_target_queue(b, a);  // would close a cycle
  dispatch_set_target_queue(a, a);
  dispatch_queue_set_specific(b, &key, &value, nullptr);
  void* found = nullptr;
  dispatch_sync(a, [&] { found = dispatch_get_specific(&key); });
  EXPECT_EQ(found, &value);  // a still targets b, and b runs on a global queue
  Counter done;
  dispatch_async(b, [&] { done.add(); });
  EXPECT_TRUE(done.waitFor(1));
}

TEST(GlobalQueues, AreSharedPerLevelAndRunTasks) {
  struct Case {
    intptr_t identifier;
    intptr_t same;
  };
  // Each legacy priority and the QoS class next to it must give the same global queue.
  const Case cases[] = {
      {DISPATCH_QUEUE_PRIORITY_HIGH, QOS_CLASS_USER_INITIATED},
      {DISPATCH_QUEUE_PRIORITY_DEFAULT, QOS_CLASS_DEFAULT},
      {DISPATCH_QUEUE_PRIORITY_LOW, QOS_CLASS_UTILITY},
      {DISPATCH_QUEUE_PRIORITY_BACKGROUND, QOS_CLASS_BACKGROUND},
      {QOS_CLASS_USER_INTERACTIVE, QOS_CLASS_USER_INTERACTIVE},
  };
  std::vector<DispatchQueue*> seen;
  for (const Case& c : cases) {
    const auto& queue = dispatch_get_global_queue(c.identifier, 0);
    ASSERT_NE(queue, nullptr) << c.identifier;
    EXPECT_EQ(queue, dispatch_get_global_queue(c.same, 0));
    // Repeated calls return a reference to the same handle object.
    EXPECT_EQ(&queue, &dispatch_get_global_queue(c.identifier, 0));
    EXPECT_STRNE(dispatch_queue_get_label(queue), "");
    // Each level has its own queue.
    for (DispatchQueue* other : seen) EXPECT_NE(other, queue.get());
    seen.push_back(queue.get());
    Counter ran;
    std::string label;
    dispatch_async(queue, [&] {
      label = dispatch_queue_get_label(DISPATCH_CURRENT_QUEUE_LABEL);
      ran.add();
    });
    ASSERT_TRUE(ran.waitFor(1));
    EXPECT_EQ(label, dispatch_queue_get_label(queue));
  }
  EXPECT_EQ(dispatch_get_global_queue(QOS_CLASS_UNSPECIFIED, 0),
            dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0));
  // Unknown identifiers, and any non-zero flags, give a null queue.
  EXPECT_EQ(dispatch_get_global_queue(1, 0), nullptr);
  EXPECT_EQ(dispatch_get_global_queue(0x22, 0), nullptr);
  EXPECT_EQ(dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 1), nullptr);
}

TEST(Lifetime, AReleasedQueueRunsWhatItWasGivenThenLetsGo) {
  for (auto attr : {DISPATCH_QUEUE_SERIAL, DISPATCH_QUEUE_CONCURRENT}) {
    auto queue = dispatch_queue_create("test.released", attr);
    auto target = dispatch_queue_create("test.released.target", nullptr);
    dispatch_set_target_queue(queue, target);
    // watchTarget shows when the target is actually freed.
    std::weak_ptr<DispatchQueue> watchTarget = target;
    target.reset();  // the queue keeps its target alive
    Gate gate;
    Counter ran;
    auto payload = std::make_shared<int>(0);
    std::weak_ptr<int> watch = payload;
    // The gate holds the queue, so every later task is still pending when the queue's last handle
    // is dropped below.
    dispatch_async(queue, [&] { gate.waitFor(); });
    for (int i = 0; i < 100; ++i) {
      dispatch_async(queue, [&ran, payload] {
        ++*payload;
        ran.add();
      });
    }
    dispatch_barrier_async(queue, [&ran] { ran.add(); });
    for (int i = 0; i < 10; ++i) {  // behind the barrier
      dispatch_async(queue, [&ran, payload] { ran.add(); });
    }
    // After these resets, only the pending tasks hold payload, and only the queue holds its
    // target.
    payload.reset();
    queue.reset();
    EXPECT_FALSE(watchTarget.expired());
    gate.open();
    // 100 tasks + 1 barrier + 10 tasks = 111.
    ASSERT_TRUE(ran.waitFor(111));
    // The tasks, and what they held, are gone once run.
    for (int i = 0; i < 2000 && (!watch.expired() || !watchTarget.expired()); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(watch.expired());
    EXPECT_TRUE(watchTarget.expired());
  }
}

TEST(Submission, EmptyQueuesAndTasksAreIgnoredAndPlainFunctionsRun) {
  // A null label reads back as an empty string.
  auto queue = dispatch_queue_create(nullptr, nullptr);
  EXPECT_STREQ(dispatch_queue_get_label(queue), "");
  // A null queue, or an empty callable or function, is ignored; the FAIL tasks never run.
  dispatch_async(nullptr, [] { FAIL(); });
  dispatch_sync(nullptr, [] { FAIL(); });
  dispatch_async(queue, nullptr);
  dispatch_sync(queue, std::function<void()>());
  dispatch_barrier_async(queue, static_cast<void (*)()>(nullptr));
  dispatch_async_f(queue, nullptr, nullptr);

  int value = 0;
  const auto increment = [](void* context) { ++*static_cast<int*>(context); };
  dispatch_async_f(queue, &value, increment);
  dispatch_barrier_async_f(queue, &value, increment);
  dispatch_sync_f(queue, &value, increment);
  dispatch_barrier_sync_f(queue, &value, increment);
  // One increment each from the four function forms.
  EXPECT_EQ(value, 4);
}

TEST(Submission, LargeAndMoveOnlyTasksAreHeldUntilRun) {
  auto queue = dispatch_queue_create("test.large", nullptr);
  struct Big {
    char bytes[256] = {};
  };
  auto owned = std::make_unique<int>(41);
  int result = 0;
  Big big;
  big.bytes[255] = 1;
  dispatch_async(queue,
                 [&result, owned = std::move(owned), big] { result = *owned + big.bytes[255]; });
  dispatch_sync(queue, [] {});
  EXPECT_EQ(result, 42);
}

TEST(DispatchSyncDeathTest, OntoTheQueueTheCallerRunsStopsTheProcess) {
  // The threadsafe style runs the death statement in a newly started process, away from the
  // threads this one has already made.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The outer sync runs on this thread as queue. The inner sync targets child, whose target is
  // that same queue, so it could never run; the process is expected to die with a message
  // containing "already running".
  EXPECT_DEATH(
      {
        auto queue = dispatch_queue_create("test.self", nullptr);
        auto child = dispatch_queue_create("test.self.child", nullptr);
        dispatch_set_target_queue(child, queue);
        dispatch_sync(queue, [&] { dispatch_sync(child, [] {}); });
      },
      "already running");
}

}  // namespace
