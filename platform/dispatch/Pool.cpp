// SPDX-License-Identifier: MIT
#include "platform/dispatch/Pool.h"
#include "object/NeverDestroyed.h"

#include <linux/futex.h>
#include <sched.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <system_error>
#include <thread>

#include "platform/dispatch/Queue.h"

namespace nrx::platform::dispatch_detail {
namespace {

constexpr int kMaxThreads = 256;
constexpr auto kIdleTimeout = std::chrono::seconds(5);
// How long an idle worker polls the buckets before it parks: long enough to catch the next item of
// a burst or of a caller's round trip without a wake-up, short enough not to spend much of a busy
// machine's processors. The searcher never yields: on a loaded machine a yield hands the processor
// to another process for a whole time slice. Instead it parks at once when it finds itself on the
// processor of the thread that submitted last from outside the pool: that thread most likely
// waits, runnable, for what the worker has just run, and polling would only keep it off its
// processor for the rest of the window.
constexpr std::uint64_t kSpinNs = 50000;
// The window is each worker's own and follows the gaps it meets: a search that ends without work
// halves it, down to this floor, and a search that finds work, or a wake-up for work that came
// within a full window of giving up, restores it. Where work comes in bursts, or back to back, the
// workers keep polling for the whole window; where it comes after longer gaps (a caller that asks
// every few hundred microseconds), polling would never pay: the worker parks after a few
// microseconds instead of spending the processor, which a loaded machine's other threads need,
// and which a scheduler charges to the worker, delaying it when a wake-up for the next item comes.
constexpr std::uint64_t kMinSpinNs = 5000;
// The searcher looks at the buckets after every pause, so that it takes an item within a pause or
// so of its push (a pause lasts from a few to 150 ns, depending on the processor and on whether the
// machine is virtual); the clock, the processor and the stamp, costlier to read or to write, are
// looked at every few polls only.
constexpr int kPollsPerCheck = 8;
// A worker whose last stamp (a poll, or the end of an item) is older than this may have lost its
// processor or be busy with a long item: a push wakes another worker rather than wait for it.
constexpr std::uint64_t kFreshNs = 4000;
// A worker that runs short items back to back stamps at most this often, and reads the clock after
// every few items only.
constexpr std::uint64_t kStampStrideNs = 1000;
constexpr int kItemsPerStamp = 4;
// Pushes from outside the pool behind waiting items, since a worker last began to search or
// parked, that mark the submitter on its processor as streaming work rather than waiting for an
// answer. A caller that waits for each answer before it asks again never pushes behind an item.
constexpr unsigned kStreamPushes = 2;

__attribute__((tls_model("initial-exec"))) thread_local bool tlsWorker = false;
// The value this worker last stored in beat_.
__attribute__((tls_model("initial-exec"))) thread_local std::uint64_t tlsStamp = 0;

int processorCount() noexcept {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return n;
  }
  const unsigned n = std::thread::hardware_concurrency();
  return n ? static_cast<int>(n) : 1;
}

// Sleeps while `word` holds `expected`, for at most `timeoutNs`; returns early on a wake-up, a
// signal, or when the word has changed already. The caller looks at the word again. Returns
// whether the whole timeout passed.
bool futexWait(std::atomic<std::uint32_t>& word, std::uint32_t expected,
               std::uint64_t timeoutNs) noexcept {
  timespec timeout{static_cast<time_t>(timeoutNs / 1000000000),
                   static_cast<long>(timeoutNs % 1000000000)};
  return syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAIT_PRIVATE, expected,
                 &timeout, nullptr, 0) == -1 &&
         errno == ETIMEDOUT;
}

void futexWakeOne(std::atomic<std::uint32_t>& word) noexcept {
  syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAKE_PRIVATE, 1, nullptr,
          nullptr, 0);
}

