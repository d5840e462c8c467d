// SPDX-License-Identifier: MIT
// Signpost identifiers, trace keys, point events and timed intervals with their report.
#include <NRFoundation/Contracts.h>

#include <regex>

#include "LoggingTestSupport.h"

namespace logging_test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Splits text at each newline, and a trailing newline adds no empty last line. For example,
// "a\nb\n" gives {"a","b"}, "a\n\nb" gives {"a","","b"} and "" gives nothing.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    out.push_back(text.substr(start, end - start));
  }
  if (start < text.size()) out.push_back(text.substr(start));
  return out;
}

// The reserved identifiers have fixed raw values, and null is one shared object. value(0) is a
// separate object that still equals null, because isEqual compares raw values; it hashes to 0.
// isEqual is false for an object of another class, such as a string.
TEST(NRXOSSignpostIDTest, ReservedValuesEqualityAndHash) {
  EXPECT_EQ(NRXOSSignpostID::exclusive()->rawValue(), 0xEEEEB0B5B2B2EEEEull);
  EXPECT_EQ(NRXOSSignpostID::invalid()->rawValue(), ~0ull);
  EXPECT_EQ(NRXOSSignpostID::null()->rawValue(), 0u);
  EXPECT_EQ(NRXOSSignpostID::null(), NRXOSSignpostID::null());
  auto zero = NRXOSSignpostID::value(0);
  EXPECT_NE(zero, NRXOSSignpostID::null());
  EXPECT_TRUE(zero->isEqual(NRXOSSignpostID::null()));
  EXPECT_EQ(zero->hash(), 0u);
  EXPECT_FALSE(zero->isEqual(NRXOSSignpostID::value(1)));
  EXPECT_FALSE(zero->isEqual(NSSTR("0")));
}

// Identifiers made by a logger differ from each other and from every reserved value. Those made
// from an object are equal for the same object and unequal for different objects. A null logger
// yields no identifier at all.
TEST(NRXOSSignpostIDTest, LoggerMadeIdentifiers) {
  auto logger = NRXOSLogger::initWithSubsystem("nrx.test.ids", "ids");
  auto a = logger->makeSignpostID();
  auto b = logger->makeSignpostID();
  EXPECT_NE(a->rawValue(), b->rawValue());
  for (const auto& id : {a, b}) {
    for (auto reserved :
         {NRXOSSignpostID::null(), NRXOSSignpostID::invalid(), NRXOSSignpostID::exclusive()}) {
      EXPECT_FALSE(id->isEqual(reserved));
    }
  }
  auto object = NSObject::make();
  EXPECT_TRUE(
      logger->makeSignpostIDFromObject(object)->isEqual(logger->makeSignpostIDFromObject(object)));
  EXPECT_FALSE(logger->makeSignpostIDFromObject(object)->isEqual(
      logger->makeSignpostIDFromObject(NSObject::make())));
  EXPECT_EQ(NRXOSSignpostID::initWithLogger(nullptr), nullptr);
}

// Keys compare name and identifier together. The hash is the name's hash XORed with the raw
// identifier, so "load" with 7 hashes to hash("load") ^ 7. copy returns a distinct object whose
// name and identifier compare equal to the original's.
TEST(NRXSignpostTraceKeyTest, EqualityHashAndCopy) {
  auto key = NRXSignpostTraceKey::make("load", NRXOSSignpostID::value(7));
  EXPECT_EQ(key->className(), "_NRXSignpostTraceKey");
  EXPECT_EQ(NRXSignpostTraceValue::make(nullptr, nullptr)->className(), "_NRXSignpostTraceValue");
  auto same = NRXSignpostTraceKey::make("load", NRXOSSignpostID::value(7));
  EXPECT_TRUE(key->isEqual(same));
  EXPECT_EQ(key->hash(), same->hash());
  EXPECT_EQ(key->hash(), NSSTR("load")->hash() ^ 7u);
  EXPECT_FALSE(key->isEqual(NRXSignpostTraceKey::make("load", NRXOSSignpostID::value(8))));
  EXPECT_FALSE(key->isEqual(NRXSignpostTraceKey::make("save", NRXOSSignpostID::value(7))));
  auto copy = nrx_cast<NRXSignpostTraceKey>(key->copy());
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, key);
  EXPECT_EQ(copy->name(), key->name());
  EXPECT_EQ(copy->identifier(), key->identifier());
}

