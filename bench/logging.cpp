// SPDX-License-Identifier: MIT
// The logger side by side with spdlog: a call with logging off and no delegates (against spdlog
// with its level off), the disabled call-site macro (against SPDLOG_LOGGER_CALL with its level off
// and against a bare relaxed load and branch), a message composed with prefix and context and
// written to a sink that discards it (against spdlog's null_sink_st with the same text), and a
// message delivered to one queued delegate.
//
// Every benchmark runs several repetitions, interleaved in random order with the others; the
// comparisons (named as bench/README.md says) are printed after the table.
#include <NRFoundation/logging/LogMacros.h>
#include <NRFoundation/logging/OSLogger.h>
#include <NRFoundation/platform/Runtime.h>
#include <benchmark/benchmark.h>

#include "RatioReporter.h"

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#if defined(NRX_HAVE_SPDLOG)
#include <spdlog/sinks/null_sink.h>
#include <spdlog/spdlog.h>
#endif

namespace {

// Takes every record and keeps nothing.
class DiscardingSink final : public nrx::platform::LogSink {
 public:
  void write(const nrx::platform::LogRecord& record) override { benchmark::DoNotOptimize(&record); }
};

class CountingDelegate : public NRXOSLoggerDelegate<CountingDelegate> {
  NRX_OBJECT_WITH_METHODS(CountingDelegate, NRXOSLoggerDelegate<CountingDelegate>)

 public:
  void logger(const nrx::Ref<NRXOSLogger>&, const nrx::Ref<NSString>&, NRXOSLogType) {
    count.fetch_add(1, std::memory_order_relaxed);
  }
  std::atomic<std::int64_t> count{0};
};

void BM_NRXLoggerOff(benchmark::State& state) {
  NRXOSLoggerSetEnableLog(false);
  auto logger = NRXOSLogger::initWithSubsystem("bench", "off");
  for (auto _ : state) {
    logger->error("message that goes nowhere");
  }
}

void BM_NRXLoggerComposedToDiscardingSink(benchmark::State& state) {
  auto previous = nrx::platform::setLogSink(std::make_shared<DiscardingSink>());
  NRXOSLoggerSetEnableLog(true);
  auto logger = NRXOSLogger::initWithSubsystem("bench", "composed");
  logger->setPrefix("[Net]");
  auto context = NRXOSContext::file("Client.cpp", "send", 120, "req-42");
  for (auto _ : state) {
    logger->info("request finished with status 200", context);
  }
  NRXOSLoggerSetEnableLog(false);
  nrx::platform::setLogSink(previous);
  state.SetItemsProcessed(state.iterations());
}

void BM_NRXLoggerQueuedDelegate(benchmark::State& state) {
  NRXOSLoggerSetEnableLog(false);
  auto logger = NRXOSLogger::initWithSubsystem("bench", "delegate");
  auto delegate = std::make_shared<CountingDelegate>();
  logger->addDelegate(delegate);
  for (auto _ : state) {
    logger->info("delivered to one delegate");
  }
  // Delivery is part of the cost: wait until the queue has handed every message over.
  nrx::platform::dispatch_sync(logger->processQueue(), [] {});
  state.SetItemsProcessed(delegate->count.load());
}

#if defined(NRX_HAVE_SPDLOG)
void BM_SpdlogLevelOff(benchmark::State& state) {
  auto logger =
      std::make_shared<spdlog::logger>("off", std::make_shared<spdlog::sinks::null_sink_st>());
  logger->set_level(spdlog::level::off);
  for (auto _ : state) {
    logger->error("message that goes nowhere");
  }
}

void BM_SpdlogComposedToNullSink(benchmark::State& state) {
  auto logger =
      std::make_shared<spdlog::logger>("composed", std::make_shared<spdlog::sinks::null_sink_st>());
  logger->set_level(spdlog::level::trace);
  for (auto _ : state) {
    logger->info("{} {}\n📁 {} 🧾 {} #️⃣ {}🏷️ {}", "[Net]",
                 "request finished with status 200", "Client.cpp", "send", 120, "req-42");
  }
  state.SetItemsProcessed(state.iterations());
}
#endif

// Calls per iteration of the disabled-call benchmarks: enough that the loop's own cost does not
// hide the call's.
constexpr int kBatch = 64;

std::atomic<bool> gFlag{false};

// The floor a disabled call can reach: one relaxed load and a branch.
void BM_DisabledRelaxedLoadBranch(benchmark::State& state) {
  const auto name = NSSTR("name");
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) {
      if (__builtin_expect(gFlag.load(std::memory_order_relaxed), 0)) {
        benchmark::DoNotOptimize(NSString::stringWithFormat("value %d of %@", i, name));
      }
    }
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

void BM_DisabledMacro_Nrx(benchmark::State& state) {
  NRXOSLoggerSetEnableLog(false);
  const auto logger = NRXOSLogger::initWithSubsystem("bench", "macro");
  const auto name = NSSTR("name");
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) NRX_LOG_ERROR(logger, "value %d of %@", i, name);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
  // Within 1.2x of a relaxed load and branch; no slower than spdlog's disabled call.
  state.counters["goal-load"] = 1.0 / 1.2;
  state.counters["goal-spdlog"] = 1.0;
}

#if defined(NRX_HAVE_SPDLOG)
void BM_DisabledMacro_Spdlog(benchmark::State& state) {
  auto logger =
      std::make_shared<spdlog::logger>("macro", std::make_shared<spdlog::sinks::null_sink_st>());
  logger->set_level(spdlog::level::off);
  const std::string name = "name";
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) {
      SPDLOG_LOGGER_CALL(logger, spdlog::level::err, "value {} of {}", i, name);
    }
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
#endif

void registerAll() {
  benchmark::RegisterBenchmark("DisabledMacro/ours", BM_DisabledMacro_Nrx);
  benchmark::RegisterBenchmark("DisabledMacro/peer-load", BM_DisabledRelaxedLoadBranch);
#if defined(NRX_HAVE_SPDLOG)
  benchmark::RegisterBenchmark("DisabledMacro/peer-spdlog", BM_DisabledMacro_Spdlog);
#endif
  benchmark::RegisterBenchmark("LoggerOff/ours", BM_NRXLoggerOff);
#if defined(NRX_HAVE_SPDLOG)
  benchmark::RegisterBenchmark("LoggerOff/peer-spdlog", BM_SpdlogLevelOff);
#endif
  benchmark::RegisterBenchmark("Composed/ours", BM_NRXLoggerComposedToDiscardingSink);
#if defined(NRX_HAVE_SPDLOG)
  benchmark::RegisterBenchmark("Composed/peer-spdlog", BM_SpdlogComposedToNullSink);
#endif
  benchmark::RegisterBenchmark("QueuedDelegate", BM_NRXLoggerQueuedDelegate);
}

}  // namespace

int main(int argc, char** argv) {
  registerAll();
  return nrx::bench::runWithRatios(argc, argv);
}
