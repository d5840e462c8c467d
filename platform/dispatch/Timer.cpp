// SPDX-License-Identifier: MIT
// Time values and delayed submission (dispatch_after).
//
// One timer thread, started on first use and never stopped, keeps a min-heap of pending submissions
// ordered by due time and then by arrival, and hands each one to its queue with dispatch_async once
// it is due. An entry holds its queue and its task until then. The thread asks the kernel for the
// smallest timer slack, so its waits end when they are due rather than up to 50 us later (the
// default slack of a thread).
#include <NRFoundation/platform/Dispatch.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "object/NeverDestroyed.h"
#include "platform/dispatch/Queue.h"

#include <sys/prctl.h>

namespace nrx::platform {
namespace {

using dispatch_detail::monotonicNow;

class TimerService {
 public:
  static TimerService& instance() {
    static nrx::NeverDestroyed<TimerService> service;  // its thread may outlive static teardown
    return service.get();
  }

  void schedule(dispatch_time_t when, const dispatch_queue_t& queue, DispatchTask task) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!started_) {
      std::thread([this] { run(); }).detach();
      started_ = true;
    }
    heap_.push_back(Entry{when, sequence_++, queue, std::move(task)});
    std::push_heap(heap_.begin(), heap_.end(), Later{});
    const bool earliest = heap_.front().sequence == sequence_ - 1;
    lock.unlock();
    if (earliest) cv_.notify_one();
  }

 private:
  struct Entry {
    dispatch_time_t when;
    std::uint64_t sequence;
    dispatch_queue_t queue;
    DispatchTask task;
  };
  struct Later {
    bool operator()(const Entry& a, const Entry& b) const noexcept {
      return a.when != b.when ? a.when > b.when : a.sequence > b.sequence;
    }
  };

  void run() noexcept {
    ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);  // best effort: the default slack otherwise
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      if (heap_.empty()) {
        cv_.wait(lock);
        continue;
      }
      const dispatch_time_t due = heap_.front().when;
      if (due > monotonicNow()) {
        cv_.wait_until(lock, std::chrono::steady_clock::time_point(std::chrono::nanoseconds(due)));
        continue;
      }
      std::pop_heap(heap_.begin(), heap_.end(), Later{});
      Entry entry = std::move(heap_.back());
      heap_.pop_back();
      lock.unlock();
      dispatch_async(entry.queue, std::move(entry.task));
      entry = Entry{};
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Entry> heap_;
  std::uint64_t sequence_ = 0;
  bool started_ = false;
};

}  // namespace

dispatch_time_t dispatch_time(dispatch_time_t when, int64_t delta) noexcept {
  if (when == DISPATCH_TIME_FOREVER) return DISPATCH_TIME_FOREVER;
  const std::uint64_t base = when == DISPATCH_TIME_NOW ? monotonicNow() : when;
  if (delta >= 0) {
    const auto forward = static_cast<std::uint64_t>(delta);
    return forward >= DISPATCH_TIME_FOREVER - base ? DISPATCH_TIME_FOREVER : base + forward;
  }
  const std::uint64_t back = ~static_cast<std::uint64_t>(delta) + 1;
  return back >= base ? 1 : base - back;  // 1: long past, yet distinct from DISPATCH_TIME_NOW
}

void dispatch_after(dispatch_time_t when, const dispatch_queue_t& queue, dispatch_block_t block) {
  if (!queue || !block || when == DISPATCH_TIME_FOREVER) return;
  if (when == DISPATCH_TIME_NOW || when <= monotonicNow()) {
    dispatch_async(queue, std::move(block));
    return;
  }
  TimerService::instance().schedule(when, queue, std::move(block));
}

void dispatch_after_f(dispatch_time_t when, const dispatch_queue_t& queue, void* context,
                      dispatch_function_t function) {
  if (function) dispatch_after(when, queue, [context, function] { function(context); });
}

}  // namespace nrx::platform
