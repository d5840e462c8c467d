// SPDX-License-Identifier: MIT
// The logger core: gate, composition, threshold and type mapping, delegates own and global.
#include <NRFoundation/Contracts.h>
#include <NRFoundation/platform/NSBundle.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "LoggingTestSupport.h"
#include "logging/LoggerInternal.h"

namespace logging_test {
namespace {

using nrx::platform::OS_LOG_TYPE_DEBUG;
using nrx::platform::OS_LOG_TYPE_DEFAULT;
using nrx::platform::OS_LOG_TYPE_ERROR;
using nrx::platform::OS_LOG_TYPE_FAULT;
using nrx::platform::OS_LOG_TYPE_INFO;
using ::testing::ElementsAre;

// A context that counts how often it is rendered: rendering is the first step of composing.
class CountingContext : public NRXOSContext {
  // Counts calls to description, which the logger makes when it composes a message; the counter is
  // atomic because queued delivery may render on another thread, and mutable because description
  // is const.
  NRX_OBJECT(CountingContext, NRXOSContext)

 public:
  Ref<NSString> description() const override {
    ++renders;
    return NRXOSContext::description();
  }
  mutable std::atomic<int> renders{0};
};

// Metadata follows the line number directly; a default context prints "(null)" for file and
// function and 0 for the line.
TEST(NRXOSContextTest, DescriptionWithAndWithoutMetadata) {
  auto context = NRXOSContext::file("Foo.cpp", "bar()", 42, nullptr);
  EXPECT_EQ(context->description()->utf8(), "📁 Foo.cpp 🧾 bar() #️⃣ 42");
  context->setMetadata("tag");
  EXPECT_EQ(context->description()->utf8(), "📁 Foo.cpp 🧾 bar() #️⃣ 42🏷️ tag");
  EXPECT_EQ(NRXOSContext::init()->description()->utf8(), "📁 (null) 🧾 (null) #️⃣ 0");
}

// Defaults of a new logger: no prefix, console level 0, no notification until a delegate is added,
// and a handle equal to the one os_log_create gives for the same subsystem and category.
TEST(NRXOSLoggerInitTest, ConstructorsSetTheirFields) {
  auto logger = NRXOSLogger::initWithSubsystem("nrx.test.init", "cat");
  EXPECT_EQ(logger->subsystem()->utf8(), "nrx.test.init");
  EXPECT_EQ(logger->category()->utf8(), "cat");
  EXPECT_EQ(logger->log(), nrx::platform::os_log_create("nrx.test.init", "cat"));
  EXPECT_EQ(logger->prefix(), nullptr);
  EXPECT_EQ(logger->consoleLogLevel(), 0);
  EXPECT_FALSE(logger->shouldNotifyEvent());
  EXPECT_FALSE(logger->shouldNotifyMessageSynchronously());
  ASSERT_NE(logger->eventHandler(), nullptr);
  EXPECT_TRUE(logger->eventHandler()->silentWhenEmpty());
  EXPECT_NE(logger->processQueue(), nullptr);
  EXPECT_EQ(logger->signpostIDMap()->count(), 0u);

  auto plain = NRXOSLogger::init();
  EXPECT_EQ(plain->log(), nrx::platform::OS_LOG_DEFAULT);
  EXPECT_EQ(plain->subsystem(), nullptr);
  auto byCategory = NRXOSLogger::initWithCategory("cat");
  // Without a subsystem, the main bundle's identifier stands in as the subsystem.
  EXPECT_EQ(byCategory->subsystem()->utf8(), NSBundle::mainBundle()->bundleIdentifier()->utf8());
}

// Only 0 to 4 map to their platform types; every other value, including -1 and INT64_MIN, maps to
// the default type rather than being clamped to debug or fault.
TEST(NRXOSLoggerTypeTest, MapsTypesAsUnsigned) {
  const std::pair<NRXOSLogType, std::uint8_t> cases[] = {
      {0, OS_LOG_TYPE_DEBUG},   {1, OS_LOG_TYPE_INFO},     {2, OS_LOG_TYPE_DEFAULT},
      {3, OS_LOG_TYPE_ERROR},   {4, OS_LOG_TYPE_FAULT},    {5, OS_LOG_TYPE_DEFAULT},
      {9, OS_LOG_TYPE_DEFAULT}, {-1, OS_LOG_TYPE_DEFAULT}, {INT64_MIN, OS_LOG_TYPE_DEFAULT}};
  for (auto [type, expected] : cases) {
    EXPECT_EQ(NRXOSLogger::osLogTypeFromType(type), expected) << type;
  }
}

// With logging off and no delegates, nothing is composed: the context is never rendered and no
// record is written.
TEST_F(LoggingTest, LoggingOffWithoutDelegatesDoesNothing) {
  auto logger = makeLogger();
  auto context = std::make_shared<CountingContext>();
  logger->error("lost", context);
  logger->errorWithFormat("%@", context);
  EXPECT_EQ(context->renders.load(), 0);
  EXPECT_TRUE(records().empty());

  // Absent messages do nothing even when logging is on.
  NRXOSLoggerSetEnableLog(true);
  // A null message writes nothing even with logging on.
  logger->error(nullptr);
  logger->errorWithFormat(nullptr);
  EXPECT_TRUE(records().empty());
}

// Adding a delegate turns notification on; with logging off the delegate still gets the composed
// text and error type 3, on a thread other than the caller's, while no record is written.
TEST_F(LoggingTest, LoggingOffDelegateStillReceivesTheText) {
  auto logger = makeLogger();
  auto delegate = RecordingDelegate::make();
  logger->addDelegate(delegate);
  EXPECT_TRUE(logger->shouldNotifyEvent());
  logger->setPrefix("P");
  logger->error("boom");
  flush(logger);
  auto messages = delegate->messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].text, "P boom");
  EXPECT_EQ(messages[0].type, 3);
  EXPECT_EQ(messages[0].logger, logger);
  EXPECT_NE(messages[0].thread, std::this_thread::get_id());
  EXPECT_TRUE(records().empty());
}