// Gives each test a logger on its own subsystem with category "intervals". texts() drains the
// logger's queue before reading, because reports are built on that queue.
class IntervalTest : public LoggingTest {
 protected:
  void SetUp() override {
    LoggingTest::SetUp();
    logger_ = makeLogger("intervals");
  }
  std::vector<std::string> texts() {
    flush(logger_);
    std::vector<std::string> out;
    for (auto& r : records()) out.push_back(r.text);
    return out;
  }
  Ref<NRXOSLogger> logger_;
};

// One begin and end pair gives one default-type record. It holds a header (name, raw identifier,
// duration with six decimals), then for Start and End a label line plus four or five context lines
// (UTC date, file, function, line, label). The final newline is dropped by lines(), which leaves
// 13 lines. Once the interval ends, the map of open intervals is empty.
TEST_F(IntervalTest, ReportHasThirteenLines) {
  NRXOSLoggerSetEnableSignpost(true);
  NRXOSLoggerSetEnableLog(true);
  auto id = logger_->makeSignpostID();
  logger_->_beginIntervalWithName("load", id, NRXOSContext::file("A.cpp", "begin", 3, "m"));
  logger_->_endIntervalWithName("load", id, NRXOSContext::file("B.cpp", "end", 9, nullptr));
  flush(logger_);
  auto got = records();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].type, nrx::platform::OS_LOG_TYPE_DEFAULT);
  ASSERT_TRUE(got[0].text.ends_with("\n"));
  auto report = lines(got[0].text);
  ASSERT_EQ(report.size(), 13u);
  EXPECT_TRUE(std::regex_match(
      report[0], std::regex("NRXSignpost name:load identifier:" + std::to_string(id->rawValue()) +
                            " duration: [0-9]+\\.[0-9]{6}s")))
      << report[0];
  EXPECT_EQ(report[1], "Start:");
  EXPECT_TRUE(
      std::regex_match(report[2], std::regex("   📅 [0-9]{4}-[0-9]{2}-[0-9]{2} [0-9:]{8} \\+0000")))
      << report[2];
  EXPECT_EQ(report[3], "   📁 A.cpp");
  EXPECT_EQ(report[4], "   🧾 begin");
  EXPECT_EQ(report[5], "   #️⃣ 3");
  EXPECT_EQ(report[6], "   🏷️ m");
  EXPECT_EQ(report[7], "End:");
  EXPECT_THAT(report[8], StartsWith("   📅 "));
  EXPECT_EQ(report[9], "   📁 B.cpp");
  EXPECT_EQ(report[10], "   🧾 end");
  EXPECT_EQ(report[11], "   #️⃣ 9");
  // The null fourth context argument prints as "(null)".
  EXPECT_EQ(report[12], "   🏷️ (null)");
  EXPECT_EQ(logger_->signpostIDMap()->count(), 0u);
}

// The reserved identifiers print by name, and exclusive's name differs in form from the other two,
// while value(0) prints its number. The sink is cleared each round, so each round sees only its
// own report.
TEST_F(IntervalTest, ReportNamesTheSharedReservedIdentifiers) {
  NRXOSLoggerSetEnableSignpost(true);
  NRXOSLoggerSetEnableLog(true);
  const std::pair<Ref<NRXOSSignpostID>, std::string> cases[] = {
      {NRXOSSignpostID::exclusive(), "NRXOSSignpostID.exclusive"},
      {NRXOSSignpostID::invalid(), "NRXSignpostID.invalid"},
      {NRXOSSignpostID::null(), "NRXSignpostID.null"},
      {NRXOSSignpostID::value(0), "0"},
  };
  for (const auto& [id, name] : cases) {
    sink_->clear();
    logger_->_beginIntervalWithName("x", id, nullptr);
    logger_->_endIntervalWithName("x", id, nullptr);
    auto got = texts();
    ASSERT_EQ(got.size(), 1u) << name;
    EXPECT_THAT(got[0], StartsWith("NRXSignpost name:x identifier:" + name + " duration: "));
  }
  // A begin without context prints absent strings and line 0.
  auto report = lines(texts().empty() ? std::string() : records()[0].text);
  ASSERT_EQ(report.size(), 13u);
  EXPECT_EQ(report[3], "   📁 (null)");
  EXPECT_EQ(report[4], "   🧾 (null)");
  EXPECT_EQ(report[5], "   #️⃣ 0");
  EXPECT_EQ(report[6], "   🏷️ (null)");
}

