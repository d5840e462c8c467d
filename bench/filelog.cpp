// SPDX-License-Identifier: MIT
// Socket-log throughput, side by side in one run with the honest limit and with spdlog's
// asynchronous file logger, on the same lines.
//
// The honest limit is a loop that appends whole, pre-stamped lines with write(2), gathering as many
// as fit before the next page boundary of the file into one write (a line longer than the room left
// goes alone), the same kill-safety rule the socket log keeps. Throughput counts lines until the
// last one is in the file (synchronize / flush at the end of each batch). Ours and the peers
// alternate repetition by repetition; the summary at the end gives each figure's median with its
// spread (lowest and highest repetition) and the ratios. Every file the benchmark makes is removed:
// the logs are emptied between batches and the scratch folder goes at exit.
#include <NRFoundation/FileLog.h>
#include <NRFoundation/Platform.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#if NRX_HAVE_SPDLOG
#include <spdlog/async.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>
#endif

namespace {

constexpr int kLinesPerBatch = 20000;
constexpr int kRepetitions = 5;
const std::string kText = "user 4711 opened conversation 93 with 2 attachments";

struct Scratch {
  Scratch() {
    char tmpl[] = "/tmp/nrx-bench-filelog-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) std::abort();
    dir = tmpl;
    setenv("XDG_DATA_HOME", dir.c_str(), 1);
    NSBundle::setMainBundleIdentifier("bench");
  }
  ~Scratch() {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
  std::string dir;
};

const std::string& scratch() {
  static Scratch instance;  // removed with everything in it when the process exits
  return instance.dir;
}

// Empties a log between batches so the benchmark never fills the disk; writers append (O_APPEND)
// and go on at the new end.
void empty(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd >= 0) ::close(fd);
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
  const std::string path(log->path()->utf8());
  for (auto _ : state) {
    runThreads(threads, [&](int) {
      for (int i = 0; i < kLinesPerBatch / threads; ++i) log->write(kText);
    });
    log->synchronize();
    state.PauseTiming();
    empty(path);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kLinesPerBatch);
}

// The honest limit: whole pre-stamped lines, gathered up to each page boundary of the file.
void BM_HonestLimit(benchmark::State& state) {
  const std::string path = scratch() + "/honest.txt";
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  const std::string line = "[2026-12-16 10:00:00.000] " + kText + "\n";
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  std::string buffer;
  buffer.reserve(page);
  for (auto _ : state) {
    std::size_t offset = 0;  // the file was emptied
    const auto flush = [&] {
      if (buffer.empty()) return;
      if (::write(fd, buffer.data(), buffer.size()) != static_cast<ssize_t>(buffer.size())) {
        std::abort();
      }
      offset += buffer.size();
      buffer.clear();
    };
    for (int i = 0; i < kLinesPerBatch; ++i) {
      const std::size_t room = page - (offset + buffer.size()) % page;
      if (line.size() <= room) {
        buffer += line;
        if (line.size() == room) flush();  // exactly up to the boundary
        continue;
      }
      flush();  // the lines before the boundary
      buffer += line;
      flush();  // the line across it, alone
    }
    flush();
    state.PauseTiming();
    empty(path);
    state.ResumeTiming();
  }
  ::close(fd);
  state.SetItemsProcessed(state.iterations() * kLinesPerBatch);
}

#if NRX_HAVE_SPDLOG
void BM_SpdlogAsync(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  static const bool kPool = (spdlog::init_thread_pool(8192, 1), true);
  (void)kPool;
  const std::string path = scratch() + "/spdlog.txt";
  auto logger = spdlog::create_async<spdlog::sinks::basic_file_sink_mt>("bench-async", path);
  logger->set_pattern("[%Y-%m-%d %H:%M:%S.%e] %v");
  for (auto _ : state) {
    runThreads(threads, [&](int) {
      for (int i = 0; i < kLinesPerBatch / threads; ++i) logger->info(kText);
    });
    logger->flush();
    // flush is queued behind the lines; wait until the pool has drained it.
    while (spdlog::thread_pool()->queue_size() > 0) std::this_thread::yield();
    state.PauseTiming();
    empty(path);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kLinesPerBatch);
  spdlog::drop(logger->name());
}
#endif

// Collects every run's lines per second by benchmark name (without the repetition suffix).
class Collector : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      std::string name = run.benchmark_name();
      name = name.substr(0, name.find("/rep:"));
      const auto it = run.counters.find("items_per_second");
      if (it != run.counters.end()) rates[name].push_back(it->second.value);
    }
  }
  std::map<std::string, std::vector<double>> rates;
};

struct Figure {
  double median = 0, low = 0, high = 0;
};

Figure figure(std::vector<double> v) {
  if (v.empty()) return {};
  std::sort(v.begin(), v.end());
  return {v[v.size() / 2], v.front(), v.back()};
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  const int threadCounts[] = {1, 2, 4};
  // Repetitions interleave: every variant runs once before any runs a second time.
  for (int rep = 0; rep < kRepetitions; ++rep) {
    const std::string suffix = "/rep:" + std::to_string(rep);
    benchmark::RegisterBenchmark(("HonestLimit/1" + suffix).c_str(), BM_HonestLimit)->UseRealTime();
    for (int t : threadCounts) {
      benchmark::RegisterBenchmark(("SocketLog/" + std::to_string(t) + suffix).c_str(),
                                   BM_SocketLog)
          ->Arg(t)
          ->UseRealTime();
#if NRX_HAVE_SPDLOG
      benchmark::RegisterBenchmark(("SpdlogAsync/" + std::to_string(t) + suffix).c_str(),
                                   BM_SpdlogAsync)
          ->Arg(t)
          ->UseRealTime();
#endif
    }
  }
  Collector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);

  std::printf("\n%-16s %8s %12s %12s %12s\n", "benchmark", "threads", "median l/s", "lowest",
              "highest");
  std::map<std::string, Figure> figures;
  for (const auto& [name, rates] : collector.rates) {
    figures[name] = figure(rates);
    const auto slash = name.find('/');
    std::printf("%-16s %8s %12.0f %12.0f %12.0f\n", name.substr(0, slash).c_str(),
                name.substr(slash + 1).c_str(), figures[name].median, figures[name].low,
                figures[name].high);
  }
  const auto ratio = [&](const std::string& a, const std::string& b) {
    const double below = figures[b].median;
    return below > 0 ? figures[a].median / below : 0.0;
  };
  std::printf("\nratios of medians (goal in brackets)\n");
  std::printf("SocketLog/1 vs HonestLimit/1      %.2f  [>= 0.5]\n",
              ratio("SocketLog/1", "HonestLimit/1"));
  std::printf("SocketLog/2 vs SocketLog/1        %.2f  [>= 1.0]\n",
              ratio("SocketLog/2", "SocketLog/1"));
  std::printf("SocketLog/4 vs SocketLog/1        %.2f  [>= 1.0]\n",
              ratio("SocketLog/4", "SocketLog/1"));
#if NRX_HAVE_SPDLOG
  for (int t : threadCounts) {
    const std::string n = std::to_string(t);
    std::printf("SocketLog/%s vs SpdlogAsync/%s     %.2f\n", n.c_str(), n.c_str(),
                ratio("SocketLog/" + n, "SpdlogAsync/" + n));
  }
#endif
  benchmark::Shutdown();
  return 0;
}
