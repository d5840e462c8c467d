// SPDX-License-Identifier: MIT
// Memory-pressure event sources and the feed that drives them.
//
// The feed keeps the active memory-pressure sources (weakly: a source dies with its last owner)
// and watches the pressure-stall file on a thread of its own, started on first activation and never
// stopped. Each change of level is delivered to every active source; a source that becomes active
// while the level is not normal hears the level at once. A delivery submits one run of the source's
// handler to the source's queue, carrying its flag, so that events are never merged and each run
// reads its own data.
//
// Watching is event-driven where the kernel allows it. The feed registers a pressure-stall trigger
// ("some" stall of 10 % of a 1 s window, or of a 2 s window where only that is accepted) on the
// file it reads, or failing that on the system-wide /proc/pressure/memory (whose "some" share is
// never below a cgroup's), and sleeps in poll() until the trigger fires. Only then does it read the
// file, once a second, for as long as the level is not normal or a trigger fired within the last
// ten seconds (the horizon of the averages the levels follow), and then it goes back to sleep: an
// idle process is never woken. Where every trigger is refused, the feed samples the file once a
// second while an active source exists, as it must to see any change. PressureLevel.h derives the
// levels from what it reads.
#include <NRFoundation/platform/Dispatch.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "object/NeverDestroyed.h"
#include "platform/device/Device.h"
#include "platform/dispatch/PressureLevel.h"
#include "platform/dispatch/Queue.h"

namespace nrx::platform {

class DispatchSource : public std::enable_shared_from_this<DispatchSource> {
 public:
  DispatchSource(uintptr_t handle, uintptr_t mask, const dispatch_queue_t& queue)
      : handle_(handle), mask_(mask), queue_(queue) {}

  uintptr_t handle() const noexcept { return handle_; }
  uintptr_t mask() const noexcept { return mask_; }

  void setHandler(DispatchTask handler) {
    auto stored = handler ? std::make_shared<DispatchTask>(std::move(handler)) : nullptr;
    std::lock_guard<std::mutex> lock(mutex_);
    handler_.swap(stored);
  }

  void setQueue(const dispatch_queue_t& queue) {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_ = queue ? queue : dispatch_detail::defaultRootQueue();
  }

  // Moves an inactive source to active; false when it was not inactive.
  bool activate() noexcept {
    int expected = kInactive;
    return state_.compare_exchange_strong(expected, kActive, std::memory_order_acq_rel);
  }
  void cancel() noexcept { state_.store(kCancelled, std::memory_order_seq_cst); }
  bool active() const noexcept { return state_.load(std::memory_order_acquire) == kActive; }
  bool cancelled() const noexcept { return state_.load(std::memory_order_acquire) == kCancelled; }

  uintptr_t data() const noexcept {
    if (tlsEvent.source == this) return tlsEvent.data;
    return lastData_.load(std::memory_order_acquire);
  }

  void deliver(uintptr_t flags) {
    const uintptr_t data = flags & mask_;
    if (!data || !active()) return;
    std::shared_ptr<DispatchTask> handler;
    dispatch_queue_t queue;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      handler = handler_;
      queue = queue_;
    }
    if (!handler) return;
    lastData_.store(data, std::memory_order_release);
    dispatch_async(queue, [self = shared_from_this(), handler = std::move(handler), data] {
      if (self->cancelled()) return;
      const Event saved = tlsEvent;
      tlsEvent = Event{self.get(), data};
      struct Restore {
        Event saved;
        ~Restore() { tlsEvent = saved; }
      } restore{saved};
      (*handler)();
    });
  }

 private:
  enum : int { kInactive, kActive, kCancelled };

  // The event whose handler runs on this thread.
  struct Event {
    const DispatchSource* source;
    uintptr_t data;
  };
  static thread_local Event tlsEvent;

  const uintptr_t handle_;
  const uintptr_t mask_;
  std::atomic<int> state_{kInactive};
  std::atomic<uintptr_t> lastData_{0};
  std::mutex mutex_;  // guards queue_ and handler_
  dispatch_queue_t queue_;
  std::shared_ptr<DispatchTask> handler_;
};

thread_local DispatchSource::Event DispatchSource::tlsEvent{nullptr, 0};

