// SPDX-License-Identifier: MIT
#include "platform/dispatch/ItemAllocator.h"
#include "object/NeverDestroyed.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <new>
#include <utility>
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

void trimItemBlocks() noexcept {}

#else

namespace {

constexpr std::size_t kMagazineSize = 256;
// Full magazines the depot keeps at first. The limit grows by one magazine each time a thread finds
// the depot without a full one, up to kDepotMax (about a million blocks), so that the depot settles
// at the largest backlog the process has had: a burst that leaves many items queued allocates once,
// and the next one of its size runs from the depot.
constexpr std::size_t kDepotMin = 64;
constexpr std::size_t kDepotMax = 4096;
// Blocks a thread takes from malloc at once when the depot has none for it, so that the depot's
// lock is taken once per batch, not once per item, until the depot has caught up.
constexpr std::size_t kMissBatch = 32;

// A magazine is an array of free blocks (Bonwick's term). Being an array, not a list threaded
// through the blocks, it lets the allocator hand out a block without reading it, and prefetch the
// next ones: blocks freed on other processors are usually cold here.
struct Magazine {
  std::size_t count = 0;
  void* blocks[kMagazineSize];
};

// The process-wide store of magazines. Invariants, under mutex_: full_ holds only full magazines
// and empty_ only empty ones, each at most keep_ of them; keep_ only grows, between kDepotMin and
// kDepotMax; lowWater_ is the fewest full magazines the depot has held since the last trim.
class Depot {
 public:
  static Depot& instance() noexcept {
    static nrx::NeverDestroyed<Depot> depot;  // threads may return blocks during static teardown
    return depot.get();
  }

  // A full magazine in exchange for `empty` (which may be null), or null when there is none (and
  // then the depot learns that it should keep one more).
  Magazine* takeFull(Magazine* empty) noexcept {
    Magazine* full = nullptr;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!full_.empty()) {
        full = full_.back();
        full_.pop_back();
        lowWater_ = std::min(lowWater_, full_.size());
        if (empty && keepLocked(empty_, empty)) empty = nullptr;
      } else if (keep_ < kDepotMax) {
        ++keep_;
      }
    }
    if (full) delete empty;
    return full;
  }

  // An empty magazine (perhaps new) in exchange for `full`.
  Magazine* takeEmpty(Magazine* full) noexcept {
    Magazine* empty = nullptr;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (full && keepLocked(full_, full)) full = nullptr;
      if (!empty_.empty()) {
        empty = empty_.back();
        empty_.pop_back();
      }
    }
    release(full);
    if (!empty) empty = new (std::nothrow) Magazine;
    return empty;
  }

  // Takes back a thread's magazine for good.
  void give(Magazine* magazine) noexcept {
    if (!magazine) return;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (keepLocked(magazine->count ? full_ : empty_, magazine)) return;
    }
    release(magazine);
  }

  // Frees half of the full magazines above kDepotMin that nobody has taken since the last trim,
  // and half of the empty ones: after a quiet spell the depot shrinks towards its first size.
  void trim() noexcept {
    std::vector<Magazine*> freed;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      const std::size_t idle = lowWater_ > kDepotMin ? (lowWater_ - kDepotMin) / 2 : 0;
      const std::size_t empties = empty_.size() / 2;
      if (idle + empties == 0) {
        lowWater_ = full_.size();
        return;
      }
      try {
        freed.reserve(idle + empties);
      } catch (...) {
        return;
      }
      for (std::size_t i = 0; i < idle; ++i) {
        freed.push_back(full_.back());
        full_.pop_back();
      }
      for (std::size_t i = 0; i < empties; ++i) {
        freed.push_back(empty_.back());
        empty_.pop_back();
      }
      lowWater_ = full_.size();
    }
    for (Magazine* magazine : freed) release(magazine);
  }

  // Frees a magazine together with the blocks in it.
  static void release(Magazine* magazine) noexcept {
    if (!magazine) return;
    for (std::size_t i = 0; i < magazine->count; ++i) std::free(magazine->blocks[i]);
    delete magazine;
  }

 private:
  friend class nrx::NeverDestroyed<Depot>;
  Depot() {
    full_.reserve(kDepotMax);
    empty_.reserve(kDepotMax);
  }

  bool keepLocked(std::vector<Magazine*>& list, Magazine* magazine) const {
    if (list.size() >= keep_) return false;
    list.push_back(magazine);  // capacity reserved up front: never throws
    return true;
  }

  std::mutex mutex_;
  std::vector<Magazine*> full_;
  std::vector<Magazine*> empty_;
  std::size_t keep_ = kDepotMin;
  std::size_t lowWater_ = 0;
};

