// SPDX-License-Identifier: MIT
// dispatch_apply: the parallel loop.
//
// The calling thread and up to (processors - 1) helper tasks submitted to the queue claim chunks of
// the index range from one shared counter until it is used up. A chunk is sized adaptively by each
// participant: the first is a single iteration; after that, as many iterations as the participant
// measured to take about kChunkNs, but never more than a share of what remains (guided
// scheduling), so the last chunks are small and the participants finish together. A helper that
// starts late finds less or nothing to do: the caller never waits for a helper to start, only for
// chunks already claimed to finish, so a loop completes even when no worker is free (the caller
// then runs every iteration itself).
//
// The loop's state lives on the heap, reference counted by the caller and each helper, because a
// helper may start after the loop has returned. Invariants: `next_` only grows, and never past
// `count_`; `pending_` is `count_` minus the iterations that have run or been cancelled, and the
// thread that brings it to 0 signals `done_`; the first exception stops further claims (next_ jumps
// to count_, and the canceller accounts what it skipped) and is rethrown to the caller once every
// claimed chunk has finished.
#include <NRFoundation/platform/Dispatch.h>

#include <algorithm>
#include <atomic>
#include <exception>

#include "platform/dispatch/Pool.h"
#include "platform/dispatch/Queue.h"

namespace nrx::platform {

using dispatch_detail::Completion;
using dispatch_detail::FrameScope;
using dispatch_detail::WorkerPool;

namespace {

// Aim for chunks of about this long: short enough that a participant who loses its processor holds
// back little of the loop, long enough that claiming costs nothing measurable.
constexpr std::uint64_t kChunkNs = 50000;
// Never claim more than 1/(kGuidedShare * participants) of what remains.
constexpr std::size_t kGuidedShare = 4;
// How long the caller polls for the last chunks before it sleeps.
constexpr std::uint64_t kWaitSpinNs = 20000;

// Depth of parallel loops on the calling thread: a loop started from inside an iteration runs
// serially on the thread that calls it.
__attribute__((tls_model("initial-exec"))) thread_local int tlsApplyDepth = 0;

class DepthScope {
 public:
  DepthScope() noexcept { ++tlsApplyDepth; }
  ~DepthScope() { --tlsApplyDepth; }
  DepthScope(const DepthScope&) = delete;
  DepthScope& operator=(const DepthScope&) = delete;
};

using RangeFunction = void (*)(void* context, std::size_t begin, std::size_t end);

class ApplyLoop {
 public:
  ApplyLoop(std::size_t count, int participants, void* context, RangeFunction work)
      : count_(count),
        participants_(static_cast<std::size_t>(participants)),
        context_(context),
        work_(work),
        pending_(count),
        refs_(1) {}

  void retain() noexcept { refs_.fetch_add(1, std::memory_order_relaxed); }
  void release() noexcept {
    if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }

  // Claims and runs chunks until none is left.
  void participate() noexcept {
    DepthScope depth;
    std::size_t chunk = 1;
    std::size_t begin;
    std::size_t end;
    while (claim(chunk, begin, end)) {
      const std::uint64_t start = dispatch_detail::monotonicNow();
      try {
        work_(context_, begin, end);
      } catch (...) {
        fail(std::current_exception());
      }
      const std::uint64_t elapsed = dispatch_detail::monotonicNow() - start;
      const std::size_t ran = end - begin;
      // Iterations that fit in kChunkNs at the rate just measured.
      chunk = elapsed == 0 ? ran * 2
                           : std::max<std::size_t>(
                                 1, static_cast<std::size_t>(static_cast<double>(kChunkNs) *
                                                             static_cast<double>(ran) /
                                                             static_cast<double>(elapsed)));
      account(ran);
    }
  }

  // Waits until every iteration has run or been cancelled; rethrows the first exception.
  void wait() {
    const std::uint64_t until = dispatch_detail::monotonicNow() + kWaitSpinNs;
    // The last chunks end at any moment: look after every pause, at the clock every 16 looks.
    for (unsigned polls = 1; !done_.done(); ++polls) {
      dispatch_detail::cpuRelax();
      if (polls % 16 == 0 && dispatch_detail::monotonicNow() >= until) {
        done_.sleepUntilDone();
        break;
      }
    }
    if (error_) std::rethrow_exception(error_);
  }

