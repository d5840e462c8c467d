#include "platform/dispatch/Queue.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "platform/dispatch/Pool.h"

namespace nrx::platform {

using dispatch_detail::ConcurrentQueue;
using dispatch_detail::ForwardItem;
using dispatch_detail::FrameScope;
using dispatch_detail::ItemKind;
using dispatch_detail::RootQueue;
using dispatch_detail::SerialQueue;
using dispatch_detail::SyncItem;
using dispatch_detail::TaskItem;
using dispatch_detail::WorkItem;

// ---------------------------------------------------------------------------------------------------
// DispatchQueue

DispatchQueue::DispatchQueue(Kind kind, const char* label)
    : kind_(kind), label_(label ? label : "") {}

DispatchQueue::~DispatchQueue() {
  for (const Specific& specific : specifics_) {
    if (specific.destructor) specific.destructor(specific.value);
  }
}

bool DispatchQueue::setTarget(const dispatch_queue_t& target) {
  // One lock for every retargeting, so that two concurrent calls cannot close a cycle between them.
  static std::mutex retargetMutex;
  std::lock_guard<std::mutex> retargetLock(retargetMutex);
  const dispatch_queue_t& next = target ? target : dispatch_detail::defaultRootQueue();
  for (DispatchQueue* queue = next.get(); queue; queue = queue->target()) {
    if (queue == this) return false;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  auto known = std::find(targets_.begin(), targets_.end(), next);
  if (known != targets_.end()) {
    std::rotate(known, known + 1, targets_.end());
  } else {
    targets_.push_back(next);
  }
  target_.store(next.get(), std::memory_order_release);
  return true;
}

void DispatchQueue::setSpecific(const void* key, void* context, dispatch_function_t destructor) {
  Specific old{nullptr, nullptr, nullptr};
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = std::find_if(specifics_.begin(), specifics_.end(),
                           [key](const Specific& s) { return s.key == key; });
    if (it != specifics_.end()) {
      old = *it;
      if (context) {
        *it = Specific{key, context, destructor};
      } else {
        specifics_.erase(it);
      }
    } else if (context) {
      specifics_.push_back(Specific{key, context, destructor});
    }
    hasSpecifics_.store(!specifics_.empty(), std::memory_order_release);
  }
  if (old.destructor) old.destructor(old.value);
}

void* DispatchQueue::specific(const void* key) noexcept {
  if (!hasSpecifics_.load(std::memory_order_acquire)) return nullptr;
  std::lock_guard<std::mutex> lock(mutex_);
  for (const Specific& specific : specifics_) {
    if (specific.key == key) return specific.value;
  }
  return nullptr;
}

namespace dispatch_detail {

// ---------------------------------------------------------------------------------------------------
// Frames, completions, helpers

Frame*& currentFrame() noexcept {
  __attribute__((tls_model("initial-exec"))) static thread_local Frame* frame = nullptr;
  return frame;
}

void fatal(const char* message) noexcept {
  std::fprintf(stderr, "NRFoundation dispatch: %s\n", message);
  std::fflush(stderr);
  std::abort();
}

std::uint64_t monotonicNow() noexcept {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}

namespace {

void futexWait(std::atomic<std::uint32_t>* word, std::uint32_t expected) noexcept {
  syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(word), FUTEX_WAIT_PRIVATE, expected, nullptr,
          nullptr, 0);
}

void futexWakeAll(std::atomic<std::uint32_t>* word) noexcept {
  syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(word), FUTEX_WAKE_PRIVATE, INT32_MAX, nullptr,
          nullptr, 0);
}

}  // namespace

void Completion::signal() noexcept {
  // The waiter may return (and its stack frame with this object go) as soon as it sees 1; the wake
  // below only names the address, which the kernel treats as a key, never touching the memory.
  auto* word = &state_;
  if (state_.exchange(1, std::memory_order_acq_rel) == 2) futexWakeAll(word);
}

void Completion::wait() noexcept {
  for (int round = 0; round < 512; ++round) {
    if (state_.load(std::memory_order_acquire) == 1) return;
    cpuRelax();
  }
  BlockingScope blocking;
  std::uint32_t state = 0;
  if (state_.compare_exchange_strong(state, 2, std::memory_order_acq_rel)) state = 2;
  while (state != 1) {
    futexWait(&state_, 2);
    state = state_.load(std::memory_order_acquire);
  }
}

