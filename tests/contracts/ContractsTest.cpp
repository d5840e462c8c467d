// SPDX-License-Identifier: MIT
// The contract checks and the shared assertion handler: the cost-free off state, what the observer
// and the diagnostic log receive, the strong failure's exception, and the helpers the checks rely
// on.
#include <NRFoundation/Contracts.h>
#include <NRFoundation/platform/NSException.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/support/NSLogCapture.h"

namespace {

// This is the fixed prefix that starts every strong failure's reason and its log line.
constexpr std::string_view kHead = "\u2757\uFE0F\u2757\uFE0F\u2757\uFE0F[ASSERTION]: ";

using LogCapture = nrx::testing::NSLogCapture;

/// An object that counts how often it is described, to see whether a description was formatted.
class CountingObject : public NSObject {
  NRX_OBJECT(CountingObject, NSObject)

 public:
  // The count shows whether a description was actually formatted. It is `mutable` because
  // `description` is const.
  Ref<NSString> description() const override {
    ++described;
    return NSSTR("counted");
  }
  mutable int described = 0;
};

/// Assertions on, an observer that records every description, and a captured diagnostic log.
class ContractsTest : public ::testing::Test {
 protected:
  // Assertions are enabled before asking for the shared handler, because `shared()` returns null
  // until they are enabled.
  void SetUp() override {
    NRXEnableAssertion();
    handler_ = NRXAssertionHandler::shared();
    ASSERT_NE(handler_, nullptr);
    handler_->setObserver([this](const Ref<NSString>& d) { reports_.emplace_back(d->utf8()); });
  }
  // Clearing the observer stops later tests from writing into this fixture's vector after the
  // fixture is gone.
  void TearDown() override { handler_->setObserver(nullptr); }

