// SPDX-License-Identifier: MIT
// Maps of the object model: the immutable NSDictionary and NSMutableDictionary.
//
// A dictionary maps keys to values, both present objects. Keys are compared with isEqual and hash,
// so numbers of different kinds that hold the same value (1, 1.0, true) are the same key. A
// dictionary copies each key when it is inserted (`copy()`), so changing a mutable string after
// using it as a key does not change the stored key; a key whose class cannot be copied raises
// NSInvalidArgumentException, as on the platform. Keys are never copied again: when an equal key is
// already stored, setting a value replaces the value and keeps the stored key.
//
// As on the platform, storing an absent key or value raises NSException named
// NSInvalidArgumentException (use removeObjectForKey to remove an entry); reading with an absent
// key gives absent. Keys may be given as objects or as text (a string literal, std::string,
// std::string_view), which stands for a string key.
//
// Enumeration follows insertion order: allKeys, allValues, range-for (which yields the keys) and
// enumerateKeysAndObjects list the entries in the order their keys were first stored. Replacing the
// value of a stored key keeps its place; removing a key and storing it again puts it last. A
// dictionary read from JSON or copied from another keeps the order of its source. Changing a
// mutable dictionary while it is being enumerated raises NSGenericException at the next step. The description lists the entries as "{\n    key = value;\n}", sorted by key when every key
// is a string, with the quoting and indentation described in NSArray.h.
//
// Thread safety: an NSDictionary is immutable and safe to share between threads; an
// NSMutableDictionary may be read from several threads at once only while nobody changes it, and
// must otherwise be used by one thread at a time.
#pragma once

#include <NRFoundation/object/Export.h>
#include <NRFoundation/object/NSArray.h>
#include <NRFoundation/object/NSNumber.h>
#include <NRFoundation/object/NSObject.h>
#include <NRFoundation/object/NSString.h>

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <memory_resource>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

/// A key handed to a dictionary or a map table: an object, text (which stands for a string key), or
/// absent. It only refers to its source, which must outlive the call. Text is looked up through a
/// string object that lives inside the NSKey, with no allocation for short text; that object is not
/// held by a Ref, so an isEqual comparing against it must not call `ref()` on it.
class NRX_EXPORT NSKey {
 public:
  /// The absent key.
  NSKey(std::nullptr_t) {}  // NOLINT: absent
  /// An object key (any class); an empty Ref is absent.
  template <class T>
  requires std::is_base_of_v<NSObject, T> NSKey(const nrx::Ref<T>& object)
      : object_(object.get()) {}  // NOLINT
  /// A string key from NUL-terminated text; null is absent.
  NSKey(const char* text);  // NOLINT: absent when null
  /// A string key from `text` (never absent; invalid UTF-8 bytes stand for U+FFFD).
  NSKey(std::string_view text);  // NOLINT
  /// A string key from `text` (never absent).
  NSKey(const std::string& text) : NSKey(std::string_view(text)) {}  // NOLINT
  NSKey(const NSKey&) = delete;
  NSKey& operator=(const NSKey&) = delete;
  ~NSKey();

  /// Whether no key was given (nullptr, a null `const char*`, an empty Ref); empty text is a key.
  bool isAbsent() const { return object_ == nullptr && !isText_; }
  /// The key object to look up with (a string made from text on first use); null when absent.
  const NSObject* object() const;
  /// The text the key was made from (as given, valid UTF-8 or not); null for an object key.
  const std::string_view* text() const { return isText_ ? &textView_ : nullptr; }
  /// The key to store: a copy of the given object, or a new string for text.
  nrx::Ref<NSObject> copyForStorage() const;
  /// The key object itself (a new string for text), for containers that do not copy their keys.
  nrx::Ref<NSObject> objectForStorage() const;

 private:
  mutable const NSObject* object_ = nullptr;
  std::string_view textView_;
  bool isText_ = false;
  mutable std::optional<NSString> text_;  // the string key made from text, when asked for
};

