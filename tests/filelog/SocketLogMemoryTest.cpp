// SPDX-License-Identifier: MIT
// A socket log's memory is bounded: lines that wait for a stalled queue never take more than the
// bound, writers wait for room instead of dropping lines, and a write from the queue itself never
// waits.
#include <NRFoundation/filelog/SocketLog.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "filelog/FileLogTestSupport.h"

namespace {

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr bool kMeasuresMemory = false;  // the sanitizers keep memory of their own
constexpr long kLines = 300000;
#else
constexpr bool kMeasuresMemory = true;
constexpr long kLines = 3000000;
#endif

// Peak resident memory in KiB from /proc/self/status; `reset` first clears the peak.
long peakKiB(bool reset) {
  if (reset) std::ofstream("/proc/self/clear_refs") << "5";
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

long countLines(const std::string& path, long* marked) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  long lines = 0;
  std::string carry;
  char buffer[1 << 16];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
    for (ssize_t i = 0; i < n; ++i) {
      if (buffer[i] != '\n') {
        if (carry.size() < 64) carry += buffer[i];
        continue;
      }
      ++lines;
      if (carry.find("] from its own queue") != std::string::npos) ++*marked;
      carry.clear();
    }
  }
  ::close(fd);
  return lines;
}

// One writer, and several, each staging its lines on its own.
class SocketLogMemory : public testing::TestWithParam<int> {};

TEST_P(SocketLogMemory, LinesBehindAHeldQueueStayWithinTheBound) {
  const int writers = GetParam();
  auto log = NRXSocketLog::initWithFileName("bounded" + std::to_string(writers));
  log->synchronize();
  {
    // The threads' own start-up (stacks, allocator arenas) is not the log's to count.
    std::vector<std::thread> warm;
    for (int w = 0; w < writers; ++w) {
      warm.emplace_back([] {
        std::vector<char> touched(64 * 1024, 'w');
        volatile char last = touched.back();
        (void)last;
      });
    }
    for (auto& thread : warm) thread.join();
  }
  const long start = peakKiB(true);
  const bool measures = kMeasuresMemory && start > 0 && peakKiB(false) <= start + 1024;

  std::atomic<long> written{0};
  std::atomic<bool> release{false}, ownWriteReturned{false};
  log->queue()->runAsync([&] {
    // Hold the queue until the writer is stuck at the bound, then write from the queue itself.
    long seen = -1;
    while (written.load() != seen || seen == 0) {
      seen = written.load();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    log->write("from its own queue");
    ownWriteReturned = true;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  std::vector<std::thread> threads;
  for (int w = 0; w < writers; ++w) {
    threads.emplace_back([&, w] {
      for (long i = w; i < kLines; i += writers) {
        log->write("line " + std::to_string(i));
        written.fetch_add(1, std::memory_order_relaxed);
      }
    });
  }
  while (!ownWriteReturned) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_LT(written.load(), kLines) << "the writer never waited";
  release = true;
  for (auto& thread : threads) thread.join();
  log->synchronize();
  const long peak = peakKiB(false);
  RecordProperty("peak_growth_kib", std::to_string(peak - start));

  long marked = 0;
  EXPECT_EQ(countLines(log->path()->UTF8String(), &marked), kLines + 1);
  EXPECT_EQ(marked, 1);
  if (!measures) GTEST_SKIP() << "peak memory not measured here (sanitizer or no peak reset)";
  // The staged lines of any number of writers share one budget and one pool of blocks.
  const long boundKiB = static_cast<long>(NRXSocketLog::kPendingBytesLimit / 1024);
  EXPECT_LT(peak - start, boundKiB + 6 * 1024) << "peak grew by " << (peak - start) << " KiB";
}

INSTANTIATE_TEST_SUITE_P(Writers, SocketLogMemory, testing::Values(1, 4));

}  // namespace
