// SPDX-License-Identifier: MIT
// Dispatch queues side by side with hand-written limits, Boost.Asio (a strand on a thread_pool as
// the serial queue) and oneTBB, in one run, ours and each peer alternating repetition by
// repetition:
//
//   RoundTripSpin   one task handed to an idle serial queue, the caller busy-waiting for its
//   answer;
//                   peer-futex is the limit: a thread of its own sleeping on a futex, woken by the
//                   caller. `gap_us:200` sleeps 200 us between round trips (outside the figure), so
//                   every round trip starts with the pool's workers parked.
//   RoundTripSleep  the same with the caller sleeping on a futex until the answer comes.
//                   Round trips are timed one by one: the figure is the median round trip in
//                   microseconds, with counters for the tail ("p90_us") and for where the answer
//                   ran ("same_cpu_pct"); see timedRoundTrips.
//   SerialBurst     1,000,000 empty tasks handed to one serial queue, then waiting for the last;
//                   `busy:2` runs two spinning threads beside it the whole time.
//   FanOut          10,000 empty tasks on a concurrent queue, waited for with a barrier; counter
//                   "proc_cpu_us" is the processor time of all threads per iteration.
//   HandOff         10,000 hops between two serial queues, each task submitting the next hop to
//                   the other queue.
//   SyncIdle        dispatch_sync of an empty task onto an idle serial queue (runs on the caller's
//                   thread), in processor time; an uncontended std::mutex lock/unlock for scale.
//   AfterLateness   how late a dispatch_after 1 ms ahead fires (median, in microseconds) against a
//                   bare clock_nanosleep(TIMER_ABSTIME) loop.
//   ParallelLoop    10,000 iterations of about 3 us (`work:3000ns`) or about 300 ns
//                   (`work:300ns`): dispatch_apply_f on the default global queue against oneTBB's
//                   parallel_for, and against the pattern a host used before there was a loop
//                   (dispatch_async of every iteration plus a counter).
//
// Goals (counters "goal-<peer>", ratio = peer time / our time): the spinning round trip within
// 1.5x of the futex hand-off, the parallel loop at least 0.9x oneTBB. The machine's load average is
// printed in the context: on a shared machine, read every figure beside it.
#include <NRFoundation/platform/Dispatch.h>
#include <benchmark/benchmark.h>
#include <linux/futex.h>
#include <sched.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include "RatioReporter.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#if NRX_HAVE_BOOST
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#endif
#if NRX_HAVE_TBB
#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_group.h>
#endif

using namespace nrx::platform;

namespace {

constexpr int kBatch = 10000;
constexpr int kBurst = 1000000;

unsigned workers() {
  const unsigned n = std::thread::hardware_concurrency();
  return n ? n : 2;
}

std::uint64_t nowNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000000000ull +
         static_cast<std::uint64_t>(ts.tv_nsec);
}

void sleepNs(std::uint64_t ns) {
  timespec ts{static_cast<time_t>(ns / 1000000000ull), static_cast<long>(ns % 1000000000ull)};
  nanosleep(&ts, nullptr);
}

void futexWait(std::atomic<std::uint32_t>& word, std::uint32_t expected) {
  syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAIT_PRIVATE, expected, nullptr,
          nullptr, 0);
}

void futexWake(std::atomic<std::uint32_t>& word) {
  syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAKE_PRIVATE, 1, nullptr,
          nullptr, 0);
}

// A pure busy-wait: the caller keeps its processor, as a thread spinning for an answer does.
void spinUntil(const std::atomic<bool>& flag) {
  while (!flag.load(std::memory_order_acquire)) {
#if defined(__x86_64__)
    __builtin_ia32_pause();
#endif
  }
}

// A one-shot answer the caller sleeps for.
struct SleepingAnswer {
  std::atomic<std::uint32_t> word{0};
  void reset() { word.store(0, std::memory_order_relaxed); }
  void give() {
    word.store(1, std::memory_order_release);
    futexWake(word);
  }
  void wait() {
    while (word.load(std::memory_order_acquire) == 0) futexWait(word, 0);
  }
};

