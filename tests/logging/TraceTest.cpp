// SPDX-License-Identifier: MIT
// Signposts of loggers in a trace: the call-site macros reach the trace while one is written.
#include <NRFoundation/logging/LogMacros.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "../oslog/TraceSupport.h"
#include "LoggingTestSupport.h"

namespace logging_test {
namespace {

Ref<NSString> counted(int& evaluations) {
  ++evaluations;
  return NSSTR("arg");
}

TEST_F(LoggingTest, SignpostGateIsOneWordThatReadsZeroWhileNothingListens) {
  // In a fresh process nothing is switched on and no logger has delegates: the macros stop at one
  // relaxed load of a zero word.
  NRX_EXPECT_IN_FRESH_PROCESS([] {
    using nrx::platform::detail::gSignpostGate;
    auto logger = NRXOSLogger::initWithSubsystem("nrx.test.gate", "gate");
    int evaluations = 0;
    const bool zeroAtRest = gSignpostGate.load() == 0;
    NRX_INTERVAL_BEGIN(logger, "i", logger->makeSignpostID(), "%@", counted(evaluations));
    NRXOSLoggerSetEnableSignpost(true);
    const bool switchOpens = gSignpostGate.load() != 0;
    NRXOSLoggerSetEnableSignpost(false);
    logger->setShouldNotifyEvent(true);
    const bool delegatesOpen = gSignpostGate.load() != 0;
    logger->setShouldNotifyEvent(false);
    return zeroAtRest && evaluations == 0 && switchOpens && delegatesOpen &&
           gSignpostGate.load() == 0;
  });
}

TEST_F(LoggingTest, IntervalsAndEventsOfLoggersGoToTheTrace) {
  const std::string path = (std::filesystem::temp_directory_path() /
                            ("nrx-logging-trace-" + std::to_string(::getpid()) + ".json"))
                               .string();
  auto logger = makeLogger("timeline");
  auto delegate = std::make_shared<RecordingDelegate>();
  logger->addDelegate(delegate);
  ASSERT_TRUE(nrx::platform::startTrace(path));
  EXPECT_TRUE(NRXOSLoggerIsInstrumentsRecording());
  int evaluations = 0;
  auto id = logger->makeSignpostID();
  NRX_INTERVAL_BEGIN(logger, "load", id, "page %d of %@", 3, counted(evaluations));
  NRX_SIGNPOST_EVENT(logger, "tap", id);
  NRX_INTERVAL_END(logger, "load", id);
  // An absent name is refused by the recording path too: nothing reaches the trace.
  logger->_beginIntervalWithName(nullptr, id, nullptr);
  const auto summary = nrx::platform::stopTrace();
  EXPECT_EQ(evaluations, 1);
  EXPECT_EQ(summary.lostEvents, 0u);

  auto events = trace_test::parseTrace(trace_test::readFile(path), false);
  std::remove(path.c_str());
  ASSERT_TRUE(events);
  int loads = 0, taps = 0;
  for (const auto& event : *events) {
    if (event.name == "load") {
      ++loads;
      EXPECT_EQ(event.ph, "X");
      EXPECT_EQ(event.cat, subsystem_ + ",timeline");
      EXPECT_EQ(trace_test::argText(event, "message"), "page 3 of arg");
    } else if (event.name == "tap") {
      ++taps;
      EXPECT_EQ(event.ph, "i");
    }
  }
  EXPECT_EQ(loads, 1);
  EXPECT_EQ(taps, 1);
  // A tracing tool recorded: the logger measured nothing itself, so its delegate heard nothing.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(delegate->intervals().empty());
  EXPECT_TRUE(delegate->events().empty());
  logger->removeDelegate(delegate);
}

}  // namespace
}  // namespace logging_test
