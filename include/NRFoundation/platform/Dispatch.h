// SPDX-License-Identifier: MIT
// Dispatch queues: the library's own work-queue facility, with the calling conventions of the
// platform's dispatch library.
//
// A queue runs tasks (callables without arguments or result) on threads of one process-wide worker
// pool. A serial queue runs one task at a time, in submission order; a concurrent queue runs
// several at once, except that a barrier task runs alone, after everything submitted before it and
// before everything submitted after it. Every queue targets another queue: its tasks run at the
// level of the global queue at the end of that chain and, when a serial queue lies on the chain,
// one at a time with that queue's own tasks. The main queue is a serial queue served by whichever
// thread the host lends it (`dispatch_main`, `dispatch_main_queue_run_until`,
// `dispatch_main_queue_drain`); the pool never runs it.
//
// Queue-specific tags (`dispatch_queue_set_specific`) let running code recognise its queue:
// `dispatch_get_specific` finds the value tagged on the queue whose task is running or, failing
// that, on the queues it targets in turn. `dispatch_sync` onto an idle serial (or concurrent) queue
// runs the task at once on the calling thread, marked as running on that queue, so tags and labels
// are visible in it.
//
// Queues are reference counted (`dispatch_queue_t` is a std::shared_ptr). A task holds what it
// captures until it has run; a queue released by every owner still runs the tasks already handed to
// it and is destroyed once the last of them has run. The main queue and the global queues are never
// destroyed. The pool runs as many workers at once as the machine has processors (at least two) and
// starts more while workers are blocked in `dispatch_sync` or `dispatch_once`, so a task waiting
// for another queue never starves the others. Workers are detached threads parked in the kernel
// when idle: process exit neither waits for them nor runs them down.
//
// These names live in `nrx::platform` so that nothing here clashes with a real libdispatch that a
// host may also link.
//
// Exceptions: an exception escaping a task run by `dispatch_sync` (or its barrier form) propagates
// to the caller of `dispatch_sync` after the queue has been released; one escaping a task run
// asynchronously terminates the process (std::terminate), as it would from a std::thread. An
// exception escaping a `dispatch_once` initialiser leaves the guard untouched, so a later call runs
// it again.
//
// Thread safety: every function here may be called from any thread at any time.
#pragma once

#include <NRFoundation/platform/Export.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

namespace nrx::platform {

// ---------------------------------------------------------------------------------------------------
// Tasks

// A move-only callable without arguments or result: what the queues run. Small callables (up to
// kInlineSize bytes, nothrow-movable) are stored in place; larger ones on the heap. It is made from
// any callable; an empty std::function, a null function pointer or nullptr gives an empty task,
// which every submitting function ignores.
class DispatchTask {
 public:
  // The largest callable, in bytes, stored in place without a heap allocation.
  static constexpr std::size_t kInlineSize = 48;

  // An empty task.
  DispatchTask() noexcept = default;
  // An empty task, so that nullptr can be passed where a task is expected.
  DispatchTask(std::nullptr_t) noexcept {}  // NOLINT: nullptr is the absent task

  template <class F, class D = std::decay_t<F>,
            class = std::enable_if_t<!std::is_same_v<D, DispatchTask> && std::is_invocable_v<D&>>>
  DispatchTask(F&& f) {  // NOLINT: implicit, like std::function
    if constexpr (std::is_pointer_v<D> || std::is_member_pointer_v<D>) {
      if (f == nullptr) return;
    } else if constexpr (requires(const D& d) { d.operator bool(); }) {
      if (!static_cast<bool>(f)) return;  // an empty std::function, for instance
    }
    if constexpr (fitsInline<D>()) {
      ::new (static_cast<void*>(buffer_)) D(std::forward<F>(f));
      ops_ = &kInlineOps<D>;
    } else {
      *reinterpret_cast<D**>(buffer_) = new D(std::forward<F>(f));
      ops_ = &kHeapOps<D>;
    }
  }

  // Takes the callable of `other`, which is left empty. Never allocates.
  DispatchTask(DispatchTask&& other) noexcept : ops_(other.ops_) {
    if (ops_) {
      ops_->relocate(buffer_, other.buffer_);
      other.ops_ = nullptr;
    }
  }
  // Destroys the callable held, then takes the callable of `other`, which is left empty.
  DispatchTask& operator=(DispatchTask&& other) noexcept {
    if (this != &other) {
      reset();
      if (other.ops_) {
        other.ops_->relocate(buffer_, other.buffer_);
        ops_ = other.ops_;
        other.ops_ = nullptr;
      }
    }
    return *this;
  }
  DispatchTask(const DispatchTask&) = delete;
  DispatchTask& operator=(const DispatchTask&) = delete;
  ~DispatchTask() { reset(); }

