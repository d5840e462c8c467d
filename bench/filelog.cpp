// Socket-log throughput, side by side in one run with the limit of one write(2) per line and with
// spdlog's asynchronous file logger, on the same lines. Throughput counts lines until the last one is
// in the file (synchronize / flush at the end of each batch). `BM_*Enqueue` measures how long a
// write call keeps its caller.
#include <NRFoundation/FileLog.h>
#include <NRFoundation/Platform.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#if NRX_HAVE_SPDLOG
#include <spdlog/async.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>
#endif

namespace {

constexpr int kLinesPerBatch = 2000;
const std::string kText = "user 4711 opened conversation 93 with 2 attachments";

const std::string& scratch() {
  static const std::string dir = [] {
    char tmpl[] = "/tmp/nrx-bench-filelog-XXXXXX";
    std::string d = mkdtemp(tmpl);
    setenv("XDG_DATA_HOME", d.c_str(), 1);
    NSBundle::setMainBundleIdentifier("bench");
    return d;
  }();
  return dir;
}

void runThreads(int threads, const std::function<void(int)>& body) {
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) workers.emplace_back(body, t);
  for (auto& w : workers) w.join();
}

void BM_SocketLog(benchmark::State& state) {
  scratch();
  const int threads = static_cast<int>(state.range(0));
  auto log = NRXSocketLog::initWithFileName("bench-socket");
  for (auto _ : state) {
    runThreads(threads, [&](int) {
      for (int i = 0; i < kLinesPerBatch / threads; ++i) log->write(kText);
    });
    log->synchronize();
  }
  state.SetItemsProcessed(state.iterations() * kLinesPerBatch);
  // Bytes per line: the stamp "[yyyy-MM-dd HH:mm:ss.SSS] " (26), the text and the line feed.
  state.counters["bytes_per_line"] = static_cast<double>(26 + kText.size() + 1);
}
BENCHMARK(BM_SocketLog)->Arg(1)->Arg(2)->UseRealTime();

// The limit: the same stamped lines, each appended with one write(2), no queue.
void BM_BareWriteLoop(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  std::string path = scratch() + "/bare.txt";
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  for (auto _ : state) {
    runThreads(threads, [&](int) {
      for (int i = 0; i < kLinesPerBatch / threads; ++i) {
        std::string line = "[2026-12-16 10:00:00.000] " + kText + "\n";
        if (::write(fd, line.data(), line.size()) < 0) std::abort();
      }
    });
  }
  ::close(fd);
  state.SetItemsProcessed(state.iterations() * kLinesPerBatch);
}
BENCHMARK(BM_BareWriteLoop)->Arg(1)->Arg(2)->UseRealTime();

#if NRX_HAVE_SPDLOG
void BM_SpdlogAsync(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  spdlog::init_thread_pool(8192, 1);
  auto logger = spdlog::create_async<spdlog::sinks::basic_file_sink_mt>(
      "bench-async-" + std::to_string(threads), scratch() + "/spdlog-" + std::to_string(threads) + ".txt");
  logger->set_pattern("[%Y-%m-%d %H:%M:%S.%e] %v");
  for (auto _ : state) {
    runThreads(threads, [&](int) {
      for (int i = 0; i < kLinesPerBatch / threads; ++i) logger->info(kText);
    });
    logger->flush();
    // flush is queued behind the lines; wait until the pool has drained it.
    while (spdlog::thread_pool()->queue_size() > 0) std::this_thread::yield();
  }
  state.SetItemsProcessed(state.iterations() * kLinesPerBatch);
  spdlog::drop(logger->name());
}
BENCHMARK(BM_SpdlogAsync)->Arg(1)->Arg(2)->UseRealTime();

void BM_SpdlogAsyncEnqueue(benchmark::State& state) {
  spdlog::init_thread_pool(1 << 16, 1);
  auto logger = spdlog::create_async_nb<spdlog::sinks::basic_file_sink_mt>("bench-enqueue",
                                                                           scratch() + "/spdlog-enqueue.txt");
  for (auto _ : state) logger->info(kText);
  logger->flush();
  spdlog::drop("bench-enqueue");
}
BENCHMARK(BM_SpdlogAsyncEnqueue);
#endif

void BM_SocketLogEnqueue(benchmark::State& state) {
  scratch();
  auto log = NRXSocketLog::initWithFileName("bench-enqueue");
  int n = 0;
  for (auto _ : state) {
    log->write(kText);
    if (++n % 4096 == 0) {
      state.PauseTiming();
      log->synchronize();  // keep the queue from growing without bound
      state.ResumeTiming();
    }
  }
  log->synchronize();
}
BENCHMARK(BM_SocketLogEnqueue);

}  // namespace

BENCHMARK_MAIN();