class SpinGuard {
 public:
  explicit SpinGuard(std::atomic<bool>& lock) noexcept : lock_(lock) {
    while (lock_.exchange(true, std::memory_order_acquire)) {
      spinUntil([&] { return !lock_.load(std::memory_order_relaxed); });
    }
  }
  ~SpinGuard() { lock_.store(false, std::memory_order_release); }

 private:
  std::atomic<bool>& lock_;
};

}  // namespace

WorkerPool& WorkerPool::instance() noexcept {
  // Never destroyed: detached workers may still be parked in it while the process exits.
  static nrx::NeverDestroyed<WorkerPool> pool;
  return pool.get();
}

// At least two workers, so that a task waiting for another task by means the pool cannot see (a
// condition variable, say) does not stall a single-processor machine.
WorkerPool::WorkerPool()
    : target_(std::max(2, processorCount())), maxSearching_(std::max(2, target_ / 2)) {}

bool WorkerPool::onWorker() noexcept {
  return tlsWorker;
}

void WorkerPool::enqueue(int level, WorkItem* item) noexcept {
  const bool outside = !tlsWorker;
  if (outside) {
    const int cpu = sched_getcpu();
    if (lastSubmitterCpu_.load(std::memory_order_relaxed) != cpu) {
      lastSubmitterCpu_.store(cpu, std::memory_order_relaxed);
    }
  }
  const bool wasEmpty = buckets_[level].list.push(item);
  if (outside && !wasEmpty) {
    // A count, not an exact one: concurrent submitters may lose increments, which is harmless.
    backlogPushes_.store(backlogPushes_.load(std::memory_order_relaxed) + 1,
                         std::memory_order_relaxed);
  }
  notify(wasEmpty);
}

int WorkerPool::tryPopOwnedBy(int level, const DispatchQueue* owner, WorkItem** items,
                              int max) noexcept {
  Bucket& bucket = buckets_[level];
  if (!bucket.list.maybeNonEmpty()) return 0;
  SpinGuard guard(bucket.popLock);
  int n = 0;
  while (n < max) {
    const WorkItem* first = bucket.list.peek();
    if (!first || first->owner != owner) break;
    items[n++] = bucket.list.tryPop();
  }
  return n;
}

bool WorkerPool::anyWork() const noexcept {
  for (const Bucket& bucket : buckets_) {
    if (bucket.list.maybeNonEmpty()) return true;
  }
  return false;
}

WorkItem* WorkerPool::tryPop() noexcept {
  for (Bucket& bucket : buckets_) {
    if (!bucket.list.maybeNonEmpty()) continue;
    WorkItem* item;
    {
      SpinGuard guard(bucket.popLock);
      item = bucket.list.tryPop();
    }
    if (item) return item;
  }
  return nullptr;
}

void WorkerPool::stamp(std::uint64_t now) noexcept {
  beat_.store(now, std::memory_order_seq_cst);
  tlsStamp = now;
}

bool WorkerPool::onSubmitterCpu() const noexcept {
  const int cpu = sched_getcpu();
  return cpu >= 0 && cpu == lastSubmitterCpu_.load(std::memory_order_relaxed);
}

bool WorkerPool::clearStamp() noexcept {
  std::uint64_t mine = tlsStamp;
  return beat_.compare_exchange_strong(mine, 0, std::memory_order_seq_cst);
}

bool WorkerPool::workerFresh() const noexcept {
  const std::uint64_t beat = beat_.load(std::memory_order_seq_cst);
  // A worker that pushes from inside a task is not about to poll, whatever its stamp says.
  if (beat == 0 || (tlsWorker && beat == tlsStamp)) return false;
  return monotonicNow() < beat + kFreshNs;
}