namespace {

using dispatch_detail::nextPressureLevel;
using dispatch_detail::parsePressure;
using dispatch_detail::PressureSample;

constexpr auto kSampleInterval = std::chrono::seconds(1);
// How long the feed keeps sampling after the last trigger, while the level is normal.
constexpr auto kSettleTime = std::chrono::seconds(10);
constexpr const char* kSystemPressureFile = "/proc/pressure/memory";

std::string readSmallFile(const std::string& path) {
  return device::readSmallFile(path.c_str(), 64 * 1024);
}

// The pressure file of the process's own cgroup (cgroup v2) when it can be read, else the system's.
std::string findPressureFile() {
  std::vector<std::string> candidates;
  const std::string cgroups = readSmallFile("/proc/self/cgroup");
  std::size_t at = 0;
  while (at < cgroups.size()) {
    std::size_t end = cgroups.find('\n', at);
    if (end == std::string::npos) end = cgroups.size();
    const std::string_view line(cgroups.data() + at, end - at);
    if (line.starts_with("0::")) {
      std::string group(line.substr(3));
      if (group == "/") group.clear();
      candidates.push_back("/sys/fs/cgroup" + group + "/memory.pressure");
      candidates.push_back("/sys/fs/cgroup/unified" + group + "/memory.pressure");
    }
    at = end + 1;
  }
  candidates.push_back(kSystemPressureFile);
  for (const std::string& path : candidates) {
    if (parsePressure(readSmallFile(path))) return path;
  }
  return {};
}

// A pressure-stall trigger: a descriptor of a pressure file with a trigger written to it, which
// poll() reports (POLLPRI) each time the stall within the trigger's window exceeds its threshold.
class StallTrigger {
 public:
  StallTrigger() = default;
  StallTrigger(const StallTrigger&) = delete;
  StallTrigger& operator=(const StallTrigger&) = delete;
  ~StallTrigger() { reset(); }

  // Registers a trigger on `path`; false when the kernel refuses every form of it.
  bool open(const std::string& path) {
    reset();
    // Privileged writers may use a 1 s window; others only multiples of 2 s.
    for (const char* spec : {"some 100000 1000000", "some 200000 2000000"}) {
      const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0) return false;
      const std::size_t length = std::char_traits<char>::length(spec) + 1;  // with its NUL
      if (::write(fd, spec, length) == static_cast<ssize_t>(length)) {
        fd_ = fd;
        path_ = path;
        return true;
      }
      ::close(fd);
    }
    return false;
  }

  bool valid() const noexcept { return fd_ >= 0; }
  const std::string& path() const noexcept { return path_; }

  enum class Wait { kFired, kTimedOut, kBroken };
  // Waits for the trigger to fire, up to `timeoutMs` (-1: without limit). kBroken when the file
  // went away (its cgroup was removed) or poll failed: the trigger is then closed.
  Wait wait(int timeoutMs) {
    pollfd entry{fd_, POLLPRI, 0};
    const int n = ::poll(&entry, 1, timeoutMs);
    if (n < 0 && errno == EINTR) return Wait::kTimedOut;
    if (n < 0 || (entry.revents & (POLLERR | POLLNVAL | POLLHUP)) != 0) {
      reset();
      return Wait::kBroken;
    }
    return n == 0 ? Wait::kTimedOut : Wait::kFired;
  }

  void reset() noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    path_.clear();
  }

 private:
  int fd_ = -1;
  std::string path_;
};

class PressureFeed {
 public:
  static PressureFeed& instance() {
    static nrx::NeverDestroyed<PressureFeed> feed;  // its thread may outlive static teardown
    return feed.get();
  }

