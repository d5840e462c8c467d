// SPDX-License-Identifier: MIT
// The runtime's records. See Runtime.cpp for the invariants that protect them.
#pragma once

#include <NRFoundation/object/Runtime.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace nrx::platform {

struct MethodRecord {
  SEL name = nullptr;
  std::atomic<IMP> imp{nullptr};
};

using MethodTable = std::unordered_map<SEL, Method>;

/// A class's cache of lookups: selector to the method a send finds through the class chain (null
/// when none has one). Direct-mapped, read without a lock under a sequence counter; filled and
/// cleared under the runtime mutex. It answers only while its `epoch` equals the runtime's table
/// epoch, which every method-table change advances.
struct MethodCache {
  static constexpr unsigned kSlotBits = 7;
  static constexpr std::size_t kSlots = std::size_t{1} << kSlotBits;
  struct Slot {
    std::atomic<SEL> sel{nullptr};
    std::atomic<Method> method{nullptr};
  };
  static std::size_t slotOf(SEL sel) {
    return static_cast<std::size_t>(
        (reinterpret_cast<std::uintptr_t>(sel) * 0x9E3779B97F4A7C15ull) >> (64 - kSlotBits));
  }
  std::atomic<std::uint32_t> sequence{0};  // odd while a writer changes the slots
  std::atomic<std::uint64_t> epoch{0};
  Slot slots[kSlots];
};

struct ClassRecord {
  ClassRecord() {
    auto empty = std::make_unique<MethodTable>();
    methods.store(empty.get(), std::memory_order_relaxed);
    tables.push_back(std::move(empty));
  }
  Method ownMethod(SEL sel) const;

  std::string name;
  Class superclass = nullptr;
  std::once_flag initialized;
  std::atomic<const MethodTable*> methods{nullptr};
  // Guarded by the runtime mutex: every table ever published (the current one last) and the method
  // records this class owns.
  std::vector<std::unique_ptr<MethodTable>> tables;
  std::vector<std::unique_ptr<MethodRecord>> ownedMethods;
  MethodCache cache;
};

}  // namespace nrx::platform