namespace nrx::platform {

/// A lookup by text that needs no string object; defined inside the library, which alone makes one.
struct TextKeyProbe;

/// Hashes a dictionary key with the object's own `hash`; transparent, so that a lookup needs no
/// Ref.
struct ObjectKeyHash {
  using is_transparent = void;
  std::size_t operator()(const NSObject* key) const { return key->hash(); }
  std::size_t operator()(const nrx::Ref<NSObject>& key) const { return key->hash(); }
  template <std::same_as<TextKeyProbe> Probe>
  std::size_t operator()(const Probe& probe) const {
    return probe.hash;
  }
};
/// Compares dictionary keys with the objects' own `isEqual`.
struct ObjectKeyEqual {
  using is_transparent = void;
  static const NSObject* raw(const NSObject* key) { return key; }
  static const NSObject* raw(const nrx::Ref<NSObject>& key) { return key.get(); }
  template <class A, class B>
  bool operator()(const A& a, const B& b) const {
    return raw(a)->isEqual(raw(b));
  }
  template <std::same_as<TextKeyProbe> Probe, class A>
  bool operator()(const Probe& probe, const A& key) const {
    return probe.matches(raw(key));
  }
  template <class A, std::same_as<TextKeyProbe> Probe>
  bool operator()(const A& key, const Probe& probe) const {
    return probe.matches(raw(key));
  }
};

/// One slot of a dictionary's storage: the key (null once removed), its value and the key's hash.
struct DictionaryEntry {
  nrx::Ref<NSObject> key;    ///< the stored key; null in a removed slot
  nrx::Ref<NSObject> value;  ///< the value stored under `key`
  std::size_t hash = 0;      ///< `key->hash()`, computed once when the key was stored
};

/// The storage of a dictionary: entries kept densely in insertion order, and, past a few entries,
/// an open-addressing index of entry positions. A removed entry leaves a hole that the next growth
/// or a later compaction closes. The storage comes from the value memory resource of the thread
/// that made it, and is given back to that resource. Used by NSDictionary only; defined inside the
/// library.
class DictionaryStorage {
 public:
  /// Empty storage that will allocate from the current value memory resource.
  DictionaryStorage() noexcept;
  /// Storage holding the live entries of `other`, in its order (keys and values shared).
  DictionaryStorage(const DictionaryStorage& other);
  /// Takes the entries of `other`, which is left empty.
  DictionaryStorage(DictionaryStorage&& other) noexcept;
  /// Takes the entries of `other`, releasing the previous ones after the swap.
  DictionaryStorage& operator=(DictionaryStorage&& other) noexcept;
  /// Not copy-assignable: copy-construct and move instead.
  DictionaryStorage& operator=(const DictionaryStorage&) = delete;
  /// Releases the entries and gives the block back to its resource.
  ~DictionaryStorage();

  /// The number of live entries.
  std::size_t size() const { return size_; }
  /// The number of entry slots in use, removed ones included: live entries are below this.
  std::size_t used() const { return used_; }
  /// The entry slots, `used()` of them; a removed slot has a null key.
  const DictionaryEntry* entries() const { return entries_; }

 private:
  friend struct DictionaryAccess;
  DictionaryEntry* entries_ = nullptr;
  std::uint32_t* index_ = nullptr;  // entry position + 1 per slot; 0 empty; none while small
  std::size_t size_ = 0;
  std::size_t used_ = 0;
  std::size_t capacity_ = 0;
  std::size_t mask_ = 0;  // index slots - 1 when there is an index
  std::pmr::memory_resource* resource_;
};

}  // namespace nrx::platform

/// One entry of a dictionary literal; key and value are boxed with NSOBJ:
/// `NSDictionary::dictionaryWithKeysAndObjects({{"name", "Ann"}, {"age", 42}})`.
struct NSDictionaryEntry {
  /// Boxes `entryKey` and `entryValue` with NSOBJ (absent stays absent and is refused later).
  template <class K, class V>
  NSDictionaryEntry(const K& entryKey, const V& entryValue)
      : key(NSOBJ(entryKey)), value(NSOBJ(entryValue)) {}  // NOLINT
  nrx::Ref<NSObject> key;                                  // the boxed key
  nrx::Ref<NSObject> value;                                // the boxed value
};

