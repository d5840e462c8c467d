// SPDX-License-Identifier: MIT
// Where the memory of values comes from. Not installed.
//
// Library code that allocates storage for a value (the elements of an array, the table of a
// dictionary, the bytes of a long string) takes it from `valueResource()` and keeps that resource
// beside the storage to give it back. Outside a document the resource is the heap.
//
// A document reader (the JSON reader, the unarchiver) opens a `ValueArenaScope` while it builds one
// document. While it is open on a thread, every object that thread makes through `nrx::make<T>`
// takes its memory (the object and its reference count together) from one arena, and so does the
// storage taken from `valueResource()`. The arena hands out memory from a few blocks by bumping a
// pointer and never gives single pieces back: its blocks are freed at once, when the last piece of
// memory it handed out is given back and the scope is closed, on whichever thread that happens.
// So a value a host keeps keeps its whole document's memory alive until it dies.
//
// After the scope is closed (or on another thread), the arena's resource takes storage from the
// heap and gives it back there, so a mutable value of a document that keeps changing does not grow
// the arena: the arena holds at most what was made while the document was read.
#pragma once

#include "object/InternalExport.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory_resource>
#include <mutex>
#include <vector>

namespace nrx::detail {

class ValueArena;

/// The arena open on this thread (null when none); read through currentValueArena().
extern thread_local ValueArena* tlsValueArena __attribute__((tls_model("initial-exec")));

/// Pieces given back on this thread while an arena object is being destroyed: an object's teardown
/// frees the whole tree below it, so the pieces of one arena are counted here without atomics and
/// handed to that arena in one step when the outermost teardown ends.
struct ArenaReleaseBatch {
  ValueArena* arena;    ///< the arena whose pieces are counted, or null
  std::int64_t pieces;  ///< how many of its pieces were given back meanwhile
  std::uint32_t depth;  ///< how many arena objects are being destroyed on this thread
};
/// This thread's batch; empty (no arena, depth 0) outside a teardown.
extern thread_local ArenaReleaseBatch tlsArenaReleaseBatch
    __attribute__((tls_model("initial-exec")));

/// The arena open on this thread, or null.
inline ValueArena* currentValueArena() noexcept {
  return tlsValueArena;
}

/// The memory of one document. Made and owned by a ValueArenaScope; it frees itself when the scope
/// has closed and the last piece of memory it handed out has been given back.
class NRX_INTERNAL_API ValueArena final : public std::pmr::memory_resource {
 public:
  /// The largest block the arena takes from the heap for many small pieces; a piece larger than a
  /// quarter of it gets a block of its own size.
  static constexpr std::size_t kMaxBlockSize = 64 * 1024;

  ValueArena(const ValueArena&) = delete;
  ValueArena& operator=(const ValueArena&) = delete;

  /// `size` bytes aligned to `alignment`, counted as one live piece. On the thread that has the
  /// arena open they come from the arena's blocks; elsewhere, or once closed, from the heap.
  void* allocatePiece(std::size_t size, std::size_t alignment) {
    if (tlsValueArena == this && alignment <= alignof(std::max_align_t)) {
      // Padding up to the alignment, computed from the address and applied to the pointer.
      const std::size_t pad =
          (alignment - (reinterpret_cast<std::uintptr_t>(next_) & (alignment - 1))) &
          (alignment - 1);
      if (pad + size <= static_cast<std::size_t>(end_ - next_)) {
        char* at = next_ + pad;
        next_ = at + size;
        ++pending_;
        return at;
      }
    }
    return allocateSlow(size, alignment);
  }
  /// Gives back one piece that came from the arena's blocks: the blocks keep it until they are
  /// freed together.
  void releaseArenaPiece() noexcept {
    if (tlsValueArena == this) {
      --pending_;
      return;
    }
    releaseCounted();
  }
  /// Hands the pieces this thread counted during a teardown to their arena.
  static void flushReleaseBatch() noexcept {
    ArenaReleaseBatch& batch = tlsArenaReleaseBatch;
    if (ValueArena* arena = batch.arena) {
      const std::int64_t pieces = batch.pieces;
      batch.arena = nullptr;
      batch.pieces = 0;
      arena->release(pieces);
    }
  }

 private:
  // Takes one piece off the shared count: at once, or, inside a teardown on this thread, with the
  // other pieces of that teardown.
  void releaseCounted() noexcept {
    ArenaReleaseBatch& batch = tlsArenaReleaseBatch;
    if (batch.depth != 0) {
      // Inside a teardown: counted now, handed over when the outermost teardown ends. The count
      // only ever runs behind, so the arena can never be freed early.
      if (batch.arena == this) {
        ++batch.pieces;
        return;
      }
      if (batch.arena != nullptr) batch.arena->release(batch.pieces);
      batch.arena = this;
      batch.pieces = 1;
      return;
    }
    release(1);
  }

