// SPDX-License-Identifier: MIT
// Many threads, many queues, nested synchronous hand-over and a pool that must grow.
#include <NRFoundation/platform/Dispatch.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "dispatch/TestSupport.h"

using namespace nrx::platform;
using dispatch_test::Counter;

namespace {

// Five serial queues; queue 4 targets queue 3, so their tasks share one exclusion domain. Producers
// hand tasks to all of them, and tasks hand synchronous work to queues further down the list (never
// from queue 3 to queue 4, which would wait for itself). Each domain's counter is a plain int
// touched only by that domain's tasks: a lost task shows in the totals, a broken exclusion as a
// data race.
TEST(Stress, ManyProducersAndNestedSyncsLoseNothing) {
  constexpr int kQueues = 5;
  constexpr int kProducers = 6;
  constexpr int kRounds = 300;
  std::array<dispatch_queue_t, kQueues> queues;
  for (int i = 0; i < kQueues; ++i) {
    queues[i] = dispatch_queue_create(("test.stress." + std::to_string(i)).c_str(), nullptr);
  }
  dispatch_set_target_queue(queues[4], queues[3]);
  const auto domain = [](int queue) { return queue == 4 ? 3 : queue; };

  std::array<int, kQueues> counts{};  // by domain, each touched only on its domain
  std::array<std::atomic<int>, kQueues> expected{};

  // Runs on queue `from`: counts there, then syncs into a later queue, recursively.
  std::function<void(int, int)> work = [&](int from, int seed) {
    ++counts[domain(from)];
    const int to = from + 1 + seed % 2;
    if (to < kQueues && !(from == 3 && to == 4) && seed % 3 != 0) {
      dispatch_sync(queues[to], [&, to, seed] { work(to, seed / 3); });
    }
  };
  // What `work(from, seed)` will count, for the expectations.
  std::function<void(int, int)> expect = [&](int from, int seed) {
    expected[domain(from)].fetch_add(1);
    const int to = from + 1 + seed % 2;
    if (to < kQueues && !(from == 3 && to == 4) && seed % 3 != 0) expect(to, seed / 3);
  };

  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p] {
      for (int r = 0; r < kRounds; ++r) {
        const int from = (p + r) % kQueues;
        const int seed = p * 7919 + r * 104729;
        expect(from, seed);
        if (r % 5 == 0) {
          dispatch_sync(queues[from], [&, from, seed] { work(from, seed); });
        } else {
          dispatch_async(queues[from], [&, from, seed] { work(from, seed); });
        }
      }
    });
  }
  for (auto& t : producers) t.join();
  // Syncs only reach later queues, so flushing in order leaves nothing behind.
  for (int i = 0; i < kQueues; ++i) dispatch_sync(queues[i], [] {});
  for (int d = 0; d < kQueues; ++d) {
    if (d == 4) continue;
    int count = 0;
    dispatch_sync(queues[d], [&] { count = counts[d]; });
    EXPECT_EQ(count, expected[d].load()) << "domain " << d;
  }
  EXPECT_EQ(expected[4].load(), 0);
}

