// SPDX-License-Identifier: MIT
// The queue kinds behind dispatch_queue_t and the protocol by which they hand work to each other.
//
// Every queue but a root has a target. A queue hands its work to its target as work items; the root
// queues (the global queues) hand items to the worker pool's bucket of their priority, and the main
// queue's items wait for the thread that serves it. So a task always reaches a thread through the
// chain of its queue's targets, and every queue on that chain sees it pass:
//
// - A serial queue keeps its items in an MpscList and counts them in `state_`. The push that moves
//   the count from 0 to 1 takes ownership of the queue and hands the queue's drain token to the
//   target (or, for the main queue, to the main thread). Whoever holds ownership (the drain, or a
//   dispatch_sync running inline) runs items one at a time and subtracts what it ran; the
//   subtraction that brings the count back to 0 gives ownership up. So at most one thread runs a
//   serial queue's items at any time, in push order, and a token is never in two lists at once.
// - A concurrent queue forwards each task to its target as soon as it arrives, counting it as in
//   flight, unless a barrier is waiting or running: then tasks wait in the queue's pending list, in
//   order, behind it. A barrier starts when the in-flight count falls to 0, runs as the only item
//   in flight, and on completion releases the tasks behind it up to the next barrier.
//
// A queue is destroyed once its last public handle is gone and everything handed to it has run: a
// serial queue by whichever of the two happens last (the kExternal bit of `state_`), a concurrent
// queue by a last barrier of its own. A child holds its target through a public handle, so a target
// outlives its children. Targets are kept until the queue itself dies, so a raw pointer read from
// `target_` stays valid for as long as the queue that holds it.
//
// While a thread runs an item of a queue, a Frame on its stack names that queue;
// dispatch_get_specific starts from the innermost frame and follows `target_`.
#pragma once

#include <NRFoundation/platform/Dispatch.h>

#include <atomic>
#include <cstdint>
#include <exception>
#include <mutex>
#include <string>
#include <vector>

#include "platform/dispatch/WorkItem.h"

namespace nrx::platform {

class DispatchQueue {
 public:
  enum class Kind : std::uint8_t { kRoot, kSerial, kMain, kConcurrent };

  DispatchQueue(Kind kind, const char* label);
  DispatchQueue(const DispatchQueue&) = delete;
  DispatchQueue& operator=(const DispatchQueue&) = delete;
  virtual ~DispatchQueue();

  Kind kind() const noexcept { return kind_; }
  bool isSerialKind() const noexcept { return kind_ == Kind::kSerial || kind_ == Kind::kMain; }
  const char* label() const noexcept { return label_.c_str(); }
  DispatchQueue* target() const noexcept { return target_.load(std::memory_order_acquire); }

  // Sets the target; false (and nothing changed) when that would close a cycle.
  bool setTarget(const dispatch_queue_t& target);

  void setSpecific(const void* key, void* context, dispatch_function_t destructor);
  void* specific(const void* key) noexcept;

  // Hands over an item: one of this queue's own (owner == this) or a child's (its drain token or an
  // item forwarded by it).
  virtual void push(dispatch_detail::WorkItem* item) noexcept = 0;

  // For dispatch_sync: takes the right to run one item of this queue on the calling thread now, if
  // the queue lets one run at once (a barrier needs the queue empty). release() gives it back.
  virtual bool tryAcquire(bool barrier) noexcept = 0;
  virtual void release(bool barrier) noexcept = 0;

  // The last public handle is gone.
  virtual void releaseExternal() noexcept = 0;

  // The public handle, for dispatch_get_current_queue.
  std::weak_ptr<DispatchQueue> handle_;

 protected:
  const Kind kind_;
  const std::string label_;
  std::atomic<DispatchQueue*> target_{nullptr};

 private:
  struct Specific {
    const void* key;
    void* value;
    dispatch_function_t destructor;
  };

  std::atomic<bool> hasSpecifics_{false};
  std::mutex mutex_;                       // guards targets_ and specifics_
  std::vector<dispatch_queue_t> targets_;  // every target the queue has had; the current one last
  std::vector<Specific> specifics_;
};

namespace dispatch_detail {

// Number of items a pool worker runs from one serial queue before giving other queues a turn.
inline constexpr std::uint64_t kDrainBudget = 1024;

struct Frame {
  DispatchQueue* queue;
  Frame* prev;
  bool ownsChain;  // dispatch_sync inline: the thread also holds the serial queues of the chain
};

Frame*& currentFrame() noexcept;

class FrameScope {
 public:
  explicit FrameScope(DispatchQueue* queue, bool ownsChain = false) noexcept
      : frame_{queue, currentFrame(), ownsChain} {
    currentFrame() = &frame_;
  }
  ~FrameScope() { currentFrame() = frame_.prev; }
  FrameScope(const FrameScope&) = delete;
  FrameScope& operator=(const FrameScope&) = delete;

 private:
  Frame frame_;
};

// Signalled once by the thread that ran a dispatch_sync item, waited for by its caller. The caller
// first polls (and may run work meanwhile, see syncOn), then sleeps on a futex; a pool worker that
// sleeps counts as blocked, so the pool can start another worker meanwhile.
class Completion {
 public:
  void signal() noexcept;
  bool done() const noexcept { return state_.load(std::memory_order_acquire) == 1; }
  void sleepUntilDone() noexcept;

 private:
  std::atomic<std::uint32_t> state_{0};  // 0 pending, 1 done, 2 pending with a sleeping waiter
};

struct SyncItem : WorkItem {
  DispatchTask* task = nullptr;
  std::exception_ptr error;
  Completion done;

