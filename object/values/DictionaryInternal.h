// SPDX-License-Identifier: MIT
// The dictionary's internal steps, for the library's own files: the text probe of a lookup that
// needs no string object, the operations on a dictionary's storage, and a dictionary built in
// bulk from pairs the caller gathered. Not installed.
#pragma once

#include <NRFoundation/object/NSDictionary.h>

#include "object/Make.h"
#include "object/ValueKind.h"

#include <cstddef>
#include <string_view>
#include <utility>

namespace nrx::platform {

// Whether `key` is a string whose text is `utf8`.
bool keyEqualsText(const NSObject* key, std::string_view utf8);

// `key` as a string (NSString or NSMutableString, which share its hash and equality) when it is
// one, else null: a load of the value kind in the object's header.
inline const NSString* plainString(const NSObject* key) {
  return nrx::detail::asValue<NSString>(key, nrx::detail::ValueKind::kString);
}

// A probe by valid UTF-8 text with the hash a string of that text has.
struct TextKeyProbe {
  std::string_view utf8;
  std::size_t hash;
  bool matches(const NSObject* key) const { return keyEqualsText(key, utf8); }
};

// The operations on a dictionary's storage. A lookup compares the key's address first (a key
// shared between dictionaries, as the JSON reader's interned keys are, matches without a call),
// then the cached hash, then isEqual. Up to a few entries the storage has no index and is
// scanned; past that, an open-addressing index with perturbed probing finds the entry.
struct DictionaryAccess {
  // The entry of a key equal to `key` (not null), or null.
  static const DictionaryEntry* find(const DictionaryStorage& storage, const NSObject* key);
  // The same, with `hash` being `key->hash()`.
  static const DictionaryEntry* find(const DictionaryStorage& storage, const NSObject* key,
                                     std::size_t hash);
  // The entry of a string key whose text is the valid UTF-8 `utf8`; `hash` is that string's hash.
  static const DictionaryEntry* findText(const DictionaryStorage& storage, std::string_view utf8,
                                         std::size_t hash);
  // Room for `count` live entries without growing again (holes are closed on the way).
  static void reserve(DictionaryStorage& storage, std::size_t count);
  // Stores a new entry last; no entry may have a key equal to `key`. `hash` is `key->hash()`.
  static void append(DictionaryStorage& storage, Ref<NSObject> key, Ref<NSObject> value,
                     std::size_t hash);
  // Removes `entry` (one of `storage`'s), handing its key and value to the caller so that they
  // are released once the storage is consistent again.
  static std::pair<Ref<NSObject>, Ref<NSObject>> erase(DictionaryStorage& storage,
                                                       const DictionaryEntry* entry);
  // Moves the live entries into a new block of `capacity` entries, in order, closing the holes
  // that removals left, and indexes them.
  static void rebuild(DictionaryStorage& storage, std::size_t capacity);
  // A mutable view of `entry` (one of `storage`'s), to replace its value.
  static DictionaryEntry& at(DictionaryStorage& storage, const DictionaryEntry* entry) {
    return storage.entries_[entry - storage.entries_];
  }
};

// A dictionary's entries gathered by a reader before the dictionary is made: `reserve` the number
// of pairs when it is known, then `insert_or_assign` each pair. Keys are stored as given (the
// caller hands immutable keys, so no copy is made). Of equal keys the first keeps its place and
// the last value wins, as when setting entries one by one.
class DictionaryTable {
 public:
  // Room for `count` entries.
  void reserve(std::size_t count) { DictionaryAccess::reserve(storage_, count); }
  // Stores `value` under `key`, or replaces the value of an equal key already stored.
  void insert_or_assign(Ref<NSObject> key, Ref<NSObject> value) {
    const std::size_t hash = key->hash();
    if (const DictionaryEntry* entry = DictionaryAccess::find(storage_, key.get(), hash)) {
      Ref<NSObject> previous =
          std::exchange(DictionaryAccess::at(storage_, entry).value, std::move(value));
      return;
    }
    DictionaryAccess::append(storage_, std::move(key), std::move(value), hash);
  }
  // The number of distinct keys stored.
  std::size_t size() const { return storage_.size(); }
  // The gathered storage, leaving this table empty.
  DictionaryStorage take() { return std::move(storage_); }

 private:
  DictionaryStorage storage_;
};

}  // namespace nrx::platform

struct NSDictionary::Internal {
  // The storage of `dictionary`.
  static const nrx::platform::DictionaryStorage& storage(const NSDictionary& dictionary) {
    return dictionary.table_;
  }
  // A dictionary (or a mutable one) holding `storage` as it is (its keys already copies).
  template <class Dictionary = NSDictionary>
  static nrx::Ref<Dictionary> withStorage(nrx::platform::DictionaryStorage&& storage) {
    auto dictionary = nrx::make<Dictionary>();
    dictionary->table_ = std::move(storage);
    return dictionary;
  }
  // A dictionary (or a mutable one) over the entries a reader gathered in `table`.
  template <class Dictionary = NSDictionary>
  static nrx::Ref<Dictionary> withTable(nrx::platform::DictionaryTable&& table) {
    return withStorage<Dictionary>(table.take());
  }
  // A dictionary of `count` pairs, keys[i] to values[i], taking both; keys are stored as given
  // (immutable ones). Of equal keys the first keeps its place and the last value wins.
  template <class Dictionary = NSDictionary>
  static nrx::Ref<Dictionary> withPairs(nrx::Ref<NSObject>* keys, nrx::Ref<NSObject>* values,
                                        std::size_t count) {
    nrx::platform::DictionaryTable table;
    table.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
      table.insert_or_assign(std::move(keys[i]), std::move(values[i]));
    return withTable<Dictionary>(std::move(table));
  }
};
