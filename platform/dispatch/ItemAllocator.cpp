#include "platform/dispatch/ItemAllocator.h"

#include <cstdlib>
#include <mutex>
#include <new>
#include <vector>

namespace nrx::platform::dispatch_detail {

#if defined(__SANITIZE_ADDRESS__)

void* allocateItemBlock() {
  void* block = std::malloc(kItemBlockSize);
  if (!block) throw std::bad_alloc();
  return block;
}

void freeItemBlock(void* block) noexcept {
  std::free(block);
}

#else

namespace {

constexpr std::size_t kBatch = 256;
constexpr std::size_t kDepotBatches = 256;

struct FreeBlock {
  FreeBlock* next;
};

struct Batch {
  FreeBlock* head;
  std::size_t count;
};

class Depot {
 public:
  static Depot& instance() noexcept {
    static Depot* const depot = new Depot;  // threads may return blocks during static teardown
    return *depot;
  }

  bool take(Batch& batch) noexcept {
    std::lock_guard<std::mutex> lock(mutex_);
    if (batches_.empty()) return false;
    batch = batches_.back();
    batches_.pop_back();
    return true;
  }

  void give(Batch batch) noexcept {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (batches_.size() < kDepotBatches) {
        try {
          batches_.push_back(batch);
          return;
        } catch (...) {
        }
      }
    }
    while (batch.head) {
      FreeBlock* next = batch.head->next;
      std::free(batch.head);
      batch.head = next;
    }
  }

 private:
  Depot() { batches_.reserve(kDepotBatches); }

  std::mutex mutex_;
  std::vector<Batch> batches_;
};

// The calling thread's blocks. Trivially destructible, so that access stays a plain TLS load; the
// Returner below hands the blocks back when the thread ends.
enum class CacheState : unsigned char { kUnregistered, kActive, kEnded };

struct LocalCache {
  FreeBlock* head;
  std::size_t count;
  CacheState state;
};

__attribute__((tls_model("initial-exec"))) thread_local LocalCache tlsCache{
    nullptr, 0, CacheState::kUnregistered};

struct Returner {
  ~Returner() {
    LocalCache& cache = tlsCache;
    if (cache.head) Depot::instance().give(Batch{cache.head, cache.count});
    cache.head = nullptr;
    cache.count = 0;
    cache.state = CacheState::kEnded;  // frees from later thread-exit code go straight to malloc
  }
};

void registerReturner() {
  thread_local Returner returner;
  (void)returner;
  tlsCache.state = CacheState::kActive;
}

}  // namespace

void* allocateItemBlock() {
  LocalCache& cache = tlsCache;
  if (!cache.head) {
    Batch batch;
    if (cache.state != CacheState::kEnded && Depot::instance().take(batch)) {
      if (cache.state == CacheState::kUnregistered) registerReturner();
      cache.head = batch.head;
      cache.count = batch.count;
    } else {
      void* block = std::malloc(kItemBlockSize);
      if (!block) throw std::bad_alloc();
      return block;
    }
  }
  FreeBlock* block = cache.head;
  cache.head = block->next;
  --cache.count;
  return block;
}

void freeItemBlock(void* pointer) noexcept {
  if (!pointer) return;
  LocalCache& cache = tlsCache;
  if (cache.state != CacheState::kActive) {
    if (cache.state == CacheState::kEnded) {
      std::free(pointer);
      return;
    }
    registerReturner();
  }
  auto* block = static_cast<FreeBlock*>(pointer);
  if (cache.count >= 2 * kBatch) {
    // Keep one batch here, hand the rest to the depot.
    FreeBlock* head = cache.head;
    FreeBlock* tail = head;
    for (std::size_t i = 1; i < kBatch; ++i) tail = tail->next;
    cache.head = tail->next;
    tail->next = nullptr;
    cache.count -= kBatch;
    Depot::instance().give(Batch{head, kBatch});
  }
  block->next = cache.head;
  cache.head = block;
  ++cache.count;
}

#endif

void* PooledItem::operator new(std::size_t size) {
  if (size > kItemBlockSize) throw std::bad_alloc();
  return allocateItemBlock();
}

}  // namespace nrx::platform::dispatch_detail
