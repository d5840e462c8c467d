// SPDX-License-Identifier: MIT
// The public queue functions: creation, the global queues, targets, tags, sync and async hand-over.
#include <NRFoundation/platform/Dispatch.h>

#include <array>

#include "object/NeverDestroyed.h"
#include "platform/dispatch/Pool.h"
#include "platform/dispatch/Queue.h"
#include "platform/trace/Trace.h"

namespace nrx::platform {

using dispatch_detail::ConcurrentQueue;
using dispatch_detail::Frame;
using dispatch_detail::FrameScope;
using dispatch_detail::ItemKind;
using dispatch_detail::RootQueue;
using dispatch_detail::SerialQueue;
using dispatch_detail::SyncItem;
using dispatch_detail::TaskItem;

namespace dispatch_detail {
namespace {

// The five global queues, made once and never destroyed (their handles' deleters do nothing).
struct RootQueues {
  static constexpr const char* kLabels[WorkerPool::kLevels] = {
      "nrx.root.user-interactive-qos", "nrx.root.user-initiated-qos", "nrx.root.default-qos",
      "nrx.root.utility-qos", "nrx.root.background-qos"};

  RootQueues() {
    for (int level = 0; level < WorkerPool::kLevels; ++level) {
      auto* queue = new RootQueue(kLabels[level], level);
      handles[level] = dispatch_queue_t(queue, [](DispatchQueue*) {});
      queue->handle_ = handles[level];
    }
  }

