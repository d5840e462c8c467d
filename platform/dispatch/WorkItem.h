// SPDX-License-Identifier: MIT
// Work items and the intrusive multi-producer list that carries them.
//
// Everything a queue holds is a WorkItem: a task handed over by dispatch_async, a dispatch_sync
// request living on its caller's stack, the drain token of a serial queue that has work (pushed
// onto the queue it targets), or a wrapper that a concurrent queue puts around a child's item it
// forwards. An item is in at most one list at a time; its `next` link belongs to that list.
#pragma once

#include <NRFoundation/platform/Dispatch.h>

#include <sched.h>

#include <atomic>
#include <cstdint>

#include "platform/dispatch/ItemAllocator.h"

namespace nrx::platform::dispatch_detail {

enum class ItemKind : std::uint8_t {
  kTask,     // TaskItem: owns its task, deleted once run
  kSync,     // SyncItem: on the waiting caller's stack, signalled once run
  kDrain,    // a serial queue's drain token: running it drains that queue
  kForward,  // ForwardItem: a child's item forwarded by a concurrent queue
  kRelease,  // a concurrent queue's last barrier: starting it destroys the queue
};

struct WorkItem {
  std::atomic<WorkItem*> next{nullptr};
  DispatchQueue* owner = nullptr;  // the queue the item belongs to
  ItemKind kind = ItemKind::kTask;
  bool barrier = false;
};

struct TaskItem : WorkItem, PooledItem {
  DispatchTask task;
};

struct ForwardItem : WorkItem, PooledItem {
  WorkItem* inner = nullptr;
};

static_assert(sizeof(TaskItem) <= kItemBlockSize && alignof(TaskItem) <= 16);
static_assert(sizeof(ForwardItem) <= kItemBlockSize);

inline void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield" ::: "memory");
#endif
}

// Spins with growing back-off, then yields the processor, until `ready()` holds. Used where another
// thread is known to be a few instructions away from publishing something.
template <class Ready>
inline void spinUntil(Ready ready) {
  for (int round = 0; !ready(); ++round) {
    if (round < 16) {
      for (int i = 0; i < (1 << (round < 6 ? round : 6)); ++i) cpuRelax();
    } else {
      sched_yield();
    }
  }
}

// Intrusive FIFO with wait-free pushes from any number of threads and pops by one consumer at a
// time (the owner of a serial queue, or the holder of a pool bucket's pop lock).
//
// Invariants: `tail_` is the last item pushed, or null when the list is empty. `head_` is the first
// item not yet popped, or null while the list is empty or while the pusher of the first item has
// not yet published it. A pusher swaps itself into `tail_` and then links the previous tail to
// itself (or, when there was none, publishes itself as `head_`); between the two steps a consumer
// that reaches the gap waits. A popped item is fully detached, so it may be pushed again (a drain
// token is).
class MpscList {
 public:
  // Returns true when the list was empty before this push.
  bool push(WorkItem* item) noexcept {
    item->next.store(nullptr, std::memory_order_relaxed);
    WorkItem* prev = tail_.exchange(item, std::memory_order_seq_cst);
    if (prev) {
      prev->next.store(item, std::memory_order_release);
      return false;
    }
    head_.store(item, std::memory_order_release);
    return true;
  }

  // True when some push has begun and not every pushed item has been popped.
  bool maybeNonEmpty() const noexcept { return tail_.load(std::memory_order_seq_cst) != nullptr; }

  // Pops the first item, or returns null when the list is empty. Waits while a push is half done.
  WorkItem* tryPop() noexcept {
    WorkItem* item = head_.load(std::memory_order_acquire);
    if (!item) {
      if (!tail_.load(std::memory_order_acquire)) return nullptr;
      spinUntil([&] { return (item = head_.load(std::memory_order_acquire)) != nullptr; });
    }
    return detach(item);
  }

  // The first item, or null while the list is empty or its first push is half done. Consumer only.
  const WorkItem* peek() const noexcept { return head_.load(std::memory_order_acquire); }

  // Pops the first item of a list known to hold one (a counted item of a serial queue).
  WorkItem* pop() noexcept {
    WorkItem* item = head_.load(std::memory_order_acquire);
    if (!item) spinUntil([&] { return (item = head_.load(std::memory_order_acquire)) != nullptr; });
    return detach(item);
  }

 private:
  WorkItem* detach(WorkItem* item) noexcept {
    WorkItem* next = item->next.load(std::memory_order_acquire);
    if (!next) {
      head_.store(nullptr, std::memory_order_relaxed);
      WorkItem* expected = item;
      if (tail_.compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel,
                                        std::memory_order_acquire)) {
        return item;
      }
      // Another push swapped itself in after `item` and is about to link it.
      spinUntil([&] { return (next = item->next.load(std::memory_order_acquire)) != nullptr; });
    }
    head_.store(next, std::memory_order_relaxed);
    return item;
  }

  alignas(64) std::atomic<WorkItem*> tail_{nullptr};
  alignas(64) std::atomic<WorkItem*> head_{nullptr};
};

}  // namespace nrx::platform::dispatch_detail