// ---------------------------------------------------------------------------------------------------
// Running items

void runItem(WorkItem* item) noexcept {
  DispatchQueue* owner = item->owner;
  switch (item->kind) {
    case ItemKind::kDrain:
      static_cast<SerialQueue*>(owner)->drain(kDrainBudget);
      return;
    case ItemKind::kForward: {
      auto* forward = static_cast<ForwardItem*>(item);
      WorkItem* inner = forward->inner;
      delete forward;
      runItem(inner);
      static_cast<ConcurrentQueue*>(owner)->finished(false);
      return;
    }
    case ItemKind::kTask: {
      auto* task = static_cast<TaskItem*>(item);
      if (owner->isSerialKind()) {  // run by the queue's own drain, which has set the frame
        task->task();
        delete task;
        return;
      }
      {
        FrameScope frame(owner);
        task->task();
      }
      const bool barrier = task->barrier;
      delete task;
      if (owner->kind() == DispatchQueue::Kind::kConcurrent) {
        static_cast<ConcurrentQueue*>(owner)->finished(barrier);
      }
      return;
    }
    case ItemKind::kSync: {
      auto* sync = static_cast<SyncItem*>(item);
      if (owner->isSerialKind()) {
        sync->run();
      } else {
        {
          FrameScope frame(owner);
          sync->run();
        }
        static_cast<ConcurrentQueue*>(owner)->finished(sync->barrier);
      }
      sync->done.signal();  // last touch: the item lives on the waiter's stack
      return;
    }
  }
}

// ---------------------------------------------------------------------------------------------------
// Root queues

void RootQueue::push(WorkItem* item) noexcept {
  WorkerPool::instance().enqueue(level_, item);
}

// ---------------------------------------------------------------------------------------------------
// Serial queues

SerialQueue::SerialQueue(const char* label, Kind kind) : DispatchQueue(kind, label) {
  token_.owner = this;
  token_.kind = ItemKind::kDrain;
}

bool SerialQueue::tryAcquire(bool) noexcept {
  std::uint64_t state = state_.load(std::memory_order_relaxed);
  while ((state & kCountMask) == 0) {
    if (state_.compare_exchange_weak(state, state + 1, std::memory_order_acquire,
                                     std::memory_order_relaxed)) {
      return true;
    }
  }
  return false;
}

void SerialQueue::releaseExternal() noexcept {
  if (state_.fetch_and(~kExternal, std::memory_order_acq_rel) == kExternal) delete this;
}

void SerialQueue::schedule() noexcept {
  target()->push(&token_);
}

void SerialQueue::finish(std::uint64_t n) noexcept {
  const std::uint64_t old = state_.fetch_sub(n, std::memory_order_acq_rel);
  if ((old & kCountMask) != n) {
    schedule();
  } else if (old == n) {
    delete this;
  }
}

std::size_t SerialQueue::drain(std::uint64_t budget) noexcept {
  std::uint64_t available = state_.load(std::memory_order_acquire) & kCountMask;
  if (budget == 0) budget = available;
  std::uint64_t ran = 0;
  bool destroy = false;
  bool handOn = false;
  {
    FrameScope frame(this);
    for (;;) {
      const std::uint64_t batch = std::min(available, budget - ran);
      for (std::uint64_t i = 0; i < batch; ++i) runItem(list_.pop());
      ran += batch;
      const std::uint64_t old = state_.fetch_sub(batch, std::memory_order_acq_rel);
      available = (old & kCountMask) - batch;
      if (available == 0) {
        destroy = old == batch;
        break;
      }
      if (ran >= budget) {
        handOn = true;
        break;
      }
    }
  }
  if (destroy) {
    delete this;
  } else if (handOn) {
    schedule();
  }
  return static_cast<std::size_t>(ran);
}

// ---------------------------------------------------------------------------------------------------
// Concurrent queues