// End finds the open interval by equality, so value(0) matches the interval begun with null. The
// report shows the identifier passed to end, here 0.
TEST_F(IntervalTest, ValueZeroFindsTheIntervalBegunWithNull) {
  NRXOSLoggerSetEnableSignpost(true);
  NRXOSLoggerSetEnableLog(true);
  logger_->_beginIntervalWithName("x", NRXOSSignpostID::null(), nullptr);
  logger_->_endIntervalWithName("x", NRXOSSignpostID::value(0), nullptr);
  auto got = texts();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_THAT(got[0], StartsWith("NRXSignpost name:x identifier:0 duration: "));
}

// A second begin on an open interval logs an error line and restarts the clock. After a 1 s sleep
// following the first begin, a duration under 1 s shows the time runs from the second begin.
TEST_F(IntervalTest, SecondBeginRestartsWithAnErrorLine) {
  NRXOSLoggerSetEnableSignpost(true);
  NRXOSLoggerSetEnableLog(true);
  auto delegate = RecordingDelegate::make();
  logger_->addDelegate(delegate);
  auto id = logger_->makeSignpostID();
  logger_->_beginIntervalWithName("load", id, nullptr);
  flush(logger_);
  // The flush makes sure the first begin was processed before the sleep starts.
  std::this_thread::sleep_for(1s);
  logger_->_beginIntervalWithName("load", id, nullptr);
  logger_->_endIntervalWithName("load", id, nullptr);
  auto got = texts();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_THAT(got[0], StartsWith("[NRXOSLogger] Already tracking interval with name:load "
                                 "identifier: <NRXOSSignpostID: 0x"));
  EXPECT_THAT(got[1], StartsWith("NRXSignpost name:load"));
  auto intervals = delegate->intervals();
  ASSERT_EQ(intervals.size(), 1u);
  EXPECT_LT(intervals[0].duration, 1.0);  // measured from the second begin
  EXPECT_GE(intervals[0].duration, 0.0);
}

// Repeating a begin with exclusive logs no error, and intervals with the same name but different
// identifiers stay open side by side. Ending a, b, then exclusive gives three reports in that
// order.
TEST_F(IntervalTest, ExclusiveRestartsSilentlyAndIdentifiersAreIndependent) {
  NRXOSLoggerSetEnableSignpost(true);
  NRXOSLoggerSetEnableLog(true);
  auto exclusive = NRXOSSignpostID::exclusive();
  logger_->_beginIntervalWithName("x", exclusive, nullptr);
  logger_->_beginIntervalWithName("x", exclusive, nullptr);
  auto a = logger_->makeSignpostID();
  auto b = logger_->makeSignpostID();
  logger_->_beginIntervalWithName("x", a, nullptr);
  logger_->_beginIntervalWithName("x", b, nullptr);
  logger_->_endIntervalWithName("x", a, nullptr);
  logger_->_endIntervalWithName("x", b, nullptr);
  logger_->_endIntervalWithName("x", exclusive, nullptr);
  auto got = texts();
  // Exactly three records means the repeated exclusive begin added no error line.
  ASSERT_EQ(got.size(), 3u);
  for (const auto& text : got) EXPECT_THAT(text, StartsWith("NRXSignpost name:x identifier:"));
  EXPECT_THAT(got[0], HasSubstr("identifier:" + std::to_string(a->rawValue()) + " "));
  EXPECT_THAT(got[1], HasSubstr("identifier:" + std::to_string(b->rawValue()) + " "));
}

// An end with no open interval logs only an error line, and no interval reaches the delegate.
TEST_F(IntervalTest, EndWithoutBeginLogsOnlyTheErrorLine) {
  NRXOSLoggerSetEnableSignpost(true);
  NRXOSLoggerSetEnableLog(true);
  auto delegate = RecordingDelegate::make();
  logger_->addDelegate(delegate);
  logger_->_endIntervalWithName("never", logger_->makeSignpostID(), nullptr);
  auto got = texts();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_THAT(got[0], StartsWith("[NRXOSLogger] End interval that haven't been begun name:never "
                                 "identifier: <NRXOSSignpostID: 0x"));
  EXPECT_TRUE(delegate->intervals().empty());
}

