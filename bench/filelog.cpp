// SPDX-License-Identifier: MIT
// Socket-log throughput with 1, 2 and 4 writer threads, side by side in one run with the honest
// limits and with spdlog's asynchronous file logger, on the same lines:
//   - peer-loop4k: each writer stamps its lines (clock_gettime + the same text format) into a 4 KiB
//     buffer of its own and appends it with write(2) when full (O_APPEND, so lines never tear);
//   - peer-pagerule: the same loop keeping the socket log's kill-safety rule (a write never crosses
//     a page boundary of the file unless it holds one line alone), one writer at a time;
//   - peer-spdlog: spdlog's async logger (one worker thread, a basic file sink).
// Every figure is wall time for a batch of lines, until the last one is in the file (synchronize /
// flush). Counters: `caller_ns`, the writers' own processor time per line; `cpu_ns`, the whole
// process's processor time per line; `peak_kib`, how far the resident peak rose over the batch
// loop. Ours and the peers alternate at random, repetition by repetition (run-bench.sh, or this
// program alone through runWithRatios). Every file is removed: the logs are emptied between
// batches and the scratch folder goes at exit.
#include <NRFoundation/FileLog.h>
#include <NRFoundation/Platform.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "RatioReporter.h"

#if NRX_HAVE_SPDLOG
#include <spdlog/async.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>
#endif

namespace {

constexpr int kLinesPerBatch = 20000;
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

double seconds(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// A field of /proc/self/status in KiB ("VmHWM:", "VmRSS:").
long statusKiB(const char* field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::strlen(field)));
  }
  return 0;
}

// Measures a benchmark's batches: the writers' processor time, the process's, and the peak.
class Meter {
 public:
  explicit Meter(benchmark::State& state) : state_(state) {
    std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from here
    startKiB_ = statusKiB("VmRSS:");
    processStart_ = seconds(CLOCK_PROCESS_CPUTIME_ID);
  }
  // Runs `body(thread)` on `threads` threads and adds their processor time.
  void runThreads(int threads, const std::function<void(int)>& body) {
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
      workers.emplace_back([&, t] {
        const double start = seconds(CLOCK_THREAD_CPUTIME_ID);
        body(t);
        const double used = seconds(CLOCK_THREAD_CPUTIME_ID) - start;
        std::lock_guard lock(mutex_);
        callerSeconds_ += used;
      });
    }
    for (auto& w : workers) w.join();
  }
  ~Meter() {
    const double lines = static_cast<double>(state_.iterations()) * kLinesPerBatch;
    state_.SetItemsProcessed(static_cast<int64_t>(lines));
    state_.counters["caller_ns"] = callerSeconds_ * 1e9 / lines;
    state_.counters["cpu_ns"] = (seconds(CLOCK_PROCESS_CPUTIME_ID) - processStart_) * 1e9 / lines;
    state_.counters["peak_kib"] = static_cast<double>(statusKiB("VmHWM:") - startKiB_);
  }

 private:
  benchmark::State& state_;
  long startKiB_ = 0;
  double processStart_ = 0;
  std::mutex mutex_;
  double callerSeconds_ = 0;
};

