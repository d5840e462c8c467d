// SPDX-License-Identifier: MIT
// Weak containers of the object model: NSHashTable, a set of weakly held objects, and NSMapTable, a
// map from strongly held keys to weakly held values.
//
// Neither keeps its objects alive. An entry whose object has died counts as absent at once: it is
// not found, not counted and not listed. Dead entries are also purged from storage, by every
// counting or listing call and, amortised, by insertions, so a table whose objects keep dying does
// not grow without bound. Snapshots (allObjects, keyEnumerator, objectEnumerator,
// dictionaryRepresentation) hold the live objects strongly, so they stay alive for as long as the
// snapshot is used.
//
// Both compare with isEqual and hash, as the platform's object personality does; an object's hash
// must not change while it is in a table. The map table does not copy its keys (unlike
// NSDictionary). Objects released by a table operation (a dead entry's bookkeeping, a replaced key)
// are let go only after the table is consistent again, so a destructor that calls back into the
// table finds it whole.
//
// Thread safety: not thread-safe, like the platform's. Every call, even one that only reads, may
// purge dead entries, so all calls on one table must be serialised by the caller (the listener list
// and the registries wrap theirs in a mutex). Objects may die on other threads at any time; that is
// safe.
#pragma once

#include <NRFoundation/platform/Export.h>
#include <NRFoundation/platform/NSArray.h>
#include <NRFoundation/platform/NSDictionary.h>
#include <NRFoundation/platform/NSObject.h>

#include <cstddef>
#include <unordered_map>
#include <vector>

/// A set of weakly held objects (the platform's weakObjectsHashTable).
class NRX_EXPORT NSHashTable : public NSObject {
  NRX_OBJECT(NSHashTable, NSObject)

 public:
  /// A new, empty table.
  static nrx::Ref<NSHashTable> weakObjectsHashTable();

  /// Adds `object` unless an equal live object is already there (nothing for absent).
  void addObject(const nrx::Ref<NSObject>& object);
  /// Removes the live object equal to `object`, if any.
  void removeObject(const NSObject* object);
  /// Removes the live object equal to `object`, if any (nothing for absent).
  template <class T>
  void removeObject(const nrx::Ref<T>& object) {
    removeObject(static_cast<const NSObject*>(object.get()));
  }
  /// Removes every object.
  void removeAllObjects();
  /// Whether a live object equal to `object` is in the table (false for absent).
  bool containsObject(const NSObject* object) const { return member(object) != nullptr; }
  /// The same test for a reference of any object type.
  template <class T>
  bool containsObject(const nrx::Ref<T>& object) const {
    return containsObject(static_cast<const NSObject*>(object.get()));
  }
  /// The live object in the table equal to `object`; absent when none.
  nrx::Ref<NSObject> member(const NSObject* object) const;
  /// Some live object; absent when none.
  nrx::Ref<NSObject> anyObject() const;
  /// The number of live objects.
  std::size_t count() const;
  /// A strong snapshot of the live objects, in no particular order.
  nrx::Ref<NSArray> allObjects() const;
  /// The same snapshot as a vector.
  std::vector<nrx::Ref<NSObject>> objects() const;

  /// Prefer weakObjectsHashTable().
  NSHashTable() = default;

 private:
  using Table = std::unordered_multimap<std::size_t, nrx::WeakRef<NSObject>>;
  /// Drops every dead entry; resets the amortised purge threshold.
  void purge() const;

  mutable Table entries_;
  mutable std::size_t purgeThreshold_ = 8;
};

/// A map from strongly held keys to weakly held values (the platform's
/// strongToWeakObjectsMapTable).
class NRX_EXPORT NSMapTable : public NSObject {
  NRX_OBJECT(NSMapTable, NSObject)

 public:
  /// A new, empty map table.
  static nrx::Ref<NSMapTable> strongToWeakObjectsMapTable();

  /// The live value stored under a key equal to `key`; absent when none, when it died, or when
  /// `key` is absent.
  nrx::Ref<NSObject> objectForKey(NSKey key) const;
  /// Stores `object` weakly under `key` (held strongly, not copied; text becomes a string key).
  /// An absent `object` removes the entry; an absent key does nothing.
  void setObject(const nrx::Ref<NSObject>& object, NSKey key);
  /// Removes the entry of `key`, if any.
  void removeObjectForKey(NSKey key);
  /// Removes every entry (and so releases every key).
  void removeAllObjects();
  /// The number of entries whose value is alive.
  std::size_t count() const;
  /// A snapshot of the keys whose values are alive.
  nrx::Ref<NSArray> keyEnumerator() const;
  /// A strong snapshot of the live values.
  nrx::Ref<NSArray> objectEnumerator() const;
  /// A strong snapshot of the live entries as a dictionary.
  nrx::Ref<NSDictionary> dictionaryRepresentation() const;

  /// Prefer strongToWeakObjectsMapTable().
  NSMapTable() = default;

 private:
  using Table = std::unordered_map<nrx::Ref<NSObject>, nrx::WeakRef<NSObject>,
                                   nrx::platform::ObjectKeyHash, nrx::platform::ObjectKeyEqual>;
  /// Drops every dead entry; resets the amortised purge threshold.
  void purge() const;

  mutable Table table_;
  mutable std::size_t purgeThreshold_ = 8;
};