/// An immutable map from keys (compared with isEqual and hash, copied) to objects.
class NRX_EXPORT NSDictionary : public NSObject {
  NRX_OBJECT(NSDictionary, NSObject)

 protected:
  using Table = nrx::platform::DictionaryStorage;

 public:
  /// An empty dictionary.
  static nrx::Ref<NSDictionary> dictionary();
  /// One entry; an absent key or value raises NSInvalidArgumentException.
  static nrx::Ref<NSDictionary> dictionaryWithObject(const nrx::Ref<NSObject>& object, NSKey key);
  /// The entries of a literal; an absent key or value raises NSInvalidArgumentException. Of equal
  /// keys the last entry wins.
  static nrx::Ref<NSDictionary> dictionaryWithKeysAndObjects(
      std::initializer_list<NSDictionaryEntry> entries);
  /// objects[i] under keys[i]; arrays of different counts raise NSInvalidArgumentException; absent
  /// arrays count as empty.
  static nrx::Ref<NSDictionary> dictionaryWithObjects(const nrx::Ref<NSArray>& objects,
                                                      const nrx::Ref<NSArray>& keys);
  /// The entries of `other` (none when absent).
  static nrx::Ref<NSDictionary> dictionaryWithDictionary(const nrx::Ref<NSDictionary>& other);

  /// The number of entries.
  std::size_t count() const { return table_.size(); }
  /// The value stored under a key equal to `key`; absent when none or when `key` is absent.
  nrx::Ref<NSObject> objectForKey(NSKey key) const;
  /// objectForKey.
  nrx::Ref<NSObject> operator[](NSKey key) const;
  /// The keys, in insertion order (the order of enumeration).
  nrx::Ref<NSArray> allKeys() const;
  /// The values, in the same order as allKeys.
  nrx::Ref<NSArray> allValues() const;
  /// The keys whose value isEqual to `object`.
  nrx::Ref<NSArray> allKeysForObject(const nrx::Ref<NSObject>& object) const;
  /// Calls `block` with each key and value until it sets its `stop` argument. Changing the
  /// dictionary from inside the block raises NSGenericException.
  void enumerateKeysAndObjectsUsingBlock(
      const std::function<void(const nrx::Ref<NSObject>& key, const nrx::Ref<NSObject>& object,
                               bool& stop)>& block) const;
  /// Whether `other` has the same keys with equal values.
  bool isEqualToDictionary(const nrx::Ref<NSDictionary>& other) const;

  /// Iteration over the keys; see the top of this header for changes during an enumeration.
  class NRX_EXPORT const_iterator {
   public:
    /// The standard iterator traits: a single-pass iterator over the keys.
    ///@{
    using iterator_category = std::input_iterator_tag;
    using value_type = nrx::Ref<NSObject>;
    using difference_type = std::ptrdiff_t;
    using pointer = const nrx::Ref<NSObject>*;
    using reference = const nrx::Ref<NSObject>&;
    ///@}

    /// An iterator of no dictionary, equal only to another such iterator.
    const_iterator() = default;
    /// The key of the current entry. Raises NSGenericException when the dictionary changed since
    /// the iterator was made, NSRangeException at the end.
    reference operator*() const;
    /// The key of the current entry, as `*it` checks it.
    pointer operator->() const { return &**this; }
    /// Moves to the next entry; raises NSGenericException when the dictionary changed.
    const_iterator& operator++();
    /// Moves to the next entry and returns the iterator as it was before.
    const_iterator operator++(int) {
      const_iterator before = *this;
      ++*this;
      return before;
    }
    /// Whether both point at the same entry of the same dictionary (or both are its end); raises
    /// NSGenericException when the dictionary changed, which ends a range-for at the change.
    bool operator==(const const_iterator& other) const;
    /// The value of the current entry.
    const nrx::Ref<NSObject>& value() const;