// The hand-written limit: a thread of its own that sleeps on a futex until asked, then answers.
class FutexServer {
 public:
  template <class Answer>
  explicit FutexServer(Answer answer)
      : thread_([this, answer] {
          std::uint32_t seen = 0;
          for (;;) {
            std::uint32_t now;
            while ((now = request_.load(std::memory_order_acquire)) == seen) {
              futexWait(request_, seen);
            }
            seen = now;
            if (stop_.load(std::memory_order_acquire)) return;
            answer();
          }
        }) {}
  ~FutexServer() {
    stop_.store(true, std::memory_order_release);
    ask();
    thread_.join();
  }
  void ask() {
    request_.fetch_add(1, std::memory_order_acq_rel);
    futexWake(request_);
  }

 private:
  std::atomic<std::uint32_t> request_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Round trips are timed one by one and reported robustly, because on a shared machine a single
// preemption of either thread adds milliseconds to one round trip, and a stall of the whole
// process to a few dozen: a mean over hundreds of them then measures the neighbours, not the
// hand-off. Each benchmark iteration is a block of kTripsPerBlock round trips (each after an idle
// gap of state.range(0) microseconds, outside the figure) and its time is the block's median round
// trip. The compared figure (counter "figure", in microseconds) is the median of every round trip
// of the repetition. Counters: "p90_us", the 90th percentile (the tail the median leaves out), and
// "same_cpu_pct", the share of round trips whose answer ran on the caller's processor. That share tells the two regimes apart: with a processor to itself the
// answering thread runs beside the spinning caller (well under 1 us on idle hardware); on the
// caller's own processor it runs only once the scheduler preempts the caller (several us at
// least). Compare ours and a peer at like shares only.
constexpr int kTripsPerBlock = 25;
constexpr int kBlocks = 20;

// Where an answer ran: the answering side stores its processor before it answers.
struct AnswerCpu {
  std::atomic<int> cpu{-1};
  void note() { cpu.store(sched_getcpu(), std::memory_order_relaxed); }
};

template <class RoundTrip>
void timedRoundTrips(benchmark::State& state, const AnswerCpu& answerCpu, RoundTrip roundTrip) {
  const std::uint64_t gap = static_cast<std::uint64_t>(state.range(0)) * 1000;
  std::vector<std::uint64_t> all;
  std::vector<std::uint64_t> block(kTripsPerBlock);
  std::int64_t sameCpu = 0;
  for (auto _ : state) {
    for (std::uint64_t& trip : block) {
      if (gap) sleepNs(gap);
      const std::uint64_t start = nowNs();
      roundTrip();
      trip = nowNs() - start;
      if (answerCpu.cpu.load(std::memory_order_relaxed) == sched_getcpu()) ++sameCpu;
    }
    all.insert(all.end(), block.begin(), block.end());
    std::nth_element(block.begin(), block.begin() + kTripsPerBlock / 2, block.end());
    state.SetIterationTime(static_cast<double>(block[kTripsPerBlock / 2]) * 1e-9);
  }
  if (all.empty()) return;
  const auto percentile = [&all](std::size_t tenths) {
    const std::size_t at = all.size() * tenths / 10;
    std::nth_element(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(at), all.end());
    return static_cast<double>(all[at]) * 1e-3;
  };
  state.counters["figure"] = percentile(5);
  state.counters["p90_us"] = percentile(9);
  state.counters["same_cpu_pct"] =
      100.0 * static_cast<double>(sameCpu) / static_cast<double>(all.size());
}

// Processor time of the whole process (every thread), in nanoseconds.
std::uint64_t processCpuNs() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000000000ull +
         static_cast<std::uint64_t>(ts.tv_nsec);
}

// Reports the processor time of every thread of the process per iteration, in microseconds, as
// counter "proc_cpu_us": what the wall time does not show, such as workers spinning beside the
// caller. (Idle threads of a peer that ran before, spinning down, count too.)
class ProcessCpuCounter {
 public:
  explicit ProcessCpuCounter(benchmark::State& state) : state_(state), start_(processCpuNs()) {}
  ~ProcessCpuCounter() {
    state_.counters["proc_cpu_us"] = benchmark::Counter(
        static_cast<double>(processCpuNs() - start_) * 1e-3, benchmark::Counter::kAvgIterations);
  }
  ProcessCpuCounter(const ProcessCpuCounter&) = delete;
  ProcessCpuCounter& operator=(const ProcessCpuCounter&) = delete;

