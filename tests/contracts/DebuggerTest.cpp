// SPDX-License-Identifier: MIT
// Failures under a real tracer: a child process asks to be traced by the test (PTRACE_TRACEME), so
// NRXIsDebuggerAttached answers true in it, and the test plays the debugger: it counts the SIGTRAP
// stops and continues the child past each of them.
#include <NRFoundation/Contracts.h>
#include <NRFoundation/platform/NSException.h>

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr int kCannotTrace = 77;
constexpr char kSeparator = '\x1e';
constexpr std::string_view kHead = "\u2757\uFE0F\u2757\uFE0F\u2757\uFE0F[ASSERTION]: ";

std::string location(long line, std::string_view method) {
  return " \u2014 LINE: " + std::to_string(line) + " \u2014 METHOD: " + std::string(method) +
         " - FILE: DebuggerTest.cpp.";
}

void writeAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

// Runs in the traced child. Sends back, separated by kSeparator: whether the child saw a debugger,
// then pairs of (expected, actual) texts for the parent to compare.
[[noreturn]] void tracedChild(int out) {
  if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) std::_Exit(kCannotTrace);
  std::vector<std::string> log;
  nrx::platform::setNSLogSink([&log](std::string_view line) { log.emplace_back(line); });
  std::vector<std::string> observed;
  NRXEnableAssertion();
  Ref<NRXAssertionHandler> handler = NRXAssertionHandler::shared();
  const std::string method =
      nrx::contracts::detail::methodNameFromPrettyFunction(__PRETTY_FUNCTION__);
  std::string record = NRXIsDebuggerAttached() ? "attached" : "not attached";
  record += kSeparator;
  auto compare = [&record](const std::string& expected, const std::string& actual) {
    record += expected + kSeparator + actual + kSeparator;
  };

  // Weak failure, no observer: one log line with the Tips line, then a trap.
  const long weakLine = __LINE__ + 1;
  NRX_WEAK_ASSERT(false, "trap number %d", 1);
  const std::string tips = std::string(kHead) + "trap number 1" + location(weakLine, method) +
                           "\nTips: The debugger can continue running.";
  compare(
      "1 line ending with: " + tips,
      std::to_string(log.size()) + " line ending with: " +
          (log.empty() ? "" : log[0].substr(log[0].size() - std::min(log[0].size(), tips.size()))));

  // Weak failure with an observer: the observer gets the description alone, the log the full
  // message.
  handler->setObserver([&observed](const Ref<NSString>& d) { observed.emplace_back(d->utf8()); });
  NRX_WEAK_ASSERT(1 == 2);
  compare("[NRX] `1 == 2` is false.", observed.empty() ? "" : observed.back());
  compare("2 lines", std::to_string(log.size()) + " lines");

  // Strong failure: raised, logged by the fatal path, and no trap.
  std::string raised = "not raised";
  try {
    NRX_ASSERT(false, "fatal");
  } catch (const NSException& e) {
    raised = e.name()->utf8();
  }
  compare(NSInternalInconsistencyException, raised);
  compare("3 lines", std::to_string(log.size()) + " lines");

  writeAll(out, record);
  std::_Exit(0);
}

TEST(DebuggerTest, WeakFailuresTrapIntoAnAttachedTracer) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(fds[0]);
    tracedChild(fds[1]);
  }
  ::close(fds[1]);

  // Play the debugger: continue past every SIGTRAP (suppressing it), pass any other signal on.
  int traps = 0;
  int status = 0;
  while (true) {
    pid_t waited = ::waitpid(child, &status, 0);
    if (waited < 0 && errno == EINTR) continue;
    ASSERT_EQ(waited, child);
    if (!WIFSTOPPED(status)) break;
    int signal = WSTOPSIG(status);
    if (signal == SIGTRAP) {
      ++traps;
      signal = 0;
    }
    ASSERT_EQ(::ptrace(PTRACE_CONT, child, nullptr, reinterpret_cast<void*>(intptr_t{signal})), 0);
  }
  std::string record;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof(buffer))) > 0;) record.append(buffer, n);
  ::close(fds[0]);

  ASSERT_TRUE(WIFEXITED(status)) << "child ended by signal " << WTERMSIG(status);
  if (WEXITSTATUS(status) == kCannotTrace) GTEST_SKIP() << "ptrace is not permitted here";
  ASSERT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(traps, 2) << "one trap per weak failure, none for the strong one";

  std::vector<std::string> fields;
  for (std::size_t start = 0, end; (end = record.find(kSeparator, start)) != std::string::npos;
       start = end + 1) {
    fields.push_back(record.substr(start, end - start));
  }
  ASSERT_FALSE(fields.empty());
  EXPECT_EQ(fields[0], "attached");
  ASSERT_EQ(fields.size() % 2, 1u);
  for (std::size_t i = 1; i + 1 < fields.size(); i += 2) EXPECT_EQ(fields[i + 1], fields[i]);
}

}  // namespace
