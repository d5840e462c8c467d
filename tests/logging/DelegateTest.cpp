// SPDX-License-Identifier: MIT
// Typed logger delegates: what the mixin registers, and delivery that never throws into the host.
#include <NRFoundation/platform/NSString.h>

#include <stdexcept>

#include "LoggingTestSupport.h"
#include "tests/support/NSLogCapture.h"

namespace logging_test {
namespace {

// Implements only the message operation.
class MessagesOnly : public NRXOSLoggerDelegate<MessagesOnly> {
  NRX_OBJECT_WITH_METHODS(MessagesOnly, NRXOSLoggerDelegate<MessagesOnly>)

 public:
  void logger(const Ref<NRXOSLogger>&, Ref<NSString> text, long type) {
    last = std::string(text->utf8()) + "/" + std::to_string(type);
  }
  void unrelated(int) {}
  std::string last;
};

// Registers the message operation by hand with an `int` type: the runtime refuses every call.
class WrongType : public NSObject {
  NRX_OBJECT_WITH_METHODS(WrongType, NSObject)

 public:
  static void registerMethods(Class cls) {
    nrx::platform::class_registerMethod(cls, "logger:sendMessage:type:", &WrongType::message);
  }
  void message(const Ref<NRXOSLogger>&, const Ref<NSString>&, int) { ++calls; }
  int calls = 0;
};

// Takes the call and throws from inside it.
class Throwing : public NRXOSLoggerDelegate<Throwing> {
  NRX_OBJECT_WITH_METHODS(Throwing, NRXOSLoggerDelegate<Throwing>)

 public:
  void logger(const Ref<NRXOSLogger>&, const Ref<NSString>&, NRXOSLogType) {
    throw std::runtime_error("delegate failed");
  }
};

using nrx::testing::NSLogCapture;

TEST(NRXOSLoggerDelegateTest, RegistersExactlyTheDeclaredOperations) {
  auto full = RecordingDelegate::make();
  auto partial = std::make_shared<MessagesOnly>();
  const char* const operations[] = {
      "logger:sendMessage:type:", "logger:emitEventName:identifier:context:",
      "logger:signpostName:identifier:duration:beginContext:endContext:"};
  for (const char* operation : operations) {
    EXPECT_TRUE(full->respondsToSelector(operation)) << operation;
    EXPECT_EQ(partial->respondsToSelector(operation),
              std::string_view(operation) == "logger:sendMessage:type:")
        << operation;
  }
  // By-value Ref and an integer of the same width register under the operation's encoding.
  nrx::platform::objc_msgSend(partial, "logger:sendMessage:type:", NRXOSLogger::init(),
                              NSSTR("text"), NRXOSLogType{3});
  EXPECT_EQ(partial->last, "text/3");
}

// The operations are ordinary runtime methods: replacing one changes what the logger reaches.
TEST_F(LoggingTest, TypedDelegateMethodsCanBeSwizzled) {
  auto delegate = std::make_shared<MessagesOnly>();
  auto logger = makeLogger();
  logger->addDelegate(delegate);
  logger->setShouldNotifyMessageSynchronously(true);
  const nrx::platform::IMP previous = nrx::platform::class_replaceMethod(
      MessagesOnly::class_(), nrx::platform::sel_registerName("logger:sendMessage:type:"),
      nrx::platform::imp_implementationWithBlock(
          [](MessagesOnly& self, const Ref<NRXOSLogger>&, const Ref<NSString>& text, NRXOSLogType) {
            self.last = "swizzled " + std::string(text->utf8());
          }));
  logger->log("m");
  nrx::platform::class_replaceMethod(MessagesOnly::class_(),
                                     nrx::platform::sel_registerName("logger:sendMessage:type:"),
                                     previous);
  EXPECT_EQ(delegate->last, "swizzled m");
}

// A delegate that refuses the call (wrong parameter types) or throws from it: no delivery path
// throws, the good delegate still hears every message, and the failure is written once.
TEST_F(LoggingTest, FailingDelegatesNeverThrowAndAreReportedOnce) {
  NRXOSLoggerEnableDebugger();
  struct Case {
    const char* name;
    bool synchronous;
    bool global;
    bool throwing;
  };
  const Case cases[] = {
      {"sync refusing", true, false, false},   {"queued refusing", false, false, false},
      {"global refusing", false, true, false}, {"sync throwing", true, false, true},
      {"queued throwing", false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NSLogCapture log;
    auto logger = makeLogger(c.name);
    auto good = RecordingDelegate::make();
    Ref<NSObject> bad = c.throwing ? Ref<NSObject>(std::make_shared<Throwing>())
                                   : Ref<NSObject>(std::make_shared<WrongType>());
    logger->setShouldNotifyMessageSynchronously(c.synchronous);
    if (c.global) {
      NRXOSLogger::addGlobalDelegate(bad);
      NRXOSLogger::addGlobalDelegate(good);
      logger->addDelegate(NSObject::make());  // lets messages pass the gate with logging off
    } else {
      logger->addDelegate(bad);
      logger->addDelegate(good);
    }
    for (int i = 0; i < 3; ++i) EXPECT_NO_THROW(logger->error("boom"));
    flush(logger);
    ASSERT_TRUE(good->waitForMessages(3));
    if (c.global) {
      NRXOSLogger::removeGlobalDelegate(bad);
      NRXOSLogger::removeGlobalDelegate(good);
    }
    if (!c.throwing) EXPECT_EQ(std::static_pointer_cast<WrongType>(bad)->calls, 0);
    const std::string address =
        NSString::stringWithFormat("%p", static_cast<const void*>(bad.get()))->UTF8String();
    const std::string report = address + "> refused logger:sendMessage:type:";
    // Global deliveries run concurrently on the shared queue: the last refusal may come after the
    // good delegate has heard all three.
    for (int wait = 0; wait < 500 && log.count(report) == 0; ++wait)
      std::this_thread::sleep_for(10ms);
    if (c.global) std::this_thread::sleep_for(50ms);
    EXPECT_EQ(log.count(report), 1u);
  }
}

}  // namespace
}  // namespace logging_test
