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
  constexpr int kRounds = 2000;
  auto log = NRXSocketLog::initWithFileName("relay");
  std::atomic<int> turn{0};  // the next line to write; even: thread 0, odd: thread 1
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&, t] {
      for (int i = t; i < 2 * kRounds; i += 2) {
        while (turn.load(std::memory_order_acquire) != i) std::this_thread::yield();
        log->write(std::to_string(i));
        turn.store(i + 1, std::memory_order_release);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  log->synchronize();
  const auto got = texts(log->path()->UTF8String());
  ASSERT_EQ(got.size(), static_cast<std::size_t>(2 * kRounds));
  for (int i = 0; i < 2 * kRounds; ++i) ASSERT_EQ(got[i], std::to_string(i)) << "line " << i;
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
