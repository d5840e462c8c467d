// SPDX-License-Identifier: MIT
#include <NRFoundation/object/NSDictionary.h>
#include <NRFoundation/object/NSException.h>
#include <NRFoundation/object/Runtime.h>

#include "object/Make.h"
#include "object/ValueMemory.h"
#include "object/text/Utf.h"
#include "object/values/Describe.h"
#include "object/values/DictionaryInternal.h"

#include <algorithm>
#include <memory_resource>
#include <new>
#include <stdexcept>
#include <utility>
#include <vector>

using nrx::platform::values::appendDictionaryDescription;
using nrx::platform::values::raiseMutatedWhileEnumerated;

// ---- NSKey --------------------------------------------------------------------------------------

NSKey::NSKey(const char* text) {
  if (text != nullptr) {
    textView_ = text;
    isText_ = true;
  }
}

NSKey::NSKey(std::string_view text) : textView_(text), isText_(true) {}

NSKey::~NSKey() = default;

const NSObject* NSKey::object() const {
  if (object_ == nullptr && isText_) {
    text_.emplace(nrx::Maker::key(), nrx::platform::utf::isValidUTF8(textView_)
                                         ? std::string(textView_)
                                         : nrx::platform::utf::repairUTF8(textView_));
    object_ = &*text_;
  }
  return object_;
}

Ref<NSObject> NSKey::copyForStorage() const {
  const NSObject* key = object();
  if (key == nullptr) return nullptr;
  if (isText_) return nrx::make<NSString>(std::string(text_->utf8()));
  return key->copy();
}

Ref<NSObject> NSKey::objectForStorage() const {
  const NSObject* key = object();
  if (key == nullptr) return nullptr;
  if (isText_) return nrx::make<NSString>(std::string(text_->utf8()));
  return key->ref();
}

namespace nrx::platform {

bool keyEqualsText(const NSObject* key, std::string_view utf8) {
  const auto* text = detail::castObject<const NSString>(const_cast<NSObject*>(key));
  return text != nullptr && text->UTF8String() != nullptr && text->utf8() == utf8;
}

}  // namespace nrx::platform

// ---- DictionaryStorage --------------------------------------------------------------------------

