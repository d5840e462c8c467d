// SPDX-License-Identifier: MIT
#include "object/ValueMemory.h"

#include <algorithm>
#include <new>

namespace nrx::detail {

// The initial-exec model makes each access a load at a fixed offset from the thread pointer, with
// no call to a TLS resolver.
thread_local ValueArena* tlsValueArena __attribute__((tls_model("initial-exec"))) = nullptr;
// Starts empty: no arena, no pieces counted, depth 0.
thread_local ArenaReleaseBatch tlsArenaReleaseBatch
    __attribute__((tls_model("initial-exec"))) = {nullptr, 0, 0};

std::pmr::memory_resource* valueResource() noexcept {
  if (ValueArena* arena = tlsValueArena) return arena;
  return std::pmr::new_delete_resource();
}

namespace {
// Counts arenas constructed and not yet destroyed.
std::atomic<std::size_t> liveArenaCount{0};
}  // namespace

std::size_t ValueArena::liveArenas() noexcept {
  return liveArenaCount.load(std::memory_order_acquire);
}

ValueArena::ValueArena() {
  // Relaxed order: only the release in the destructor needs to pair with the acquire in
  // liveArenas.
  liveArenaCount.fetch_add(1, std::memory_order_relaxed);
}

ValueArena::~ValueArena() {
  liveArenaCount.fetch_sub(1, std::memory_order_release);
  // Only block memory is freed here; heap pieces were given back one by one through do_deallocate.
  for (const Block& block : blocks_) ::operator delete(block.begin);
}

std::size_t ValueArena::blockCount() const {
  std::lock_guard lock(blocksLock_);
  return blocks_.size();
}

void* ValueArena::newBlock(std::size_t size) {
  // Taken before the lock so the heap call does not hold it.
  char* begin = static_cast<char*>(::operator new(size));
  std::lock_guard lock(blocksLock_);
  // Inserting at the upper bound keeps blocks_ sorted by start address, which ownsBlockMemory's
  // binary search relies on.
  auto at = std::upper_bound(blocks_.begin(), blocks_.end(), begin,
                             [](const char* p, const Block& b) { return p < b.begin; });
  try {
    blocks_.insert(at, Block{begin, size});
  } catch (...) {
    ::operator delete(begin);
    // If the insert fails, the block is freed first, so no untracked block is left behind.
    throw;
  }
  return begin;
}

void* ValueArena::allocateSlow(std::size_t size, std::size_t alignment) {
  if (tlsValueArena != this) {
    // Another thread, or the document is finished: the heap, counted so that the arena (whose
    // resource gives it back) lives as long as the storage.
    void* p = ::operator new(size, std::align_val_t(alignment));
    // live_ keeps the arena alive while this storage is out; heapPieces_ tells do_deallocate that
    // it must search the blocks.
    live_.fetch_add(1, std::memory_order_relaxed);
    heapPieces_.fetch_add(1, std::memory_order_relaxed);
    return p;
  }
  // Over-aligned pieces get `alignment` bytes of slack so that base + pad still fits. For example,
  // size 100 with alignment 128 gives padded 228.
  const std::size_t padded = size + (alignment > alignof(std::max_align_t) ? alignment : 0);
  char* base;
  // Anything over 16384 bytes gets its own block; next_ and end_ keep pointing into the current
  // block.
  if (padded > kMaxBlockSize / 4) {
    // A large piece gets a block of its own and leaves the current one in use.
    base = static_cast<char*>(newBlock(padded));
  } else {
    const std::size_t blockSize = nextBlockSize_;
    // Block sizes double from 4096 up to the 65536 cap.
    nextBlockSize_ = std::min(nextBlockSize_ * 2, kMaxBlockSize);
    base = static_cast<char*>(newBlock(blockSize));
    next_ = base + padded;
    end_ = base + blockSize;
  }
  ++pending_;
  // Example: a base ending in 0x10 with alignment 64 gives (64 - 16) & 63 = 48.
  const std::size_t pad =
      (alignment - (reinterpret_cast<std::uintptr_t>(base) & (alignment - 1))) & (alignment - 1);
  return base + pad;
}

bool ValueArena::ownsBlockMemory(const void* p) const {
  auto find = [&] {
    const char* c = static_cast<const char*>(p);
    auto at = std::upper_bound(blocks_.begin(), blocks_.end(), c,
                               [](const char* q, const Block& b) { return q < b.begin; });
    if (at == blocks_.begin()) return false;
    --at;
    return c < at->begin + at->size;
  };
  // No lock is needed on the owning thread, the only writer, or after close, when nothing is added
  // any more.
  if (tlsValueArena == this || !open_.load(std::memory_order_acquire)) return find();
  std::lock_guard lock(blocksLock_);
  return find();
}

bool ValueArena::contains(const void* p) const {
  return ownsBlockMemory(p);
}

void ValueArena::do_deallocate(void* p, std::size_t /*size*/, std::size_t alignment) {
  // While no heap pieces are outstanding, every returning piece must be block memory, so the
  // search is skipped.
  if (heapPieces_.load(std::memory_order_relaxed) == 0 || ownsBlockMemory(p)) {
    releaseArenaPiece();
    return;
  }
  heapPieces_.fetch_sub(1, std::memory_order_relaxed);
  ::operator delete(p, std::align_val_t(alignment));  // as allocateSlow took it
  releaseCounted();
}

void ValueArena::release(std::int64_t pieces) noexcept {
  // fetch_sub returns the previous value, so equality means this call brought the count to zero.
  if (live_.fetch_sub(pieces, std::memory_order_acq_rel) == pieces) delete this;
}

void ValueArena::close() noexcept {
  open_.store(false, std::memory_order_release);
  // Folds in this thread's count and removes the bias. Example: pending_ 3 while another thread
  // gave back one piece leaves live_ at bias - 1; adding 3 - bias gives 2.
  const std::int64_t change = pending_ - kOpenBias;
  if (live_.fetch_add(change, std::memory_order_acq_rel) + change == 0) delete this;
}

ValueArenaScope::ValueArenaScope() : arena_(new ValueArena), outer_(tlsValueArena) {
  tlsValueArena = arena_;
}

ValueArenaScope::~ValueArenaScope() {
  // The thread-local is reset before close, so this thread never touches pending_ again after it
  // is folded in, and never points at an arena close may delete.
  tlsValueArena = outer_;
  arena_->close();
}

}  // namespace nrx::detail