// With signposts off and no delegates, begin and end are skipped entirely. Even the unmatched
// second end logs no error, and nothing stays in the map.
TEST_F(IntervalTest, SwitchOffWithoutDelegatesQueuesNothing) {
  NRXOSLoggerSetEnableLog(true);
  auto id = logger_->makeSignpostID();
  logger_->_beginIntervalWithName("x", id, nullptr);
  logger_->_endIntervalWithName("x", id, nullptr);
  logger_->_endIntervalWithName("x", id, nullptr);
  EXPECT_TRUE(texts().empty());
  EXPECT_EQ(logger_->signpostIDMap()->count(), 0u);
}

// With signposts off, a delegate alone is enough for events and intervals to be processed. The
// delegate receives the same context objects that were passed in.
TEST_F(IntervalTest, DelegatesHearEventsAndIntervals) {
  auto delegate = RecordingDelegate::make();
  logger_->addDelegate(delegate);  // signposts switched off: the delegate opens the gate
  auto id = logger_->makeSignpostID();
  auto begin = NRXOSContext::file("A.cpp", "a", 1, nullptr);
  auto end = NRXOSContext::file("B.cpp", "b", 2, nullptr);
  logger_->_eventEmitWithName("tap", id, begin);
  logger_->_beginIntervalWithName("load", id, begin);
  logger_->_endIntervalWithName("load", id, end);
  flush(logger_);
  auto events = delegate->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "tap");
  EXPECT_EQ(events[0].identifier, id);
  EXPECT_EQ(events[0].context, begin);
  auto intervals = delegate->intervals();
  ASSERT_EQ(intervals.size(), 1u);
  EXPECT_EQ(intervals[0].name, "load");
  EXPECT_EQ(intervals[0].beginContext, begin);
  EXPECT_EQ(intervals[0].endContext, end);
  EXPECT_GE(intervals[0].duration, 0.0);
  // Logging off: the report still reaches the delegate as a message of type 2.
  auto messages = delegate->messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_THAT(messages[0].text, StartsWith("NRXSignpost name:load"));
  EXPECT_EQ(messages[0].type, 2);
}

// While a recorder is attached, emit and begin are skipped: no map entry and no event. After
// detaching, the end finds no open interval and logs only the error line.
TEST_F(IntervalTest, RecordingToolTurnsTheOperationsOff) {
  NRXOSLoggerSetEnableSignpost(true);
  NRXOSLoggerSetEnableLog(true);
  auto delegate = RecordingDelegate::make();
  logger_->addDelegate(delegate);
  nrx::platform::attachSignpostRecorder([](const nrx::platform::SignpostEvent&) {});
  EXPECT_TRUE(NRXOSLoggerIsInstrumentsRecording());
  auto id = logger_->makeSignpostID();
  logger_->_eventEmitWithName("tap", id, nullptr);
  logger_->_beginIntervalWithName("load", id, nullptr);
  flush(logger_);
  EXPECT_EQ(logger_->signpostIDMap()->count(), 0u);
  nrx::platform::detachSignpostRecorder();
  EXPECT_FALSE(NRXOSLoggerIsInstrumentsRecording());
  logger_->_endIntervalWithName("load", id, nullptr);
  EXPECT_THAT(texts(), ElementsAre(StartsWith("[NRXOSLogger] End interval")));
  EXPECT_TRUE(delegate->events().empty());
}

// Each call with a missing name or identifier reports "Invalid Parameter" to the observer and logs
// nothing. Assertions are enabled first so the reports reach the observer.
TEST_F(IntervalTest, AbsentNameOrIdentifierIsAContractFailure) {
  NRXOSLoggerSetEnableSignpost(true);
  NRXOSLoggerSetEnableLog(true);
  NRXEnableAssertion();
  std::vector<std::string> reports;
  NRXAssertionHandler::shared()->setObserver(
      [&](const Ref<NSString>& description) { reports.emplace_back(description->utf8()); });
  logger_->_beginIntervalWithName(nullptr, logger_->makeSignpostID(), nullptr);
  logger_->_endIntervalWithName("x", nullptr, nullptr);
  logger_->_eventEmitWithName("x", nullptr, nullptr);
  // The observer's lambda captures the local reports by reference, so it is cleared before that
  // vector goes out of scope.
  NRXAssertionHandler::shared()->setObserver(nullptr);
  EXPECT_THAT(reports, ElementsAre("Invalid Parameter", "Invalid Parameter", "Invalid Parameter"));
  EXPECT_TRUE(texts().empty());
}

}  // namespace
}  // namespace logging_test