  Ref<NRXAssertionHandler> handler_;
  std::vector<std::string> reports_;
  // Captures the diagnostic log for this test, so each test can check how many lines a failure
  // wrote.
  LogCapture log_;
};

// A global counter, so the condition arguments of the check macros can count how often they are
// evaluated.
int evaluations = 0;
bool evaluated(bool result) {
  ++evaluations;
  return result;
}

// A fresh process (the threadsafe death-test style re-runs only this test) sees assertions off.
TEST(ContractsOffTest, ChecksCostNothingUntilEnabled) {
  // The threadsafe style runs the test in a new process, so the global handler slot starts empty
  // even if other tests have already enabled assertions.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        int failures = 0;
        auto expect = [&failures](bool ok, const char* what) {
          // Only the child's exit code reaches the parent, so each failed check is printed to
          // standard error and counted for the exit status.
          if (!ok) {
            std::fprintf(stderr, "FAILED: %s\n", what);
            ++failures;
          }
        };
        LogCapture log;
        expect(gNRXSharedAssertionHandler.load() == nullptr, "slot empty at start");
        expect(NRXAssertionHandler::shared() == nullptr, "shared() is absent before enabling");
        auto described = std::make_shared<CountingObject>();
        NRX_WEAK_ASSERT(evaluated(false));
        NRX_WEAK_ASSERT(evaluated(false), "%@", described);
        try {
          // While assertions are off, a strong check must neither evaluate its condition nor
          // raise.
          NRX_ASSERT(evaluated(false), "%@", described);
        } catch (...) {
          expect(false, "a strong check raised while assertions were off");
        }
        expect(evaluations == 0, "no condition evaluated while off");
        expect(described->described == 0, "no description formatted while off");
        expect(log.lines().empty(), "nothing logged while off");

        // A weak check yields its condition even while off, and reports nothing.
        expect(!NRX_WEAK_CHECK(evaluated(false), "%@", described), "weak check yields false");
        expect(evaluations == 1 && described->described == 0 && log.lines().empty(),
               "weak check evaluated once, nothing formatted or logged while off");
        evaluations = 0;

        NRXEnableAssertion();
        expect(NRXAssertionHandler::shared() != nullptr, "shared() present after enabling");
        NRX_WEAK_ASSERT(evaluated(true));
        expect(evaluations == 1, "conditions evaluated once on");
        std::_Exit(failures == 0 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// Enabling a second time must return the same handler, and the observer set in SetUp must still
// receive reports.
TEST_F(ContractsTest, EnablingAgainKeepsTheHandlerAndItsObserver) {
  NRXEnableAssertion();
  EXPECT_EQ(NRXAssertionHandler::shared(), handler_);
  NRX_WEAK_ASSERT(1 + 1 == 3);
  EXPECT_EQ(reports_, std::vector<std::string>{"[NRX] `1 + 1 == 3` is false."});
}

TEST_F(ContractsTest, WeakFailureReachesTheObserverAndReturns) {
  // A weak failure would stop in an attached debugger, so the test is skipped there.
  if (NRXIsDebuggerAttached()) GTEST_SKIP() << "a debugger would stop the process";
  int value = 2;
  bool continued = false;
  NRX_WEAK_ASSERT(value > 3);
  continued = true;
  NRX_WEAK_ASSERT(value > 1);  // holds: not reported
  EXPECT_TRUE(continued);
  EXPECT_EQ(reports_, std::vector<std::string>{"[NRX] `value > 3` is false."});
  // A weak failure reports only to the observer and writes nothing to the diagnostic log.
  EXPECT_TRUE(log_.lines().empty());
}

// The weak check reports exactly when its condition is false, and the caller acts on the same
// answer.
TEST_F(ContractsTest, WeakCheckReportsAndYieldsItsCondition) {
  const Ref<NSObject> absent;
  const auto present = NSObject::make();
  struct Case {
    bool yielded;
    std::vector<std::string> reports;
  };
  // Clears the reports, runs one check, and keeps both the value it returned and what it reported.
  const auto run = [this](auto&& check) {
    reports_.clear();
    const bool yielded = check();
    return Case{yielded, reports_};
  };
  const Case cases[] = {
      run([&] { return NRX_WEAK_CHECK(present != nullptr); }),
      run([&] { return NRX_WEAK_CHECK(absent != nullptr); }),
      run([&] { return NRX_WEAK_CHECK(absent, "Missing %@ at %d", NSSTR("node"), 3); }),
  };
  EXPECT_TRUE(cases[0].yielded);
  EXPECT_TRUE(cases[0].reports.empty());
  EXPECT_FALSE(cases[1].yielded);
  EXPECT_EQ(cases[1].reports, std::vector<std::string>{"[NRX] `absent != nullptr` is false."});
  EXPECT_FALSE(cases[2].yielded);
  // A custom message replaces the default "is false" text; `%@` takes an object and `%d` an int.
  EXPECT_EQ(cases[2].reports, std::vector<std::string>{"Missing node at 3"});

  int evaluations = 0;
  // The condition is evaluated exactly once, even though its value is both reported and returned.
  if (!NRX_WEAK_CHECK(++evaluations == 1)) ADD_FAILURE() << "a true condition yields true";
  EXPECT_EQ(evaluations, 1);
}

TEST_F(ContractsTest, DescriptionsAreFormattedBeforeTheObserverSeesThem) {
  if (NRXIsDebuggerAttached()) GTEST_SKIP() << "a debugger would stop the process";
  const int n = 5;
  NRX_WEAK_ASSERT(false, "Write file %@, failed w/e %s", NSSTR("/tmp/a.txt"), "No space left");
  // The condition's text is inserted as plain text, so `%` in it is never read as a conversion.
  NRX_WEAK_ASSERT(n % 2 == 0);  // the condition's '%' is text, never a conversion
  NRX_WEAK_ASSERT(false, "Invalid Parameter");
  EXPECT_EQ(reports_,
            (std::vector<std::string>{"Write file /tmp/a.txt, failed w/e No space left",
                                      "[NRX] `n % 2 == 0` is false.", "Invalid Parameter"}));
}

TEST_F(ContractsTest, UnseenWeakFailureFormatsNothing) {
  if (NRXIsDebuggerAttached()) GTEST_SKIP() << "a debugger would see the failure";
  // With no observer and no debugger, nothing can see a weak failure, so its message must not be
  // formatted at all.
  handler_->setObserver(nullptr);
  auto described = std::make_shared<CountingObject>();
  NRX_WEAK_ASSERT(false, "%@", described);
  EXPECT_EQ(described->described, 0);
  EXPECT_TRUE(log_.lines().empty());
}

TEST_F(ContractsTest, StrongFailureLogsAndRaises) {
  bool continued = false;
  std::string reason;
  std::string name;
  // Points at the NRX_ASSERT line two lines below, which the reason and the log line must both
  // name.
  const long expectedLine = __LINE__ + 2;
  try {
    NRX_ASSERT(false, "Invalid queue my friend!");
    continued = true;
  } catch (const NSException& e) {
    name = e.name()->utf8();
    reason = e.reason()->utf8();
  }
  EXPECT_FALSE(continued);
  EXPECT_EQ(name, NSInternalInconsistencyException);
  // The expected method name comes from the same helper applied to this test's own pretty
  // function.
  const std::string method =
      nrx::contracts::detail::methodNameFromPrettyFunction(__PRETTY_FUNCTION__);
  EXPECT_TRUE(method.ends_with("::ContractsTest_StrongFailureLogsAndRaises_Test::TestBody"))
      << method;
  // The reason is the prefix, the message, an em dash and LINE, an em dash and METHOD, then a
  // hyphen and the file's base name with a closing period.
  const std::string message =
      std::string(kHead) + "Invalid queue my friend! \u2014 LINE: " + std::to_string(expectedLine) +
      " \u2014 METHOD: " + method + " - FILE: ContractsTest.cpp.";
  EXPECT_EQ(reason, message);  // no Tips line on the fatal path
  // The observer receives only the caller's message, without the prefix or the location.
  EXPECT_EQ(reports_, std::vector<std::string>{"Invalid queue my friend!"});
  ASSERT_EQ(log_.lines().size(), 1u);
  const std::string line = log_.lines()[0];
  // The single log line must name the message, the method, `_NRXDummyAssertionObject`, the file
  // and the line.
  for (const std::string& part : {message, method, std::string("_NRXDummyAssertionObject"),
                                  std::string("ContractsTest.cpp"), std::to_string(expectedLine)}) {
    EXPECT_NE(line.find(part), std::string::npos) << part << " missing from: " << line;
  }
}

TEST_F(ContractsTest, HandlerPlacesLineMethodAndFileInThatOrder) {
  try {
    handler_->assertInMethod("-[NRXLinkedList removeNode:]", "NRXLinkedList.m", 42,
                             "value %ld of %@", 7L, NSSTR("x"));
    // Reached only if assertInMethod returned instead of raising.
    FAIL() << "a strong failure must raise";
  } catch (const NSException& e) {
    EXPECT_EQ(
        e.reason()->utf8(),
        std::string(kHead) +
            "value 7 of x \u2014 LINE: 42 \u2014 METHOD: -[NRXLinkedList removeNode:] - FILE: "
            "NRXLinkedList.m.");
  }
  EXPECT_EQ(reports_, std::vector<std::string>{"value 7 of x"});
}

// Not in the fixture: the failure's log line must reach standard error uncaptured.
TEST(ContractsDeathTest, UncaughtStrongFailureEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        NRXEnableAssertion();
        // On a thread of its own nothing catches the exception, as in a host without a handler.
        std::thread([] { NRX_ASSERT(1 > 2); }).join();
      },
      "Assertion failure in .*_NRXDummyAssertionObject.*\\[NRX\\] `1 > 2` is false\\.");
}

TEST_F(ContractsTest, FailuresOnSeveralThreadsReachTheObserver) {
  if (NRXIsDebuggerAttached()) GTEST_SKIP() << "a debugger would stop the process";
  std::atomic<int> seen{0};
  // An atomic counter, because the workers report at the same time.
  handler_->setObserver([&seen](const Ref<NSString>&) { seen.fetch_add(1); });
  constexpr int kThreads = 4;
  constexpr int kFailures = 500;
  std::atomic<bool> done{false};
  // Replacing the observer while other threads report is safe: each report uses one whole observer.
  std::thread replacer([&] {
    // Keeps replacing the observer until every worker has finished.
    while (!done.load()) {
      handler_->setObserver([&seen](const Ref<NSString>&) { seen.fetch_add(1); });
    }
  });
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([] {
      // `i < 0` is never true, so each of the 4 threads reports all 500 times, 2000 reports in
      // total.
      for (int i = 0; i < kFailures; ++i) NRX_WEAK_ASSERT(i < 0, "failure %d", i);
    });
  }
  for (auto& thread : threads) thread.join();
  // Set only after the workers have joined, so the observer is replaced throughout the reporting.
  done = true;
  replacer.join();
  // All 2000 reports must be counted once each: none may be lost or doubled while the observer is
  // being swapped.
  EXPECT_EQ(seen.load(), kThreads * kFailures);
}