 public:
  /// The number of blocks the arena holds (for tests and measurements).
  NRX_INTERNAL_API std::size_t blockCount() const;
  /// Whether `p` points into one of the arena's blocks.
  NRX_INTERNAL_API bool contains(const void* p) const;
  /// The number of arenas not yet freed in the process (for tests and measurements).
  NRX_INTERNAL_API static std::size_t liveArenas() noexcept;

 private:
  friend class ValueArenaScope;
  ValueArena();
  ~ValueArena() override;

  void* do_allocate(std::size_t size, std::size_t alignment) override {
    return allocatePiece(size, alignment);
  }
  void do_deallocate(void* p, std::size_t size, std::size_t alignment) override;
  bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override {
    return this == &other;
  }

  NRX_INTERNAL_API void* allocateSlow(std::size_t size, std::size_t alignment);
  void* newBlock(std::size_t size);
  bool ownsBlockMemory(const void* p) const;
  void release(std::int64_t pieces) noexcept;
  void close() noexcept;

  // While the scope is open its thread counts in `pending_` without atomics; `live_` starts at a
  // bias larger than any count, so that pieces given back on other threads meanwhile never bring
  // it to zero. Closing adds `pending_` and takes the bias away.
  static constexpr std::int64_t kOpenBias = std::int64_t{1} << 56;

  char* next_ = nullptr;
  char* end_ = nullptr;
  std::int64_t pending_ = 0;
  std::size_t nextBlockSize_ = 4096;
  std::atomic<std::int64_t> live_{kOpenBias};
  std::atomic<bool> open_{true};
  // Heap pieces handed out and not yet given back: while there are none, a piece that comes back
  // is arena memory and needs no search of the blocks. A piece's own count is seen by whichever
  // thread gives it back, since handing the piece over orders the two.
  std::atomic<std::int64_t> heapPieces_{0};
  // The blocks, by address, for telling arena memory from heap memory when a piece comes back.
  // Only the owning thread adds to it, and only while open; other threads read it under the lock
  // while it is open and without it afterwards.
  struct Block {
    char* begin;
    std::size_t size;
  };
  std::vector<Block> blocks_;
  mutable std::mutex blocksLock_;
};

/// Opens a document arena on this thread for its lifetime; see the top of this header. Scopes nest:
/// an inner scope opens an arena of its own and the outer one is current again when it closes.
class ValueArenaScope {
 public:
  NRX_INTERNAL_API ValueArenaScope();
  NRX_INTERNAL_API ~ValueArenaScope();
  ValueArenaScope(const ValueArenaScope&) = delete;
  ValueArenaScope& operator=(const ValueArenaScope&) = delete;

  /// The arena this scope opened.
  ValueArena& arena() const { return *arena_; }

 private:
  ValueArena* arena_;
  ValueArena* outer_;
};

/// Suspends the arena open on this thread for its lifetime, so that what is made meanwhile (the
/// process's shared instances, made on first use) comes from the heap and pins no document.
class OutsideValueArena {
 public:
  OutsideValueArena() noexcept : outer_(tlsValueArena) { tlsValueArena = nullptr; }
  ~OutsideValueArena() { tlsValueArena = outer_; }
  OutsideValueArena(const OutsideValueArena&) = delete;
  OutsideValueArena& operator=(const OutsideValueArena&) = delete;

 private:
  ValueArena* outer_;
};

/// The resource for the storage of values made now on this thread: the open arena, or the heap.
NRX_INTERNAL_API std::pmr::memory_resource* valueResource() noexcept;

/// The allocator through which nrx::make<T> puts an object and its reference count in the arena.
template <class T>
struct ValueArenaAllocator {
  using value_type = T;
  ValueArena* arena;
  explicit ValueArenaAllocator(ValueArena* a) noexcept : arena(a) {}
  template <class U>
  ValueArenaAllocator(const ValueArenaAllocator<U>& other) noexcept  // NOLINT: rebinding
      : arena(other.arena) {}
  T* allocate(std::size_t n) {
    return static_cast<T*>(arena->allocatePiece(n * sizeof(T), alignof(T)));
  }
  void deallocate(T*, std::size_t) noexcept { arena->releaseArenaPiece(); }
  /// Destroys an object made through this allocator; what its teardown gives back to arenas is
  /// counted on the thread and handed over once, when the outermost such teardown ends.
  template <class U>
  void destroy(U* object) noexcept {
    ArenaReleaseBatch& batch = tlsArenaReleaseBatch;
    ++batch.depth;
    object->~U();
    if (--batch.depth == 0) ValueArena::flushReleaseBatch();
  }
  template <class U>
  bool operator==(const ValueArenaAllocator<U>& other) const noexcept {
    return arena == other.arena;
  }
};

}  // namespace nrx::detail
