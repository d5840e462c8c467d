// SPDX-License-Identifier: MIT
// The diagnostic log: one line per call on standard error, or in a sink a host or test installs.
#include <NRFoundation/object/NSString.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>

#include "object/NeverDestroyed.h"

namespace nrx::platform {

namespace {

struct LogState {
  std::mutex mutex;
  std::function<void(std::string_view)> sink;
};

LogState& state() {
  static nrx::NeverDestroyed<LogState> s;  // used until the very end of the process
  return s.get();
}

}  // namespace

void setNSLogSink(std::function<void(std::string_view line)> sink) {
  LogState& s = state();
  std::lock_guard lock(s.mutex);
  s.sink = std::move(sink);
}

void NSLogText(std::string_view message) {
  using namespace std::chrono;
  auto now = system_clock::now();
  std::time_t seconds = system_clock::to_time_t(now);
  auto millis = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm local{};
  localtime_r(&seconds, &local);
  char stamp[64];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  char head[160];
  std::snprintf(head, sizeof head, "%s.%03lld %s[%d:%ld] ", stamp, static_cast<long long>(millis),
                program_invocation_short_name, static_cast<int>(getpid()),
                static_cast<long>(syscall(SYS_gettid)));
  std::string line = head;
  line.append(message);

  LogState& s = state();
  std::lock_guard lock(s.mutex);
  if (s.sink) {
    s.sink(line);
    return;
  }
  line += '\n';
  // One write per line so that lines from several threads or processes never interleave.
  const char* p = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

}  // namespace nrx::platform
