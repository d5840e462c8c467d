// SPDX-License-Identifier: MIT
// The least-recently-pushed-first cache.
//
// Invariants, kept by every operation: the map and the list hold the same entries; an entry is in
// the list exactly when its key maps to it; size_ is the sum of their weights. The map's key and
// the entry's key are the same object, the cache's own copy of the pushed key, so a key that the
// caller changes after the push cannot make the two disagree.
#include <NRFoundation/Containers.h>

#include "object/Make.h"

#include <algorithm>
#include <utility>

#include <unordered_map>

namespace {

constexpr std::size_t kInitialRoom = 4096;

// The cache's own copy of a key: immutable values are their own copy; an object that cannot be
// copied is kept as it is (it compares by identity unless its class says otherwise).
Ref<NSObject> ownKey(Ref<NSObject> key) {
  if (key->isMemberOfClass(NSString::class_())) return key;  // immutable: its own copy, for free
  if (key->isCopyable()) return key->copy();
  return key;
}

// Whether `total + weight` stays within `capacity`, without overflowing.
bool fits(std::uint64_t total, std::uint64_t weight, std::uint64_t capacity) {
  return weight <= capacity && total <= capacity - weight;
}

}  // namespace

// The map's key is the cache's own key object with its hash, computed once per push and kept, so a
// push hashes its key once and an eviction not at all. Lookups probe with a borrowed key.
struct NRXCacheLRUStrategy::KeyMap {
  struct MapKey {
    Ref<NSObject> object;
    std::size_t hash;
  };
  struct KeyProbe {
    const NSObject* object;
    std::size_t hash;
  };
  struct KeyHash {
    using is_transparent = void;
    std::size_t operator()(const MapKey& key) const { return key.hash; }
    std::size_t operator()(const KeyProbe& key) const { return key.hash; }
  };
  struct KeyEqual {
    using is_transparent = void;
    static const NSObject* object(const MapKey& key) { return key.object.get(); }
    static const NSObject* object(const KeyProbe& key) { return key.object; }
    template <class A, class B>
    bool operator()(const A& a, const B& b) const {
      return a.hash == b.hash && nrx_isEqual(object(a), object(b));
    }
  };
  using Map = std::unordered_map<MapKey, Ref<NRXCacheNode>, KeyHash, KeyEqual>;

  // The entry of `key` (present), or end().
  Map::iterator find(const NSObject& key, std::size_t hash) {
    return map.find(KeyProbe{&key, hash});
  }

  Map map;
};

NRXCacheLRUStrategy::NRXCacheLRUStrategy(std::uint64_t capacity)
    : NRXCacheStrategy(capacity),
      linkedList_(NRXLinkedList::make()),
      keyMap_(std::make_unique<KeyMap>()) {
  keyMap_->map.reserve(kInitialRoom);
}

NRXCacheLRUStrategy::~NRXCacheLRUStrategy() {
  // Unmap first, so the list is the last holder of the chain and frees it without recursion.
  keyMap_->map.clear();
}

Ref<NRXCacheLRUStrategy> NRXCacheLRUStrategy::initWithCapacity(std::uint64_t capacity) {
  return nrx::make<NRXCacheLRUStrategy>(capacity);
}

Ref<NRXCacheLRUStrategy> NRXCacheLRUStrategy::strategyWithCapacity(std::uint64_t capacity) {
  return nrx::make<NRXCacheLRUStrategy>(capacity);
}

void NRXCacheLRUStrategy::pushObject(Ref<NSObject> object, Ref<NSObject> key) {
  pushObject(std::move(object), std::move(key), 1);
}

void NRXCacheLRUStrategy::pushObject(Ref<NSObject> object, Ref<NSObject> key, std::uint64_t size) {
  if (!NRX_WEAK_CHECK(object && key && size > 0)) return;

  const std::size_t hash = key->hash();
  if (auto found = keyMap_->find(*key, hash); found != keyMap_->map.end()) {
    Ref<NRXCacheNode> node = found->second;
    node->setValue(std::move(object));
    linkedList_->bringToHead(node);  // unlinked and linked again at the head
    NRX_WEAK_ASSERT(node->nodeSize() == size, "[NRX] `node.nodeSize == size` is false.");
    return;
  }

  Ref<NRXCacheNode> node =
      NRXCacheNode::nodeWithValue(std::move(object), ownKey(std::move(key)), size);
  node->keyHash_ = hash;  // a copy hashes like its original
  while (!fits(size_, size, capacity())) {
    Ref<NRXNode> tail = linkedList_->tail();
    if (!tail) break;
    _removeNode(std::static_pointer_cast<NRXCacheNode>(std::move(tail)));
  }
  _addNode(std::move(node));
}

void NRXCacheLRUStrategy::_addNode(Ref<NRXCacheNode> node) {
  auto [slot, inserted] =
      keyMap_->map.try_emplace(KeyMap::MapKey{node->key(), node->keyHash_}, node);
  if (!inserted) {
    // Only reachable when a removal callable pushed the same key into this cache while this push
    // was evicting: the newer entry replaces that one, which leaves without being reported.
    Ref<NRXCacheNode> previous = std::move(slot->second);
    linkedList_->removeNode(previous);
    size_ -= std::min(size_, previous->nodeSize());
    slot->second = node;
  }
  size_ += node->nodeSize();
  linkedList_->addToHeadWithNode(std::move(node));
}

void NRXCacheLRUStrategy::_removeNode(Ref<NRXCacheNode> node) {
  if (!NRX_WEAK_CHECK(node)) return;
  // The entry's key maps to the entry itself (the map and the list hold the same entries), so
  // erasing by key removes exactly this entry, in one walk of its bucket.
  if (node->key()) keyMap_->map.erase(KeyMap::MapKey{node->key(), node->keyHash_});
  linkedList_->removeNode(node);
  if (Ref<NRXCacheStrategy> sub = subCacheStrategy()) sub->pushObject(node->value(), node->key());
  notifyObjectRemoved(node->value(), node->key());
  size_ -= std::min(size_, node->nodeSize());
}

Ref<NSObject> NRXCacheLRUStrategy::popObjectForKey(const Ref<NSObject>& key) {
  if (!key) return nullptr;
  auto found = keyMap_->find(*key, key->hash());
  if (found == keyMap_->map.end()) return nullptr;
  Ref<NRXCacheNode> node = found->second;
  _removeNode(node);
  return node->value();
}

Ref<NSObject> NRXCacheLRUStrategy::objectForKey(const Ref<NSObject>& key) {
  if (!key) return nullptr;
  auto found = keyMap_->find(*key, key->hash());
  return found == keyMap_->map.end() ? nullptr : found->second->value();
}

void NRXCacheLRUStrategy::removeAllObjects() {
  keyMap_->map.clear();
  linkedList_->removeAllNodes();
  size_ = 0;
  if (Ref<NRXCacheStrategy> sub = subCacheStrategy()) sub->removeAllObjects();
}