 private:
  benchmark::State& state_;
  const std::uint64_t start_;
};

void setGoal(benchmark::State& state, const char* peer, double goal) {
  state.counters[std::string("goal-") + peer] = goal;
}

// Two threads that keep both processors' other users busy, as a loaded machine does.
class BusyThreads {
 public:
  explicit BusyThreads(int n) {
    for (int i = 0; i < n; ++i) {
      threads_.emplace_back([this] {
        std::uint64_t x = 0;
        while (!stop_.load(std::memory_order_relaxed)) benchmark::DoNotOptimize(++x);
      });
    }
  }
  ~BusyThreads() {
    stop_.store(true);
    for (auto& t : threads_) t.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

// ---------------------------------------------------------------------------------------------------
// Round trips

void BM_RoundTripSpin_Nrx(benchmark::State& state) {
  setGoal(state, "futex", 1.0 / 1.5);
  auto queue = dispatch_queue_create("bench.roundtrip", DISPATCH_QUEUE_SERIAL);
  std::atomic<bool> done{false};
  AnswerCpu where;
  timedRoundTrips(state, where, [&] {
    done.store(false, std::memory_order_relaxed);
    dispatch_async(queue, [&done, &where] {
      where.note();
      done.store(true, std::memory_order_release);
    });
    spinUntil(done);
  });
}

void BM_RoundTripSpin_Futex(benchmark::State& state) {
  std::atomic<bool> done{false};
  AnswerCpu where;
  FutexServer server([&done, &where] {
    where.note();
    done.store(true, std::memory_order_release);
  });
  timedRoundTrips(state, where, [&] {
    done.store(false, std::memory_order_relaxed);
    server.ask();
    spinUntil(done);
  });
}

#if NRX_HAVE_BOOST
void BM_RoundTripSpin_AsioStrand(benchmark::State& state) {
  boost::asio::thread_pool pool(workers());
  auto strand = boost::asio::make_strand(pool.get_executor());
  std::atomic<bool> done{false};
  AnswerCpu where;
  timedRoundTrips(state, where, [&] {
    done.store(false, std::memory_order_relaxed);
    boost::asio::post(strand, [&done, &where] {
      where.note();
      done.store(true, std::memory_order_release);
    });
    spinUntil(done);
  });
  pool.join();
}
#endif

#if NRX_HAVE_TBB
void BM_RoundTripSpin_TbbTaskGroup(benchmark::State& state) {
  tbb::task_group group;
  std::atomic<bool> done{false};
  AnswerCpu where;
  timedRoundTrips(state, where, [&] {
    done.store(false, std::memory_order_relaxed);
    group.run([&done, &where] {
      where.note();
      done.store(true, std::memory_order_release);
    });
    spinUntil(done);  // a TBB worker takes the task: the caller does not run it itself
  });
  group.wait();
}
#endif

void BM_RoundTripSleep_Nrx(benchmark::State& state) {
  auto queue = dispatch_queue_create("bench.roundtrip.sleep", DISPATCH_QUEUE_SERIAL);
  SleepingAnswer answer;
  AnswerCpu where;
  timedRoundTrips(state, where, [&] {
    answer.reset();
    dispatch_async(queue, [&answer, &where] {
      where.note();
      answer.give();
    });
    answer.wait();
  });
}

void BM_RoundTripSleep_Futex(benchmark::State& state) {
  SleepingAnswer answer;
  AnswerCpu where;
  FutexServer server([&answer, &where] {
    where.note();
    answer.give();
  });
  timedRoundTrips(state, where, [&] {
    answer.reset();
    server.ask();
    answer.wait();
  });
}

// ---------------------------------------------------------------------------------------------------
// A burst of empty tasks on one serial queue

void BM_SerialBurst_Nrx(benchmark::State& state) {
  BusyThreads busy(static_cast<int>(state.range(0)));
  auto queue = dispatch_queue_create("bench.burst", DISPATCH_QUEUE_SERIAL);
  for (auto _ : state) {
    for (int i = 0; i < kBurst; ++i) dispatch_async(queue, [] {});
    std::atomic<bool> done{false};
    dispatch_async(queue, [&done] { done.store(true, std::memory_order_release); });
    while (!done.load(std::memory_order_acquire)) std::this_thread::yield();
  }
  state.SetItemsProcessed(state.iterations() * kBurst);
}

#if NRX_HAVE_BOOST
void BM_SerialBurst_AsioStrand(benchmark::State& state) {
  BusyThreads busy(static_cast<int>(state.range(0)));
  boost::asio::thread_pool pool(workers());
  auto strand = boost::asio::make_strand(pool.get_executor());
  for (auto _ : state) {
    for (int i = 0; i < kBurst; ++i) boost::asio::post(strand, [] {});
    std::atomic<bool> done{false};
    boost::asio::post(strand, [&done] { done.store(true, std::memory_order_release); });
    while (!done.load(std::memory_order_acquire)) std::this_thread::yield();
  }
  state.SetItemsProcessed(state.iterations() * kBurst);
  pool.join();
}
#endif

// ---------------------------------------------------------------------------------------------------
// Fan-out on a concurrent queue

void BM_FanOut_Nrx(benchmark::State& state) {
  setGoal(state, "tbb", 0.8);
  auto queue = dispatch_queue_create("bench.fanout", DISPATCH_QUEUE_CONCURRENT);
  ProcessCpuCounter cpu(state);
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) dispatch_async(queue, [] {});
    dispatch_barrier_sync(queue, [] {});
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

#if NRX_HAVE_TBB
void BM_FanOut_TbbTaskGroup(benchmark::State& state) {
  tbb::task_group group;
  ProcessCpuCounter cpu(state);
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
  ProcessCpuCounter cpu(state);
  for (auto _ : state) {
    left.store(kBatch, std::memory_order_relaxed);
    for (int i = 0; i < kBatch; ++i) {
      boost::asio::post(pool, [&left] { left.fetch_sub(1, std::memory_order_acq_rel); });
    }
    while (left.load(std::memory_order_acquire) != 0) std::this_thread::yield();
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
  pool.join();
}
#endif

// ---------------------------------------------------------------------------------------------------
// Hand-offs between two serial queues

struct HandOff {
  dispatch_queue_t queues[2];
  int left = 0;  // touched by one hop at a time
  std::atomic<bool> done{false};

  static void hop(void* context) {
    auto* self = static_cast<HandOff*>(context);
    if (--self->left == 0) {
      self->done.store(true, std::memory_order_release);
      return;
    }
    dispatch_async_f(self->queues[self->left & 1], self, &hop);
  }
};

void BM_HandOff_Nrx(benchmark::State& state) {
  HandOff handOff;
  handOff.queues[0] = dispatch_queue_create("bench.handoff.a", DISPATCH_QUEUE_SERIAL);
  handOff.queues[1] = dispatch_queue_create("bench.handoff.b", DISPATCH_QUEUE_SERIAL);
  for (auto _ : state) {
    handOff.left = kBatch;
    handOff.done.store(false, std::memory_order_relaxed);
    dispatch_async_f(handOff.queues[0], &handOff, &HandOff::hop);
    while (!handOff.done.load(std::memory_order_acquire)) std::this_thread::yield();
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

#if NRX_HAVE_BOOST
void BM_HandOff_AsioStrand(benchmark::State& state) {
  using Strand = boost::asio::strand<boost::asio::thread_pool::executor_type>;
  boost::asio::thread_pool pool(workers());
  Strand strands[2] = {boost::asio::make_strand(pool.get_executor()),
                       boost::asio::make_strand(pool.get_executor())};
  int left = 0;
  std::atomic<bool> done{false};
  struct Hop {
    Strand* strands;
    int* left;
    std::atomic<bool>* done;
    void operator()() const {
      if (--*left == 0) {
        done->store(true, std::memory_order_release);
        return;
      }
      boost::asio::post(strands[*left & 1], *this);
    }
  };
  for (auto _ : state) {
    left = kBatch;
    done.store(false, std::memory_order_relaxed);
    boost::asio::post(strands[0], Hop{strands, &left, &done});
    while (!done.load(std::memory_order_acquire)) std::this_thread::yield();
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
// dispatch_after lateness

constexpr std::int64_t kAfterDelay = 1000000;  // 1 ms

void reportLateness(benchmark::State& state, std::vector<std::int64_t>& lateness) {
  if (lateness.empty()) return;
  std::sort(lateness.begin(), lateness.end());
  state.counters["figure"] = static_cast<double>(lateness[lateness.size() / 2]) / 1000.0;
}

void BM_AfterLateness_Nrx(benchmark::State& state) {
  auto queue = dispatch_queue_create("bench.after", DISPATCH_QUEUE_SERIAL);
  std::vector<std::int64_t> lateness;
  SleepingAnswer fired;
  for (auto _ : state) {
    const dispatch_time_t when = dispatch_time(DISPATCH_TIME_NOW, kAfterDelay);
    std::int64_t late = 0;
    fired.reset();
    dispatch_after(when, queue, [&] {
      late = static_cast<std::int64_t>(nowNs() - when);  // dispatch_time counts monotonic ns
      fired.give();
    });
    fired.wait();
    lateness.push_back(late);
  }
  reportLateness(state, lateness);
}

void BM_AfterLateness_Nanosleep(benchmark::State& state) {
  std::vector<std::int64_t> lateness;
  for (auto _ : state) {
    const std::uint64_t when = nowNs() + kAfterDelay;
    timespec ts{static_cast<time_t>(when / 1000000000ull), static_cast<long>(when % 1000000000ull)};
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr);
    lateness.push_back(static_cast<std::int64_t>(nowNs() - when));
  }
  reportLateness(state, lateness);
}

// ---------------------------------------------------------------------------------------------------
// Parallel loop

constexpr std::size_t kLoop = 10000;

// Busy work of a calibrated length: `steps` rounds of a linear congruential generator.
std::uint64_t work(std::uint64_t steps, std::uint64_t seed) {
  for (std::uint64_t i = 0; i < steps; ++i)
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
  return seed;
}

// Generator rounds per nanosecond on this machine, measured once.
double stepsPerNs() {
  static const double rate = [] {
    constexpr std::uint64_t kSteps = 20000000;
    double best = 0;
    for (int i = 0; i < 3; ++i) {
      const std::uint64_t start = nowNs();
      benchmark::DoNotOptimize(work(kSteps, start));
      best = std::max(best, static_cast<double>(kSteps) / static_cast<double>(nowNs() - start));
    }
    return best;
  }();
  return rate;
}

std::uint64_t stepsFor(const benchmark::State& state) {
  return static_cast<std::uint64_t>(static_cast<double>(state.range(0)) * stepsPerNs());
}

void BM_ParallelLoop_Nrx(benchmark::State& state) {
  setGoal(state, "tbb", 0.9);
  const std::uint64_t steps = stepsFor(state);
  std::vector<std::uint64_t> out(kLoop);
  for (auto _ : state) {
    dispatch_apply(kLoop, DISPATCH_APPLY_AUTO, [&](std::size_t i) { out[i] = work(steps, i); });
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kLoop));
}

#if NRX_HAVE_TBB
void BM_ParallelLoop_TbbParallelFor(benchmark::State& state) {
  const std::uint64_t steps = stepsFor(state);
  std::vector<std::uint64_t> out(kLoop);
  for (auto _ : state) {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, kLoop),
                      [&](const tbb::blocked_range<std::size_t>& range) {
                        for (std::size_t i = range.begin(); i != range.end(); ++i) {
                          out[i] = work(steps, i);
                        }
                      });
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kLoop));
}
#endif

// What a host wrote before there was a loop: every iteration a task of its own, and a counter.
void BM_ParallelLoop_AsyncCounter(benchmark::State& state) {
  const std::uint64_t steps = stepsFor(state);
  std::vector<std::uint64_t> out(kLoop);
  const dispatch_queue_t& global = dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0);
  std::atomic<std::size_t> left{0};
  for (auto _ : state) {
    left.store(kLoop, std::memory_order_relaxed);
    for (std::size_t i = 0; i < kLoop; ++i) {
      dispatch_async(global, [&out, &left, steps, i] {
        out[i] = work(steps, i);
        left.fetch_sub(1, std::memory_order_acq_rel);
      });
    }
    while (left.load(std::memory_order_acquire) != 0) std::this_thread::yield();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kLoop));
}

