// SPDX-License-Identifier: MIT
// The call-site macros: types, context, and arguments left alone when the record goes nowhere.
#include <NRFoundation/logging/LogMacros.h>

#include "LoggingTestSupport.h"

namespace logging_test {
namespace {

// Counts how often it is evaluated.
Ref<NSString> counted(int& evaluations) {
  // Each call adds one, so the count shows whether a macro evaluated its arguments at all.
  ++evaluations;
  return NSSTR("arg");
}

// With no delegates and nothing enabled, none of the macros may evaluate their arguments or write
// a record; the same holds for a null logger after logging is switched on.
TEST_F(LoggingTest, MacrosNeitherEvaluateNorFormatWhenNothingListens) {
  int evaluations = 0;
  auto logger = makeLogger();
  NRX_LOG_ERROR(logger, "%@", counted(evaluations));
  NRX_SIGNPOST_EVENT(logger, "e", NRXOSSignpostID::null(), "%@", counted(evaluations));
  NRX_INTERVAL_BEGIN(logger, "i", NRXOSSignpostID::null(), "%@", counted(evaluations));
  // An absent logger does nothing even while logging is on.
  NRXOSLoggerSetEnableLog(true);
  NRXOSLoggerSetEnableSignpost(true);
  const Ref<NRXOSLogger> absent;
  NRX_LOG_FAULT(absent, "%@", counted(evaluations));
  NRX_INTERVAL_END(absent, "i", NRXOSSignpostID::null(), "%@", counted(evaluations));
  EXPECT_EQ(evaluations, 0);
  EXPECT_TRUE(records().empty());

  // Open: each argument is evaluated exactly once.
  NRX_LOG_ERROR(logger, "%@", counted(evaluations));
  EXPECT_EQ(evaluations, 1);
  EXPECT_EQ(records().size(), 1u);
}

TEST_F(LoggingTest, MessageMacrosLogTheirTypeWithTheCallSite) {
  auto logger = makeLogger();
  auto delegate = RecordingDelegate::make();
  logger->addDelegate(delegate);
  logger->setShouldNotifyMessageSynchronously(true);
  logger->setPrefix("P");
  const auto name = NSSTR("disk");
  int lines[5];
  // clang-format off
  lines[0] = __LINE__; NRX_LOG_DEBUG(logger, "%@ %d", name, 0);
  lines[1] = __LINE__; NRX_LOG_INFO(logger, "%@ %d", name, 1);
  lines[2] = __LINE__; NRX_LOG_DEFAULT(logger, "%@ %d", name, 2);
  lines[3] = __LINE__; NRX_LOG_ERROR(logger, "%@ %d", name, 3);
  lines[4] = __LINE__; NRX_LOG_FAULT(logger, "%@ %d", name, 4);
  // clang-format on
  const auto messages = delegate->messages();
  ASSERT_EQ(messages.size(), 5u);
  for (int type = 0; type < 5; ++type) {
    // Debug through fault give types 0 to 4 in order; each text is the prefix, a space, the
    // formatted message, a newline and the call-site context, whose function is TestBody.
    EXPECT_EQ(messages[type].type, type);
    EXPECT_EQ(messages[type].text, "P disk " + std::to_string(type) +
                                       "\n📁 LogMacrosTest.cpp 🧾 TestBody #️⃣ " +
                                       std::to_string(lines[type]));
  }
}

TEST_F(LoggingTest, SignpostMacrosPassTheCallSiteAndMetadata) {
  auto logger = makeLogger();
  auto delegate = RecordingDelegate::make();
  logger->addDelegate(delegate);
  auto id = logger->makeSignpostID();
  // Plus one because the macro stands on the next line.
  const int eventLine = __LINE__ + 1;
  NRX_SIGNPOST_EVENT(logger, "tap", id, "button %d", 7);
  const int beginLine = __LINE__ + 1;
  NRX_INTERVAL_BEGIN(logger, "load", id);
  NRX_INTERVAL_END(logger, "load", id, "%s", "done");
  // Signposts here are not delivered synchronously, so the queue is flushed before reading the
  // delegate.
  flush(logger);

  const auto events = delegate->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "tap");
  // The format arguments become the context's metadata, appended after the line number with no
  // newline.
  EXPECT_EQ(events[0].context->description()->utf8(),
            "📁 LogMacrosTest.cpp 🧾 TestBody #️⃣ " + std::to_string(eventLine) +
                "🏷️ button 7");
  const auto intervals = delegate->intervals();
  ASSERT_EQ(intervals.size(), 1u);
  EXPECT_EQ(intervals[0].identifier, id);
  // A begin with no format leaves metadata null; the end, one line later, carries "done".
  EXPECT_EQ(intervals[0].beginContext->line(), beginLine);
  EXPECT_EQ(intervals[0].beginContext->metadata(), nullptr);
  EXPECT_EQ(intervals[0].endContext->line(), beginLine + 1);
  EXPECT_EQ(intervals[0].endContext->metadata()->utf8(), "done");
}

}  // namespace
}  // namespace logging_test
