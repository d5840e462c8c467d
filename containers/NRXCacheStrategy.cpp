// SPDX-License-Identifier: MIT
// The abstract cache strategy: budget, second tier and removal callable. Its cache operations are
// left to subclasses and only report that they were called on the base class.
#include <NRFoundation/Containers.h>

#include "object/Make.h"

#include <utility>

NRXCacheStrategy::~NRXCacheStrategy() = default;

Ref<NRXCacheStrategy> NRXCacheStrategy::initWithCapacity(std::uint64_t capacity) {
  return nrx::make<NRXCacheStrategy>(capacity);
}

Ref<NRXCacheStrategy> NRXCacheStrategy::strategyWithCapacity(std::uint64_t capacity) {
  return nrx::make<NRXCacheStrategy>(capacity);
}

void NRXCacheStrategy::setSubCacheStrategy(Ref<NRXCacheStrategy> strategy) {
  // Every removal pushes into the next tier, and that push may evict in turn: a chain that leads
  // back here would push forever (and the strong references would never be freed).
  bool formsCycle = false;
  for (const NRXCacheStrategy* tier = strategy.get(); tier != nullptr;
       tier = tier->subCacheStrategy_.get()) {
    if (tier == this) {
      formsCycle = true;
      break;
    }
  }
  if (!NRX_WEAK_CHECK(!formsCycle)) return;
  subCacheStrategy_ = std::move(strategy);
}

NRXCacheObjectRemovedBlock NRXCacheStrategy::objectRemovedBlock() const {
  return objectRemovedBlock_ ? *objectRemovedBlock_ : NRXCacheObjectRemovedBlock{};
}

void NRXCacheStrategy::setObjectRemovedBlock(NRXCacheObjectRemovedBlock block) {
  if (block) {
    objectRemovedBlock_ = std::make_shared<const NRXCacheObjectRemovedBlock>(std::move(block));
  } else {
    objectRemovedBlock_.reset();
  }
}

void NRXCacheStrategy::notifyObjectRemoved(const Ref<NSObject>& value,
                                           const Ref<NSObject>& key) const {
  if (!objectRemovedBlock_) return;
  // Held for the call, so that a callable that replaces itself is not destroyed while it runs.
  std::shared_ptr<const NRXCacheObjectRemovedBlock> block = objectRemovedBlock_;
  (*block)(value, key);
}

void NRXCacheStrategy::pushObject(Ref<NSObject> object, Ref<NSObject> key) {
  NRX_WEAK_ASSERT(false, "[NRX] This method must be implemented in a subclass.");
}

void NRXCacheStrategy::pushObject(Ref<NSObject> object, Ref<NSObject> key, std::uint64_t size) {
  NRX_WEAK_ASSERT(false, "[NRX] This method must be implemented in a subclass.");
}

Ref<NSObject> NRXCacheStrategy::popObjectForKey(const Ref<NSObject>& key) {
  NRX_WEAK_ASSERT(false, "[NRX] This method must be implemented in a subclass.");
  return nullptr;
}

Ref<NSObject> NRXCacheStrategy::objectForKey(const Ref<NSObject>& key) {
  NRX_WEAK_ASSERT(false, "[NRX] This method must be implemented in a subclass.");
  return nullptr;
}

void NRXCacheStrategy::removeAllObjects() {
  NRX_WEAK_ASSERT(false, "[NRX] This method must be implemented in a subclass.");
}

std::uint64_t NRXCacheStrategy::size() const {
  NRX_WEAK_ASSERT(false, "[NRX] This method must be implemented in a subclass.");
  return 0;
}
