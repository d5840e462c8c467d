// SPDX-License-Identifier: MIT
// The least-recently-pushed-first cache.
//
// The entries live in one array, linked into the recency list by index (head = most recently
// pushed, tail = next to be evicted), and an open-addressing index over the array finds them by
// key: a push, a lookup and an eviction allocate nothing once the array has grown, and tearing the
// cache down releases each entry's key and value and frees two arrays.
//
// Invariants, kept by every operation: the index and the list hold the same entries; an entry is in
// the list exactly when its key's slot points at it; size_ is the sum of their weights (its weight
// is subtracted only after the removal has been reported, as the removal order says). Each entry
// keeps the cache's own copy of the pushed key and the hash it had when pushed, so a key that the
// caller changes after the push cannot make the two disagree.
//
// Calls out of the cache (a key's hash, isEqual and copy; the sub-strategy; the removal callable;
// the release of a key or value) may push into this same cache and grow the array, so no reference
// into it is held across one: an entry's key and value are moved out before it is reported.
#include <NRFoundation/Containers.h>

#include "object/Make.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

namespace {

constexpr std::size_t kInitialRoom = 4096;
constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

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

struct NRXCacheLRUStrategy::Table {
  struct Entry {
    Ref<NSObject> key;  // absent while the entry is free
    Ref<NSObject> value;
    std::uint64_t weight = 0;
    std::size_t hash = 0;
    std::uint32_t prev = kNone;  // towards the head
    std::uint32_t next = kNone;  // towards the tail; the next free entry while free
  };
  // A slot of the index: the entry's position + 1 (0 = empty) and the low half of its hash, so a
  // probe passes other keys without reading their entries.
  struct Slot {
    std::uint32_t entry = 0;
    std::uint32_t tag = 0;
  };

  std::vector<Entry> entries;
  std::vector<Slot> slots;
  unsigned shift = 64;
  std::size_t count = 0;
  std::uint32_t head = kNone;
  std::uint32_t tail = kNone;
  std::uint32_t firstFree = kNone;
  std::uint64_t version = 0;  // bumped by every addition and removal

  explicit Table(std::size_t room) { resize(room); }

  std::size_t mask() const { return slots.size() - 1; }
  std::size_t home(std::size_t hash) const {
    return static_cast<std::size_t>((static_cast<std::uint64_t>(hash) * 0x9E3779B97F4A7C15ull) >>
                                    shift);
  }
  static std::uint32_t tagOf(std::size_t hash) { return static_cast<std::uint32_t>(hash); }

  // Sizes the index for `room` entries at a load of at most one half.
  void resize(std::size_t room) {
    std::size_t size = 16;
    unsigned bits = 4;
    while (size < 2 * room) {
      size *= 2;
      ++bits;
    }
    std::vector<Slot> old = std::exchange(slots, std::vector<Slot>(size));
    shift = 64 - bits;
    for (const Slot& slot : old) {
      if (slot.entry != 0) place(slot);
    }
  }

  void place(Slot slot) {
    std::size_t i = home(entries[slot.entry - 1].hash);
    while (slots[i].entry != 0) i = (i + 1) & mask();
    slots[i] = slot;
  }

  // The position of the entry whose key equals `key`, or kNone. isEqual runs only for keys of the
  // same hash, after pointer equality.
  std::uint32_t find(const NSObject& key, std::size_t hash) const {
    const std::uint32_t tag = tagOf(hash);
    for (std::size_t i = home(hash);; i = (i + 1) & mask()) {
      const Slot slot = slots[i];
      if (slot.entry == 0) return kNone;
      if (slot.tag != tag) continue;
      const Entry& entry = entries[slot.entry - 1];
      if (entry.hash == hash && nrx_isEqual(entry.key.get(), &key)) return slot.entry - 1;
    }
  }

  // Takes a free entry (or a new one) for `key`, maps and links it at the head. The key must not
  // be mapped yet.
  void add(Ref<NSObject> key, Ref<NSObject> value, std::uint64_t weight, std::size_t hash) {
    if (2 * (count + 1) > slots.size()) resize(count + 1);
    std::uint32_t position = firstFree;
    if (position != kNone) {
      firstFree = entries[position].next;
    } else {
      position = static_cast<std::uint32_t>(entries.size());
      entries.emplace_back();
    }
    Entry& entry = entries[position];
    entry.key = std::move(key);
    entry.value = std::move(value);
    entry.weight = weight;
    entry.hash = hash;
    entry.prev = kNone;
    entry.next = head;
    if (head != kNone) {
      entries[head].prev = position;
    } else {
      tail = position;
    }
    head = position;
    place(Slot{position + 1, tagOf(hash)});
    ++count;
    ++version;
  }

  void unlink(std::uint32_t position) {
    Entry& entry = entries[position];
    if (entry.prev != kNone) {
      entries[entry.prev].next = entry.next;
    } else {
      head = entry.next;
    }
    if (entry.next != kNone) {
      entries[entry.next].prev = entry.prev;
    } else {
      tail = entry.prev;
    }
  }

  void bringToHead(std::uint32_t position) {
    if (position == head) return;
    unlink(position);
    Entry& entry = entries[position];
    entry.prev = kNone;
    entry.next = head;
    entries[head].prev = position;
    head = position;
  }