  std::array<dispatch_queue_t, WorkerPool::kLevels> handles;
};

const RootQueues& rootQueues() noexcept {
  static const nrx::NeverDestroyed<RootQueues> roots;
  return roots.get();
}

constexpr int kDefaultLevel = 2;

}  // namespace

const dispatch_queue_t& defaultRootQueue() noexcept {
  return rootQueues().handles[kDefaultLevel];
}

bool heldByCurrentThread(const DispatchQueue* queue) noexcept {
  for (const Frame* frame = currentFrame(); frame; frame = frame->prev) {
    if (frame->queue == queue) return true;
    if (frame->ownsChain) {
      for (DispatchQueue* q = frame->queue->target(); q; q = q->target()) {
        if (q == queue && q->isSerialKind()) return true;
      }
    }
  }
  return false;
}

bool waitsForItself(DispatchQueue* queue, bool barrier) noexcept {
  if (barrier && queue->kind() == DispatchQueue::Kind::kConcurrent && heldByCurrentThread(queue)) {
    return true;
  }
  for (DispatchQueue* q = queue; q; q = q->target()) {
    if (q->isSerialKind() && heldByCurrentThread(q)) return true;
  }
  return false;
}

bool runsOn(const DispatchQueue* queue) noexcept {
  for (const Frame* frame = currentFrame(); frame; frame = frame->prev) {
    if (frame->queue == queue) return true;
  }
  return false;
}

}  // namespace dispatch_detail

namespace {

const dispatch_queue_t kNoQueue;

// How long a dispatch_sync waiter polls before it sleeps: a short task ahead of it finishes without
// the waiter paying for a sleep and a wake-up, yet a waiter behind longer work soon gives its
// processor to the threads that do that work instead of competing with them.
constexpr std::uint64_t kPollNs = 10000;
// The waiter looks at its item after every pause, and at the clock every few looks: a pause lasts
// from a few to some 150 ns depending on the processor (and on whether the machine is virtual).
constexpr int kPollsPerClock = 16;
// Items a dispatch_sync waiter takes at once when it helps its queue along.
constexpr int kHelpBatch = 16;

// The longest target chain that dispatch_sync acquires inline; deeper chains go through the queues.
constexpr int kMaxInlineChain = 16;

// Takes the run-at-once right on `queue` and on every queue of its chain up to the root, or on
// none.
int acquireChain(DispatchQueue* queue, bool barrier, DispatchQueue** held) noexcept {
  int n = 0;
  for (DispatchQueue* q = queue; q->kind() != DispatchQueue::Kind::kRoot; q = q->target()) {
    if (n == kMaxInlineChain || !q->tryAcquire(n == 0 && barrier)) {
      for (int i = 0; i < n; ++i) held[i]->release(i == 0 && barrier);
      return -1;
    }
    held[n++] = q;
  }
  return n;
}

// Waits until `item` has run on `queue`. A caller waiting for a barrier of a concurrent queue runs,
// while it polls, that queue's items found first in line at its global queue (its own barrier too,
// once due), marked as running on the queue. The barrier waits for every one of those items anyway,
// so this only puts an otherwise idle thread to work: it never runs anyone else's work, never takes
// an item out of order, and cannot deadlock where waiting would not. (A plain dispatch_sync does
// not help: the items ahead of it need not finish before it runs, and one of them may wait for a
// lock its caller holds.)
void waitFor(DispatchQueue* queue, SyncItem& item) {
  int level = -1;
  if (item.barrier && queue->kind() == DispatchQueue::Kind::kConcurrent) {
    DispatchQueue* target = queue->target();
    if (target->kind() == DispatchQueue::Kind::kRoot)
      level = static_cast<RootQueue*>(target)->level();
  }
  auto& pool = dispatch_detail::WorkerPool::instance();
  std::uint64_t until = dispatch_detail::monotonicNow() + kPollNs;
  unsigned polls = 0;
  bool helped = false;  // since the clock was last read: the window starts again from there
  while (!item.done.done()) {
    if (level >= 0) {
      dispatch_detail::WorkItem* batch[kHelpBatch];
      if (const int n = pool.tryPopOwnedBy(level, queue, batch, kHelpBatch)) {
        for (int i = 0; i < n; ++i) dispatch_detail::runItem(batch[i]);
        helped = true;
        continue;
      }
    }
    dispatch_detail::cpuRelax();
    if (++polls % kPollsPerClock == 0) {
      const std::uint64_t now = dispatch_detail::monotonicNow();
      if (helped) {
        until = now + kPollNs;
        helped = false;
      } else if (now >= until) {
        item.done.sleepUntilDone();
        return;
      }
    }
  }
}

void syncOn(DispatchQueue* queue, DispatchTask& task, bool barrier) {
  if (queue->kind() == DispatchQueue::Kind::kRoot) {
    FrameScope frame(queue);
    task();
    return;
  }
  if (queue->kind() == DispatchQueue::Kind::kSerial) {
    // The common case, without the general chain walk: an idle serial queue on a global queue.
    auto* serial = static_cast<SerialQueue*>(queue);
    if (serial->SerialQueue::tryAcquire(false)) {
      if (serial->target()->kind() == DispatchQueue::Kind::kRoot) {
        struct Release {
          SerialQueue* queue;
          ~Release() { queue->SerialQueue::release(false); }
        } release{serial};
        FrameScope frame(queue, /*ownsChain=*/true);
        task();
        return;
      }
      serial->SerialQueue::release(false);
    }
  }
  DispatchQueue* held[kMaxInlineChain];
  const int n = acquireChain(queue, barrier, held);
  if (n >= 0) {
    struct Release {
      DispatchQueue** held;
      int n;
      bool barrier;
      ~Release() {
        for (int i = 0; i < n; ++i) held[i]->release(i == 0 && barrier);
      }
    } release{held, n, barrier};
    FrameScope frame(queue, /*ownsChain=*/true);
    task();
    return;
  }
  if (dispatch_detail::waitsForItself(queue, barrier)) {
    dispatch_detail::fatal(
        "dispatch_sync called on a queue that the calling thread is already running; it would wait "
        "for itself forever");
  }
  SyncItem item;
  item.owner = queue;
  item.kind = ItemKind::kSync;
  item.barrier = barrier;
  item.task = &task;
  queue->push(&item);
  waitFor(queue, item);
  if (item.error) std::rethrow_exception(item.error);
}

void asyncOn(DispatchQueue* queue, DispatchTask&& task, bool barrier) {
  auto* item = new TaskItem;
  item->owner = queue;
  item->kind = ItemKind::kTask;
  item->barrier = barrier;
  if (trace::tracing()) {
    // While a trace is written, the run is an interval of the queue, with its wait as an argument.
    task = [inner = std::move(task), queue, enqueuedNs = trace::now()]() mutable {
      const std::uint64_t startNs = trace::now();
      struct Record {
        DispatchQueue* queue;
        std::uint64_t enqueuedNs, startNs;
        ~Record() {
          trace::recordQueueItem(queue, queue->label(), queue->isSerialKind(), enqueuedNs, startNs);
        }
      } record{queue, enqueuedNs, startNs};
      inner();
    };
  }
  item->task = std::move(task);
  queue->push(item);
}

dispatch_queue_t makeHandle(DispatchQueue* queue) {
  dispatch_queue_t handle(queue, [](DispatchQueue* q) { q->releaseExternal(); });
  queue->handle_ = handle;
  return handle;
}

}  // namespace

dispatch_queue_t dispatch_queue_create(const char* label, dispatch_queue_attr_t attr) {
  DispatchQueue* queue;
  if (attr && attr->concurrent) {
    queue = new ConcurrentQueue(label);
  } else {
    queue = new SerialQueue(label);
  }
  dispatch_queue_t handle = makeHandle(queue);
  queue->setTarget(nullptr);
  return handle;
}

const dispatch_queue_t& dispatch_get_global_queue(intptr_t identifier, uintptr_t flags) noexcept {
  if (flags != 0) return kNoQueue;
  int level;
  switch (identifier) {
    case QOS_CLASS_USER_INTERACTIVE:
      level = 0;
      break;
    case QOS_CLASS_USER_INITIATED:
    case DISPATCH_QUEUE_PRIORITY_HIGH:
      level = 1;
      break;
    case QOS_CLASS_DEFAULT:
    case DISPATCH_QUEUE_PRIORITY_DEFAULT:  // also QOS_CLASS_UNSPECIFIED
      level = 2;
      break;
    case QOS_CLASS_UTILITY:
    case DISPATCH_QUEUE_PRIORITY_LOW:
      level = 3;
      break;
    case QOS_CLASS_BACKGROUND:
    case DISPATCH_QUEUE_PRIORITY_BACKGROUND:
      level = 4;
      break;
    default:
      return kNoQueue;
  }
  return dispatch_detail::rootQueues().handles[level];
}

void dispatch_set_target_queue(const dispatch_queue_t& queue, const dispatch_queue_t& target) {
  if (!queue) return;
  const auto kind = queue->kind();
  if (kind == DispatchQueue::Kind::kRoot || kind == DispatchQueue::Kind::kMain) return;
  queue->setTarget(target);
}

const char* dispatch_queue_get_label(const dispatch_queue_t& queue) noexcept {
  if (queue) return queue->label();
  const Frame* frame = dispatch_detail::currentFrame();
  return frame ? frame->queue->label() : "";
}

dispatch_queue_t dispatch_get_current_queue() {
  const Frame* frame = dispatch_detail::currentFrame();
  return frame ? frame->queue->handle_.lock() : nullptr;
}

void dispatch_queue_set_specific(const dispatch_queue_t& queue, const void* key, void* context,
                                 dispatch_function_t destructor) {
  if (!queue || !key) return;
  queue->setSpecific(key, context, destructor);
}

void* dispatch_queue_get_specific(const dispatch_queue_t& queue, const void* key) noexcept {
  if (!queue || !key) return nullptr;
  return queue->specific(key);
}

void* dispatch_get_specific(const void* key) noexcept {
  if (!key) return nullptr;
  const Frame* frame = dispatch_detail::currentFrame();
  if (!frame) return nullptr;
  for (DispatchQueue* queue = frame->queue; queue; queue = queue->target()) {
    if (void* value = queue->specific(key)) return value;
  }
  return nullptr;
}

void dispatch_sync(const dispatch_queue_t& queue, dispatch_block_t block) {
  if (queue && block) syncOn(queue.get(), block, false);
}

void dispatch_sync_f(const dispatch_queue_t& queue, void* context, dispatch_function_t function) {
  if (queue && function) dispatch_sync(queue, [context, function] { function(context); });
}

void dispatch_barrier_sync(const dispatch_queue_t& queue, dispatch_block_t block) {
  if (queue && block) syncOn(queue.get(), block, true);
}

void dispatch_barrier_sync_f(const dispatch_queue_t& queue, void* context,
                             dispatch_function_t function) {
  if (queue && function) dispatch_barrier_sync(queue, [context, function] { function(context); });
}

void dispatch_async(const dispatch_queue_t& queue, dispatch_block_t block) {
  if (queue && block) asyncOn(queue.get(), std::move(block), false);
}

void dispatch_async_f(const dispatch_queue_t& queue, void* context, dispatch_function_t function) {
  if (queue && function) dispatch_async(queue, [context, function] { function(context); });
}

void dispatch_barrier_async(const dispatch_queue_t& queue, dispatch_block_t block) {
  if (queue && block) asyncOn(queue.get(), std::move(block), true);
}

void dispatch_barrier_async_f(const dispatch_queue_t& queue, void* context,
                              dispatch_function_t function) {
  if (queue && function) dispatch_barrier_async(queue, [context, function] { function(context); });
}

}  // namespace nrx::platform