void WorkerPool::notify(bool wasEmpty) noexcept {
  // Nobody parked: the workers will see the item, unless fewer than wanted exist. sleepers_ changes
  // rarely, so this common case reads no line the workers keep writing.
  const int sleepers = sleepers_.load(std::memory_order_seq_cst);
  if (sleepers == 0) {
    if (threads_.load(std::memory_order_relaxed) - blocked_.load(std::memory_order_relaxed) <
            target_ &&
        searching_.load(std::memory_order_seq_cst) == 0) {
      maybeSpawn();
    }
    return;
  }
  // Items already waited in the bucket, and some worker is up: the push that made the bucket
  // non-empty has decided about a wake-up already, and whoever takes the items ahead of this one
  // takes this one next, bringing up more workers if more work waits. Waking here instead would
  // cost a submitter that pushes a burst a wake-up per item that a worker had just taken, and
  // bring a worker onto the submitter's own processor only to park again.
  // (A worker pushing from inside a task does not count: it may run that task for long.)
  if (!wasEmpty && threads_.load(std::memory_order_relaxed) -
                           blocked_.load(std::memory_order_relaxed) - (tlsWorker ? 1 : 0) >
                       sleepers) {
    return;
  }
  // A worker polling on a processor right now takes the item within a microsecond or so; waking
  // another would cost this thread a system call, and often its processor too.
  if (workerFresh()) return;
  wakeOne();
}

void WorkerPool::wakeOne(bool backlog) noexcept {
  // Every parked worker already has a wake-up coming: nothing to grant, no lock to take. (A stale
  // read only sends this push to maybeSpawn; a worker parking meanwhile looks at the buckets
  // before it sleeps.)
  if (sleepers_.load(std::memory_order_seq_cst) == 0) {
    maybeSpawn();
    return;
  }
  // The worker to wake is one that parked on another processor than this thread's, when there is
  // one: the kernel tends to wake a thread where it last ran, and one that parked here (as a
  // worker on the processor of a waiting submitter does) would take the processor from this
  // thread, which often waits for the answer. Otherwise the latest to park, whose cache is the
  // warmest.
  const int here = sched_getcpu();
  Parker* parker;
  {
    std::lock_guard<std::mutex> lock(parkMutex_);
    Parker** link = &idle_;
    while (*link != nullptr && (*link)->cpu == here && here >= 0) link = &(*link)->next;
    if (*link == nullptr) link = &idle_;
    parker = *link;
    if (parker != nullptr) {
      *link = parker->next;
      sleepers_.fetch_sub(1, std::memory_order_seq_cst);
      searching_.fetch_add(1, std::memory_order_seq_cst);  // the woken worker arrives searching
      parker->backlog = backlog;
      parker->word.store(1, std::memory_order_release);
    }
  }
  if (parker != nullptr) {
    // Outside the lock. The worker may have seen its word already and gone on; it leaves its
    // parker in place (it lives as long as the worker, which does not retire before it parks
    // again), so at worst this wakes it spuriously from a later park, which it tolerates.
    futexWakeOne(parker->word);
    return;
  }
  // Every parked worker already has a wake-up coming (or has just retired).
  maybeSpawn();
}

void WorkerPool::maybeSpawn() noexcept {
  int threads = threads_.load(std::memory_order_seq_cst);
  for (;;) {
    if (threads >= kMaxThreads) return;
    if (threads - blocked_.load(std::memory_order_seq_cst) >= target_) return;
    if (threads_.compare_exchange_weak(threads, threads + 1, std::memory_order_seq_cst)) break;
  }
  searching_.fetch_add(1, std::memory_order_seq_cst);  // the new worker arrives searching
  try {
    std::thread([this] { workerMain(); }).detach();
  } catch (const std::system_error& error) {
    searching_.fetch_sub(1, std::memory_order_seq_cst);
    threads_.fetch_sub(1, std::memory_order_seq_cst);
    std::fprintf(stderr, "NRFoundation dispatch: cannot start a worker thread: %s\n", error.what());
  }
}

void WorkerPool::blockBegin() noexcept {
  blocked_.fetch_add(1, std::memory_order_seq_cst);
  if (anyWork()) notify(true);
}

