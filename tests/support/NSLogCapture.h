// SPDX-License-Identifier: MIT
// Test support shared by the suites: the lines of the diagnostic log (NSLog) while an object lives.
#pragma once

#include <NRFoundation/platform/NSString.h>

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nrx::testing {

// Routes the diagnostic log to itself for its life and restores the default sink after. Lines may
// arrive from any thread.
class NSLogCapture {
 public:
  NSLogCapture() {
    nrx::platform::setNSLogSink([this](std::string_view line) {
      std::lock_guard lock(mutex_);
      lines_.emplace_back(line);
    });
  }
  ~NSLogCapture() { nrx::platform::setNSLogSink({}); }
  NSLogCapture(const NSLogCapture&) = delete;
  NSLogCapture& operator=(const NSLogCapture&) = delete;

  // The whole lines so far ("<stamp> <process>[<pid>:<tid>] <message>").
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  // The messages so far (each line without the stamp and process in front), and forgets them.
  std::vector<std::string> takeMessages() {
    std::vector<std::string> taken;
    {
      std::lock_guard lock(mutex_);
      taken = std::exchange(lines_, {});
    }
    for (std::string& line : taken) line = message(line);
    return taken;
  }
  // How many lines hold `needle`.
  std::size_t count(std::string_view needle) const {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const auto& line : lines_) n += line.find(needle) != std::string::npos;
    return n;
  }
  // The message of a whole line: what follows the "] " that closes the process part.
  static std::string message(std::string_view line) {
    const std::size_t start = line.find("] ");
    return std::string(start == std::string_view::npos ? line : line.substr(start + 2));
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace nrx::testing
