#include "platform/dispatch/ItemAllocator.h"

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

#else

namespace {

constexpr std::size_t kMagazineSize = 256;
constexpr std::size_t kDepotFull = 64;  // full magazines kept; beyond that blocks go back to malloc
constexpr std::size_t kDepotEmpty = 16;

// A magazine is an array of free blocks (Bonwick's term). Being an array, not a list threaded
// through the blocks, it lets the allocator hand out a block without reading it, and prefetch the
// next ones: blocks freed on other processors are usually cold here.
struct Magazine {
  std::size_t count = 0;
  void* blocks[kMagazineSize];
};

class Depot {
 public:
  static Depot& instance() noexcept {
    static Depot* const depot = new Depot;  // threads may return blocks during static teardown
    return *depot;
  }

  // A full magazine in exchange for `empty` (which may be null), or null when there is none.
  Magazine* takeFull(Magazine* empty) noexcept {
    Magazine* full = nullptr;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!full_.empty()) {
        full = full_.back();
        full_.pop_back();
        if (empty && keepLocked(empty_, empty, kDepotEmpty)) empty = nullptr;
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
      if (full && keepLocked(full_, full, kDepotFull)) full = nullptr;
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
      if (magazine->count ? keepLocked(full_, magazine, kDepotFull)
                          : keepLocked(empty_, magazine, kDepotEmpty)) {
        return;
      }
    }
    release(magazine);
  }

  // Frees a magazine together with the blocks in it.
  static void release(Magazine* magazine) noexcept {
    if (!magazine) return;
    for (std::size_t i = 0; i < magazine->count; ++i) std::free(magazine->blocks[i]);
    delete magazine;
  }

 private:
  Depot() {
    full_.reserve(kDepotFull);
    empty_.reserve(kDepotEmpty);
  }

  static bool keepLocked(std::vector<Magazine*>& list, Magazine* magazine, std::size_t limit) {
    if (list.size() >= limit) return false;
    list.push_back(magazine);  // capacity reserved up front: never throws
    return true;
  }

  std::mutex mutex_;
  std::vector<Magazine*> full_;
  std::vector<Magazine*> empty_;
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
  Magazine* full = Depot::instance().takeFull(cache.loaded);
  if (!full) return mallocBlock();
  cache.loaded = full;
  return popBlock(full);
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

#endif

void* PooledItem::operator new(std::size_t size) {
  if (size > kItemBlockSize) throw std::bad_alloc();
  return allocateItemBlock();
}

}  // namespace nrx::platform::dispatch_detail
