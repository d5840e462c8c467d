// SPDX-License-Identifier: MIT
// The worker pool: the threads that run the root queues' work.
//
// Work waits in one bucket per global-queue priority (an MpscList whose pops are serialised by a
// small spin lock); workers take from the highest-priority bucket that has work. The pool aims at
// one running worker per processor.
//
// Wake policy. A worker without work spins over the buckets (searches) for a bounded time, at most
// some tens of microseconds of the clock and less after searches that found nothing, and then
// parks. On the processor of the last thread that submitted work from outside the pool it gives the
// processor up instead: it parks at once when that submitter likely waits for the answer, and
// yields when the submitter streams work (it pushed behind waiting items since the worker last
// looked, or the worker was woken for a backlog), since parking would only earn it another wake-up
// a moment later. Half of the workers, and at least two, search of their own accord. A worker
// stamps `beat_` with the clock as it polls and as it finishes an item, and clears its own stamp
// when it parks. A push that finds its bucket empty wakes a parked worker (or starts one while
// fewer than wanted are neither parked nor blocked) unless a stamp is at most a few microseconds
// old: only a worker that is awake and about to poll is sure to take the item promptly. A searcher
// that the kernel has preempted, or a worker woken but not yet running, does not count, so queued
// work never waits for a thread that cannot run: a caller that busy-waits for an answer on one
// processor does not stall the hand-over. A push behind items already waiting wakes nobody while
// some worker is up: the push that found the bucket empty has decided, and the worker that takes
// the items ahead takes this one next. A worker woken or started for work counts as searching; the
// last searcher to find work brings up the next worker when more work waits, so a burst of pushes
// costs its submitter about one wake-up per parked worker at most, and parallelism ramps up through
// the workers.
//
// A worker about to sleep in dispatch_sync or dispatch_once declares itself blocked
// (BlockingScope), which lets the pool start another worker when work is waiting, so tasks that
// wait for other queues cannot starve it. A surplus worker that stays idle for several seconds
// ends.
//
// Lost wake-ups are excluded by a Dekker pair: a pusher swaps the bucket's tail (sequentially
// consistent) and then reads `sleepers_` and `beat_`; a worker raises `sleepers_` and clears its
// stamp from `beat_` (both sequentially consistent) and then looks at the buckets' tails, under
// the park mutex, before it sleeps. A pusher that skips the wake-up because a stamp looked fresh
// is covered the same way: the worker that stamped either polls again or parks, and both look at
// the tails after the push.
//
// The pool is never destroyed and its threads are detached: process exit does not wait for them.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "object/NeverDestroyed.h"
#include "platform/dispatch/WorkItem.h"

namespace nrx::platform::dispatch_detail {

class WorkerPool {
 public:
  // user-interactive, user-initiated, default, utility, background
  static constexpr int kLevels = 5;

  static WorkerPool& instance() noexcept;

  void enqueue(int level, WorkItem* item) noexcept;

  // Pops up to `max` items from the front of a level's bucket as long as they belong to `owner`,
  // and returns how many. Lets a thread that waits for a queue run that queue's work instead of
  // idling, without reordering anything.
  int tryPopOwnedBy(int level, const DispatchQueue* owner, WorkItem** items, int max) noexcept;

  // Whether the calling thread is one of the pool's workers.
  static bool onWorker() noexcept;

  void blockBegin() noexcept;
  void blockEnd() noexcept;

  // Workers wanted running at once (the number of processors, at least two).
  int concurrency() const noexcept { return target_; }

 private:
  friend class nrx::NeverDestroyed<WorkerPool>;
  WorkerPool();

  struct alignas(64) Bucket {
    MpscList list;
    std::atomic<bool> popLock{false};
  };

  // A parked worker. It sleeps on `word` (a futex of its own) until a waker, having taken it off
  // the idle list, sets the word to 1: waking it is one system call on a word nobody else waits
  // on, and the woken worker takes no lock on its way out.
  struct Parker {
    std::atomic<std::uint32_t> word{0};
    bool backlog = false;    // woken by a worker that left more work behind; set with `word`
    int cpu = -1;            // the processor it parked on; under parkMutex_
    Parker* next = nullptr;  // on the idle list; under parkMutex_
  };

  bool anyWork() const noexcept;
  bool workerFresh() const noexcept;
  void stamp(std::uint64_t now) noexcept;
  bool clearStamp() noexcept;  // clears beat_ when it holds this worker's stamp
  // Whether this thread runs on the processor of the last thread that submitted from outside.
  bool onSubmitterCpu() const noexcept;
  WorkItem* tryPop() noexcept;
  // After a push; `wasEmpty`: the push found its bucket empty.
  void notify(bool wasEmpty) noexcept;
  void wakeOne(bool backlog = false) noexcept;
  void maybeSpawn() noexcept;
  void workerMain() noexcept;
  // How long a worker polls before it parks, learnt from its own recent searches (see Pool.cpp).
  struct SpinWindow {
    std::uint64_t ns;            // the current window
    std::uint64_t gaveUpAt = 0;  // when a search last ran out of its window (ns), or 0
  };
  bool spinForWork(bool streaming, SpinWindow& window) noexcept;
  bool park(Parker& me, bool& woken, bool& backlog) noexcept;

  Bucket buckets_[kLevels];
  const int target_;        // workers wanted running at once: the number of processors
  const int maxSearching_;  // workers allowed to spin for work at once: half of them
  alignas(64) std::atomic<int> threads_{0};
  std::atomic<int> blocked_{0};
  alignas(64) std::atomic<int> searching_{0};  // workers looking for work, or woken to
  std::atomic<std::uint64_t> beat_{0};  // when a worker last polled or finished an item (ns), or 0
  // Written only by submitters, and rarely, on a line apart from the ones that workers keep
  // writing: a push reads it on its way, and a searcher every few polls.
  alignas(64) std::atomic<int> lastSubmitterCpu_{-1};  // processor of the last push from outside
  // Pushes from outside the pool that found items waiting; workers read it once per search.
  std::atomic<unsigned> backlogPushes_{0};
  // Parked workers with no wake-up granted yet: the length of idle_; changed only under
  // parkMutex_.
  alignas(64) std::atomic<int> sleepers_{0};
  std::mutex parkMutex_;
  Parker* idle_ = nullptr;  // parked workers, the latest first
};

// Marks the calling thread, when it is a pool worker, as blocked for the scope's lifetime.
class BlockingScope {
 public:
  BlockingScope() noexcept : worker_(WorkerPool::onWorker()) {
    if (worker_) WorkerPool::instance().blockBegin();
  }
  ~BlockingScope() {
    if (worker_) WorkerPool::instance().blockEnd();
  }
  BlockingScope(const BlockingScope&) = delete;
  BlockingScope& operator=(const BlockingScope&) = delete;

 private:
  const bool worker_;
};

}  // namespace nrx::platform::dispatch_detail