// A null prefix adds nothing, an empty one still adds its space, and a context adds a newline and
// its description; log does no formatting, so "%d" stays literal.
TEST_F(LoggingTest, ComposesPrefixMessageAndContext) {
  NRXOSLoggerSetEnableLog(true);
  const auto context = NRXOSContext::file("F.cpp", "fn", 7, nullptr);
  const auto tagged = NRXOSContext::file("F.cpp", "fn", 7, "meta");
  struct Case {
    const char* prefix;
    Ref<NRXOSContext> context;
    std::string expected;
  };
  const Case cases[] = {
      {nullptr, nullptr, "hello %d"},
      {"", nullptr, " hello %d"},
      {"P", nullptr, "P hello %d"},
      {"P", context, "P hello %d\n📁 F.cpp 🧾 fn #️⃣ 7"},
      {"P", tagged, "P hello %d\n📁 F.cpp 🧾 fn #️⃣ 7🏷️ meta"},
  };
  for (const auto& c : cases) {
    auto logger = makeLogger();
    logger->setPrefix(c.prefix);
    // Cleared each round so that exactly this iteration's one record is checked.
    sink_->clear();
    logger->log("hello %d", c.context);
    auto got = records();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].text, c.expected);
    EXPECT_EQ(got[0].type, OS_LOG_TYPE_DEFAULT);
    EXPECT_EQ(got[0].category, "test");
    EXPECT_NE(got[0].imagePath.find("libNRFoundation.so"), std::string::npos) << got[0].imagePath;
  }
}

// The format operations handle %d, %@ with an NSString, and %s with a C string.
TEST_F(LoggingTest, FormatOperationsFormatTheirValues) {
  NRXOSLoggerSetEnableLog(true);
  auto logger = makeLogger();
  logger->infoWithFormat("n=%d s=%@ p=%s", 5, NSSTR("x"), "c");
  auto got = records();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].text, "n=5 s=x p=c");
  EXPECT_EQ(got[0].type, OS_LOG_TYPE_INFO);
}

// With console level 3 only error (3) and fault (4) become records, while the delegate hears all
// five types.
TEST_F(LoggingTest, ThresholdGatesRecordsButNotDelegates) {
  NRXOSLoggerSetEnableLog(true);
  auto logger = makeLogger();
  auto delegate = RecordingDelegate::make();
  logger->addDelegate(delegate);
  logger->setShouldNotifyMessageSynchronously(true);
  logger->setConsoleLogLevel(3);
  logger->debug("d");
  logger->info("i");
  logger->log("l");
  logger->error("e");
  logger->fault("f");
  std::vector<std::pair<std::string, int>> written;
  for (auto& r : records()) written.emplace_back(r.text, r.type);
  EXPECT_THAT(written, ElementsAre(std::pair<std::string, int>("e", OS_LOG_TYPE_ERROR),
                                   std::pair<std::string, int>("f", OS_LOG_TYPE_FAULT)));
  std::vector<std::int64_t> types;
  for (auto& m : delegate->messages()) types.push_back(m.type);
  EXPECT_THAT(types, ElementsAre(0, 1, 2, 3, 4));
}