   private:
    friend class NSDictionary;
    const_iterator(const NSDictionary* dictionary, std::size_t at)
        : dictionary_(dictionary), at_(at), mutations_(dictionary->mutations_) {}
    void check() const;
    const NSDictionary* dictionary_ = nullptr;
    std::size_t at_ = 0;  // the position of the current entry among the storage's slots
    std::uint64_t mutations_ = 0;
  };
  /// Iteration over the keys (`*it`; `it.value()` gives the value), in insertion order.
  ///@{
  const_iterator begin() const;
  const_iterator end() const { return const_iterator(this, table_.used()); }
  ///@}

  nrx::Ref<NSString> description() const override;
  /// The number of entries, as on the platform: equal dictionaries hash alike.
  std::size_t hash() const override { return table_.size(); }
  bool isCopyable() const override { return true; }
  /// An immutable dictionary returns itself; a mutable one a new immutable dictionary.
  nrx::Ref<NSObject> copy() const override;
  /// A new NSMutableDictionary with the same entries.
  nrx::Ref<NSObject> mutableCopy() const override;

  /// Only the library holds the key (see Passkey.h); use the factories.
  explicit NSDictionary(nrx::Passkey key) : NSObject(key, nrx::detail::ValueKind::kDictionary) {}
  /// Releases the keys and values.
  ~NSDictionary() override;
  /// The library's own way in (a dictionary over a table it built); defined only inside it.
  struct Internal;

 protected:
  bool isEqualToObject(const NSObject& other) const override;
  /// The value stored under a key equal to `key`; absent when none or when `key` is absent. Valid
  /// UTF-8 text keys are looked up without making a string object.
  ///@{
  nrx::Ref<NSObject> lookup(const NSObject* key) const;
  nrx::Ref<NSObject> lookup(const NSKey& key) const;
  ///@}
  /// Stores `object` under a copy of `key` (or replaces the value of an equal stored key; the old
  /// value is released once the table is consistent). Raises NSInvalidArgumentException for an
  /// absent key or value; `operation` is the selector the message names.
  ///@{
  void store(const nrx::Ref<NSObject>& object, const NSKey& key, const char* operation);
  void store(const nrx::Ref<NSObject>& object, const nrx::Ref<NSObject>& key,
             const char* operation);
  ///@}

  Table table_;
  /// Counts changes, so that an enumeration notices one made under it.
  std::uint64_t mutations_ = 0;
};

/// A dictionary that can change. See the top of this header for its rules.
class NRX_EXPORT NSMutableDictionary : public NSDictionary {
  NRX_OBJECT(NSMutableDictionary, NSDictionary)

 public:
  /// A new, empty mutable dictionary.
  static nrx::Ref<NSMutableDictionary> dictionary();
  /// An empty dictionary with room for `capacity` entries.
  static nrx::Ref<NSMutableDictionary> dictionaryWithCapacity(std::size_t capacity);
  /// A new mutable dictionary with the entries of a literal; an absent key or value raises
  /// NSInvalidArgumentException. Of equal keys the last entry wins.
  static nrx::Ref<NSMutableDictionary> dictionaryWithKeysAndObjects(
      std::initializer_list<NSDictionaryEntry> entries);
  /// A new mutable dictionary with the entries of `other` (empty when absent).
  static nrx::Ref<NSMutableDictionary> dictionaryWithDictionary(
      const nrx::Ref<NSDictionary>& other);

  /// Stores `object` under a copy of `key`. An absent object or key raises
  /// NSInvalidArgumentException, as on the platform.
  void setObject(const nrx::Ref<NSObject>& object, NSKey key);
  /// Removes the entry of `key`, if any (nothing for absent).
  void removeObjectForKey(NSKey key);
  /// Removes the entry of each key of `keys` that has one (nothing when absent).
  void removeObjectsForKeys(const nrx::Ref<NSArray>& keys);
  /// Removes every entry; the values are released once the dictionary is already empty.
  void removeAllObjects();
  /// Sets every entry of `other` (nothing when absent).
  void addEntriesFromDictionary(const nrx::Ref<NSDictionary>& other);
  /// Replaces the entries with those of `other` (none when absent).
  void setDictionary(const nrx::Ref<NSDictionary>& other);

  /// The keyed constructor of NSDictionary; use the factories.
  using NSDictionary::NSDictionary;
  nrx::Ref<NSObject> copy() const override;
};
