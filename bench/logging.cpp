// The logger side by side with spdlog: a call with logging off and no delegates (against spdlog
// with its level off), a message composed with prefix and context and written to a sink that
// discards it (against spdlog's null_sink_st with the same text), and a message delivered to one
// queued delegate.
#include <NRFoundation/logging/OSLogger.h>
#include <NRFoundation/platform/Runtime.h>
#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>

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

class CountingDelegate : public NSObject {
  NRX_OBJECT_WITH_METHODS(CountingDelegate, NSObject)

 public:
  static void registerMethods(Class cls) {
    nrx::platform::class_registerMethod(cls,
                                        "logger:sendMessage:type:", &CountingDelegate::sendMessage);
  }
  void sendMessage(const Ref<NRXOSLogger>&, const Ref<NSString>&, std::int64_t) {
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
BENCHMARK(BM_NRXLoggerOff);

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
BENCHMARK(BM_NRXLoggerComposedToDiscardingSink);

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
BENCHMARK(BM_NRXLoggerQueuedDelegate);

#if defined(NRX_HAVE_SPDLOG)
void BM_SpdlogLevelOff(benchmark::State& state) {
  auto logger =
      std::make_shared<spdlog::logger>("off", std::make_shared<spdlog::sinks::null_sink_st>());
  logger->set_level(spdlog::level::off);
  for (auto _ : state) {
    logger->error("message that goes nowhere");
  }
}
BENCHMARK(BM_SpdlogLevelOff);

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
BENCHMARK(BM_SpdlogComposedToNullSink);
#endif

}  // namespace

BENCHMARK_MAIN();
