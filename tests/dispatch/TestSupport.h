// SPDX-License-Identifier: MIT
// Small synchronisation helpers for the dispatch tests. Every wait has a generous timeout, so a
// broken queue fails a test instead of hanging the suite.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace dispatch_test {

inline constexpr auto kPatience = std::chrono::seconds(20);

// A counter that threads raise and a test waits on until it reaches a value.
class Counter {
 public:
  // Notifies under the lock: a waiter may destroy the counter as soon as it sees the new value.
  void add(int n = 1) {
    std::lock_guard<std::mutex> lock(mutex_);
    value_ += n;
    cv_.notify_all();
  }
  int value() {
    std::lock_guard<std::mutex> lock(mutex_);
    return value_;
  }
  // True when the counter reaches `target` within the timeout.
  bool waitFor(int target, std::chrono::milliseconds timeout = kPatience) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] { return value_ >= target; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  int value_ = 0;
};

// A one-shot gate.
class Gate {
 public:
  void open() { counter_.add(); }
  bool waitFor(std::chrono::milliseconds timeout = kPatience) {
    return counter_.waitFor(1, timeout);
  }
  bool isOpen() { return counter_.value() > 0; }

 private:
  Counter counter_;
};

}  // namespace dispatch_test
