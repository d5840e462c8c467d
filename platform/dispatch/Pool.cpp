#include "platform/dispatch/Pool.h"

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <system_error>
#include <thread>

#include "platform/dispatch/Queue.h"

namespace nrx::platform::dispatch_detail {
namespace {

constexpr int kMaxThreads = 256;
constexpr auto kIdleTimeout = std::chrono::seconds(5);
// Polls of the buckets by an idle worker before it parks, some tens of microseconds: long enough to
// catch the next item of a burst, short enough not to spend the time slices of a busy machine (a
// thread that spins loses its claim to run promptly once it has work). No sched_yield: on a busy
// machine a yield can cost a whole time slice, far more than parking and being woken.
constexpr int kSpinRounds = 64;
constexpr int kPausesPerRound = 16;

__attribute__((tls_model("initial-exec"))) thread_local bool tlsWorker = false;

int processorCount() noexcept {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return n;
  }
  const unsigned n = std::thread::hardware_concurrency();
  return n ? static_cast<int>(n) : 1;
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
  static WorkerPool* const pool = new WorkerPool;
  return *pool;
}

// At least two workers, so that a task waiting for another task by means the pool cannot see (a
// condition variable, say) does not stall a single-processor machine.
WorkerPool::WorkerPool() : target_(std::max(2, processorCount())) {}

bool WorkerPool::onWorker() noexcept {
  return tlsWorker;
}

void WorkerPool::enqueue(int level, WorkItem* item) noexcept {
  buckets_[level].list.push(item);
  notify();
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

void WorkerPool::notify() noexcept {
  // A searching worker will find the item; waking another would only cost this thread a system
  // call.
  if (searching_.load(std::memory_order_seq_cst) > 0) return;
  if (sleepers_.load(std::memory_order_seq_cst) > 0) {
    wakeOne();
  } else {
    maybeSpawn();
  }
}

void WorkerPool::wakeOne() noexcept {
  bool granted = false;
  {
    std::lock_guard<std::mutex> lock(parkMutex_);
    if (wakeups_ < sleepers_.load(std::memory_order_relaxed)) {
      ++wakeups_;
      granted = true;
    }
  }
  if (granted) {
    parkCv_.notify_one();  // outside the lock, so the woken worker does not wait for it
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
  try {
    std::thread([this] { workerMain(); }).detach();
  } catch (const std::system_error& error) {
    threads_.fetch_sub(1, std::memory_order_seq_cst);
    std::fprintf(stderr, "NRFoundation dispatch: cannot start a worker thread: %s\n", error.what());
  }
}

void WorkerPool::blockBegin() noexcept {
  blocked_.fetch_add(1, std::memory_order_seq_cst);
  if (anyWork()) notify();
}

void WorkerPool::blockEnd() noexcept {
  blocked_.fetch_sub(1, std::memory_order_seq_cst);
}

void WorkerPool::workerMain() noexcept {
  tlsWorker = true;
  for (;;) {
    if (WorkItem* item = tryPop()) {
      // More work behind this item: let a parked worker share it.
      if (sleepers_.load(std::memory_order_relaxed) > 0 &&
          searching_.load(std::memory_order_relaxed) == 0 && anyWork()) {
        wakeOne();
      }
      runItem(item);
      continue;
    }
    searching_.fetch_add(1, std::memory_order_seq_cst);
    const bool found = spinForWork();
    searching_.fetch_sub(1, std::memory_order_seq_cst);
    if (found) continue;
    if (!park()) return;
  }
}

bool WorkerPool::spinForWork() noexcept {
  for (int round = 0; round < kSpinRounds; ++round) {
    if (anyWork()) return true;
    for (int i = 0; i < kPausesPerRound; ++i) cpuRelax();
  }
  return false;
}

// Sleeps until woken for work. Returns false when the worker retires instead.
bool WorkerPool::park() noexcept {
  std::unique_lock<std::mutex> lock(parkMutex_);
  sleepers_.fetch_add(1, std::memory_order_seq_cst);
  for (;;) {
    if (wakeups_ > 0) {
      --wakeups_;
      break;
    }
    if (anyWork()) break;
    if (parkCv_.wait_for(lock, kIdleTimeout) != std::cv_status::timeout) continue;
    // Idle for a whole timeout: retire when more workers than wanted are neither parked nor
    // blocked.
    int threads = threads_.load(std::memory_order_seq_cst);
    if (wakeups_ == 0 && !anyWork() &&
        threads - blocked_.load(std::memory_order_seq_cst) > target_ &&
        threads_.compare_exchange_strong(threads, threads - 1, std::memory_order_seq_cst)) {
      sleepers_.fetch_sub(1, std::memory_order_seq_cst);
      return false;
    }
  }
  sleepers_.fetch_sub(1, std::memory_order_seq_cst);
  return true;
}

}  // namespace nrx::platform::dispatch_detail
