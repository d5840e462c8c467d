// Dispatch queues side by side with Boost.Asio (a strand on a thread_pool as the serial queue) and
// oneTBB (a task_group), in one run:
//
//   SerialAsync   10,000 empty tasks handed to one serial queue, then waiting for the last one
//   SyncIdle      dispatch_sync of an empty task onto an idle serial queue (runs on the caller's
//                 thread), in processor time; an uncontended std::mutex lock/unlock for scale
//   RoundTrip     one task handed to another thread, the caller spinning until it has run
//   FanOut        10,000 empty tasks on a concurrent queue, waited for with a barrier
//
// The ratios of the medians (peer time / our time, so above 1 means faster than the peer) are
// printed after the table, as scripts/run-bench.sh shows them.
#include <NRFoundation/platform/Dispatch.h>
#include <benchmark/benchmark.h>

#include "RatioReporter.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#if NRX_HAVE_BOOST
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#endif
#if NRX_HAVE_TBB
#include <oneapi/tbb/task_group.h>
#endif

using namespace nrx::platform;

namespace {

constexpr int kBatch = 10000;

unsigned workers() {
  const unsigned n = std::thread::hardware_concurrency();
  return n ? n : 2;
}

void spinUntil(const std::atomic<bool>& flag) {
  for (int i = 0; !flag.load(std::memory_order_acquire); ++i) {
    if (i > 1000) std::this_thread::yield();
  }
}

void spinUntilZero(const std::atomic<int>& count) {
  for (int i = 0; count.load(std::memory_order_acquire) != 0; ++i) {
    if (i > 1000) std::this_thread::yield();
  }
}

// ---------------------------------------------------------------------------------------------------
// Serial async throughput

void BM_SerialAsync_Nrx(benchmark::State& state) {
  state.counters["goal-asio"] = 1.0;
  auto queue = dispatch_queue_create("bench.serial", DISPATCH_QUEUE_SERIAL);
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) dispatch_async(queue, [] {});
    std::atomic<bool> done{false};
    dispatch_async(queue, [&done] { done.store(true, std::memory_order_release); });
    spinUntil(done);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

#if NRX_HAVE_BOOST
void BM_SerialAsync_AsioStrand(benchmark::State& state) {
  boost::asio::thread_pool pool(workers());
  auto strand = boost::asio::make_strand(pool.get_executor());
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) boost::asio::post(strand, [] {});
    std::atomic<bool> done{false};
    boost::asio::post(strand, [&done] { done.store(true, std::memory_order_release); });
    spinUntil(done);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
  pool.join();
}
#endif

// ---------------------------------------------------------------------------------------------------
// dispatch_sync onto an idle serial queue

void BM_SyncIdle_Nrx(benchmark::State& state) {
  auto queue = dispatch_queue_create("bench.sync", DISPATCH_QUEUE_SERIAL);
  int counter = 0;
  for (auto _ : state) dispatch_sync(queue, [&counter] { ++counter; });
  benchmark::DoNotOptimize(counter);
}

void BM_SyncIdle_StdMutex(benchmark::State& state) {
  std::mutex mutex;
  int counter = 0;
  for (auto _ : state) {
    std::lock_guard<std::mutex> lock(mutex);
    ++counter;
    benchmark::ClobberMemory();
  }
  benchmark::DoNotOptimize(counter);
}

// ---------------------------------------------------------------------------------------------------
// Hand-off round trip to another thread

void BM_RoundTrip_Nrx(benchmark::State& state) {
  auto queue = dispatch_queue_create("bench.roundtrip", DISPATCH_QUEUE_SERIAL);
  std::atomic<bool> done{false};
  for (auto _ : state) {
    done.store(false, std::memory_order_relaxed);
    dispatch_async(queue, [&done] { done.store(true, std::memory_order_release); });
    spinUntil(done);
  }
}