void ConcurrentQueue::push(WorkItem* item) noexcept {
  if (item->owner != this) {
    // A child's item: wrap it so that this queue hears when it has run.
    auto* forward = new ForwardItem;
    forward->owner = this;
    forward->kind = ItemKind::kForward;
    forward->inner = item;
    item = forward;
  }
  if (!item->barrier) {
    for (;;) {
      std::uint64_t state = state_.load(std::memory_order_relaxed);
      while (!(state & kBlocked)) {
        if (state_.compare_exchange_weak(state, state + 1, std::memory_order_acq_rel,
                                         std::memory_order_relaxed)) {
          forward(item);
          return;
        }
      }
      std::lock_guard<std::mutex> lock(pendingMutex_);
      if (!(state_.load(std::memory_order_relaxed) & kBlocked)) continue;  // the barrier ended
      appendPendingLocked(item);
      return;
    }
  }
  WorkItem* start = nullptr;
  {
    std::lock_guard<std::mutex> lock(pendingMutex_);
    appendPendingLocked(item);
    if (state_.load(std::memory_order_relaxed) & kBlocked) return;  // queued behind another barrier
    const std::uint64_t old = state_.fetch_or(kBlocked, std::memory_order_acq_rel);
    if ((old & kCountMask) == 0) start = startBarrierLocked();
  }
  if (start) forward(start);
}

void ConcurrentQueue::appendPendingLocked(WorkItem* item) noexcept {
  item->next.store(nullptr, std::memory_order_relaxed);
  if (pendingTail_) {
    pendingTail_->next.store(item, std::memory_order_relaxed);
  } else {
    pendingHead_ = item;
  }
  pendingTail_ = item;
}

// Takes the barrier at the head of the pending list and counts it in flight. Called with the
// pending mutex held, kBlocked set and nothing in flight.
WorkItem* ConcurrentQueue::startBarrierLocked() noexcept {
  WorkItem* barrier = pendingHead_;
  pendingHead_ = barrier->next.load(std::memory_order_relaxed);
  if (!pendingHead_) pendingTail_ = nullptr;
  state_.fetch_add(1, std::memory_order_relaxed);
  return barrier;
}

bool ConcurrentQueue::tryAcquire(bool barrier) noexcept {
  std::uint64_t state = state_.load(std::memory_order_relaxed);
  if (!barrier) {
    while (!(state & kBlocked)) {
      if (state_.compare_exchange_weak(state, state + 1, std::memory_order_acquire,
                                       std::memory_order_relaxed)) {
        return true;
      }
    }
    return false;
  }
  while ((state & (kBlocked | kCountMask)) == 0) {
    if (state_.compare_exchange_weak(state, state | kBlocked | 1, std::memory_order_acquire,
                                     std::memory_order_relaxed)) {
      return true;
    }
  }
  return false;
}

void ConcurrentQueue::finished(bool barrier) noexcept {
  if (barrier) {
    barrierDone();
    return;
  }
  const std::uint64_t old = state_.fetch_sub(1, std::memory_order_acq_rel);
  if ((old & kBlocked) && (old & kCountMask) == 1) {
    // The last item in flight before a waiting barrier: start it.
    WorkItem* start;
    {
      std::lock_guard<std::mutex> lock(pendingMutex_);
      start = startBarrierLocked();
    }
    forward(start);
  } else if (old == 1) {
    delete this;
  }
}

void ConcurrentQueue::barrierDone() noexcept {
  // Release the items queued behind the barrier, up to the next barrier. The barrier's own count is
  // kept until they have been forwarded, so the queue cannot be destroyed meanwhile.
  WorkItem* released = nullptr;
  {
    std::lock_guard<std::mutex> lock(pendingMutex_);
    std::uint64_t n = 0;
    WorkItem* last = nullptr;
    released = pendingHead_;
    while (pendingHead_ && !pendingHead_->barrier) {
      last = pendingHead_;
      pendingHead_ = last->next.load(std::memory_order_relaxed);
      ++n;
    }
    if (n) {
      last->next.store(nullptr, std::memory_order_relaxed);
      state_.fetch_add(n, std::memory_order_relaxed);
    } else {
      released = nullptr;
    }
    if (!pendingHead_) {
      pendingTail_ = nullptr;
      state_.fetch_and(~kBlocked, std::memory_order_release);
    }
  }
  while (released) {
    WorkItem* next = released->next.load(std::memory_order_relaxed);
    forward(released);
    released = next;
  }
  finished(false);  // the barrier's own count
}

void ConcurrentQueue::releaseExternal() noexcept {
  if (state_.fetch_and(~kExternal, std::memory_order_acq_rel) == kExternal) delete this;
}

}  // namespace dispatch_detail
}  // namespace nrx::platform