// In a fresh process (the pool starts without workers), two tasks that each wait for the other to
// start: the pool must bring a second worker up although the first is already searching for work.
TEST(PoolDeathTest, AFreshPoolRunsTwoTasksAtOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        auto queue = dispatch_queue_create("test.fresh", DISPATCH_QUEUE_CONCURRENT);
        auto arrived = std::make_shared<Counter>();
        auto met = std::make_shared<Counter>();
        for (int i = 0; i < 2; ++i) {
          dispatch_async(queue, [arrived, met] {
            arrived->add();
            if (arrived->waitFor(2, std::chrono::seconds(10))) met->add();
          });
        }
        std::_Exit(met->waitFor(2, std::chrono::seconds(15)) ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// The threads of this process, from /proc.
int threadCount() {
  int count = 0;
  if (FILE* status = std::fopen("/proc/self/status", "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, status)) {
      if (std::sscanf(line, "Threads: %d", &count) == 1) break;
    }
    std::fclose(status);
  }
  return count;
}

// Runs in the child process of the test below; its exit code says which step failed.
[[noreturn]] void surplusWorkersRetireAndTheRestStillWake() {
  const int baseline = threadCount();
  const int kWaiters = 4 * static_cast<int>(std::thread::hardware_concurrency()) + 4;
  auto held = dispatch_queue_create("test.held", nullptr);
  auto started = std::make_shared<Counter>();
  auto finished = std::make_shared<Counter>();
  dispatch_async(held, [started, kWaiters] { started->waitFor(kWaiters); });
  auto concurrent = dispatch_queue_create("test.waiters", DISPATCH_QUEUE_CONCURRENT);
  for (int i = 0; i < kWaiters; ++i) {
    dispatch_async(concurrent, [held, started, finished] {
      started->add();
      dispatch_sync(held, [] {});
      finished->add();
    });
  }
  if (!finished->waitFor(kWaiters)) std::_Exit(2);
  const int peak = threadCount();
  if (peak < baseline + kWaiters) std::_Exit(3);  // the pool did not grow: nothing to show
  // Idle for longer than the timeout; the retiring workers wake on their own.
  std::this_thread::sleep_for(std::chrono::milliseconds(6500));
  const int wanted = std::max(2, static_cast<int>(std::thread::hardware_concurrency()));
  if (threadCount() > baseline + wanted + 2) std::_Exit(4);
  auto arrived = std::make_shared<Counter>();
  auto met = std::make_shared<Counter>();
  for (int i = 0; i < 2; ++i) {
    dispatch_async(concurrent, [arrived, met] {
      arrived->add();
      if (arrived->waitFor(2, std::chrono::seconds(10))) met->add();
    });
  }
  if (!met->waitFor(2, std::chrono::seconds(15))) std::_Exit(5);
  constexpr int kProducers = 4, kItems = 2000;
  std::vector<std::atomic<int>> runs(kProducers * kItems);
  auto ran = std::make_shared<Counter>();
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&runs, ran, concurrent, p] {
      for (int i = 0; i < kItems; ++i) {
        dispatch_async(concurrent, [&runs, ran, slot = p * kItems + i] {
          runs[slot].fetch_add(1);
          ran->add();
        });
      }
    });
  }
  for (auto& t : producers) t.join();
  if (!ran->waitFor(kProducers * kItems)) std::_Exit(6);
  for (const auto& r : runs) {
    if (r.load() != 1) std::_Exit(7);
  }
  std::_Exit(0);
}

// In a fresh process: a pool grown far beyond one worker per processor (tasks blocked in
// dispatch_sync) gives the surplus back once its workers have idled for the idle timeout (about
// five seconds), and what remains parked still wakes for work: two tasks that wait for each other
// run at once, and every item of a burst from several threads runs exactly once.
TEST(PoolDeathTest, SurplusWorkersRetireAndTheRestStillWake) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(surplusWorkersRetireAndTheRestStillWake(), ::testing::ExitedWithCode(0), "");
}

// A task that hands work to its own global queue and then waits for it, by means the pool cannot
// see, while the other workers are parked: the work must get a worker of its own. The task's
// worker polled a moment before (it looks about to poll again), and the later pushes find items
// waiting, yet neither may keep the pool from waking another worker.
TEST(Stress, ATaskWaitingForWorkItPushedGetsAnotherWorker) {
  const dispatch_queue_t& global = dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0);
  for (const int items : {1, 3}) {
    for (int round = 0; round < 20; ++round) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));  // the workers park meanwhile
      auto ran = std::make_shared<Counter>();
      auto done = std::make_shared<Counter>();
      auto met = std::make_shared<std::atomic<bool>>(false);
      dispatch_async(global, [&global, ran, done, met, items] {
        for (int i = 0; i < items; ++i) dispatch_async(global, [ran] { ran->add(); });
        met->store(ran->waitFor(items, std::chrono::seconds(5)));
        done->add();
      });
      ASSERT_TRUE(done->waitFor(1, std::chrono::seconds(20)));
      ASSERT_TRUE(met->load()) << items << " item(s), round " << round;
    }
  }
}

