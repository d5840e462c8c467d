// SPDX-License-Identifier: MIT
// The trace recorder's cost per signpost.
//
// Off: the interval macro while nothing records (no trace, no recorder, no probe listener,
// signposts switched off, no delegates) against a bare relaxed load and branch on a word of the
// library (the goal: within 1.2x) and on a word of the program. On: a point event and an interval
// (begin and end, counted as two signposts) written to a trace file, from one and from two threads,
// against the plain way of writing the same JSON line: clock_gettime, snprintf and fwrite to a
// shared FILE (whose lock every writer takes). The figure is the wall time per signpost. Every file
// is removed before the benchmark returns.
#include <NRFoundation/logging/LogMacros.h>
#include <NRFoundation/logging/OSLogger.h>
#include <NRFoundation/platform/OSLog.h>
#include <benchmark/benchmark.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>

#include "RatioReporter.h"

namespace {

std::string benchPath(const char* name) {
  return "/tmp/nrx-bench-trace-" + std::to_string(::getpid()) + "-" + name + ".json";
}

std::atomic<std::uint64_t> gBareSwitch{0};

void BM_SignpostOff_Macro(benchmark::State& state) {
  auto logger = NRXOSLogger::initWithSubsystem("bench", "off");
  auto id = NRXOSSignpostID::exclusive();
  for (auto _ : state) {
    NRX_INTERVAL_BEGIN(logger, "off", id);
    benchmark::ClobberMemory();
  }
  state.counters["goal-load"] = 1.0 / 1.2;
}

// A relaxed load and branch on a word of the library (reached, as every switch a host reads,
// through the library's global offset table).
void BM_SignpostOff_LibraryLoad(benchmark::State& state) {
  std::uint64_t taken = 0;
  for (auto _ : state) {
    if (__builtin_expect(kNRXOSLogger_enableRuntimeWarning.load(std::memory_order_relaxed), 0)) {
      ++taken;
    }
    benchmark::ClobberMemory();
  }
  benchmark::DoNotOptimize(taken);
}

// The same on a word of the program itself: the least a switch can cost.
void BM_SignpostOff_LocalLoad(benchmark::State& state) {
  std::uint64_t taken = 0;
  for (auto _ : state) {
    if (__builtin_expect(gBareSwitch.load(std::memory_order_relaxed) != 0, 0)) ++taken;
    benchmark::ClobberMemory();
  }
  benchmark::DoNotOptimize(taken);
}

// One trace for every thread of a run: started by thread 0, stopped (and removed) after the run.
struct SharedTrace {
  explicit SharedTrace(benchmark::State& state, const char* name) : state_(state) {
    if (state.thread_index() == 0) {
      path_ = benchPath(name);
      if (!nrx::platform::startTrace(path_)) state.SkipWithError("trace did not start");
    }
  }
  void finish() {
    if (state_.thread_index() != 0) return;
    const auto summary = nrx::platform::stopTrace();
    state_.counters["lost"] = static_cast<double>(summary.lostEvents);
    std::remove(path_.c_str());
  }
  benchmark::State& state_;
  std::string path_;
};

void BM_TraceEvent_Ours(benchmark::State& state) {
  SharedTrace trace(state, "event");
  auto log = nrx::platform::os_log_create("com.nerio.bench", "trace");
  std::uint64_t id = 1 + static_cast<std::uint64_t>(state.thread_index()) * 1000000000;
  for (auto _ : state) {
    nrx::platform::os_signpost_event_emit(log, ++id, "tick", "frame");
  }
  state.SetItemsProcessed(state.iterations());
  trace.finish();
}

void BM_TraceInterval_Ours(benchmark::State& state) {
  SharedTrace trace(state, "interval");
  auto log = nrx::platform::os_log_create("com.nerio.bench", "trace");
  std::uint64_t id = 1 + static_cast<std::uint64_t>(state.thread_index()) * 1000000000;
  for (auto _ : state) {
    ++id;
    nrx::platform::os_signpost_interval_begin(log, id, "work", "frame");
    nrx::platform::os_signpost_interval_end(log, id, "work");
  }
  state.SetItemsProcessed(state.iterations() * 2);
  trace.finish();
}

// The logger's macro with a call-site context, while a trace is written.
void BM_TraceMacroInterval(benchmark::State& state) {
  SharedTrace trace(state, "macro");
  auto logger = NRXOSLogger::initWithSubsystem("com.nerio.bench", "macro");
  auto id = logger->makeSignpostID();
  for (auto _ : state) {
    NRX_INTERVAL_BEGIN(logger, "work", id);
    NRX_INTERVAL_END(logger, "work", id);
  }
  state.SetItemsProcessed(state.iterations() * 2);
  trace.finish();
}

// The plain way: a time stamp, the same JSON line formatted with snprintf, one fwrite to a FILE
// that all threads share.
FILE* gPeerFile = nullptr;
std::string gPeerPath;

void BM_TraceEvent_Peer(benchmark::State& state) {
  if (state.thread_index() == 0) {
    gPeerPath = benchPath("peer");
    gPeerFile = std::fopen(gPeerPath.c_str(), "w");
  }
  // The threads start their loops together, after thread 0 has opened the file (the loop starts
  // at a barrier).
  const long tid = ::gettid();
  const long pid = ::getpid();
  std::uint64_t id = 1 + static_cast<std::uint64_t>(state.thread_index()) * 1000000000;
  char line[512];
  for (auto _ : state) {
    timespec ts;
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    const std::uint64_t ns = static_cast<std::uint64_t>(ts.tv_sec) * 1000000000ull +
                             static_cast<std::uint64_t>(ts.tv_nsec);
    const int n = std::snprintf(line, sizeof line,
                                "{\"ph\":\"i\",\"name\":\"tick\",\"cat\":\"com.nerio.bench,trace\","
                                "\"ts\":%llu.%03llu,\"pid\":%ld,\"tid\":%ld,\"s\":\"t\","
                                "\"args\":{\"id\":\"0x%llx\",\"message\":\"frame\"}},\n",
                                static_cast<unsigned long long>(ns / 1000),
                                static_cast<unsigned long long>(ns % 1000), pid, tid,
                                static_cast<unsigned long long>(++id));
    std::fwrite(line, 1, static_cast<std::size_t>(n), gPeerFile);
  }
  state.SetItemsProcessed(state.iterations());
  // Every thread has left its loop (the loop ends at a barrier): the file can go.
  if (state.thread_index() == 0) {
    std::fclose(gPeerFile);
    gPeerFile = nullptr;
    std::remove(gPeerPath.c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::RegisterBenchmark("SignpostOff/ours", BM_SignpostOff_Macro);
  benchmark::RegisterBenchmark("SignpostOff/peer-load", BM_SignpostOff_LibraryLoad);
  benchmark::RegisterBenchmark("SignpostOff/peer-localload", BM_SignpostOff_LocalLoad);
  for (int threads : {1, 2}) {
    benchmark::RegisterBenchmark("TraceEvent/ours", BM_TraceEvent_Ours)
        ->Threads(threads)
        ->UseRealTime();
    benchmark::RegisterBenchmark("TraceEvent/peer-fprintf", BM_TraceEvent_Peer)
        ->Threads(threads)
        ->UseRealTime();
    benchmark::RegisterBenchmark("TraceInterval", BM_TraceInterval_Ours)
        ->Threads(threads)
        ->UseRealTime();
    benchmark::RegisterBenchmark("TraceMacroInterval", BM_TraceMacroInterval)
        ->Threads(threads)
        ->UseRealTime();
  }
  return nrx::bench::runWithRatios(argc, argv);
}