  // Whether the task holds a callable.
  explicit operator bool() const noexcept { return ops_ != nullptr; }

  // Runs the callable; the task must not be empty. The callable stays stored, so it may run again.
  void operator()() { ops_->invoke(buffer_); }

  // Destroys the stored callable (and what it captured), leaving the task empty.
  void reset() noexcept {
    if (ops_) {
      ops_->destroy(buffer_);
      ops_ = nullptr;
    }
  }

 private:
  struct Ops {
    void (*invoke)(void* storage);
    void (*relocate)(void* to, void* from) noexcept;  // move-constructs into `to`, destroys `from`
    void (*destroy)(void* storage) noexcept;
  };

  template <class D>
  static constexpr bool fitsInline() {
    return sizeof(D) <= kInlineSize && alignof(D) <= alignof(std::max_align_t) &&
           std::is_nothrow_move_constructible_v<D>;
  }

  template <class D>
  static constexpr Ops kInlineOps = {[](void* s) { (*static_cast<D*>(s))(); },
                                     [](void* to, void* from) noexcept {
                                       ::new (to) D(std::move(*static_cast<D*>(from)));
                                       static_cast<D*>(from)->~D();
                                     },
                                     [](void* s) noexcept { static_cast<D*>(s)->~D(); }};

  template <class D>
  static constexpr Ops kHeapOps = {
      [](void* s) { (**static_cast<D**>(s))(); },
      [](void* to, void* from) noexcept { *static_cast<D**>(to) = *static_cast<D**>(from); },
      [](void* s) noexcept { delete *static_cast<D**>(s); }};