void WorkerPool::blockEnd() noexcept {
  blocked_.fetch_sub(1, std::memory_order_seq_cst);
}

// A worker is counted in searching_ from the moment it is started or woken for work until it
// finds some or gives up; at most maxSearching_ workers search of their own accord. The last
// searcher to find work wakes the next worker when more is waiting, so parallelism ramps up through
// the workers themselves rather than through whoever submits.
void WorkerPool::workerMain() noexcept {
  tlsWorker = true;
  bool searching = true;  // started by maybeSpawn, which counted it
  // backlogPushes_ when this worker last began to search or parked, and whether it was last woken
  // for a backlog.
  unsigned pushesSeen = backlogPushes_.load(std::memory_order_relaxed);
  int itemsSinceStamp = 0;
  bool backlog = false;
  SpinWindow window{kSpinNs};
  Parker parker;
  for (;;) {
    if (WorkItem* item = tryPop()) {
      const bool lastSearcher =
          searching && searching_.fetch_sub(1, std::memory_order_seq_cst) == 1;
      const bool nobodySearches =
          lastSearcher || (!searching && searching_.load(std::memory_order_seq_cst) == 0);
      searching = false;
      // More work behind this item and nobody looking for it: wake a parked worker, or start one
      // while fewer than wanted are running.
      const bool more = anyWork();
      if (nobodySearches && more) wakeOne(true);
      // This worker took the last waiting item: until it is done, it is not about to poll, so its
      // stamp must not talk a push out of a wake-up (the item may run for long).
      const bool cleared = !more && beat_.load(std::memory_order_relaxed) == tlsStamp &&
                           tlsStamp != 0 && clearStamp();
      runItem(item);
      if (cleared) {
        // On the processor of a submitter that likely waits for this answer, the worker parks at
        // once (spinForWork) and its stamp would only be cleared again: the clock it reads costs a
        // few hundred nanoseconds on some virtual machines, which that submitter waits for.
        if (!onSubmitterCpu()) stamp(monotonicNow());
        itemsSinceStamp = 0;
        continue;
      }
      // About to poll again: a push meanwhile need not wake anyone. The clock is read every few
      // items, which keeps short items cheap: a stamp then lags by a few of them, and one behind
      // long items goes stale, as it should, since such a worker is not about to poll. It is
      // stored at most once per microsecond or so, to keep the line it shares quiet.
      if (++itemsSinceStamp >= kItemsPerStamp) {
        itemsSinceStamp = 0;
        const std::uint64_t now = monotonicNow();
        if (now - tlsStamp >= kStampStrideNs) stamp(now);
      }
      continue;
    }
    if (!searching) {
      searching = searching_.fetch_add(1, std::memory_order_seq_cst) < maxSearching_;
      if (!searching) searching_.fetch_sub(1, std::memory_order_seq_cst);
    }
    if (searching) {
      const unsigned pushes = backlogPushes_.load(std::memory_order_relaxed);
      const bool streaming = backlog || pushes - pushesSeen >= kStreamPushes;
      pushesSeen = pushes;
      backlog = false;
      if (spinForWork(streaming, window)) continue;
      searching_.fetch_sub(1, std::memory_order_seq_cst);
      searching = false;
    }
    bool woken = false;
    pushesSeen = backlogPushes_.load(std::memory_order_relaxed);
    if (!park(parker, woken, backlog)) return;
    searching = woken;
  }
}