namespace nrx::platform {

namespace {

using Entry = DictionaryEntry;

// Up to this many entries a dictionary has no index: a scan of a few cached hashes is faster than
// an index probe and needs no extra memory.
constexpr std::size_t kSmallCapacity = 8;

// The index slots for `capacity` entries: none while small, else a power of two at least 3/2 of
// the capacity, so that the index is at most two thirds full.
std::size_t slotsFor(std::size_t capacity) {
  if (capacity <= kSmallCapacity) return 0;
  std::size_t slots = 16;
  while (slots / 3 * 2 < capacity) {
    if (slots > (std::size_t{1} << 31)) throw std::length_error("dictionary too large");
    slots *= 2;
  }
  return slots;
}

// The entry capacity to allocate for `count` entries: exact while small, else all that the index
// of `count` entries can hold.
std::size_t capacityFor(std::size_t count) {
  const std::size_t slots = slotsFor(count);
  return slots == 0 ? count : slots / 3 * 2;
}

std::size_t blockBytes(std::size_t capacity, std::size_t slots) {
  return capacity * sizeof(Entry) + slots * sizeof(std::uint64_t);
}

// The tag an index slot keeps of a hash, in the slot's high half: the high bits of the hash
// multiplied by a large odd constant, so that every bit of the hash counts (a number's hash is
// often a small integer, whose own high bits are all zero) and most other keys of a probe
// sequence differ from it.
std::uint64_t tagOf(std::size_t hash) {
  return (static_cast<std::uint64_t>(hash) * 0x9E3779B97F4A7C15ULL) & 0xFFFFFFFF00000000ULL;
}

constexpr std::uint64_t kPositionBits = 0xFFFFFFFFULL;

}  // namespace

DictionaryStorage::DictionaryStorage() noexcept : resource_(nrx::detail::valueResource()) {}

DictionaryStorage::DictionaryStorage(const DictionaryStorage& other) : DictionaryStorage() {
  DictionaryAccess::reserve(*this, other.size_);
  for (std::size_t i = 0; i < other.used_; ++i) {
    const Entry& entry = other.entries_[i];
    if (entry.key) DictionaryAccess::append(*this, entry.key, entry.value, entry.hash);
  }
}

DictionaryStorage::DictionaryStorage(DictionaryStorage&& other) noexcept
    : entries_(std::exchange(other.entries_, nullptr)),
      index_(std::exchange(other.index_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      used_(std::exchange(other.used_, 0)),
      capacity_(std::exchange(other.capacity_, 0)),
      mask_(std::exchange(other.mask_, 0)),
      resource_(other.resource_) {}

DictionaryStorage& DictionaryStorage::operator=(DictionaryStorage&& other) noexcept {
  if (this != &other) {
    DictionaryStorage previous(std::move(*this));
    entries_ = std::exchange(other.entries_, nullptr);
    index_ = std::exchange(other.index_, nullptr);
    size_ = std::exchange(other.size_, 0);
    used_ = std::exchange(other.used_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    mask_ = std::exchange(other.mask_, 0);
    resource_ = other.resource_;
    // `previous` releases the old entries now, with this storage already consistent.
  }
  return *this;
}

DictionaryStorage::~DictionaryStorage() {
  if (entries_ == nullptr) return;
  for (std::size_t i = 0; i < used_; ++i) entries_[i].~Entry();
  resource_->deallocate(entries_, blockBytes(capacity_, index_ == nullptr ? 0 : mask_ + 1),
                        alignof(Entry));
}

namespace {

// Records entry `position` (of hash `hash`) in the first free slot of its probe sequence.
void indexEntry(std::uint64_t* index, std::size_t mask, std::size_t hash, std::size_t position) {
  std::size_t slot = hash & mask, perturb = hash;
  while (index[slot] != 0) {
    perturb >>= 5;
    slot = (slot * 5 + perturb + 1) & mask;
  }
  index[slot] = tagOf(hash) | static_cast<std::uint64_t>(position + 1);
}

// The live entry whose hash is `hash` and whose key `matches`, or null. Small storage is scanned;
// otherwise the index is probed, and a slot whose tag differs is passed over without reading its
// entry. `matches` is asked only about present keys of the same hash.
template <class Matches>
const Entry* probe(const Entry* entries, const std::uint64_t* index, std::size_t used,
                   std::size_t mask, std::size_t hash, const Matches& matches) {
  if (index == nullptr) {
    for (std::size_t i = 0; i < used; ++i) {
      const Entry& entry = entries[i];
      if (entry.hash == hash && entry.key && matches(entry.key.get())) return &entry;
    }
    return nullptr;
  }
  const std::uint64_t tag = tagOf(hash);
  std::size_t slot = hash & mask, perturb = hash;
  for (std::uint64_t held = index[slot]; held != 0; held = index[slot]) {
    if ((held & ~kPositionBits) == tag) {
      const Entry& entry = entries[(held & kPositionBits) - 1];
      if (entry.hash == hash && entry.key && matches(entry.key.get())) return &entry;
    }
    perturb >>= 5;
    slot = (slot * 5 + perturb + 1) & mask;
  }
  return nullptr;
}

// Matches a string key by its UTF-8 text (valid UTF-8), or `self` itself. A plain stored string
// is compared inline (length, then bytes); any other key goes through keyEqualsText.
struct TextMatch {
  std::string_view utf8;
  const NSObject* self = nullptr;
  bool operator()(const NSObject* stored) const {
    if (stored == self) return true;
    if (const NSString* text = plainString(stored))
      return text->UTF8String() != nullptr && text->utf8() == utf8;
    return keyEqualsText(stored, utf8);
  }
};

// Matches any key by the probe's own isEqual (which tests the same object first).
struct ObjectMatch {
  const NSObject* key;
  bool operator()(const NSObject* stored) const { return key->isEqual(stored); }
};

}  // namespace

void DictionaryAccess::rebuild(DictionaryStorage& storage, std::size_t capacity) {
  const std::size_t slots = slotsFor(capacity);
  auto* block =
      static_cast<Entry*>(storage.resource_->allocate(blockBytes(capacity, slots), alignof(Entry)));
  std::uint64_t* index = nullptr;
  if (slots != 0) {
    index = reinterpret_cast<std::uint64_t*>(block + capacity);
    std::fill_n(index, slots, std::uint64_t{0});
  }
  std::size_t live = 0;
  for (std::size_t i = 0; i < storage.used_; ++i) {
    Entry& entry = storage.entries_[i];
    if (entry.key) {
      if (index != nullptr) indexEntry(index, slots - 1, entry.hash, live);
      new (block + live) Entry(std::move(entry));
      ++live;
    }
    entry.~Entry();  // NOLINT(bugprone-use-after-move): moved from, or a hole; owns nothing
  }
  if (storage.entries_ != nullptr) {
    storage.resource_->deallocate(
        storage.entries_,
        blockBytes(storage.capacity_, storage.index_ == nullptr ? 0 : storage.mask_ + 1),
        alignof(Entry));
  }
  storage.entries_ = block;
  storage.index_ = index;
  storage.used_ = live;
  storage.capacity_ = capacity;
  storage.mask_ = slots == 0 ? 0 : slots - 1;
}

const DictionaryEntry* DictionaryAccess::find(const DictionaryStorage& storage,
                                              const NSObject* key) {
  if (storage.size_ == 0) return nullptr;
  if (storage.index_ == nullptr) {
    // Small: the same object first, which needs neither the hash nor a call.
    for (std::size_t i = 0; i < storage.used_; ++i) {
      if (storage.entries_[i].key.get() == key) return &storage.entries_[i];
    }
  }
  if (const NSString* text = plainString(key)) {
    // A string hashes with NSString's own (cached, non-virtual) hash and compares inline.
    return find(storage, key, text->NSString::hash());
  }
  return find(storage, key, key->hash());
}

const DictionaryEntry* DictionaryAccess::find(const DictionaryStorage& storage, const NSObject* key,
                                              std::size_t hash) {
  if (const NSString* text = plainString(key); text != nullptr && text->UTF8String() != nullptr) {
    // A string with UTF-8 text equals exactly the string keys of the same text, which is
    // what its isEqual answers, so it is matched by its text without a virtual call.
    return probe(storage.entries_, storage.index_, storage.used_, storage.mask_, hash,
                 TextMatch{text->utf8(), key});
  }
  return probe(storage.entries_, storage.index_, storage.used_, storage.mask_, hash,
               ObjectMatch{key});
}

const DictionaryEntry* DictionaryAccess::findText(const DictionaryStorage& storage,
                                                  std::string_view utf8, std::size_t hash) {
  return probe(storage.entries_, storage.index_, storage.used_, storage.mask_, hash,
               TextMatch{utf8});
}

void DictionaryAccess::reserve(DictionaryStorage& storage, std::size_t count) {
  if (count <= storage.capacity_) return;
  rebuild(storage, capacityFor(count));
}

void DictionaryAccess::append(DictionaryStorage& storage, Ref<NSObject> key, Ref<NSObject> value,
                              std::size_t hash) {
  if (storage.used_ == storage.capacity_) {
    // Full: grow to twice the live entries, or only close the holes when removals left many.
    const std::size_t live = storage.size_;
    std::size_t target = live + 1;
    if (live * 2 >= storage.used_) target = std::max(target, live * 2);
    target = std::max<std::size_t>(target, 4);
    rebuild(storage, capacityFor(target));
  }
  const std::size_t position = storage.used_;
  new (storage.entries_ + position) Entry{std::move(key), std::move(value), hash};
  if (storage.index_ != nullptr) indexEntry(storage.index_, storage.mask_, hash, position);
  ++storage.used_;
  ++storage.size_;
}

std::pair<Ref<NSObject>, Ref<NSObject>> DictionaryAccess::erase(DictionaryStorage& storage,
                                                                const DictionaryEntry* entry) {
  const auto position = static_cast<std::size_t>(entry - storage.entries_);
  Entry& removed = storage.entries_[position];
  std::pair<Ref<NSObject>, Ref<NSObject>> taken(std::move(removed.key), std::move(removed.value));
  removed.hash = 0;
  --storage.size_;
  if (storage.index_ == nullptr) {
    // Small: close the gap at once, keeping the order.
    std::move(storage.entries_ + position + 1, storage.entries_ + storage.used_,
              storage.entries_ + position);
    storage.entries_[--storage.used_].~Entry();
    return taken;
  }
  // The slot keeps pointing at the hole, which matches nothing, so probes pass over it. Once most
  // slots are holes, the entries are packed into a smaller block.
  if (storage.size_ * 4 <= storage.used_) {
    rebuild(storage, capacityFor(std::max(storage.size_ * 2, std::size_t{4})));
  }
  return taken;
}

}  // namespace nrx::platform

// ---- NSDictionary -------------------------------------------------------------------------------

namespace {

using nrx::platform::DictionaryAccess;

[[noreturn]] void raiseNilKey(const NSObject* dictionary, const char* operation) {
  NSException::raise(NSInvalidArgumentException, "*** -[%s %s]: key cannot be nil",
                     dictionary->className(), operation);
}

[[noreturn]] void raiseNilObject(const NSObject* dictionary, const char* operation,
                                 const NSObject* key) {
  // A text key is a string borrowed for the call, not owned by a Ref: print its text directly
  // rather than through description(), which hands out a reference to the object.
  if (auto* text = dynamic_cast<const NSString*>(key)) {
    NSException::raise(NSInvalidArgumentException, "*** -[%s %s]: object cannot be nil (key: %s)",
                       dictionary->className(), operation, std::string(text->utf8()));
  }
  NSException::raise(NSInvalidArgumentException, "*** -[%s %s]: object cannot be nil (key: %@)",
                     dictionary->className(), operation, key);
}

}  // namespace

NSDictionary::~NSDictionary() = default;

void NSDictionary::store(const Ref<NSObject>& object, const Ref<NSObject>& key,
                         const char* operation) {
  if (!key) raiseNilKey(this, operation);
  if (!object) raiseNilObject(this, operation, key.get());
  const std::size_t hash = key->hash();
  if (const auto* entry = DictionaryAccess::find(table_, key.get(), hash)) {
    Ref<NSObject> previous = std::exchange(DictionaryAccess::at(table_, entry).value, object);
    ++mutations_;
    return;  // `previous` is released only now, with the table consistent
  }
  // A copy is equal to its original, so it has the same hash.
  DictionaryAccess::append(table_, key->copy(), object, hash);
  ++mutations_;
}

void NSDictionary::store(const Ref<NSObject>& object, const NSKey& key, const char* operation) {
  if (key.isAbsent()) raiseNilKey(this, operation);
  if (!object) raiseNilObject(this, operation, key.object());
  if (const std::string_view* text = key.text()) {
    // Valid UTF-8 text needs a string object only when it becomes a new key; the one pass that
    // checks it also measures it for that string.
    if (const auto shape = nrx::platform::utf::measureUTF8(*text); shape.valid) {
      const std::size_t hash = NSString::hashOfUTF8(*text);
      if (const auto* entry = DictionaryAccess::findText(table_, *text, hash)) {
        Ref<NSObject> previous = std::exchange(DictionaryAccess::at(table_, entry).value, object);
        ++mutations_;
        return;
      }
      DictionaryAccess::append(table_, nrx::make<NSString>(*text, shape.units, shape.ascii), object,
                               hash);
      ++mutations_;
      return;
    }
  }
  const NSObject* probe = key.object();
  const std::size_t hash = probe->hash();
  if (const auto* entry = DictionaryAccess::find(table_, probe, hash)) {
    Ref<NSObject> previous = std::exchange(DictionaryAccess::at(table_, entry).value, object);
    ++mutations_;
    return;
  }
  DictionaryAccess::append(table_, key.copyForStorage(), object, hash);
  ++mutations_;
}

Ref<NSDictionary> NSDictionary::dictionary() {
  return nrx::make<NSDictionary>();
}

Ref<NSDictionary> NSDictionary::dictionaryWithObject(const Ref<NSObject>& object, NSKey key) {
  auto dictionary = nrx::make<NSDictionary>();
  dictionary->store(object, key, "dictionaryWithObject:forKey:");
  return dictionary;
}

Ref<NSDictionary> NSDictionary::dictionaryWithKeysAndObjects(
    std::initializer_list<NSDictionaryEntry> entries) {
  auto dictionary = nrx::make<NSDictionary>();
  DictionaryAccess::reserve(dictionary->table_, entries.size());
  for (const NSDictionaryEntry& entry : entries) {
    dictionary->store(entry.value, entry.key, "dictionaryWithObjects:forKeys:count:");
  }
  return dictionary;
}

Ref<NSDictionary> NSDictionary::dictionaryWithObjects(const Ref<NSArray>& objects,
                                                      const Ref<NSArray>& keys) {
  std::size_t objectCount = objects ? objects->count() : 0, keyCount = keys ? keys->count() : 0;
  if (objectCount != keyCount) {
    NSException::raise(
        NSInvalidArgumentException,
        "*** -[NSDictionary initWithObjects:forKeys:]: count of objects (%zu) differs from "
        "count of keys (%zu)",
        objectCount, keyCount);
  }
  auto dictionary = nrx::make<NSDictionary>();
  DictionaryAccess::reserve(dictionary->table_, keyCount);
  for (std::size_t i = 0; i < keyCount; ++i) {
    dictionary->store(objects->objectAtIndex(i), keys->objectAtIndex(i),
                      "initWithObjects:forKeys:");
  }
  return dictionary;
}

Ref<NSDictionary> NSDictionary::dictionaryWithDictionary(const Ref<NSDictionary>& other) {
  // Keys already stored in a dictionary are immutable copies; they are shared, not copied again.
  if (!other) return nrx::make<NSDictionary>();
  return Internal::withStorage(Table(other->table_));
}

Ref<NSObject> NSDictionary::lookup(const NSObject* key) const {
  if (key == nullptr) return nullptr;
  const auto* entry = DictionaryAccess::find(table_, key);
  return entry == nullptr ? nullptr : entry->value;
}

Ref<NSObject> NSDictionary::lookup(const NSKey& key) const {
  // Text is looked up as it is, without making a string object for it. Stored string keys hold
  // valid UTF-8, so a match proves the text valid; only a miss checks whether the text needs the
  // repair that a string made from it would apply.
  if (const std::string_view* text = key.text()) {
    if (table_.size() == 0) return nullptr;
    const auto* entry = DictionaryAccess::findText(table_, *text, NSString::hashOfUTF8(*text));
    if (entry != nullptr) return entry->value;
    if (nrx::platform::utf::isValidUTF8(*text)) return nullptr;
  }
  return lookup(key.object());
}

Ref<NSObject> NSDictionary::objectForKey(NSKey key) const {
  return lookup(key);
}

Ref<NSObject> NSDictionary::operator[](NSKey key) const {
  return lookup(key);
}

namespace {

// The keys or the values of the live entries, in order.
template <class Member>
Ref<NSArray> gather(const nrx::platform::DictionaryStorage& table, Member member) {
  std::vector<Ref<NSObject>> items;
  items.reserve(table.size());
  const auto* entries = table.entries();
  for (std::size_t i = 0; i < table.used(); ++i) {
    if (entries[i].key) items.push_back(entries[i].*member);
  }
  return NSArray::arrayWithVector(std::move(items));
}

}  // namespace

Ref<NSArray> NSDictionary::allKeys() const {
  return gather(table_, &nrx::platform::DictionaryEntry::key);
}

Ref<NSArray> NSDictionary::allValues() const {
  return gather(table_, &nrx::platform::DictionaryEntry::value);
}

Ref<NSArray> NSDictionary::allKeysForObject(const Ref<NSObject>& object) const {
  std::vector<Ref<NSObject>> keys;
  if (object) {
    const auto* entries = table_.entries();
    for (std::size_t i = 0; i < table_.used(); ++i) {
      if (entries[i].key && object->isEqual(entries[i].value.get())) keys.push_back(entries[i].key);
    }
  }
  return NSArray::arrayWithVector(std::move(keys));
}

void NSDictionary::enumerateKeysAndObjectsUsingBlock(
    const std::function<void(const Ref<NSObject>& key, const Ref<NSObject>& object, bool& stop)>&
        block) const {
  if (!block) return;
  bool stop = false;
  for (auto it = begin(); it != end(); ++it) {
    // Held, so the block may remove the entry it is given without freeing its arguments.
    Ref<NSObject> key = *it, value = it.value();
    block(key, value, stop);
    if (stop) break;  // a change made by a block that stops is not an error
  }
}

bool NSDictionary::isEqualToDictionary(const Ref<NSDictionary>& other) const {
  return isEqual(other);
}

bool NSDictionary::isEqualToObject(const NSObject& other) const {
  auto* dictionary = dynamic_cast<const NSDictionary*>(&other);
  if (dictionary == nullptr || dictionary->table_.size() != table_.size()) return false;
  const auto* entries = table_.entries();
  for (std::size_t i = 0; i < table_.used(); ++i) {
    const auto& entry = entries[i];
    if (!entry.key) continue;
    const auto* match = DictionaryAccess::find(dictionary->table_, entry.key.get(), entry.hash);
    if (match == nullptr || !entry.value->isEqual(match->value.get())) return false;
  }
  return true;
}

Ref<NSString> NSDictionary::description() const {
  std::string out;
  appendDictionaryDescription(out, *this, 0);
  return NSString::make(out);
}

Ref<NSObject> NSDictionary::copy() const {
  return ref();
}

Ref<NSObject> NSDictionary::mutableCopy() const {
  return Internal::withStorage<NSMutableDictionary>(Table(table_));
}

// ---- NSDictionary::const_iterator ---------------------------------------------------------------

namespace {

// The position of the first live entry at or after `at`.
std::size_t liveFrom(const nrx::platform::DictionaryStorage& table, std::size_t at) {
  const auto* entries = table.entries();
  while (at < table.used() && !entries[at].key) ++at;
  return at;
}

}  // namespace

NSDictionary::const_iterator NSDictionary::begin() const {
  return const_iterator(this, liveFrom(table_, 0));
}

void NSDictionary::const_iterator::check() const {
  if (dictionary_ != nullptr && dictionary_->mutations_ != mutations_)
    raiseMutatedWhileEnumerated(dictionary_);
}

NSDictionary::const_iterator::reference NSDictionary::const_iterator::operator*() const {
  check();
  if (dictionary_ == nullptr || at_ >= dictionary_->table_.used()) {
    NSException::raise(NSRangeException, "*** dereferencing a dictionary iterator beyond the end");
  }
  return dictionary_->table_.entries()[at_].key;
}

const Ref<NSObject>& NSDictionary::const_iterator::value() const {
  check();
  if (dictionary_ == nullptr || at_ >= dictionary_->table_.used()) {
    NSException::raise(NSRangeException, "*** dereferencing a dictionary iterator beyond the end");
  }
  return dictionary_->table_.entries()[at_].value;
}

NSDictionary::const_iterator& NSDictionary::const_iterator::operator++() {
  check();
  if (dictionary_ != nullptr && at_ < dictionary_->table_.used())
    at_ = liveFrom(dictionary_->table_, at_ + 1);
  return *this;
}

bool NSDictionary::const_iterator::operator==(const const_iterator& other) const {
  check();
  return dictionary_ == other.dictionary_ && at_ == other.at_;
}

// ---- NSMutableDictionary ------------------------------------------------------------------------

Ref<NSMutableDictionary> NSMutableDictionary::dictionary() {
  return nrx::make<NSMutableDictionary>();
}

Ref<NSMutableDictionary> NSMutableDictionary::dictionaryWithCapacity(std::size_t capacity) {
  auto dictionary = nrx::make<NSMutableDictionary>();
  // The capacity is a hint; an absurd one must not exhaust memory.
  DictionaryAccess::reserve(dictionary->table_, std::min<std::size_t>(capacity, 1 << 16));
  return dictionary;
}

Ref<NSMutableDictionary> NSMutableDictionary::dictionaryWithKeysAndObjects(
    std::initializer_list<NSDictionaryEntry> entries) {
  auto dictionary = nrx::make<NSMutableDictionary>();
  DictionaryAccess::reserve(dictionary->table_, entries.size());
  for (const NSDictionaryEntry& entry : entries) {
    dictionary->store(entry.value, entry.key, "dictionaryWithObjects:forKeys:count:");
  }
  return dictionary;
}

Ref<NSMutableDictionary> NSMutableDictionary::dictionaryWithDictionary(
    const Ref<NSDictionary>& other) {
  auto dictionary = nrx::make<NSMutableDictionary>();
  dictionary->addEntriesFromDictionary(other);
  return dictionary;
}

void NSMutableDictionary::setObject(const Ref<NSObject>& object, NSKey key) {
  store(object, key, "setObject:forKey:");
}

void NSMutableDictionary::removeObjectForKey(NSKey key) {
  if (key.isAbsent() || table_.size() == 0) return;
  const std::string_view* text = key.text();
  const auto* entry = text != nullptr && nrx::platform::utf::isValidUTF8(*text)
                          ? DictionaryAccess::findText(table_, *text, NSString::hashOfUTF8(*text))
                          : DictionaryAccess::find(table_, key.object());
  if (entry == nullptr) return;
  // Released after the table no longer refers to them.
  auto removed = DictionaryAccess::erase(table_, entry);
  ++mutations_;
}

void NSMutableDictionary::removeObjectsForKeys(const Ref<NSArray>& keys) {
  if (!keys) return;
  for (const Ref<NSObject>& key : *keys) removeObjectForKey(key);
}

void NSMutableDictionary::removeAllObjects() {
  Table removed(std::move(table_));
  ++mutations_;
}

void NSMutableDictionary::addEntriesFromDictionary(const Ref<NSDictionary>& other) {
  if (!other || other.get() == this) return;
  DictionaryAccess::reserve(table_, table_.size() + other->count());
  for (auto it = other->begin(); it != other->end(); ++it)
    store(it.value(), *it, "addEntriesFromDictionary:");
}

void NSMutableDictionary::setDictionary(const Ref<NSDictionary>& other) {
  if (other.get() == this) return;
  Table replacement = other ? Table(Internal::storage(*other)) : Table();
  table_ = std::move(replacement);  // the previous entries are released after the swap
  ++mutations_;
}

Ref<NSObject> NSMutableDictionary::copy() const {
  return Internal::withStorage(Table(table_));
}
