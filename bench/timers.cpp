// SPDX-License-Identifier: MIT
// dispatch_after lateness side by side with a bare clock_nanosleep(TIMER_ABSTIME) loop
// (bench/README.md: TimerLateness/ours beside TimerLateness/peer). Each iteration asks for a
// wake-up 1 ms ahead on the monotonic clock and records how late it came; the figure of a
// repetition is the median lateness in microseconds (the counter "figure"). Goal: within 1.2x of
// the loop. A wake-up before its time is counted in "early", which must stay 0.
#include <NRFoundation/platform/Dispatch.h>
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <semaphore>
#include <vector>

using namespace nrx::platform;

namespace {

constexpr std::int64_t kDelay = 1000000;  // 1 ms
constexpr int kWakeUps = 100;

std::uint64_t now() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000000000ull +
         static_cast<std::uint64_t>(ts.tv_nsec);
}

void report(benchmark::State& state, std::vector<std::int64_t>& lateness) {
  std::sort(lateness.begin(), lateness.end());
  const auto early = std::count_if(lateness.begin(), lateness.end(), [](auto v) { return v < 0; });
  state.counters["figure"] = static_cast<double>(lateness[lateness.size() / 2]) / 1000.0;
  state.counters["early"] = static_cast<double>(early);
}

void Lateness_ours(benchmark::State& state) {
  auto queue = dispatch_queue_create("bench.timers", DISPATCH_QUEUE_SERIAL);
  std::vector<std::int64_t> lateness;
  std::binary_semaphore fired(0);
  for (auto _ : state) {
    const dispatch_time_t when = dispatch_time(DISPATCH_TIME_NOW, kDelay);
    std::int64_t late = 0;
    dispatch_after(when, queue, [&] {
      // dispatch_time counts on the monotonic clock, in nanoseconds.
      late = static_cast<std::int64_t>(now() - when);
      fired.release();
    });
    fired.acquire();
    lateness.push_back(late);
  }
  report(state, lateness);
  state.counters["goal"] = 1.0 / 1.2;
}

void Lateness_peer(benchmark::State& state) {
  std::vector<std::int64_t> lateness;
  for (auto _ : state) {
    const std::uint64_t when = now() + kDelay;
    const timespec target{static_cast<time_t>(when / 1000000000ull),
                          static_cast<long>(when % 1000000000ull)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &target, nullptr) != 0) {
    }
    lateness.push_back(static_cast<std::int64_t>(now() - when));
  }
  report(state, lateness);
}

BENCHMARK(Lateness_ours)->Name("TimerLateness/ours")->Iterations(kWakeUps);
BENCHMARK(Lateness_peer)->Name("TimerLateness/peer")->Iterations(kWakeUps);

}  // namespace

BENCHMARK_MAIN();