#if NRX_HAVE_BOOST
void BM_RoundTrip_AsioStrand(benchmark::State& state) {
  boost::asio::thread_pool pool(workers());
  auto strand = boost::asio::make_strand(pool.get_executor());
  std::atomic<bool> done{false};
  for (auto _ : state) {
    done.store(false, std::memory_order_relaxed);
    boost::asio::post(strand, [&done] { done.store(true, std::memory_order_release); });
    spinUntil(done);
  }
  pool.join();
}
#endif

#if NRX_HAVE_TBB
void BM_RoundTrip_TbbTaskGroup(benchmark::State& state) {
  tbb::task_group group;
  std::atomic<bool> done{false};
  for (auto _ : state) {
    done.store(false, std::memory_order_relaxed);
    group.run([&done] { done.store(true, std::memory_order_release); });
    spinUntil(done);  // a TBB worker takes the task: the caller does not run it itself
  }
  group.wait();
}
#endif

// ---------------------------------------------------------------------------------------------------
// Fan-out on a concurrent queue

void BM_FanOut_Nrx(benchmark::State& state) {
  state.counters["goal-tbb"] = 0.8;
  auto queue = dispatch_queue_create("bench.fanout", DISPATCH_QUEUE_CONCURRENT);
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) dispatch_async(queue, [] {});
    dispatch_barrier_sync(queue, [] {});
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

#if NRX_HAVE_TBB
void BM_FanOut_TbbTaskGroup(benchmark::State& state) {
  tbb::task_group group;
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) group.run([] {});
    group.wait();
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
#endif

#if NRX_HAVE_BOOST
void BM_FanOut_AsioThreadPool(benchmark::State& state) {
  boost::asio::thread_pool pool(workers());
  std::atomic<int> left{0};
  for (auto _ : state) {
    left.store(kBatch, std::memory_order_relaxed);
    for (int i = 0; i < kBatch; ++i) {
      boost::asio::post(pool, [&left] { left.fetch_sub(1, std::memory_order_acq_rel); });
    }
    spinUntilZero(left);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
  pool.join();
}
#endif

// Names follow bench/README.md: `X/ours` beside `X/peer-<peer>`; goals in counters "goal-<peer>".
void registerAll() {
  const auto add = [](const char* name, void (*fn)(benchmark::State&), benchmark::TimeUnit unit) {
    benchmark::RegisterBenchmark(name, fn)->UseRealTime()->Unit(unit);
  };
  add("SerialAsync/ours", BM_SerialAsync_Nrx, benchmark::kMicrosecond);
#if NRX_HAVE_BOOST
  add("SerialAsync/peer-asio", BM_SerialAsync_AsioStrand, benchmark::kMicrosecond);
#endif
  // Single-threaded: measured in processor time, which a busy machine does not inflate.
  benchmark::RegisterBenchmark("SyncIdle/ours", BM_SyncIdle_Nrx);
  benchmark::RegisterBenchmark("SyncIdle/peer-mutex", BM_SyncIdle_StdMutex);
  add("RoundTrip/ours", BM_RoundTrip_Nrx, benchmark::kNanosecond);
#if NRX_HAVE_BOOST
  add("RoundTrip/peer-asio", BM_RoundTrip_AsioStrand, benchmark::kNanosecond);
#endif
#if NRX_HAVE_TBB
  add("RoundTrip/peer-tbb", BM_RoundTrip_TbbTaskGroup, benchmark::kNanosecond);
#endif
  add("FanOut/ours", BM_FanOut_Nrx, benchmark::kMicrosecond);
#if NRX_HAVE_TBB
  add("FanOut/peer-tbb", BM_FanOut_TbbTaskGroup, benchmark::kMicrosecond);
#endif
#if NRX_HAVE_BOOST
  add("FanOut/peer-asio", BM_FanOut_AsioThreadPool, benchmark::kMicrosecond);
#endif
}

}  // namespace

int main(int argc, char** argv) {
  registerAll();
  return nrx::bench::runWithRatios(argc, argv);
}