// Names follow bench/README.md: `X/ours` beside `X/peer-<peer>`; goals in counters "goal-<peer>".
void registerAll() {
  const auto add = [](const char* name, void (*fn)(benchmark::State&), benchmark::TimeUnit unit) {
    return benchmark::RegisterBenchmark(name, fn)->UseRealTime()->Unit(unit);
  };
  const auto addRoundTrip = [](const char* name, void (*fn)(benchmark::State&)) {
    benchmark::RegisterBenchmark(name, fn)
        ->UseManualTime()
        ->Unit(benchmark::kMicrosecond)
        ->ArgName("gap_us")
        ->Arg(0)
        ->Arg(200)
        ->Iterations(kBlocks);
  };
  addRoundTrip("RoundTripSpin/ours", BM_RoundTripSpin_Nrx);
  addRoundTrip("RoundTripSpin/peer-futex", BM_RoundTripSpin_Futex);
#if NRX_HAVE_BOOST
  addRoundTrip("RoundTripSpin/peer-asio", BM_RoundTripSpin_AsioStrand);
#endif
#if NRX_HAVE_TBB
  addRoundTrip("RoundTripSpin/peer-tbb", BM_RoundTripSpin_TbbTaskGroup);
#endif
  addRoundTrip("RoundTripSleep/ours", BM_RoundTripSleep_Nrx);
  addRoundTrip("RoundTripSleep/peer-futex", BM_RoundTripSleep_Futex);

  add("SerialBurst/ours", BM_SerialBurst_Nrx, benchmark::kMillisecond)
      ->ArgName("busy")
      ->Arg(0)
      ->Arg(2);
#if NRX_HAVE_BOOST
  add("SerialBurst/peer-asio", BM_SerialBurst_AsioStrand, benchmark::kMillisecond)
      ->ArgName("busy")
      ->Arg(0)
      ->Arg(2);
#endif
  add("FanOut/ours", BM_FanOut_Nrx, benchmark::kMicrosecond);
#if NRX_HAVE_TBB
  add("FanOut/peer-tbb", BM_FanOut_TbbTaskGroup, benchmark::kMicrosecond);
#endif
#if NRX_HAVE_BOOST
  add("FanOut/peer-asio", BM_FanOut_AsioThreadPool, benchmark::kMicrosecond);
#endif
  add("HandOff/ours", BM_HandOff_Nrx, benchmark::kMicrosecond);
#if NRX_HAVE_BOOST
  add("HandOff/peer-asio", BM_HandOff_AsioStrand, benchmark::kMicrosecond);
#endif
  // Single-threaded: measured in processor time, which a busy machine does not inflate.
  benchmark::RegisterBenchmark("SyncIdle/ours", BM_SyncIdle_Nrx);
  benchmark::RegisterBenchmark("SyncIdle/peer-mutex", BM_SyncIdle_StdMutex);
  for (const auto& [name, fn] :
       std::initializer_list<std::pair<const char*, void (*)(benchmark::State&)>> {
         {"ParallelLoop/ours", BM_ParallelLoop_Nrx},
#if NRX_HAVE_TBB
             {"ParallelLoop/peer-tbb", BM_ParallelLoop_TbbParallelFor},
#endif
         {
           "ParallelLoop/peer-asynccounter", BM_ParallelLoop_AsyncCounter
         }
       }) {
    add(name, fn, benchmark::kMicrosecond)->ArgName("work_ns")->Arg(3000)->Arg(300);
  }
  benchmark::RegisterBenchmark("AfterLateness/ours", BM_AfterLateness_Nrx)->Iterations(200);
  benchmark::RegisterBenchmark("AfterLateness/peer-nanosleep", BM_AfterLateness_Nanosleep)
      ->Iterations(200);
}

std::string loadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::AddCustomContext("loadavg_at_start", loadAverage());
  registerAll();
  const int result = nrx::bench::runWithRatios(argc, argv);
  std::printf("load average at the end: %s\n", loadAverage().c_str());
  return result;
}
