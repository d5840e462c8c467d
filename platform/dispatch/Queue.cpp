// SPDX-License-Identifier: MIT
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

// ---------------------------------------------------------------------------------------------------
// DispatchQueue

DispatchQueue::DispatchQueue(Kind kind, const char* label)
    : kind_(kind), label_(label ? label : "") {}

// Runs each remaining entry's destructor on its value as the queue dies; entries replaced or
// removed earlier had theirs run in setSpecific.
DispatchQueue::~DispatchQueue() {
  for (const Specific& specific : specifics_) {
    if (specific.destructor) specific.destructor(specific.value);
  }
}

// Walks the chain from the new target through target() and refuses when it reaches this queue.
// Example: A targets B, and B.setTarget(A) walks A, then B, which is this, so it returns false.
// The static mutex stays held from the walk to the store, so no other retargeting can change the
// chain in between.
bool DispatchQueue::setTarget(const dispatch_queue_t& target) {
  // One lock for every retargeting, so that two concurrent calls cannot close a cycle between them.
  static std::mutex retargetMutex;
  std::lock_guard<std::mutex> retargetLock(retargetMutex);
  // A null target means the default-priority root queue.
  const dispatch_queue_t& next = target ? target : dispatch_detail::defaultRootQueue();
  for (DispatchQueue* queue = next.get(); queue; queue = queue->target()) {
    if (queue == this) return false;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  // targets_ keeps every target the queue has had, so raw pointers read from target_ stay valid. A
  // target already known is rotated to the end rather than added again, which keeps the current
  // one last and leaves no duplicates.
  auto known = std::find(targets_.begin(), targets_.end(), next);
  if (known != targets_.end()) {
    std::rotate(known, known + 1, targets_.end());
  } else {
    targets_.push_back(next);
  }
  // Release store; target() loads with acquire.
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
    // Lets specific() return nullptr without taking the lock while the queue has no entries.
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
  // The innermost Frame of this thread, or null; FrameScope pushes and pops frames by rewriting
  // this pointer.
  __attribute__((tls_model("initial-exec"))) static thread_local Frame* frame = nullptr;
  return frame;
}

void fatal(const char* message) noexcept {
  std::fprintf(stderr, "NRFoundation dispatch: %s\n", message);
  // Flushes before abort(), which does not flush stdio streams.
  std::fflush(stderr);
  std::abort();
}

std::uint64_t monotonicNow() noexcept {
  // Nanoseconds on the steady clock, so values only grow and can be subtracted to get intervals.
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}

namespace {

void futexWait(std::atomic<std::uint32_t>* word, std::uint32_t expected) noexcept {
  // Sleeps only while the word still equals `expected`. It can also return without a wake-up, so
  // callers re-check the word in a loop.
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
  // A previous value of 2 means a waiter announced that it sleeps, so wake it. With 0, no waiter
  // is asleep yet: its compare-exchange from 0 to 2 then fails and it sees 1.
  if (state_.exchange(1, std::memory_order_acq_rel) == 2) futexWakeAll(word);
}

void Completion::sleepUntilDone() noexcept {
  if (done()) return;
  // Declared before any sleep, so the pool may start another worker while this one waits.
  BlockingScope blocking;
  std::uint32_t state = 0;
  // On success `state` still holds 0 and is set to 2 by hand. On failure it holds the current
  // value, 1 (done) or 2 (a waiter already marked).
  if (state_.compare_exchange_strong(state, 2, std::memory_order_acq_rel)) state = 2;
  while (state != 1) {
    // Loops because the futex can return spuriously.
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
      // A serial queue's drain token: runs up to kDrainBudget of that queue's items.
      static_cast<SerialQueue*>(owner)->drain(kDrainBudget);
      return;
    case ItemKind::kForward: {
      auto* forward = static_cast<ForwardItem*>(item);
      WorkItem* inner = forward->inner;
      // The wrapper is freed before the inner item runs. The concurrent queue that wrapped it is
      // told only afterwards, as a non-barrier completion.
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
      // Read before the item is deleted.
      const bool barrier = task->barrier;
      delete task;
      // Tasks owned by a root queue need no accounting.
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
    case ItemKind::kRelease:  // started by its queue, never queued
      return;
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
  // The single drain token, pushed to the target whenever ownership passes to a drain.
  token_.owner = this;
  token_.kind = ItemKind::kDrain;
}

void SerialQueue::releaseExternal() noexcept {
  // Clears the handle bit. A previous value of exactly kExternal means a count of 0, with nobody
  // owning the queue, so it is freed here. Otherwise the finish or drain that brings the count to
  // 0 frees it.
  if (state_.fetch_and(~kExternal, std::memory_order_acq_rel) == kExternal) delete this;
}

void SerialQueue::schedule() noexcept {
  target()->push(&token_);
}

// Example: with old = kExternal|3 and n = 3, the count drops to 0 and ownership is given up. With
// old = 3 and n = 3, no handle remains either, so the queue is deleted. With old = 5, two more
// items remain, and ownership goes to a drain.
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
  // A budget of 0 runs the items counted when the drain began.
  if (budget == 0) budget = available;
  std::uint64_t ran = 0;
  bool destroy = false;
  bool handOn = false;
  {
    FrameScope frame(this);
    for (;;) {
      // push adds to list_ before counting, so each counted item has been pushed. Example: budget
      // 1024 with 1500 available runs 1024; the count stays above 0, so ownership is kept and
      // handed on by schedule() to let other queues run.
      const std::uint64_t batch = std::min(available, budget - ran);
      for (std::uint64_t i = 0; i < batch; ++i) runItem(list_.pop());
      ran += batch;
      const std::uint64_t old = state_.fetch_sub(batch, std::memory_order_acq_rel);
      // Also counts items that arrived while the batch ran.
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
  // Acts only after the FrameScope has ended, so the frame no longer names a freed queue.
  if (destroy) {
    delete this;
  } else if (handOn) {
    schedule();
  }
  return static_cast<std::size_t>(ran);
}

// ---------------------------------------------------------------------------------------------------
// Concurrent queues

ConcurrentQueue::ConcurrentQueue(const char* label) : DispatchQueue(Kind::kConcurrent, label) {
  releaseItem_.owner = this;
  releaseItem_.kind = ItemKind::kRelease;
  // The queue's own last barrier; startBarrier deletes the queue instead of running it.
  releaseItem_.barrier = true;
}

void ConcurrentQueue::push(WorkItem* item) noexcept {
  if (item->owner != this) {
    // A child's item: wrap it so that this queue hears when it has run.
    auto* forward = new ForwardItem;
    forward->owner = this;
    forward->kind = ItemKind::kForward;
    forward->inner = item;
    item = forward;
  }
  if (item->barrier) {
    pushBarrier(item);
    return;
  }
  for (;;) {
    if (admit()) {
      forward(item);
      return;
    }
    // A barrier waits or runs: queue behind it.
    std::lock_guard<std::mutex> lock(pendingMutex_);
    if (!(admitted_.load(std::memory_order_relaxed) & kBlocked)) continue;  // it has just ended
    appendPendingLocked(item);
    return;
  }
}

void ConcurrentQueue::pushBarrier(WorkItem* item) noexcept {
  WorkItem* start = nullptr;
  {
    std::lock_guard<std::mutex> lock(pendingMutex_);
    appendPendingLocked(item);
    // Only the first barrier sets kBlocked; later ones wait in the list behind it.
    if (admitted_.load(std::memory_order_relaxed) & kBlocked) return;  // behind another barrier
    const std::uint64_t before =
        admitted_.fetch_or(kBlocked, std::memory_order_acq_rel) & kCountMask;
    admittedBeforeBarrier_ = before;
    // Example: S = 3 with one already done gives completed_ = kWaiting - 2, so the last two
    // completions reach kWaiting. With all three done, this sum is kWaiting itself and the barrier
    // starts now.
    const std::uint64_t delta = kWaiting - before;
    if (completed_.fetch_add(delta, std::memory_order_acq_rel) + delta == kWaiting) {
      // The list was empty while unblocked, so this pops the barrier just appended.
      start = popPendingLocked();  // everything before it has finished already
    }
  }
  if (start) startBarrier(start);
}

bool ConcurrentQueue::admit() noexcept {
  // A compare-and-swap, not an increment taken back on failure: an admission counted by mistake
  // could slip into the count a later barrier waits for.
  std::uint64_t admitted = admitted_.load(std::memory_order_relaxed);
  while (!(admitted & kBlocked)) {
    if (admitted_.compare_exchange_weak(admitted, admitted + 1, std::memory_order_acquire,
                                        std::memory_order_relaxed)) {
      return true;
    }
  }
  return false;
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

// The caller must know the list is non-empty.
WorkItem* ConcurrentQueue::popPendingLocked() noexcept {
  WorkItem* item = pendingHead_;
  pendingHead_ = item->next.load(std::memory_order_relaxed);
  if (!pendingHead_) pendingTail_ = nullptr;
  return item;
}

void ConcurrentQueue::startBarrier(WorkItem* barrier) noexcept {
  if (barrier->kind == ItemKind::kRelease) {
    // Everything before the release barrier has finished and no handle remains.
    delete this;
  } else {
    forward(barrier);
  }
}

bool ConcurrentQueue::tryAcquire(bool barrier) noexcept {
  if (!barrier) return admit();
  // Only an idle queue: nothing admitted is still running, and no barrier waits or runs.
  std::lock_guard<std::mutex> lock(pendingMutex_);
  std::uint64_t admitted = admitted_.load(std::memory_order_acquire);
  // When unblocked, completed_ is a plain count, so equality with admitted means nothing is
  // running.
  if ((admitted & kBlocked) || completed_.load(std::memory_order_acquire) != admitted) return false;
  if (!admitted_.compare_exchange_strong(admitted, admitted | kBlocked,
                                         std::memory_order_acq_rel)) {
    return false;
  }
  admittedBeforeBarrier_ = admitted;
  // Brings completed_ to exactly kWaiting; release(true) then ends the barrier through
  // barrierDone.
  completed_.fetch_add(kWaiting - admitted, std::memory_order_acq_rel);
  return true;
}

void ConcurrentQueue::finished(bool barrier) noexcept {
  if (barrier) {
    barrierDone();
    return;
  }
  // Only the completion that yields exactly kWaiting may go on, and then the head of the pending
  // list is the waiting barrier.
  if (completed_.fetch_add(1, std::memory_order_acq_rel) + 1 != kWaiting) return;
  // The last item before a waiting barrier: start it.
  WorkItem* start;
  {
    std::lock_guard<std::mutex> lock(pendingMutex_);
    start = popPendingLocked();
  }
  startBarrier(start);
}

void ConcurrentQueue::barrierDone() noexcept {
  // Counting starts again with the items released from the pending list, up to the next barrier.
  WorkItem* released = nullptr;
  std::uint64_t count = 0;
  bool nextBarrier;
  {
    std::lock_guard<std::mutex> lock(pendingMutex_);
    // Reset before the released items are forwarded, so their completions count from 0 against
    // `count`.
    completed_.store(0, std::memory_order_relaxed);
    WorkItem* last = nullptr;
    if (pendingHead_ && !pendingHead_->barrier) released = pendingHead_;
    while (pendingHead_ && !pendingHead_->barrier) {
      last = popPendingLocked();
      ++count;
    }
    // Detaches the released run from the barrier behind it, so the list can be walked after
    // unlocking.
    if (last) last->next.store(nullptr, std::memory_order_relaxed);
    // Nobody else writes admitted_ while kBlocked is set.
    admittedBeforeBarrier_ = count;
    nextBarrier = pendingHead_ != nullptr;
    admitted_.store(nextBarrier ? (count | kBlocked) : count, std::memory_order_release);
  }
  while (released) {
    WorkItem* next = released->next.load(std::memory_order_relaxed);
    forward(released);
    released = next;
  }
  if (!nextBarrier) return;
  // The next barrier waits for the released items; their completions so far are already counted.
  const std::uint64_t delta = kWaiting - count;
  // Example: count = 2 with both already finished leaves completed_ at 2, and adding kWaiting - 2
  // gives kWaiting, so the barrier starts here.
  if (completed_.fetch_add(delta, std::memory_order_acq_rel) + delta != kWaiting) return;
  WorkItem* start;
  {
    std::lock_guard<std::mutex> lock(pendingMutex_);
    start = popPendingLocked();
  }
  startBarrier(start);
}

void ConcurrentQueue::releaseExternal() noexcept {
  // Queues the destroying barrier behind all work handed to the queue.
  pushBarrier(&releaseItem_);
}

}  // namespace dispatch_detail
}  // namespace nrx::platform
