// SPDX-License-Identifier: MIT
// Each writing thread stages its socket-log lines on its own; the queue merges them. What that must
// not cost: a line written after another one returned (on another thread) comes after it in the
// file, and the lines of a thread that exits before the queue gets to them still arrive.
#include <NRFoundation/filelog/SocketLog.h>
#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "filelog/FileLogTestSupport.h"

namespace {

std::vector<std::string> texts(const std::string& path) {
  std::vector<std::string> out;
  std::istringstream in(readFile(path));
  for (std::string line; std::getline(in, line);) {
    // "[yyyy-MM-dd HH:mm:ss.SSS] " is 26 characters.
    out.push_back(line.size() >= 26 ? line.substr(26) : line);
  }
  return out;
}

TEST(SocketLogStaging, LinesHandedOnBetweenThreadsKeepTheirOrder) {
  // Two threads take turns of `burst` lines; each line is written after the one before it
  // returned. Turns of one line interleave the threads line by line; longer turns leave runs of one
  // thread that span blocks; two socket logs of one file (one with a prefix) alternate line by line
  // within each turn; a held queue makes the queue merge every line at once.
  struct Case {
    const char* name;
    int burst;
    bool twoLogs;
    bool held;
  };
  constexpr Case kCases[] = {
      {"relay", 1, false, false},
      {"relay-held", 1, false, true},
      {"relay-held-bursts", 600, false, true},
      {"relay-held-two-logs", 3, true, true},
  };
  constexpr int kLines = 4000;
  const std::string padding(80, '.');  // about 110 bytes a line: 600 lines span two blocks
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    auto log = NRXSocketLog::initWithFileName(c.name);
    auto prefixed = c.twoLogs ? NRXSocketLog::initWithFileName(c.name, "p") : log;
    std::atomic<bool> release{!c.held};
    if (c.held) {
      log->queue()->runAsync([&] {
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      });
    }
    const auto usesPrefix = [&](int i) { return c.twoLogs && i % 2 == 1; };
    std::atomic<int> turn{0};  // the next line to write
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kLines; ++i) {
          if (i / c.burst % 2 != t) continue;
          while (turn.load(std::memory_order_acquire) != i) std::this_thread::yield();
          (usesPrefix(i) ? prefixed : log)->write(std::to_string(i) + padding);
          turn.store(i + 1, std::memory_order_release);
        }
      });
    }
    for (auto& thread : threads) thread.join();
    release = true;
    log->synchronize();
    const auto got = texts(log->path()->UTF8String());
    ASSERT_EQ(got.size(), static_cast<std::size_t>(kLines));
    for (int i = 0; i < kLines; ++i) {
      ASSERT_EQ(got[i], (usesPrefix(i) ? "[p] " : "") + std::to_string(i) + padding)
          << "line " << i;
    }
  }
}

TEST(SocketLogStaging, LinesOfThreadsThatExitAtOnceArrive) {
  // Short-lived threads, each leaving its lines staged as it ends, while the queue is held so that
  // none of them can have been taken yet.
  constexpr int kThreads = 40, kLines = 50;
  auto log = NRXSocketLog::initWithFileName("brief");
  std::atomic<bool> release{false};
  log->queue()->runAsync([&] {
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  for (int t = 0; t < kThreads; ++t) {
    std::thread([&, t] {
      for (int i = 0; i < kLines; ++i) log->write(std::to_string(t) + " " + std::to_string(i));
    }).join();
  }
  release = true;
  log->synchronize();
  const auto got = texts(log->path()->UTF8String());
  ASSERT_EQ(got.size(), static_cast<std::size_t>(kThreads * kLines));
  // The threads ran one after another, so their lines are in that order too.
  for (int t = 0, n = 0; t < kThreads; ++t) {
    for (int i = 0; i < kLines; ++i, ++n) {
      ASSERT_EQ(got[n], std::to_string(t) + " " + std::to_string(i));
    }
  }
}

}  // namespace