bool WorkerPool::spinForWork(bool streaming, SpinWindow& window) noexcept {
  // Parking at once (see below), without reading the clock or stamping: the submitter on this
  // processor gets it back the sooner.
  if (!streaming && onSubmitterCpu()) return anyWork();
  std::uint64_t now = monotonicNow();
  // Woken for work (and done with it) within a full window of the last search that gave up:
  // polling longer would have caught that work without a wake-up. (The time includes the sleep's
  // wake-up and the items run since, which errs towards a shorter window.)
  if (window.gaveUpAt != 0) {
    if (now - window.gaveUpAt < kSpinNs) window.ns = kSpinNs;
    window.gaveUpAt = 0;
  }
  const std::uint64_t deadline = now + window.ns;
  for (int poll = 0;; ++poll) {
    if (anyWork()) {
      window.ns = kSpinNs;
      return true;
    }
    if (poll % kPollsPerCheck == 0) {
      if (poll != 0) {
        now = monotonicNow();
        if (now >= deadline) {
          window.ns = std::max(kMinSpinNs, window.ns / 2);
          window.gaveUpAt = now;
          return false;
        }
      }
      stamp(now);
      // Sharing a processor with the thread that submitted last: give the processor up. A
      // submitter that waits for an answer gets it back for good when this worker parks. One that
      // streams work (it keeps pushing behind waiting items, or this worker was woken for a
      // backlog) would only wake it again a moment later, at the price of a system call and two
      // switches whenever the other workers look busy; yielding lets it run as cheaply, and keeps
      // this worker at hand.
      const int cpu = sched_getcpu();
      if (cpu >= 0 && cpu == lastSubmitterCpu_.load(std::memory_order_relaxed)) {
        if (!streaming) return false;
        sched_yield();
      }
    }
    cpuRelax();
  }
}

// Sleeps until woken for work (`woken`: by a wake-up, which counted the worker as searching) or
// until work shows up. Returns false when the worker retires instead.
bool WorkerPool::park(Parker& me, bool& woken, bool& backlog) noexcept {
  {
    std::lock_guard<std::mutex> lock(parkMutex_);
    sleepers_.fetch_add(1, std::memory_order_seq_cst);
    // This worker's own stamp must no longer make a push believe that it is about to poll. A
    // later stamp is another worker's, which that worker clears in turn when it parks.
    std::uint64_t mine = tlsStamp;
    beat_.compare_exchange_strong(mine, 0, std::memory_order_seq_cst);
    // A push that read sleepers_ before the increment may have decided against a wake-up; its
    // item is in a bucket by now.
    if (anyWork()) {
      sleepers_.fetch_sub(1, std::memory_order_seq_cst);
      return true;
    }
    me.word.store(0, std::memory_order_relaxed);
    me.cpu = sched_getcpu();
    me.next = idle_;
    idle_ = &me;
  }
  const auto granted = [&] {
    woken = true;
    backlog = me.backlog;
    return true;
  };
  const std::uint64_t timeoutNs =
      std::chrono::duration_cast<std::chrono::nanoseconds>(kIdleTimeout).count();
  for (;;) {
    if (me.word.load(std::memory_order_acquire) == 1) return granted();
    // The kernel tells a full timeout apart, so parking reads no clock. A spurious return (a late
    // wake-up meant for an earlier park) starts the timeout over, which only delays a retirement.
    if (!futexWait(me.word, 0, timeoutNs)) continue;
    // Idle for a whole timeout: let the item cache give back what went unused (outside the lock,
    // which pushers take to wake workers), then retire when more workers than wanted are neither
    // parked nor blocked, or leave the idle list when work waits.
    trimItemBlocks();
    std::lock_guard<std::mutex> lock(parkMutex_);
    if (me.word.load(std::memory_order_acquire) == 1) return granted();
    const bool work = anyWork();
    int threads = threads_.load(std::memory_order_seq_cst);
    const bool retire =
        !work && threads - blocked_.load(std::memory_order_seq_cst) > target_ &&
        threads_.compare_exchange_strong(threads, threads - 1, std::memory_order_seq_cst);
    if (work || retire) {
      Parker** link = &idle_;
      while (*link != &me) link = &(*link)->next;
      *link = me.next;
      sleepers_.fetch_sub(1, std::memory_order_seq_cst);
      return !retire;
    }
  }
}

}  // namespace nrx::platform::dispatch_detail