 private:
  bool claim(std::size_t wanted, std::size_t& begin, std::size_t& end) noexcept {
    std::size_t current = next_.load(std::memory_order_relaxed);
    for (;;) {
      if (current >= count_) return false;
      const std::size_t remaining = count_ - current;
      const std::size_t share =
          std::max<std::size_t>(1, remaining / (kGuidedShare * participants_));
      const std::size_t chunk = std::min({wanted, share, remaining});
      if (next_.compare_exchange_weak(current, current + chunk, std::memory_order_relaxed)) {
        begin = current;
        end = current + chunk;
        return true;
      }
    }
  }

  void fail(std::exception_ptr error) noexcept {
    if (!failed_.exchange(true, std::memory_order_acq_rel)) error_ = std::move(error);
    // Stop further claims and account for the iterations nobody will run.
    const std::size_t skippedFrom = next_.exchange(count_, std::memory_order_relaxed);
    if (skippedFrom < count_) account(count_ - skippedFrom);
  }

  void account(std::size_t n) noexcept {
    if (pending_.fetch_sub(n, std::memory_order_acq_rel) == n) done_.signal();
  }

  const std::size_t count_;
  const std::size_t participants_;
  void* const context_;
  const RangeFunction work_;
  alignas(64) std::atomic<std::size_t> next_{0};
  alignas(64) std::atomic<std::size_t> pending_;
  std::atomic<int> refs_;
  std::atomic<bool> failed_{false};
  std::exception_ptr error_;  // written once, by the first failure, before its accounting
  Completion done_;
};

// Runs `body` as a participant of `queue`: on the calling thread, marked as running on the queue,
// and admitted by it like any of its tasks (so it waits behind a barrier of a concurrent queue).
template <class Body>
void runOn(const dispatch_queue_t& handle, DispatchQueue* queue, Body&& body) {
  if (queue->kind() == DispatchQueue::Kind::kRoot || dispatch_detail::runsOn(queue)) {
    FrameScope frame(queue);
    body();
    return;
  }
  dispatch_sync(handle, DispatchTask([&body] { body(); }));
}

struct SerialCall {
  void* context;
  RangeFunction work;
  std::size_t count;
  void operator()() const {
    DepthScope depth;
    work(context, 0, count);
  }
};

}  // namespace

void dispatch_apply_range_f(std::size_t iterations, const dispatch_queue_t& queue, void* context,
                            void (*work)(void* context, std::size_t begin, std::size_t end)) {
  if (!work || iterations == 0) return;
  const dispatch_queue_t& handle = queue ? queue : dispatch_detail::defaultRootQueue();
  DispatchQueue* target = handle.get();
  const SerialCall serial{context, work, iterations};

  if (target->isSerialKind()) {
    // One iteration at a time, on the queue: inline when the caller holds it already.
    if (dispatch_detail::waitsForItself(target, false)) {
      serial();
    } else {
      dispatch_sync(handle, DispatchTask(serial));
    }
    return;
  }
  const int helpers = static_cast<int>(std::min<std::size_t>(
      static_cast<std::size_t>(WorkerPool::instance().concurrency() - 1), iterations - 1));
  if (tlsApplyDepth > 0 || helpers <= 0) {
    runOn(handle, target, serial);
    return;
  }

  auto* loop = new ApplyLoop(iterations, helpers + 1, context, work);
  for (int i = 0; i < helpers; ++i) {
    loop->retain();
    dispatch_async(handle, [loop] {
      loop->participate();
      loop->release();
    });
  }
  struct Release {
    ApplyLoop* loop;
    ~Release() { loop->release(); }
  } release{loop};
  runOn(handle, target, [loop] { loop->participate(); });
  loop->wait();
}

void dispatch_apply_f(std::size_t iterations, const dispatch_queue_t& queue, void* context,
                      void (*work)(void* context, std::size_t iteration)) {
  if (!work) return;
  struct Call {
    void* context;
    void (*work)(void*, std::size_t);
  } call{context, work};
  dispatch_apply_range_f(iterations, queue, &call, [](void* c, std::size_t begin, std::size_t end) {
    const auto* call = static_cast<const Call*>(c);
    for (std::size_t i = begin; i < end; ++i) call->work(call->context, i);
  });
}

}  // namespace nrx::platform