  void run() noexcept {
    try {
      (*task)();
    } catch (...) {
      error = std::current_exception();
    }
  }
};

class RootQueue final : public DispatchQueue {
 public:
  RootQueue(const char* label, int level) : DispatchQueue(Kind::kRoot, label), level_(level) {}
  void push(WorkItem* item) noexcept override;
  bool tryAcquire(bool) noexcept override { return true; }
  void release(bool) noexcept override {}
  void releaseExternal() noexcept override {}
  int level() const noexcept { return level_; }

 private:
  const int level_;
};

class SerialQueue : public DispatchQueue {
 public:
  explicit SerialQueue(const char* label, Kind kind = Kind::kSerial);

  void push(WorkItem* item) noexcept override {
    list_.push(item);
    const std::uint64_t old = state_.fetch_add(1, std::memory_order_acq_rel);
    if ((old & kCountMask) == 0) schedule();
  }
  bool tryAcquire(bool) noexcept override {
    std::uint64_t state = state_.load(std::memory_order_relaxed);
    while ((state & kCountMask) == 0) {
      if (state_.compare_exchange_weak(state, state + 1, std::memory_order_acquire,
                                       std::memory_order_relaxed)) {
        return true;
      }
    }
    return false;
  }
  void release(bool) noexcept override { finish(1); }
  void releaseExternal() noexcept override;

  // Runs items while owning the queue: at most `budget` of them, or with budget 0 those counted
  // when the drain began. Then gives ownership up, hands it on (schedule), or destroys the queue.
  // Returns how many items ran.
  std::size_t drain(std::uint64_t budget) noexcept;

 protected:
  static constexpr std::uint64_t kExternal = std::uint64_t{1} << 63;
  static constexpr std::uint64_t kCountMask = kExternal - 1;

  // Hands ownership to a drain: pushes the drain token onto the target.
  virtual void schedule() noexcept;
  // Accounts `n` items that have run: gives ownership up (destroying the queue when nobody holds it
  // any more) or, when more items are counted, hands it to a drain.
  void finish(std::uint64_t n) noexcept;

  MpscList list_;
  alignas(64) std::atomic<std::uint64_t> state_{kExternal};  // item count | kExternal
  WorkItem token_;
};

// A concurrent queue counts the items it lets through (admitted_, written by submitters) apart from
// the items that have finished (completed_, written by the threads that run them), so that
// submitters and runners never contend for one cache line.
//
// A barrier that arrives while nothing waits sets kBlocked in admitted_, which yields S, the number
// of items admitted before it, and adds kWaiting - S to completed_. completed_ reaches exactly
// kWaiting with the S-th completion, and the one read-modify-write that produces that value (the
// last completer's, or the barrier's own when all S are done already) starts the barrier: nobody
// touches the queue after a completion that did not produce it. While kBlocked is set, new items
// wait in the pending list in order. When the barrier ends, the counts start again from 0 with the
// items released from the pending list up to the next barrier, which then waits for those in the
// same way. The queue is destroyed by a last barrier of its own (releaseItem_), submitted when its
// last handle goes: it starts once everything before it has finished.
class ConcurrentQueue final : public DispatchQueue {
 public:
  explicit ConcurrentQueue(const char* label);

  void push(WorkItem* item) noexcept override;
  bool tryAcquire(bool barrier) noexcept override;
  void release(bool barrier) noexcept override { finished(barrier); }
  void releaseExternal() noexcept override;

  // An item of this queue (or forwarded by it) has run.
  void finished(bool barrier) noexcept;

 private:
  static constexpr std::uint64_t kBlocked = std::uint64_t{1} << 63;  // in admitted_
  static constexpr std::uint64_t kCountMask = kBlocked - 1;
  static constexpr std::uint64_t kWaiting = std::uint64_t{1} << 62;  // completed_ when due

  // Counts one item in flight, unless a barrier waits or runs.
  bool admit() noexcept;
  void pushBarrier(WorkItem* item) noexcept;
  void appendPendingLocked(WorkItem* item) noexcept;
  WorkItem* popPendingLocked() noexcept;
  void startBarrier(WorkItem* barrier) noexcept;
  void barrierDone() noexcept;
  void forward(WorkItem* item) noexcept { target()->push(item); }

  alignas(64) std::atomic<std::uint64_t> admitted_{
      0};  // kBlocked | admitted since the last barrier
  alignas(64) std::atomic<std::uint64_t> completed_{0};  // finished since then (+ kWaiting - S)
  alignas(64) std::mutex pendingMutex_;      // guards what follows; kBlocked changes only under it
  std::uint64_t admittedBeforeBarrier_ = 0;  // S of the barrier waiting or running
  WorkItem* pendingHead_ = nullptr;
  WorkItem* pendingTail_ = nullptr;
  WorkItem releaseItem_;
};

// Runs one item taken from a list: sets the frame of its queue, runs it, accounts it with its
// queue.
void runItem(WorkItem* item) noexcept;

// The default-priority global queue, to which new queues point.
const dispatch_queue_t& defaultRootQueue() noexcept;

// Whether the calling thread holds `queue` exclusively: it runs the queue's drain, or it runs a
// dispatch_sync inline on the queue or on a queue whose chain contains it.
bool heldByCurrentThread(const DispatchQueue* queue) noexcept;
// Whether a dispatch_sync (or its barrier form) onto `queue` from the calling thread would wait for
// the thread itself.
bool waitsForItself(DispatchQueue* queue, bool barrier) noexcept;
// Whether the calling thread is running a task of `queue` (at any depth of its frames).
bool runsOn(const DispatchQueue* queue) noexcept;

// The main queue's server (Main.cpp): told when the main queue has work for it.
void mainQueueHasWork() noexcept;

[[noreturn]] void fatal(const char* message) noexcept;

std::uint64_t monotonicNow() noexcept;

}  // namespace dispatch_detail
}  // namespace nrx::platform
