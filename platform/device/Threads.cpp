// SPDX-License-Identifier: MIT
// Per-thread processor use, measured from each thread's processor clock between two readings.
#include <dirent.h>
#include <time.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "object/NeverDestroyed.h"
#include "platform/device/Device.h"

namespace nrx::platform::device {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kFreshWindow = std::chrono::milliseconds(10);
constexpr auto kShortestWindow = std::chrono::milliseconds(5);
constexpr auto kStaleAfter = std::chrono::seconds(1);
// At most this many threads are measured; a process with more is cut off at that count.
constexpr std::size_t kMaxThreads = 65536;

// The processor clock of thread `tid` of this process (the kernel's CPUCLOCK_SCHED clock of a
// thread: ~tid << 3 | 6), in nanoseconds; -1 when the thread is gone.
std::int64_t threadCpuNanos(pid_t tid) {
  const clockid_t clock = static_cast<clockid_t>((~static_cast<unsigned>(tid) << 3) | 6u);
  timespec ts{};
  if (::clock_gettime(clock, &ts) != 0) return -1;
  return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

struct Reading {
  Clock::time_point at;
  std::unordered_map<pid_t, std::int64_t> cpu;  // thread -> processor nanoseconds
};

std::optional<Reading> readThreads() {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir("/proc/self/task"), ::closedir);
  if (!dir) return std::nullopt;
  Reading reading;
  while (const dirent* entry = ::readdir(dir.get())) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    if (reading.cpu.size() >= kMaxThreads) break;
    const pid_t tid = static_cast<pid_t>(std::strtol(entry->d_name, nullptr, 10));
    const std::int64_t nanos = threadCpuNanos(tid);
    if (nanos >= 0) reading.cpu.emplace(tid, nanos);
  }
  reading.at = Clock::now();
  return reading;
}

std::vector<ThreadBasicInfo> compare(const Reading& before, const Reading& after) {
  const double window = static_cast<double>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(after.at - before.at).count());
  std::vector<ThreadBasicInfo> infos;
  infos.reserve(after.cpu.size());
  for (const auto& [tid, nanos] : after.cpu) {
    const auto earlier = before.cpu.find(tid);
    // A thread born within the window used all its processor time within it.
    const std::int64_t used = nanos - (earlier == before.cpu.end() ? 0 : earlier->second);
    ThreadBasicInfo info;
    info.tid = tid;
    if (used <= 0 || window <= 0) {
      info.flags = kThFlagsIdle;
    } else {
      info.cpuUsage =
          static_cast<int>(std::lround(static_cast<double>(used) / window * kThUsageScale));
    }
    infos.push_back(info);
  }
  return infos;
}

struct History {
  std::mutex mutex;
  std::optional<Reading> last;              // the reading the next measurement compares with
  std::vector<ThreadBasicInfo> lastResult;  // the last measurement
};

History& history() {
  static nrx::NeverDestroyed<History> instance;  // used by any thread until the process ends
  return instance.get();
}

}  // namespace

std::vector<ThreadBasicInfo> threadUsages() {
  History& h = history();
  std::lock_guard<std::mutex> lock(h.mutex);
  std::optional<Reading> now = readThreads();
  if (!now) return {};
  if (!h.last || now->at - h.last->at > kStaleAfter) {
    h.last = std::move(now);
    std::this_thread::sleep_for(kFreshWindow);
    now = readThreads();
    if (!now) return {};
  } else if (now->at - h.last->at < kShortestWindow) {
    return h.lastResult;
  }
  h.lastResult = compare(*h.last, *now);
  h.last = std::move(now);
  return h.lastResult;
}

}  // namespace nrx::platform::device