  void add(const std::shared_ptr<DispatchSource>& source) {
    unsigned long level;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      sources_.push_back(source);
      level = level_;
      if (!started_) {
        started_ = true;
        path_ = findPressureFile();
        if (path_.empty())
          description_ = "none: no pressure-stall file can be read";
        else
          std::thread([this] { run(); }).detach();
      }
    }
    cv_.notify_all();
    if (level != DISPATCH_MEMORYPRESSURE_NORMAL) source->deliver(level);
  }

  void deliverToAll(unsigned long flags) {
    for (const auto& source : snapshot()) source->deliver(flags);
  }

  std::string describe() {
    std::lock_guard<std::mutex> lock(mutex_);
    return description_;
  }

 private:
  std::vector<std::shared_ptr<DispatchSource>> snapshot() {
    std::vector<std::shared_ptr<DispatchSource>> live;
    std::lock_guard<std::mutex> lock(mutex_);
    pruneLocked();
    for (const auto& weak : sources_) {
      if (auto source = weak.lock()) live.push_back(std::move(source));
    }
    return live;
  }

  void pruneLocked() {
    std::erase_if(sources_, [](const std::weak_ptr<DispatchSource>& weak) {
      auto source = weak.lock();
      return !source || source->cancelled();
    });
  }

  void run() noexcept {
    StallTrigger trigger;
    if (!trigger.open(path_) && path_ != kSystemPressureFile) trigger.open(kSystemPressureFile);
    setDescription(trigger);
    auto sampleUntil = std::chrono::steady_clock::time_point::min();
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      pruneLocked();
      if (sources_.empty()) {
        cv_.wait(lock);
        continue;
      }
      const bool calm = level_ == DISPATCH_MEMORYPRESSURE_NORMAL &&
                        std::chrono::steady_clock::now() >= sampleUntil;
      if (trigger.valid()) {
        lock.unlock();
        const auto waited = trigger.wait(
            calm ? -1 : static_cast<int>(std::chrono::milliseconds(kSampleInterval).count()));
        if (waited == StallTrigger::Wait::kFired) {
          sampleUntil = std::chrono::steady_clock::now() + kSettleTime;
        } else if (waited == StallTrigger::Wait::kBroken) {
          setDescription(trigger);
        }
        lock.lock();
      } else {
        cv_.wait_for(lock, kSampleInterval);
      }
      lock.unlock();
      const std::optional<PressureSample> sample = parsePressure(readSmallFile(path_));
      lock.lock();
      if (!sample) continue;
      const unsigned long next = nextPressureLevel(level_, *sample);
      if (next == level_) continue;
      level_ = next;
      lock.unlock();
      try {
        deliverToAll(next);
      } catch (...) {
        // Out of memory while under memory pressure: this change is lost, the next one is not.
      }
      lock.lock();
    }
  }

  void setDescription(const StallTrigger& trigger) {
    std::string text = trigger.valid() ? "trigger on " + trigger.path() + ", reading " + path_
                                       : "sampling every second: " + path_;
    std::lock_guard<std::mutex> lock(mutex_);
    description_ = std::move(text);
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::weak_ptr<DispatchSource>> sources_;
  unsigned long level_ = DISPATCH_MEMORYPRESSURE_NORMAL;
  bool started_ = false;
  std::string path_;
  std::string description_;  // how the level is watched; empty until the thread has started
};

constexpr uintptr_t kMemoryPressureFlags = DISPATCH_MEMORYPRESSURE_NORMAL |
                                           DISPATCH_MEMORYPRESSURE_WARN |
                                           DISPATCH_MEMORYPRESSURE_CRITICAL;

}  // namespace

dispatch_source_t dispatch_source_create(dispatch_source_type_t type, uintptr_t handle,
                                         uintptr_t mask, const dispatch_queue_t& queue) {
  if (!type || type->kind != kDispatchSourceTypeMemoryPressure.kind) return nullptr;
  if (handle != 0 || (mask & ~kMemoryPressureFlags) != 0) return nullptr;
  return std::make_shared<DispatchSource>(handle, mask,
                                          queue ? queue : dispatch_detail::defaultRootQueue());
}

void dispatch_source_set_event_handler(const dispatch_source_t& source, dispatch_block_t handler) {
  if (source) source->setHandler(std::move(handler));
}

void dispatch_activate(const dispatch_source_t& source) {
  if (source && source->activate()) PressureFeed::instance().add(source);
}

void dispatch_resume(const dispatch_source_t& source) {
  dispatch_activate(source);
}

void dispatch_set_target_queue(const dispatch_source_t& source, const dispatch_queue_t& queue) {
  if (source) source->setQueue(queue);
}

uintptr_t dispatch_source_get_data(const dispatch_source_t& source) noexcept {
  return source ? source->data() : 0;
}

uintptr_t dispatch_source_get_mask(const dispatch_source_t& source) noexcept {
  return source ? source->mask() : 0;
}

uintptr_t dispatch_source_get_handle(const dispatch_source_t& source) noexcept {
  return source ? source->handle() : 0;
}

void dispatch_source_cancel(const dispatch_source_t& source) {
  if (source) source->cancel();
}

long dispatch_source_testcancel(const dispatch_source_t& source) noexcept {
  return source && source->cancelled() ? 1 : 0;
}

void dispatch_memorypressure_inject(dispatch_source_memorypressure_flags_t flags) {
  PressureFeed::instance().deliverToAll(flags);
}

std::string dispatch_detail::memoryPressureWatchDescription() {
  return PressureFeed::instance().describe();
}

}  // namespace nrx::platform
