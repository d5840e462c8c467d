// The runtime's records. See Runtime.cpp for the invariants that protect them.
#pragma once

#include <NRFoundation/platform/Runtime.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace nrx::platform {

struct SelectorRecord {
  std::string name;
};

struct MethodRecord {
  SEL name = nullptr;
  std::atomic<IMP> imp{nullptr};
};

using MethodTable = std::unordered_map<SEL, Method>;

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
};

}  // namespace nrx::platform