// "[yyyy-MM-dd HH:mm:ss.SSS] text\n" for now, as a careful writer without the library stamps it:
// the text of the current second is formatted once per second and thread, then only the
// milliseconds change.
void stampedLine(std::string& out) {
  thread_local time_t second = -1;
  thread_local char text[32];
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  if (now.tv_sec != second) {
    struct tm local {};
    localtime_r(&now.tv_sec, &local);
    std::snprintf(text, sizeof text, "[%04d-%02d-%02d %02d:%02d:%02d.", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    second = now.tv_sec;
  }
  const int ms = static_cast<int>(now.tv_nsec / 1000000);
  out.append(text, 21);
  out += static_cast<char>('0' + ms / 100);
  out += static_cast<char>('0' + ms / 10 % 10);
  out += static_cast<char>('0' + ms % 10);
  out += "] ";
  out += kText;
  out += '\n';
}

void BM_SocketLog(benchmark::State& state) {
  scratch();
  const int threads = static_cast<int>(state.range(0));
  const int linesPerThread = kLinesPerBatch / threads;  // not divided again for every line
  auto log = NRXSocketLog::initWithFileName("bench-socket");
  const std::string path(log->path()->utf8());
  {
    Meter meter(state);
    for (auto _ : state) {
      meter.runThreads(threads, [&](int) {
        for (int i = 0; i < linesPerThread; ++i) log->write(kText);
      });
      log->synchronize();
      state.PauseTiming();
      empty(path);
      state.ResumeTiming();
    }
  }
  state.counters["goal-loop4k"] = 0.8;
}

// The plain loop: every writer gathers stamped lines into a 4 KiB buffer of its own.
void BM_PlainLoop(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  const int linesPerThread = kLinesPerBatch / threads;  // not divided again for every line
  const std::string path = scratch() + "/loop4k.txt";
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  {
    Meter meter(state);
    for (auto _ : state) {
      meter.runThreads(threads, [&](int) {
        std::string buffer;
        buffer.reserve(4096 + 256);
        for (int i = 0; i < linesPerThread; ++i) {
          stampedLine(buffer);
          if (buffer.size() >= 4096) {
            if (::write(fd, buffer.data(), buffer.size()) < 0) std::abort();
            buffer.clear();
          }
        }
        if (!buffer.empty() && ::write(fd, buffer.data(), buffer.size()) < 0) std::abort();
      });
      state.PauseTiming();
      empty(path);
      state.ResumeTiming();
    }
  }
  ::close(fd);
}

// The loop keeping the page rule: whole lines gathered up to each page boundary of the file (a line
// across one goes alone), which needs the file's offset, so the writers take turns per line.
void BM_PageRuleLoop(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  const int linesPerThread = kLinesPerBatch / threads;  // not divided again for every line
  const std::string path = scratch() + "/pagerule.txt";
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  {
    Meter meter(state);
    for (auto _ : state) {
      std::mutex mutex;
      std::string buffer;
      buffer.reserve(page);
      std::size_t offset = 0;  // the file was emptied
      const auto flush = [&] {
        if (buffer.empty()) return;
        if (::write(fd, buffer.data(), buffer.size()) < 0) std::abort();
        offset += buffer.size();
        buffer.clear();
      };
      meter.runThreads(threads, [&](int) {
        std::string line;
        for (int i = 0; i < linesPerThread; ++i) {
          line.clear();
          stampedLine(line);
          std::lock_guard lock(mutex);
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
      });
      flush();
      state.PauseTiming();
      empty(path);
      state.ResumeTiming();
    }
  }
  ::close(fd);
}

#if NRX_HAVE_SPDLOG
void BM_SpdlogAsync(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  const int linesPerThread = kLinesPerBatch / threads;  // not divided again for every line
  static const bool kPool = (spdlog::init_thread_pool(8192, 1), true);
  (void)kPool;
  const std::string path = scratch() + "/spdlog.txt";
  auto logger = spdlog::create_async<spdlog::sinks::basic_file_sink_mt>("bench-async", path);
  logger->set_pattern("[%Y-%m-%d %H:%M:%S.%e] %v");
  {
    Meter meter(state);
    for (auto _ : state) {
      meter.runThreads(threads, [&](int) {
        for (int i = 0; i < linesPerThread; ++i) logger->info(kText);
      });
      logger->flush();
      // flush is queued behind the lines; wait until the pool has drained it.
      while (spdlog::thread_pool()->queue_size() > 0) std::this_thread::yield();
      state.PauseTiming();
      empty(path);
      state.ResumeTiming();
    }
  }
  spdlog::drop(logger->name());
}
#endif

}  // namespace

int main(int argc, char** argv) {
  for (const int threads : {1, 2, 4}) {
    const std::string writers = "SocketLog/writers:" + std::to_string(threads);
    benchmark::RegisterBenchmark((writers + "/ours").c_str(), BM_SocketLog)
        ->Arg(threads)
        ->UseRealTime();
    benchmark::RegisterBenchmark((writers + "/peer-loop4k").c_str(), BM_PlainLoop)
        ->Arg(threads)
        ->UseRealTime();
    benchmark::RegisterBenchmark((writers + "/peer-pagerule").c_str(), BM_PageRuleLoop)
        ->Arg(threads)
        ->UseRealTime();
#if NRX_HAVE_SPDLOG
    benchmark::RegisterBenchmark((writers + "/peer-spdlog").c_str(), BM_SpdlogAsync)
        ->Arg(threads)
        ->UseRealTime();
#endif
  }
  return nrx::bench::runWithRatios(argc, argv);
}
