// SPDX-License-Identifier: MIT
// The cost of each device call and of reading the memory monitor's state, against the goals: the
// state under 50 ns; the model code, memory and disk calls under 20 us each (a small file read or
// two, no process spawned); processor use under 100 us for a process with 16 threads. Each
// benchmark reports `of_goal`, its processor time per call (of the calling thread, so that a busy
// machine does not count against it) divided by its goal: below 1 meets the goal. A
// std::mutex-guarded read sits beside the state read for scale.
#include <NRFoundation/SystemInfo.h>
#include <benchmark/benchmark.h>

#include <time.h>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace {

double threadCpuNs() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e9 + static_cast<double>(ts.tv_nsec);
}

// Runs `call` in the benchmark loop and reports its processor time per call against `goalNs`.
template <class F>
void measure(benchmark::State& state, double goalNs, F&& call) {
  std::int64_t calls = 0;
  const double start = threadCpuNs();
  for (auto _ : state) {
    benchmark::DoNotOptimize(call());
    ++calls;
  }
  const double ns = threadCpuNs() - start;
  if (calls > 0) {
    state.counters["goal_ns"] = goalNs;
    state.counters["of_goal"] = ns / static_cast<double>(calls) / goalNs;
  }
}

void BM_MutexGuardedRead(benchmark::State& state) {
  std::mutex mutex;
  std::int64_t value = 0;
  measure(state, 50, [&] {
    std::lock_guard<std::mutex> lock(mutex);
    return value;
  });
}
BENCHMARK(BM_MutexGuardedRead);

void BM_OsCurrentState(benchmark::State& state) {
  const auto monitor = NRXMemoryMonitor::sharedMonitor();
  measure(state, 50, [&] { return monitor->osCurrentState(); });
}
BENCHMARK(BM_OsCurrentState);

const auto kDevice = [] { return UIDevice::currentDevice(); };

#define NRX_DEVICE_BENCH(name, goalNs, expression)      \
  void BM_##name(benchmark::State& state) {             \
    const auto device = kDevice();                      \
    measure(state, goalNs, [&] { return expression; }); \
  }                                                     \
  BENCHMARK(BM_##name)

NRX_DEVICE_BENCH(Platform, 20000, device->platform());
NRX_DEVICE_BENCH(TotalMemory, 20000, device->totalMemory());
NRX_DEVICE_BENCH(AvailableMemory, 20000, device->availableMemory());
NRX_DEVICE_BENCH(NrxAvailableMemory, 20000, device->nrx_availableMemory());
NRX_DEVICE_BENCH(NrxUsedMemory, 20000, device->nrx_usedMemory());
NRX_DEVICE_BENCH(TotalDiskSpace, 20000, device->totalDiskSpace());
NRX_DEVICE_BENCH(FreeDiskSpace, 20000, device->freeDiskSpace());
NRX_DEVICE_BENCH(FreeDiskSpaceV2, 20000, device->freeDiskSpace_v2());
// No stated goal for these; measured against the file-call goal for comparison.
NRX_DEVICE_BENCH(CpuFrequency, 20000, device->cpuFrequency());
NRX_DEVICE_BENCH(MaxSocketBufferSize, 20000, device->maxSocketBufferSize());
NRX_DEVICE_BENCH(GetIPAddress, 20000, device->getIPAddress());
NRX_DEVICE_BENCH(GetMacAddress, 20000, device->getMacAddress());
NRX_DEVICE_BENCH(PlatformString, 20000, device->nrx_nerioPlatformString());

// Processor use with 16 threads in the process: the benchmark's own thread, the dispatch pool's
// and parked helpers to make up the count.
void BM_CpuUsed16Threads(benchmark::State& state) {
  std::mutex mutex;
  std::condition_variable cv;
  bool stop = false;
  std::vector<std::thread> helpers;
  const auto threadCount = [] {
    std::size_t n = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
      (void)entry;
      ++n;
    }
    return n;
  };
  while (threadCount() < 16) {
    helpers.emplace_back([&] {
      std::unique_lock<std::mutex> lock(mutex);
      cv.wait(lock, [&] { return stop; });
    });
  }
  const auto device = kDevice();
  device->nrx_cpuUsed();  // the first call measures a fresh window; later ones compare with it
  measure(state, 100000, [&] { return device->nrx_cpuUsed(); });
  state.counters["threads"] = static_cast<double>(threadCount());
  {
    std::lock_guard<std::mutex> lock(mutex);
    stop = true;
  }
  cv.notify_all();
  for (auto& helper : helpers) helper.join();
}
BENCHMARK(BM_CpuUsed16Threads);

}  // namespace

BENCHMARK_MAIN();