// More tasks waiting in dispatch_sync than the pool has workers, while the queue they wait for is
// held by a task that waits for all of them to have started: only a pool that grows gets through.
TEST(Stress, WorkersBlockedInSyncDoNotStarveThePool) {
  const int kWaiters = 4 * static_cast<int>(std::thread::hardware_concurrency()) + 4;
  auto held = dispatch_queue_create("test.held", nullptr);
  Counter started;
  Counter finished;
  std::atomic<bool> allStarted{false};
  dispatch_async(held, [&] { allStarted = started.waitFor(kWaiters); });
  auto concurrent = dispatch_queue_create("test.waiters", DISPATCH_QUEUE_CONCURRENT);
  for (int i = 0; i < kWaiters; ++i) {
    dispatch_async(concurrent, [&] {
      started.add();
      dispatch_sync(held, [] {});
      finished.add();
    });
  }
  ASSERT_TRUE(finished.waitFor(kWaiters));
  EXPECT_TRUE(allStarted.load());
}

// Fan-out and fan-in on a concurrent queue from several threads at once, with barriers of both
// kinds in between; barriers count in a plain int, which only running alone keeps free of races.
TEST(Stress, ConcurrentQueueWithBarriersFromManyThreads) {
  auto queue = dispatch_queue_create("test.fanout", DISPATCH_QUEUE_CONCURRENT);
  constexpr int kThreads = 4;
  constexpr int kTasks = 2000;
  std::atomic<int> ran{0};
  int barrierTotal = 0;
  int expectedBarriers = 0;
  for (int i = 0; i < kTasks; ++i) expectedBarriers += (i % 100 == 99 || i % 333 == 0) ? 1 : 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kTasks; ++i) {
        if (i % 100 == 99) {
          dispatch_barrier_async(queue, [&] { ++barrierTotal; });
        } else if (i % 333 == 0) {
          dispatch_barrier_sync(queue, [&] { ++barrierTotal; });
        } else if (i % 250 == 0) {
          dispatch_sync(queue, [&] { ran.fetch_add(1); });
        } else {
          dispatch_async(queue, [&] { ran.fetch_add(1); });
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  dispatch_barrier_sync(queue, [] {});
  EXPECT_EQ(barrierTotal, kThreads * expectedBarriers);
  EXPECT_EQ(ran.load(), kThreads * (kTasks - expectedBarriers));
}

}  // namespace

// The wake policy under contention: producers hand batches to serial queues, a concurrent queue
// and a global queue, pause between batches long enough for the workers to park, and then
// busy-wait (never yielding) for their batch, as a caller spinning for an answer does. Every item
// must run exactly once, and no spinning producer may wait forever for work that a parked worker
// should have been woken for.
TEST(Stress, SpinningProducersWithIdleGapsRunEveryItemOnce) {
  constexpr int kProducers = 4;
  constexpr int kRounds = 60;
  constexpr int kBatchSize = 40;
  constexpr int kItems = kProducers * kRounds * kBatchSize;
  std::vector<std::atomic<int>> runs(kItems);
  const dispatch_queue_t queues[] = {
      dispatch_queue_create("test.wake.a", DISPATCH_QUEUE_SERIAL),
      dispatch_queue_create("test.wake.b", DISPATCH_QUEUE_SERIAL),
      dispatch_queue_create("test.wake.c", DISPATCH_QUEUE_CONCURRENT),
      dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0)};
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p] {
      for (int r = 0; r < kRounds; ++r) {
        // Idle gaps of 0 to about 400 us: long ones let every worker park.
        if (r % 3 != 0)
          std::this_thread::sleep_for(std::chrono::microseconds((p * 131 + r * 71) % 400));
        std::atomic<int> left{kBatchSize};
        for (int i = 0; i < kBatchSize; ++i) {
          const int id = (p * kRounds + r) * kBatchSize + i;
          dispatch_async(queues[(p + r + i) % std::size(queues)], [&runs, &left, id] {
            runs[id].fetch_add(1);
            left.fetch_sub(1, std::memory_order_acq_rel);
          });
        }
        const auto deadline = std::chrono::steady_clock::now() + dispatch_test::kPatience;
        while (left.load(std::memory_order_acquire) != 0) {
          if (std::chrono::steady_clock::now() > deadline) {
            // The batch's tasks still refer to `left`: nothing to do but stop.
            std::fprintf(stderr, "a batch of producer %d did not finish\n", p);
            std::abort();
          }
        }
      }
    });
  }
  for (auto& t : producers) t.join();
  int wrong = 0;
  for (int id = 0; id < kItems; ++id) {
    if (runs[id].load() != 1) ++wrong;
  }
  EXPECT_EQ(wrong, 0);
}
