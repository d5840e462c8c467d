// SPDX-License-Identifier: MIT
// The shared assertion handler, the switch that creates it, and the two ends of a failure report:
// the observer/debugger path of weak failures and the fatal path of strong ones.
#include <NRFoundation/Contracts.h>

#include <NRFoundation/object/NSException.h>
#include <NRFoundation/object/Runtime.h>

#include "object/Make.h"
#include "object/NeverDestroyed.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <utility>

nrx::AssertionHandlerSlot gNRXSharedAssertionHandler;

namespace {

std::once_flag gEnableOnce;

constexpr const char kHead[] = "\u2757\uFE0F\u2757\uFE0F\u2757\uFE0F[ASSERTION]: ";
constexpr const char kLocationFormat[] = " \u2014 LINE: %ld \u2014 METHOD: %s - FILE: %s.";
constexpr const char kTipsFormat[] = "%@\nTips: The debugger can continue running.";

// The fatal path that stands for the platform's assertion handler: the failure, with method, object
// class, file and line, goes to the diagnostic log, then NSInternalInconsistencyException is raised
// with the message as its reason.
[[noreturn]] void handleFailure(const char* method, Class objectClass, const Ref<NSString>& file,
                                std::int64_t line, const Ref<NSString>& message) {
  NSLog("*** Assertion failure in %s, object class %s, %@:%ld: %@", method,
        nrx::platform::class_getName(objectClass), file, line, message);
  throw NSException(NSInternalInconsistencyException, message);
}

// A file descriptor closed when it goes out of scope.
class ScopedFd {
 public:
  explicit ScopedFd(int fd) : fd_(fd) {}
  ScopedFd(const ScopedFd&) = delete;
  ScopedFd& operator=(const ScopedFd&) = delete;
  ~ScopedFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

// ---- The switch and the shared handler ----------------------------------------------------------

void NRXEnableAssertion(void) {
  std::call_once(gEnableOnce, [] {
    // The owner of the shared handler is never destroyed, so the pointer in
    // gNRXSharedAssertionHandler stays valid for checks that run during static destruction or on
    // threads that outlive main().
    static const nrx::NeverDestroyed<Ref<NRXAssertionHandler>> owner(
        nrx::make<NRXAssertionHandler>());
    gNRXSharedAssertionHandler.publish(owner.get().get(), nrx::Maker::key());
  });
}

Ref<NRXAssertionHandler> NRXAssertionHandler::shared() {
  NRXAssertionHandler* handler = gNRXSharedAssertionHandler.load(std::memory_order_acquire);
  if (handler == nullptr) return nullptr;
  return handler->ref<NRXAssertionHandler>();
}

NRXAssertionObserver NRXAssertionHandler::observer() const {
  std::shared_ptr<const NRXAssertionObserver> current;
  {
    std::lock_guard lock(observerMutex_);
    current = observer_;
  }
  return current ? *current : NRXAssertionObserver{};
}

void NRXAssertionHandler::setObserver(NRXAssertionObserver observer) {
  std::shared_ptr<const NRXAssertionObserver> next;
  if (observer) next = std::make_shared<const NRXAssertionObserver>(std::move(observer));
  std::lock_guard lock(observerMutex_);
  observer_.swap(next);
  // The previous observer is released after the lock, when `next` goes out of scope.
}

// ---- Reporting ----------------------------------------------------------------------------------

void NRXAssertionHandler::_assertInMethod(const char* method, bool weakAssert, const char* file,
                                          std::int64_t line, NSStringArg format,
                                          std::span<const nrx::platform::FormatArg> arguments) {
  const bool debuggerAttached = NRXIsDebuggerAttached();
  std::shared_ptr<const NRXAssertionObserver> observer;
  {
    std::lock_guard lock(observerMutex_);
    observer = observer_;
  }
  // A weak failure that nobody will see costs the tracer query and nothing else.
  if (!observer && weakAssert && !debuggerAttached) return;

  Ref<NSString> description = NSString::make(nrx::platform::formatUTF8(format.utf8(), arguments));
  Ref<NSString> location = NSString::stringWithFormat(kLocationFormat, line, method, file);
  if (observer) (*observer)(description);

  Ref<NSString> message = NSString::stringWithFormat("%@%@%@", NSSTR(kHead), description, location);
  if (weakAssert) {
    if (debuggerAttached) {
      NSLog("%@", NSString::stringWithFormat(kTipsFormat, message));
      ::raise(SIGTRAP);
    }
    return;
  }
  handleFailure(method, NRXDummyAssertionObject::class_(), NSString::stringWithFormat("%s", file),
                line, message);
}

// ---- The debugger query -------------------------------------------------------------------------

bool NRXIsDebuggerAttached(void) {
  ScopedFd fd(::open("/proc/self/status", O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return false;
  // The status file is a few kilobytes; TracerPid sits in its first part. Read until the end or
  // until the buffer is full, whichever comes first.
  char buffer[8192];
  std::size_t used = 0;
  while (used < sizeof(buffer)) {
    ssize_t n = ::read(fd.get(), buffer + used, sizeof(buffer) - used);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    used += static_cast<std::size_t>(n);
  }
  return nrx::contracts::detail::tracerPidFromStatus(std::string_view(buffer, used)) > 0;
}

namespace nrx::contracts::detail {

long tracerPidFromStatus(std::string_view statusText) {
  constexpr std::string_view kField = "TracerPid:";
  std::size_t at = 0;
  while (true) {
    at = statusText.find(kField, at);
    if (at == std::string_view::npos) return -1;
    if (at == 0 || statusText[at - 1] == '\n') break;  // only a field at the start of a line
    at += kField.size();
  }
  std::size_t i = at + kField.size();
  while (i < statusText.size() && (statusText[i] == ' ' || statusText[i] == '\t')) ++i;
  long pid = 0;
  std::size_t digits = 0;
  for (; i < statusText.size() && statusText[i] >= '0' && statusText[i] <= '9'; ++i, ++digits) {
    if (pid > 100'000'000) return -1;  // no process id is that large: not a status text we know
    pid = pid * 10 + (statusText[i] - '0');
  }
  return digits == 0 ? -1 : pid;
}

std::string methodNameFromPrettyFunction(const char* prettyFunction) {
  if (prettyFunction == nullptr) return {};
  std::string_view text = prettyFunction;
  // The name ends at the first '(' outside template arguments; an operator's own symbol (which may
  // hold '(' or '<') belongs to the name. It starts after the last blank outside brackets before
  // that.
  int angles = 0;
  std::size_t end = std::string_view::npos;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text.compare(i, 8, "operator") == 0 &&
        (i == 0 || text[i - 1] == ':' || text[i - 1] == ' ')) {
      std::size_t j = i + 8;
      if (text.compare(j, 2, "()") == 0) j += 2;
      while (j < text.size() && text[j] != '(') ++j;
      if (angles == 0) {
        end = j;
        break;
      }
      i = j - 1;
      continue;
    }
    const char c = text[i];
    if (c == '<') {
      ++angles;
    } else if (c == '>') {
      if (angles > 0) --angles;
    } else if (c == ' ' && angles == 0) {
      start = i + 1;
    } else if (c == '(' && angles == 0) {
      if (text.compare(i, 21, "(anonymous namespace)") == 0) {  // clang's spelling
        i += 20;
        continue;
      }
      end = i;
      break;
    }
  }
  if (end == std::string_view::npos || start >= end) return std::string(text);
  std::string_view name = text.substr(start, end - start);
  while (!name.empty() && (name.front() == '*' || name.front() == '&')) name.remove_prefix(1);
  return name.empty() ? std::string(text) : std::string(name);
}

void reportFailure(NRXAssertionHandler& handler, bool weak, const char* prettyFunction,
                   const char* file, std::int64_t line, const char* conditionText) {
  const std::string method = methodNameFromPrettyFunction(prettyFunction);
  const nrx::platform::FormatArg argument = nrx::platform::FormatArg::from(conditionText);
  // The condition's text is never used as a format: it may hold a '%'.
  handler._assertInMethod(method.c_str(), weak, file, line, "%s", std::span(&argument, 1));
}

void reportFailure(NRXAssertionHandler& handler, bool weak, const char* prettyFunction,
                   const char* file, std::int64_t line, NSStringArg format,
                   std::span<const nrx::platform::FormatArg> arguments) {
  const std::string method = methodNameFromPrettyFunction(prettyFunction);
  handler._assertInMethod(method.c_str(), weak, file, line, format, arguments);
}

}  // namespace nrx::contracts::detail