  alignas(std::max_align_t) unsigned char buffer_[kInlineSize];
  const Ops* ops_ = nullptr;
};

using dispatch_block_t = DispatchTask;  // a task, as the submitting functions take it
// A plain function and the context it is called with (the _f forms).
using dispatch_function_t = void (*)(void* context);

// ---------------------------------------------------------------------------------------------------
// Queues

class DispatchQueue;  // opaque; made only by the functions below
using dispatch_queue_t = std::shared_ptr<DispatchQueue>;
using dispatch_queue_global_t = dispatch_queue_t;  // a global queue (dispatch_get_global_queue)
using dispatch_queue_main_t = dispatch_queue_t;    // the main queue (dispatch_get_main_queue)

/// Queue attributes: DISPATCH_QUEUE_SERIAL (null) or DISPATCH_QUEUE_CONCURRENT.
struct DispatchQueueAttr {
  bool concurrent;  // whether the queue runs several tasks at once
};
using dispatch_queue_attr_t = const DispatchQueueAttr*;  // null or DISPATCH_QUEUE_CONCURRENT
inline constexpr DispatchQueueAttr kDispatchQueueConcurrentAttr{true};  // what CONCURRENT points at
inline constexpr dispatch_queue_attr_t DISPATCH_QUEUE_SERIAL = nullptr;  // one task at a time
// Several tasks at once, barrier tasks alone.
inline constexpr dispatch_queue_attr_t DISPATCH_QUEUE_CONCURRENT = &kDispatchQueueConcurrentAttr;

// Priorities of the global queues. HIGH is the user-initiated queue, DEFAULT the default one, LOW
// the utility one and BACKGROUND the background one, as on the platform.
using dispatch_queue_priority_t = long;
inline constexpr dispatch_queue_priority_t DISPATCH_QUEUE_PRIORITY_HIGH = 2;     // user-initiated
inline constexpr dispatch_queue_priority_t DISPATCH_QUEUE_PRIORITY_DEFAULT = 0;  // default
inline constexpr dispatch_queue_priority_t DISPATCH_QUEUE_PRIORITY_LOW = -2;     // utility
// The background queue.
inline constexpr dispatch_queue_priority_t DISPATCH_QUEUE_PRIORITY_BACKGROUND = INT16_MIN;

// Qualities of service, also accepted by dispatch_get_global_queue.
enum qos_class_t : unsigned int {
  QOS_CLASS_USER_INTERACTIVE = 0x21,
  QOS_CLASS_USER_INITIATED = 0x19,
  QOS_CLASS_DEFAULT = 0x15,
  QOS_CLASS_UTILITY = 0x11,
  QOS_CLASS_BACKGROUND = 0x09,
  QOS_CLASS_UNSPECIFIED = 0x00,
};

// A new queue labelled `label` (copied; null reads as the empty label), serial for
// DISPATCH_QUEUE_SERIAL and concurrent for DISPATCH_QUEUE_CONCURRENT. It targets the
// default-priority global queue.
NRX_EXPORT dispatch_queue_t dispatch_queue_create(const char* label, dispatch_queue_attr_t attr);

// The main queue: the one serial queue served by the thread that the host lends it.
NRX_EXPORT const dispatch_queue_t& dispatch_get_main_queue() noexcept;

// The global concurrent queue for a priority (2, 0, -2, INT16_MIN) or a quality of service
// (QOS_CLASS_*; QOS_CLASS_UNSPECIFIED is the default queue). The same queue on every call. An
// unknown identifier or non-zero flags give an empty dispatch_queue_t.
NRX_EXPORT const dispatch_queue_t& dispatch_get_global_queue(intptr_t identifier,
                                                             uintptr_t flags) noexcept;

// Makes `queue` run its tasks through `target` (null: the default-priority global queue). Ignored
// for the main and global queues, for an empty `queue`, and when `target` is `queue` or already
// runs through it (a cycle). A queue keeps every target it has had alive until it is destroyed
// itself.
NRX_EXPORT void dispatch_set_target_queue(const dispatch_queue_t& queue,
                                          const dispatch_queue_t& target);

// The queue argument of dispatch_queue_get_label that asks for the current queue's label.
inline constexpr std::nullptr_t DISPATCH_CURRENT_QUEUE_LABEL = nullptr;
// The queue's label; for DISPATCH_CURRENT_QUEUE_LABEL (null), the label of the queue whose task is
// running, or "" when the caller runs on no queue. The text lives as long as the queue.
NRX_EXPORT const char* dispatch_queue_get_label(const dispatch_queue_t& queue) noexcept;

// The queue whose task the calling thread is running (innermost, for a task that itself runs a
// dispatch_sync), or empty when it runs on no queue or that queue has been released by every owner.
NRX_EXPORT dispatch_queue_t dispatch_get_current_queue();

// Tags `queue` under `key` with `context`. A later tag under the same key replaces the value; a
// null context removes the tag. `destructor`, when given, is called with the value once it has been
// replaced or removed, or when the queue is destroyed. A null key is ignored.
NRX_EXPORT void dispatch_queue_set_specific(const dispatch_queue_t& queue, const void* key,
                                            void* context, dispatch_function_t destructor);

// The value tagged on `queue` itself under `key`, or null.
NRX_EXPORT void* dispatch_queue_get_specific(const dispatch_queue_t& queue,
                                             const void* key) noexcept;

// From code running on a queue: the value tagged under `key` on that queue or, failing that, on the
// queues it targets in turn. Null for a null key, when none has it, or when the caller runs on no
// queue.
NRX_EXPORT void* dispatch_get_specific(const void* key) noexcept;

// ---------------------------------------------------------------------------------------------------
// Submitting work. An empty queue or an empty task makes every one of these do nothing.

// Runs `block` on `queue` and returns when it has run. On an idle serial or concurrent queue (and
// always on a global queue) the task runs on the calling thread, marked as running on the queue.
// Calling it for a serial queue that the calling thread is already running (directly or through its
// targets) cannot succeed: the process is stopped with a diagnostic instead of hanging. A thread
// that is not running the main queue may call it for the main queue; it waits until the main
// queue's host thread runs the task.
NRX_EXPORT void dispatch_sync(const dispatch_queue_t& queue, dispatch_block_t block);
// dispatch_sync of `function(context)`; nothing for a null function.
NRX_EXPORT void dispatch_sync_f(const dispatch_queue_t& queue, void* context,
                                dispatch_function_t function);

// dispatch_sync that runs `block` alone on a concurrent queue (after what was submitted before it,
// before what is submitted after it). On serial and global queues it is dispatch_sync. While it
// waits, the calling thread may itself run tasks of the queue that the barrier waits for anyway
// (marked as running on the queue), rather than idle.
NRX_EXPORT void dispatch_barrier_sync(const dispatch_queue_t& queue, dispatch_block_t block);
// dispatch_barrier_sync of `function(context)`; nothing for a null function.
NRX_EXPORT void dispatch_barrier_sync_f(const dispatch_queue_t& queue, void* context,
                                        dispatch_function_t function);

// Hands `block` to `queue` and returns at once. Tasks submitted to a serial queue run in submission
// order.
NRX_EXPORT void dispatch_async(const dispatch_queue_t& queue, dispatch_block_t block);
// dispatch_async of `function(context)`; nothing for a null function. `context` must stay valid
// until the task has run.
NRX_EXPORT void dispatch_async_f(const dispatch_queue_t& queue, void* context,
                                 dispatch_function_t function);

// dispatch_async whose task runs alone on a concurrent queue: after everything submitted before it
// and before everything submitted after it. On serial and global queues it is dispatch_async.
NRX_EXPORT void dispatch_barrier_async(const dispatch_queue_t& queue, dispatch_block_t block);
// dispatch_barrier_async of `function(context)`; nothing for a null function. `context` must stay
// valid until the task has run.
NRX_EXPORT void dispatch_barrier_async_f(const dispatch_queue_t& queue, void* context,
                                         dispatch_function_t function);

// ---------------------------------------------------------------------------------------------------
// Parallel loops

// The queue argument that lets dispatch_apply choose: the default-priority global queue.
inline constexpr std::nullptr_t DISPATCH_APPLY_AUTO = nullptr;

// Runs `work(context, i)` for every i in [0, iterations) and returns when all have run.
//
// On a concurrent queue (a global one, DISPATCH_APPLY_AUTO, or one made with
// DISPATCH_QUEUE_CONCURRENT) the iterations run in parallel: the calling thread takes part, and up
// to one helper task per further processor is submitted to the queue; all of them take chunks of
// the range from a shared counter, sized adaptively (about 50 us of work each, and never more than
// a fair share of what remains), so iterations of any length, even of a few nanoseconds, are
// balanced without a grain size. Every iteration runs marked as running on the queue, and on a
// concurrent queue of one's own it is admitted like any other task (it waits behind a barrier). The
// caller never waits for a helper to start, only for chunks already taken, so the loop finishes
// even when no worker is free. The order in which iterations run is unspecified.
//
// On a serial queue (or the main queue) the iterations run one after another on the queue, as one
// dispatch_sync; when the calling thread already runs that queue, on the calling thread at once.
//
// A loop started from inside an iteration of another (nested) runs its iterations one after
// another on the calling thread, without helpers: the outer loop already occupies the processors.
// On a serial queue that the thread does not hold, a nested loop is still one dispatch_sync.
//
// An exception escaping an iteration stops the loop: no further chunk starts, the chunks under way
// finish, and the first exception is rethrown to the caller. Nothing happens for zero iterations
// or a null `work`.
NRX_EXPORT void dispatch_apply_f(std::size_t iterations, const dispatch_queue_t& queue,
                                 void* context, void (*work)(void* context, std::size_t iteration));

// dispatch_apply_f handing each participant a whole chunk: `work(context, begin, end)` runs the
// iterations [begin, end). The form to use when an iteration is so short that a call per iteration
// would show; the C++ dispatch_apply below is built on it.
NRX_EXPORT void dispatch_apply_range_f(std::size_t iterations, const dispatch_queue_t& queue,
                                       void* context,
                                       void (*work)(void* context, std::size_t begin,
                                                    std::size_t end));

// dispatch_apply_f for a callable taking the iteration's index (std::size_t): a lambda, a function
// object or a function. The callable is called from several threads at once and is not copied; it
// must outlive the call (a temporary does). Each chunk's loop is compiled with the callable, so its
// body can be inlined.
template <class F>
requires std::is_invocable_v < std::remove_reference_t<F>
&, std::size_t > inline void dispatch_apply(std::size_t iterations, const dispatch_queue_t& queue,
                                            F&& block) {
  using Fn = std::remove_reference_t<F>;
  if constexpr (std::is_function_v<Fn>) {
    Fn* function = block;
    dispatch_apply(iterations, queue, function);
    return;
  } else {
    dispatch_apply_range_f(
        iterations, queue,
        const_cast<void*>(static_cast<const volatile void*>(std::addressof(block))),
        [](void* context, std::size_t begin, std::size_t end) {
          Fn& fn = *static_cast<Fn*>(context);
          for (std::size_t i = begin; i < end; ++i) fn(i);
        });
  }
}

// ---------------------------------------------------------------------------------------------------
// Time and delayed work

// A point in time: nanoseconds on the monotonic clock, or one of the two markers below.
using dispatch_time_t = uint64_t;
inline constexpr dispatch_time_t DISPATCH_TIME_NOW = 0;  // the moment of the call
inline constexpr dispatch_time_t DISPATCH_TIME_FOREVER = ~dispatch_time_t{0};  // never
inline constexpr uint64_t NSEC_PER_SEC = 1000000000ull;  // nanoseconds in a second
inline constexpr uint64_t NSEC_PER_MSEC = 1000000ull;    // nanoseconds in a millisecond
inline constexpr uint64_t NSEC_PER_USEC = 1000ull;       // nanoseconds in a microsecond
inline constexpr uint64_t USEC_PER_SEC = 1000000ull;     // microseconds in a second

// `when` (DISPATCH_TIME_NOW: the moment of the call) moved by `delta` nanoseconds. Saturates: a
// result past the end of the clock is DISPATCH_TIME_FOREVER, and DISPATCH_TIME_FOREVER stays
// FOREVER.
NRX_EXPORT dispatch_time_t dispatch_time(dispatch_time_t when, int64_t delta) noexcept;

// Submits `block` to `queue` asynchronously once `when` has passed (at once when it already has).
// The queue and the task are held until then. DISPATCH_TIME_FOREVER never submits (the task is
// dropped).
NRX_EXPORT void dispatch_after(dispatch_time_t when, const dispatch_queue_t& queue,
                               dispatch_block_t block);
// dispatch_after of `function(context)`; nothing for a null function. `context` must stay valid
// until the task has run.
NRX_EXPORT void dispatch_after_f(dispatch_time_t when, const dispatch_queue_t& queue, void* context,
                                 dispatch_function_t function);

// ---------------------------------------------------------------------------------------------------
// Run-once guards

// A guard word; it must start as 0 (a static or zero-initialised object).
using dispatch_once_t = intptr_t;
inline constexpr dispatch_once_t kDispatchOnceDone = ~dispatch_once_t{0};  // a guard whose work ran

// The first caller runs the initialiser; callers arriving meanwhile wait for it; later callers
// return at once. The initialiser never runs twice (unless it throws: then the next caller runs
// it). Calling dispatch_once on the same guard from inside its own initialiser stops the process
// with a diagnostic.
NRX_EXPORT void dispatch_once_f(dispatch_once_t* predicate, void* context,
                                dispatch_function_t function);

// dispatch_once_f for a callable without arguments, with the same guarantees; once the guard is
// done, a call costs one atomic load. The callable is not copied.
template <class F>
inline void dispatch_once(dispatch_once_t* predicate, F&& initializer) {
  if (std::atomic_ref<dispatch_once_t>(*predicate).load(std::memory_order_acquire) ==
      kDispatchOnceDone) [[likely]] {
    return;
  }
  using Fn = std::remove_reference_t<F>;
  dispatch_once_f(predicate,
                  const_cast<void*>(static_cast<const volatile void*>(std::addressof(initializer))),
                  [](void* context) { (*static_cast<Fn*>(context))(); });
}

// ---------------------------------------------------------------------------------------------------
// Event sources: memory pressure

class DispatchSource;  // opaque
using dispatch_source_t = std::shared_ptr<DispatchSource>;

/// The kind of a dispatch source (memory pressure, timer, ...).
struct DispatchSourceType {
  int kind;  // which kind (1: memory pressure)
};
using dispatch_source_type_t = const DispatchSourceType*;  // the type argument of a new source
inline constexpr DispatchSourceType kDispatchSourceTypeMemoryPressure{1};  // memory pressure
// A source of memory-pressure level changes.
inline constexpr dispatch_source_type_t DISPATCH_SOURCE_TYPE_MEMORYPRESSURE =
    &kDispatchSourceTypeMemoryPressure;

// The memory-pressure levels: a source's mask and the data of its events.
using dispatch_source_memorypressure_flags_t = unsigned long;
// Back to normal.
inline constexpr dispatch_source_memorypressure_flags_t DISPATCH_MEMORYPRESSURE_NORMAL = 0x1;
// Warning: memory is getting short.
inline constexpr dispatch_source_memorypressure_flags_t DISPATCH_MEMORYPRESSURE_WARN = 0x2;
// Critical: memory is short.
inline constexpr dispatch_source_memorypressure_flags_t DISPATCH_MEMORYPRESSURE_CRITICAL = 0x4;

// A new, inactive source. For DISPATCH_SOURCE_TYPE_MEMORYPRESSURE: `handle` must be 0 and `mask` a
// combination of the three DISPATCH_MEMORYPRESSURE_* flags; each time the process's memory-pressure
// level becomes one of the levels in the mask, the event handler is submitted to `queue` (null: the
// default-priority global queue), and inside it dispatch_source_get_data reads that level's flag.
// Events are not merged: every change is one run of the handler. Any other type, a non-zero handle
// or unknown mask bits give an empty dispatch_source_t.
//
// The level comes from Linux pressure-stall information (the cgroup's memory.pressure, or
// /proc/pressure/memory): rising stall turns warning, then critical; falling stall turns back. The
// watch waits in poll() on a pressure-stall trigger and reads the averages only while pressure
// lasts, so an idle process is not woken; only where the kernel refuses every trigger is the file
// sampled about once a second. Where neither file can be read the source never fires on its own.
NRX_EXPORT dispatch_source_t dispatch_source_create(dispatch_source_type_t type, uintptr_t handle,
                                                    uintptr_t mask, const dispatch_queue_t& queue);

// Installs (or, with an empty task, removes) the handler. Events arriving while no handler is set
// are dropped.
NRX_EXPORT void dispatch_source_set_event_handler(const dispatch_source_t& source,
                                                  dispatch_block_t handler);

// Starts delivery. Activating an active or cancelled source does nothing.
NRX_EXPORT void dispatch_activate(const dispatch_source_t& source);
// The platform's older spelling of dispatch_activate for sources.
NRX_EXPORT void dispatch_resume(const dispatch_source_t& source);

// Makes the source's handler run on `queue` from now on (null: the default-priority global queue).
NRX_EXPORT void dispatch_set_target_queue(const dispatch_source_t& source,
                                          const dispatch_queue_t& queue);

// Inside the handler: the flag of the event being handled. Elsewhere: the flag of the last event
// delivered, or 0.
NRX_EXPORT uintptr_t dispatch_source_get_data(const dispatch_source_t& source) noexcept;
// The mask the source was made with; 0 for an empty source.
NRX_EXPORT uintptr_t dispatch_source_get_mask(const dispatch_source_t& source) noexcept;
// The handle the source was made with (0 for memory pressure); 0 for an empty source.
NRX_EXPORT uintptr_t dispatch_source_get_handle(const dispatch_source_t& source) noexcept;

// Stops delivery for good: once this returns, no run of the handler starts (one already running
// finishes).
NRX_EXPORT void dispatch_source_cancel(const dispatch_source_t& source);
// 1 once the source has been cancelled, otherwise 0 (also for an empty source).
NRX_EXPORT long dispatch_source_testcancel(const dispatch_source_t& source) noexcept;

// Test hook: delivers a memory-pressure event with `flags` to every active memory-pressure source,
// as if the system had reported that level (each source sees `flags` limited to its mask, and
// nothing when that leaves no flag).
NRX_EXPORT void dispatch_memorypressure_inject(dispatch_source_memorypressure_flags_t flags);

// ---------------------------------------------------------------------------------------------------
// Serving the main queue

// Serves the main queue on the calling thread for the rest of the process's life. Calling it from
// inside a main-queue task stops the process with a diagnostic.
[[noreturn]] NRX_EXPORT void dispatch_main();

// Runs, on the calling thread, the main-queue work that was pending when the call began, and
// returns how many work items ran (0 when another thread is serving the main queue, or when called
// from inside a main-queue task). For hosts with a loop of their own.
NRX_EXPORT std::size_t dispatch_main_queue_drain();

// Serves the main queue on the calling thread until `deadline` (a dispatch_time_t) has passed;
// returns how many work items ran. Called from inside a main-queue task, it returns 0 at once.
NRX_EXPORT std::size_t dispatch_main_queue_run_until(dispatch_time_t deadline);

// A file descriptor (eventfd) that becomes readable when main-queue work is pending, for hosts that
// wait in poll/epoll; dispatch_main_queue_drain resets it. Owned by the library; -1 when it cannot
// be made.
NRX_EXPORT int dispatch_main_queue_get_fd();

}  // namespace nrx::platform