TEST_F(LoggingTest, OutOfRangeTypes) {
  NRXOSLoggerSetEnableLog(true);
  auto logger = makeLogger();
  auto delegate = RecordingDelegate::make();
  logger->addDelegate(delegate);
  logger->setShouldNotifyMessageSynchronously(true);
  // -1 is below threshold 0 so no record, 9 is recorded as the default type, and the delegate gets
  // both raw types unchanged.
  logger->log(-1, "below", nullptr);  // below the default threshold 0: no record
  logger->log(9, "nine", nullptr);    // the platform's default type
  auto got = records();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].text, "nine");
  EXPECT_EQ(got[0].type, OS_LOG_TYPE_DEFAULT);
  auto messages = delegate->messages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].type, -1);
  EXPECT_EQ(messages[1].type, 9);
}

// Turning off a platform type hides the record but not the delegate's copy; it is turned back on
// before any check, so a failing expectation cannot leave it off for later tests.
TEST_F(LoggingTest, DisabledPlatformTypeStillReachesDelegates) {
  NRXOSLoggerSetEnableLog(true);
  auto logger = makeLogger("disabled");
  nrx::platform::setLogTypeEnabled(logger->log(), OS_LOG_TYPE_ERROR, false);
  auto delegate = RecordingDelegate::make();
  logger->addDelegate(delegate);
  logger->setShouldNotifyMessageSynchronously(true);
  logger->error("hidden");
  nrx::platform::setLogTypeEnabled(logger->log(), OS_LOG_TYPE_ERROR, true);
  EXPECT_TRUE(records().empty());
  ASSERT_EQ(delegate->messages().size(), 1u);
}

// A null delegate is ignored; fifty queued messages arrive in the order they were logged and never
// on the caller's thread.
TEST_F(LoggingTest, QueuedDelegatesGetMessagesInOrderOffTheCallersThread) {
  auto logger = makeLogger();
  auto delegate = RecordingDelegate::make();
  logger->addDelegate(delegate);
  logger->addDelegate(nullptr);
  for (int i = 0; i < 50; ++i) logger->logWithFormat("%d", i);
  flush(logger);
  auto messages = delegate->messages();
  ASSERT_EQ(messages.size(), 50u);
  for (int i = 0; i < 50; ++i) {
    EXPECT_EQ(messages[i].text, std::to_string(i));
    EXPECT_NE(messages[i].thread, std::this_thread::get_id());
  }
}

// The logger is released before its queued delivery runs; the delegate still hears the message, so
// the queued work holds the logger.
TEST_F(LoggingTest, QueuedWorkKeepsTheLoggerAlive) {
  auto delegate = RecordingDelegate::make();
  {
    auto logger = makeLogger();
    logger->addDelegate(delegate);
    logger->log("after release");
  }
  ASSERT_TRUE(delegate->waitForMessages(1));
  EXPECT_EQ(delegate->messages()[0].text, "after release");
}

// Removing the last delegate, or removing null, leaves notification on: the context is still
// rendered once, though nobody receives the message.
TEST_F(LoggingTest, RemovingTheLastDelegateKeepsNotifying) {
  auto logger = makeLogger();
  auto delegate = RecordingDelegate::make();
  logger->addDelegate(delegate);
  logger->removeDelegate(delegate);
  logger->removeDelegate(nullptr);
  EXPECT_TRUE(logger->shouldNotifyEvent());
  auto context = std::make_shared<CountingContext>();
  logger->log("still composed", context);
  flush(logger);
  EXPECT_EQ(context->renders.load(), 1);
  EXPECT_TRUE(delegate->messages().empty());
}

// An object with none of the delegate operations is passed over without stopping delivery to the
// next delegate.
TEST_F(LoggingTest, DelegateWithoutOperationsIsSkipped) {
  auto logger = makeLogger();
  auto silent = NSObject::make();
  auto delegate = RecordingDelegate::make();
  logger->addDelegate(silent);
  logger->addDelegate(delegate);
  logger->setShouldNotifyMessageSynchronously(true);
  logger->log("x");
  EXPECT_EQ(delegate->messages().size(), 1u);
}

