// SPDX-License-Identifier: MIT
#include <NRFoundation/object/NSHashTable.h>

#include <algorithm>
#include <utility>

namespace {

// Dead entries are purged in full once storage has grown to twice the live count of the last purge,
// so each insertion pays O(1) amortised for them.
std::size_t nextThreshold(std::size_t live) {
  // The floor of 8 keeps small tables from purging on almost every insertion. For example, a purge
  // that leaves 10 live entries sets the threshold to 20, and the next purge runs when the table
  // passes 20 entries.
  return std::max<std::size_t>(8, 2 * live);
}

}  // namespace

// ---- NSHashTable --------------------------------------------------------------------------------

Ref<NSHashTable> NSHashTable::weakObjectsHashTable() {
  return std::make_shared<NSHashTable>();
}

// The method is const yet erases expired weak entries and resets the threshold, so entries_ and
// purgeThreshold_ are changed from const methods.
void NSHashTable::purge() const {
  for (auto it = entries_.begin(); it != entries_.end();) {
    it = it->second.expired() ? entries_.erase(it) : std::next(it);
  }
  purgeThreshold_ = nextThreshold(entries_.size());
}

void NSHashTable::addObject(const Ref<NSObject>& object) {
  if (!object) return;
  // Objects locked while searching are released only when this call returns, with the table whole.
  std::vector<Ref<NSObject>> held;
  const std::size_t h = object->hash();
  // Entries are grouped by hash, and several can share one, so only entries with the object's hash
  // are scanned and compared.
  auto [first, last] = entries_.equal_range(h);
  for (auto it = first; it != last;) {
    Ref<NSObject> live = it->second.lock();
    if (!live) {
      // Expired entries found during the scan are erased on the spot, whether or not a purge is
      // due.
      it = entries_.erase(it);
      continue;
    }
    // Identity is tested first and isEqual second. An equal object already present leaves the
    // table unchanged, so the instance inserted first stays.
    if (live == object || object->isEqual(live.get())) return;
    held.push_back(std::move(live));
    ++it;
  }
  entries_.emplace(h, object);
  // The full purge runs only when an insertion pushes the size past the threshold.
  if (entries_.size() > purgeThreshold_) purge();
}

void NSHashTable::removeObject(const NSObject* object) {
  if (object == nullptr) return;
  // As in addObject, locked objects are kept in held until the call returns. Only the first
  // matching entry is removed.
  std::vector<Ref<NSObject>> held;
  auto [first, last] = entries_.equal_range(object->hash());
  for (auto it = first; it != last;) {
    Ref<NSObject> live = it->second.lock();
    if (!live) {
      it = entries_.erase(it);
      continue;
    }
    bool match = live.get() == object || object->isEqual(live.get());
    held.push_back(std::move(live));
    if (match) {
      entries_.erase(it);
      return;
    }
    ++it;
  }
}

void NSHashTable::removeAllObjects() {
  // The old entries are destroyed when the local table goes out of scope, after entries_ is
  // already empty and the threshold has been reset.
  Table removed;
  removed.swap(entries_);
  purgeThreshold_ = nextThreshold(0);
}

Ref<NSObject> NSHashTable::member(const NSObject* object) const {
  if (object == nullptr) return nullptr;
  std::vector<Ref<NSObject>> held;
  auto [first, last] = entries_.equal_range(object->hash());
  for (auto it = first; it != last; ++it) {
    Ref<NSObject> live = it->second.lock();
    // Returns the stored instance equal to the argument, which may be a different object from the
    // one passed. Expired entries are skipped here but not erased.
    if (live && (live.get() == object || object->isEqual(live.get()))) return live;
    if (live) held.push_back(std::move(live));
  }
  return nullptr;
}

Ref<NSObject> NSHashTable::anyObject() const {
  for (const auto& [hash, weak] : entries_) {
    // Returns the first live entry in the table's iteration order; which object that is follows no
    // rule.
    if (Ref<NSObject> live = weak.lock()) return live;
  }
  return nullptr;
}