enum class CacheState : unsigned char { kUnregistered, kActive, kEnded };

// The calling thread's two magazines. Trivially destructible, so that access stays a plain TLS
// load; the Returner below hands the magazines back when the thread ends.
struct LocalCache {
  Magazine* loaded;
  Magazine* previous;
  CacheState state;
};

__attribute__((tls_model("initial-exec"))) thread_local LocalCache tlsCache{
    nullptr, nullptr, CacheState::kUnregistered};

struct Returner {
  ~Returner() {
    LocalCache& cache = tlsCache;
    Depot::instance().give(cache.loaded);
    Depot::instance().give(cache.previous);
    cache.loaded = cache.previous = nullptr;
    cache.state = CacheState::kEnded;  // frees from later thread-exit code go straight to malloc
  }
};

bool activate(LocalCache& cache) noexcept {
  if (cache.state == CacheState::kActive) return true;
  if (cache.state == CacheState::kEnded) return false;
  thread_local Returner returner;
  (void)returner;
  cache.state = CacheState::kActive;
  return true;
}

void* popBlock(Magazine* magazine) noexcept {
  void* block = magazine->blocks[--magazine->count];
  if (magazine->count >= 2) __builtin_prefetch(magazine->blocks[magazine->count - 2], 1, 3);
  return block;
}

void* mallocBlock() {
  void* block = std::malloc(kItemBlockSize);
  if (!block) throw std::bad_alloc();
  return block;
}

}  // namespace

void* allocateItemBlock() {
  LocalCache& cache = tlsCache;
  if (cache.loaded && cache.loaded->count) return popBlock(cache.loaded);
  if (cache.previous && cache.previous->count) {
    std::swap(cache.loaded, cache.previous);
    return popBlock(cache.loaded);
  }
  if (!activate(cache)) return mallocBlock();
  if (Magazine* full = Depot::instance().takeFull(cache.loaded)) {
    cache.loaded = full;
    return popBlock(full);
  }
  // The depot has none: take a batch from malloc into the (empty) loaded magazine.
  if (!cache.loaded) cache.loaded = new (std::nothrow) Magazine;
  if (cache.loaded) {
    while (cache.loaded->count < kMissBatch) {
      void* block = std::malloc(kItemBlockSize);
      if (!block) break;
      cache.loaded->blocks[cache.loaded->count++] = block;
    }
    if (cache.loaded->count) return popBlock(cache.loaded);
  }
  return mallocBlock();
}

void freeItemBlock(void* block) noexcept {
  if (!block) return;
  LocalCache& cache = tlsCache;
  if (cache.loaded && cache.loaded->count < kMagazineSize) {
    cache.loaded->blocks[cache.loaded->count++] = block;
    return;
  }
  if (cache.previous && cache.previous->count < kMagazineSize) {
    std::swap(cache.loaded, cache.previous);
    cache.loaded->blocks[cache.loaded->count++] = block;
    return;
  }
  if (!activate(cache)) {
    std::free(block);
    return;
  }
  // Both magazines full (or missing): the older full one goes to the depot.
  Magazine* empty = Depot::instance().takeEmpty(cache.previous);
  cache.previous = cache.loaded;
  cache.loaded = empty;
  if (!empty) {
    std::free(block);
    return;
  }
  empty->blocks[empty->count++] = block;
}

void trimItemBlocks() noexcept {
  Depot::instance().trim();
}

#endif

void* PooledItem::operator new(std::size_t size) {
  if (size > kItemBlockSize) throw std::bad_alloc();
  return allocateItemBlock();
}

}  // namespace nrx::platform::dispatch_detail