// Own delegates are called before log returns, on the caller's thread; global ones get the same
// message on another thread.
TEST_F(LoggingTest, SynchronousOwnDelegatesAndQueuedGlobalOnes) {
  NRXOSLoggerEnableDebugger();
  auto logger = makeLogger();
  auto own = RecordingDelegate::make();
  auto global = RecordingDelegate::make();
  logger->addDelegate(own);
  logger->setShouldNotifyMessageSynchronously(true);
  NRXOSLogger::addGlobalDelegate(global);
  logger->log("both");
  ASSERT_EQ(own->messages().size(), 1u);  // before log returned
  EXPECT_EQ(own->messages()[0].thread, std::this_thread::get_id());
  // Messages of earlier tests may still be on their way to the global delegates: keep this
  // logger's.
  std::vector<RecordingDelegate::Message> heard;
  // Waits for one more message each round until one from this logger appears, and stops when a
  // wait fails.
  for (std::size_t count = 1; heard.empty() && global->waitForMessages(count); ++count) {
    for (const auto& message : global->messages()) {
      if (message.logger == logger) heard.push_back(message);
    }
  }
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].text, "both");
  EXPECT_EQ(heard[0].type, 2);
  EXPECT_NE(heard[0].thread, std::this_thread::get_id());

  // After the global delegate is removed, and a null removal ignored, the own delegate still hears
  // each message.
  NRXOSLogger::removeGlobalDelegate(global);
  NRXOSLogger::removeGlobalDelegate(nullptr);
  logger->log("own only");
  EXPECT_EQ(own->messages().size(), 2u);
}

// Pool workers keep delivering queued notifications while the process runs its static
// destructors, so nothing they reach may be destroyed then.
TEST_F(LoggingTest, QueuedNotificationsMayRunWhileTheProcessExits) {
  // The threadsafe style runs the child in a fresh run of the test binary, since the logging
  // queues already have threads running; the child must exit with code 0, whatever it prints.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        NRXOSLoggerEnableDebugger();
        auto logger = NRXOSLogger::initWithSubsystem("nrx.test.exit", "exit");
        auto global = RecordingDelegate::make();
        NRXOSLogger::addGlobalDelegate(global);
        auto own = RecordingDelegate::make();
        logger->addDelegate(own);  // lets messages pass the gate with logging off
        for (int i = 0; i < 20000; ++i) logger->log("while exiting");
        std::exit(0);  // static destructors run; the queued deliveries have not
      },
      ::testing::ExitedWithCode(0), "");
}

// Enabling the debugger is process-wide, so this runs in a fresh process: a global delegate added
// before enabling is dropped, enabling twice is harmless, and the sleep gives any stray delivery
// to the early delegate time to show.
TEST_F(LoggingTest, GlobalDelegatesOnlyAfterEnableDebugger) {
  NRX_EXPECT_IN_FRESH_PROCESS([] {
    auto logger = NRXOSLogger::initWithSubsystem("nrx.test.fresh", "global");
    auto early = RecordingDelegate::make();
    NRXOSLogger::addGlobalDelegate(early);  // not remembered
    logger->log("before");                  // logging off, no own delegates: nothing
    NRXOSLoggerEnableDebugger();
    NRXOSLoggerEnableDebugger();
    auto late = RecordingDelegate::make();
    NRXOSLogger::addGlobalDelegate(late);
    auto own = RecordingDelegate::make();
    logger->addDelegate(own);  // the message passes the gate now
    logger->log("after");
    if (!late->waitForMessages(1)) return false;
    std::this_thread::sleep_for(100ms);
    return early->messages().empty() && late->messages().size() == 1 &&
           late->messages()[0].text == "after";
  });
}

// Null text reaches the assertion handler as "Invalid Parameter" and is not delivered; the
// observer is cleared because its lambda refers to reports, a local of this test.
TEST_F(LoggingTest, NullTextToNotifyIsAContractFailure) {
  NRXEnableAssertion();
  std::vector<std::string> reports;
  NRXAssertionHandler::shared()->setObserver(
      [&](const Ref<NSString>& description) { reports.emplace_back(description->utf8()); });
  auto logger = makeLogger();
  auto delegate = RecordingDelegate::make();
  logger->addDelegate(delegate);
  logger->setShouldNotifyMessageSynchronously(true);
  NRXOSLogger::Internal::notifyDidSendMessage(*logger, nullptr, 2);
  NRXAssertionHandler::shared()->setObserver(nullptr);
  EXPECT_THAT(reports, ElementsAre("Invalid Parameter"));
  EXPECT_TRUE(delegate->messages().empty());
}

}  // namespace
}  // namespace logging_test
