// SPDX-License-Identifier: MIT
// Storage for work items: a magazine cache in front of malloc.
//
// Items are allocated by the threads that submit work and freed by the threads that run it, which
// defeats malloc's per-thread caches. Here every item block has the same size, so blocks are
// interchangeable: a thread keeps the blocks it frees in two magazines (arrays of 256 free blocks)
// and allocates from them; a full magazine goes to a process-wide depot in exchange for an empty
// one, and an empty one is exchanged for a full one, so blocks travel back from the threads that
// run work to the threads that make it in batches, and the depot's lock is taken once per
// magazine, not once per item. The depot is sized by use: it keeps as many magazines as the largest
// backlog has needed (up to about a million blocks), so a warm burst does not touch malloc; after
// a quiet spell (trimItemBlocks, called by an idle worker) it gives half of what went unused back.
// A thread that ends returns its magazines to the depot. Under AddressSanitizer the cache is
// bypassed, so that misuse of an item is still caught.
#pragma once

#include <cstddef>

namespace nrx::platform::dispatch_detail {

inline constexpr std::size_t kItemBlockSize = 96;

void* allocateItemBlock();
void freeItemBlock(void* block) noexcept;

// Frees part of the depot's blocks that went unused since the last call; for idle moments.
void trimItemBlocks() noexcept;

// Base for item types stored in item blocks.
struct PooledItem {
  static void* operator new(std::size_t size);
  static void operator delete(void* block) noexcept { freeItemBlock(block); }
};

}  // namespace nrx::platform::dispatch_detail