std::size_t NSHashTable::count() const {
  // Purging first means the size counts only objects still alive.
  purge();
  return entries_.size();
}

std::vector<Ref<NSObject>> NSHashTable::objects() const {
  std::vector<Ref<NSObject>> live;
  live.reserve(entries_.size());
  // Dead entries are erased while live ones are collected, and the threshold is then reset just as
  // purge() does.
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (Ref<NSObject> object = it->second.lock()) {
      live.push_back(std::move(object));
      ++it;
    } else {
      it = entries_.erase(it);
    }
  }
  purgeThreshold_ = nextThreshold(entries_.size());
  return live;
}

Ref<NSArray> NSHashTable::allObjects() const {
  return NSArray::arrayWithVector(objects());
}

// ---- NSMapTable ---------------------------------------------------------------------------------

Ref<NSMapTable> NSMapTable::strongToWeakObjectsMapTable() {
  // Keys are held strongly and values weakly, so an entry dies when its value is released.
  return std::make_shared<NSMapTable>();
}

void NSMapTable::purge() const {
  // Erased keys are kept in removedKeys until the loop is done, so their release happens only
  // after table_ is back in order.
  std::vector<Ref<NSObject>> removedKeys;
  for (auto it = table_.begin(); it != table_.end();) {
    if (it->second.expired()) {
      removedKeys.push_back(it->first);
      it = table_.erase(it);
    } else {
      ++it;
    }
  }
  purgeThreshold_ = nextThreshold(table_.size());
}

Ref<NSObject> NSMapTable::objectForKey(NSKey key) const {
  if (key.isAbsent()) return nullptr;
  auto it = table_.find(key.object());
  return it == table_.end() ? nullptr : it->second.lock();
}

void NSMapTable::setObject(const Ref<NSObject>& object, NSKey key) {
  if (key.isAbsent()) return;
  // Passing a null object removes the key rather than storing anything.
  if (!object) {
    auto it = table_.find(key.object());
    if (it != table_.end()) {
      // The key is held until erase has returned.
      Ref<NSObject> removedKey = it->first;
      table_.erase(it);
    }
    return;
  }
  auto it = table_.find(key.object());
  if (it != table_.end()) {
    // An existing entry keeps its original key object; only the weak value is replaced.
    it->second = object;
    return;
  }
  table_.emplace(key.objectForStorage(), object);
  if (table_.size() > purgeThreshold_) purge();
}

void NSMapTable::removeObjectForKey(NSKey key) {
  if (key.isAbsent()) return;
  auto it = table_.find(key.object());
  if (it == table_.end()) return;
  Ref<NSObject> removedKey = it->first;
  table_.erase(it);
}

void NSMapTable::removeAllObjects() {
  Table removed;
  removed.swap(table_);
  purgeThreshold_ = nextThreshold(0);
}

std::size_t NSMapTable::count() const {
  purge();
  return table_.size();
}

Ref<NSArray> NSMapTable::keyEnumerator() const {
  // Purging first lists only keys whose values are alive. objectEnumerator below just skips dead
  // values without erasing them.
  purge();
  std::vector<Ref<NSObject>> keys;
  keys.reserve(table_.size());
  for (const auto& [key, value] : table_) keys.push_back(key);
  return NSArray::arrayWithVector(std::move(keys));
}

Ref<NSArray> NSMapTable::objectEnumerator() const {
  std::vector<Ref<NSObject>> values;
  values.reserve(table_.size());
  for (const auto& [key, value] : table_) {
    if (Ref<NSObject> live = value.lock()) values.push_back(std::move(live));
  }
  return NSArray::arrayWithVector(std::move(values));
}

Ref<NSDictionary> NSMapTable::dictionaryRepresentation() const {
  auto dictionary = NSMutableDictionary::dictionaryWithCapacity(table_.size());
  for (const auto& [key, value] : table_) {
    if (Ref<NSObject> live = value.lock()) dictionary->setObject(live, key);
  }
  // Dead values are left out, and the mutable dictionary is returned as its copy cast to
  // NSDictionary.
  return std::static_pointer_cast<NSDictionary>(dictionary->copy());
}