TEST(ContractsHelpersTest, MethodNamesComeFromThePrettyFunction) {
  using nrx::contracts::detail::methodNameFromPrettyFunction;
  // The return type, qualifiers, parameters, lambda suffix and `[with …]` clause are dropped,
  // `operator()` keeps its own parentheses, and text without parentheses comes back unchanged.
  const std::pair<const char*, const char*> cases[] = {
      {"void NRXLinkedList::removeNode(Ref<NRXNode>)", "NRXLinkedList::removeNode"},
      {"Ref<NSObject> NRXCacheLRUStrategy::popObjectForKey(const Ref<NSObject>&)",
       "NRXCacheLRUStrategy::popObjectForKey"},
      {"virtual Ref<NSString> NRXLinkedList::description() const", "NRXLinkedList::description"},
      {"const char* ns::Foo<std::pair<int, int> >::name(int)",
       "ns::Foo<std::pair<int, int> >::name"},
      {"bool Foo::operator()(int) const", "Foo::operator()"},
      {"bool operator<(const A&, const A&)", "operator<"},
      {"Foo::bar()::<lambda(int)>", "Foo::bar"},
      {"void {anonymous}::helper()", "{anonymous}::helper"},
      {"void (anonymous namespace)::helper()", "(anonymous namespace)::helper"},
      {"void f(T) [with T = int]", "f"},
      {"int main()", "main"},
      {"no parentheses", "no parentheses"},
  };
  for (const auto& [pretty, expected] : cases) {
    EXPECT_EQ(methodNameFromPrettyFunction(pretty), expected) << pretty;
  }
  // This test sits in an anonymous namespace, which the compiler spells in its own way.
  EXPECT_TRUE(
      methodNameFromPrettyFunction(__PRETTY_FUNCTION__)
          .ends_with("anonymous}::ContractsHelpersTest_MethodNamesComeFromThePrettyFunction_"
                     "Test::TestBody") ||
      methodNameFromPrettyFunction(__PRETTY_FUNCTION__)
          .ends_with("anonymous namespace)::ContractsHelpersTest_MethodNamesComeFromThe"
                     "PrettyFunction_Test::TestBody"))
      << methodNameFromPrettyFunction(__PRETTY_FUNCTION__);
}

TEST(ContractsHelpersTest, TracerIsReadFromTheStatusText) {
  using nrx::contracts::detail::tracerPidFromStatus;
  // The result is -1 when the field is missing, has no number, or does not start a line, because
  // such text does not tell whether a tracer is attached.
  const std::pair<const char*, long> cases[] = {
      {"Name:\tnrx\nState:\tR (running)\nTracerPid:\t0\nUid:\t0\n", 0},
      {"Name:\tnrx\nTracerPid:\t4711\nUid:\t0\n", 4711},
      {"TracerPid: 12", 12},
      {"Name:\tnrx\nUid:\t0\n", -1},       // no field: cannot tell
      {"Name:\tnrx\nTracerPid:\t\n", -1},  // no number: cannot tell
      {"Name:\tXTracerPid:\t5\n", -1},     // only a field at the start of a line counts
      {"", -1},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(tracerPidFromStatus(text), expected) << text;
}

}  // namespace
