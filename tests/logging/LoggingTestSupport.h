// SPDX-License-Identifier: MIT
// Shared helpers of the logging tests: a capturing sink per test, a recording delegate, and a way
// to run a check in a fresh process (for the state that is set once per process).
#pragma once

#include <NRFoundation/logging/OSLogger.h>
#include <NRFoundation/platform/Runtime.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace logging_test {

using namespace std::chrono_literals;
using nrx::platform::LogRecord;

// Routes records to a capturing sink for the test and restores the switches and the sink after it.
class LoggingTest : public ::testing::Test {
 protected:
  void SetUp() override { previous_ = nrx::platform::setLogSink(sink_); }
  void TearDown() override {
    NRXOSLoggerSetEnableLog(false);
    NRXOSLoggerSetEnableSignpost(false);
    NRXOSLoggerSetEnableRuntimeWarning(false);
    nrx::platform::detachSignpostRecorder();
    nrx::platform::setLogSink(previous_);
  }

  // A logger on a subsystem of this test's own, so records of other tests' queued work never mix
  // in.
  Ref<NRXOSLogger> makeLogger(std::string category = "test") {
    subsystem_ =
        std::string("nrx.test.") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    return NRXOSLogger::initWithSubsystem(subsystem_, category);
  }

  // The records of this test's subsystem.
  std::vector<LogRecord> records() const {
    std::vector<LogRecord> mine;
    for (auto& record : sink_->records()) {
      if (record.subsystem == subsystem_) mine.push_back(record);
    }
    return mine;
  }

  // Waits for the work queued so far on the logger's queue.
  // Waits for the logger's queue, including work that its queued tasks enqueue in turn (an
  // interval's end queues the delivery of its report).
  static void flush(const Ref<NRXOSLogger>& logger) {
    for (int round = 0; round < 3; ++round)
      nrx::platform::dispatch_sync(logger->processQueue(), [] {});
  }

  std::shared_ptr<nrx::platform::CapturingLogSink> sink_ =
      std::make_shared<nrx::platform::CapturingLogSink>();
  std::shared_ptr<nrx::platform::LogSink> previous_;
  std::string subsystem_;
};

// A delegate implementing the three operations, recording what it receives.
class RecordingDelegate : public NRXOSLoggerDelegate<RecordingDelegate> {
  NRX_OBJECT_WITH_METHODS(RecordingDelegate, NRXOSLoggerDelegate<RecordingDelegate>)

 public:
  struct Message {
    Ref<NRXOSLogger> logger;
    std::string text;
    std::int64_t type;
    std::thread::id thread;
  };
  struct Event {
    std::string name;
    Ref<NRXOSSignpostID> identifier;
    Ref<NRXOSContext> context;
  };
  struct Interval {
    std::string name;
    Ref<NRXOSSignpostID> identifier;
    double duration;
    Ref<NRXOSContext> beginContext;
    Ref<NRXOSContext> endContext;
  };

  static Ref<RecordingDelegate> make() { return std::make_shared<RecordingDelegate>(); }

  void logger(const Ref<NRXOSLogger>& logger, const Ref<NSString>& text, std::int64_t type) {
    std::lock_guard lock(mutex_);
    messages_.push_back({logger, std::string(text->utf8()), type, std::this_thread::get_id()});
    changed_.notify_all();
  }
  void logger(const Ref<NRXOSLogger>&, const Ref<NSString>& name,
              const Ref<NRXOSSignpostID>& identifier, const Ref<NRXOSContext>& context) {
    std::lock_guard lock(mutex_);
    events_.push_back({std::string(name->utf8()), identifier, context});
  }
  void logger(const Ref<NRXOSLogger>&, const Ref<NSString>& name,
              const Ref<NRXOSSignpostID>& identifier, double duration,
              const Ref<NRXOSContext>& beginContext, const Ref<NRXOSContext>& endContext) {
    std::lock_guard lock(mutex_);
    intervals_.push_back(
        {std::string(name->utf8()), identifier, duration, beginContext, endContext});
  }

  std::vector<Message> messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
  }
  std::vector<Event> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<Interval> intervals() const {
    std::lock_guard lock(mutex_);
    return intervals_;
  }
  bool waitForMessages(std::size_t count, std::chrono::milliseconds timeout = 10s) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return messages_.size() >= count; });
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Message> messages_;
  std::vector<Event> events_;
  std::vector<Interval> intervals_;
};

// Runs `check` in a freshly started copy of the test program (only this test runs there), so that
// the once-per-process state it needs has not been set by another test. Passes when it returns
// true.
#define NRX_EXPECT_IN_FRESH_PROCESS(check)                                        \
  do {                                                                            \
    GTEST_FLAG_SET(death_test_style, "threadsafe");                               \
    EXPECT_EXIT(std::_Exit((check)() ? 0 : 1), ::testing::ExitedWithCode(0), ""); \
  } while (false)

}  // namespace logging_test