  // Unmaps with a backward shift (linear probing needs no tombstones then).
  void unmap(std::uint32_t position) {
    std::size_t i = home(entries[position].hash);
    while (slots[i].entry != position + 1) i = (i + 1) & mask();
    for (std::size_t j = (i + 1) & mask();; j = (j + 1) & mask()) {
      if (slots[j].entry == 0) break;
      const std::size_t want = home(entries[slots[j].entry - 1].hash);
      // Move slot j back into the hole at i when its home does not lie in the range (i, j].
      if (((j - want) & mask()) >= ((j - i) & mask())) {
        slots[i] = slots[j];
        i = j;
      }
    }
    slots[i] = Slot{};
  }

  // Unmaps and unlinks the entry at `position` and frees it; gives its key, value and weight.
  struct Removed {
    Ref<NSObject> key;
    Ref<NSObject> value;
    std::uint64_t weight;
  };
  Removed remove(std::uint32_t position) {
    unmap(position);
    unlink(position);
    Entry& entry = entries[position];
    Removed removed{std::move(entry.key), std::move(entry.value), entry.weight};
    entry.prev = kNone;
    entry.next = firstFree;
    firstFree = position;
    --count;
    ++version;
    return removed;
  }

  // Empties the table and gives the entries, for the caller to release once the cache is
  // consistent again (a value's destructor may use the cache).
  std::vector<Entry> clear() {
    std::vector<Entry> dropped = std::exchange(entries, {});
    std::fill(slots.begin(), slots.end(), Slot{});
    count = 0;
    head = tail = firstFree = kNone;
    ++version;
    return dropped;
  }
};

NRXCacheLRUStrategy::NRXCacheLRUStrategy(std::uint64_t capacity)
    : NRXCacheStrategy(capacity), table_(std::make_unique<Table>(kInitialRoom)) {}

NRXCacheLRUStrategy::~NRXCacheLRUStrategy() = default;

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

  Table& table = *table_;
  const std::size_t hash = key->hash();
  if (const std::uint32_t found = table.find(*key, hash); found != kNone) {
    Table::Entry& entry = table.entries[found];
    Ref<NSObject> previous = std::exchange(entry.value, std::move(object));
    const std::uint64_t weight = entry.weight;
    table.bringToHead(found);
    NRX_WEAK_ASSERT(weight == size, "[NRX] `node.nodeSize == size` is false.");
    return;  // `previous` is released here, with the table consistent
  }

  Ref<NSObject> own = ownKey(std::move(key));  // a copy hashes like its original
  const std::uint64_t before = table.version;
  std::uint64_t evicted = 0;
  while (!fits(size_, size, capacity()) && table.tail != kNone) {
    evict(table.tail);
    ++evicted;
  }
  if (table.version == before + evicted) {
    // Nothing but these evictions changed the table, so the key is still not in it.
    table.add(std::move(own), std::move(object), size, hash);
    size_ += size;
  } else {
    addEntry(std::move(own), std::move(object), size, hash);
  }
}

void NRXCacheLRUStrategy::addEntry(Ref<NSObject> key, Ref<NSObject> value, std::uint64_t size,
                                   std::size_t hash) {
  Table& table = *table_;
  Table::Removed previous{};
  if (const std::uint32_t found = table.find(*key, hash); found != kNone) {
    // Only reachable when a removal callable pushed the same key into this cache while this push
    // was evicting, or when a subclass adds a key that is there: the newer entry replaces that
    // one, which leaves without being reported.
    previous = table.remove(found);
    size_ -= std::min(size_, previous.weight);
  }
  table.add(std::move(key), std::move(value), size, hash);
  size_ += size;
}

void NRXCacheLRUStrategy::evict(std::uint32_t position) {
  Table::Removed removed = table_->remove(position);
  if (Ref<NRXCacheStrategy> sub = subCacheStrategy()) sub->pushObject(removed.value, removed.key);
  notifyObjectRemoved(removed.value, removed.key);
  size_ -= std::min(size_, removed.weight);
}

void NRXCacheLRUStrategy::_addNode(Ref<NRXCacheNode> node) {
  if (!NRX_WEAK_CHECK(node && node->key() && node->value())) return;
  const std::size_t hash = node->key()->hash();
  addEntry(node->key(), node->value(), node->nodeSize(), hash);
}

void NRXCacheLRUStrategy::_removeNode(Ref<NRXCacheNode> node) {
  if (!NRX_WEAK_CHECK(node)) return;
  if (!node->key()) return;
  const std::uint32_t found = table_->find(*node->key(), node->key()->hash());
  if (found != kNone) evict(found);
}

Ref<NSObject> NRXCacheLRUStrategy::popObjectForKey(const Ref<NSObject>& key) {
  if (!key) return nullptr;
  const std::uint32_t found = table_->find(*key, key->hash());
  if (found == kNone) return nullptr;
  Ref<NSObject> value = table_->entries[found].value;
  evict(found);
  return value;
}

Ref<NSObject> NRXCacheLRUStrategy::objectForKey(const Ref<NSObject>& key) {
  if (!key) return nullptr;
  const std::uint32_t found = table_->find(*key, key->hash());
  return found == kNone ? nullptr : table_->entries[found].value;
}

void NRXCacheLRUStrategy::removeAllObjects() {
  {
    const std::vector<Table::Entry> dropped = table_->clear();
    size_ = 0;
  }
  if (Ref<NRXCacheStrategy> sub = subCacheStrategy()) sub->removeAllObjects();
}
