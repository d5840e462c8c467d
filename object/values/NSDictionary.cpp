// SPDX-License-Identifier: MIT
#include <NRFoundation/object/NSDictionary.h>
#include <NRFoundation/object/NSException.h>
#include <NRFoundation/object/Runtime.h>

#include "object/Make.h"
#include "object/text/Utf.h"
#include "object/values/Describe.h"
#include "object/values/DictionaryInternal.h"

#include <algorithm>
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

// ---- NSDictionary -------------------------------------------------------------------------------

namespace {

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

void NSDictionary::store(const Ref<NSObject>& object, const Ref<NSObject>& key,
                         const char* operation) {
  if (!key) raiseNilKey(this, operation);
  if (!object) raiseNilObject(this, operation, key.get());
  auto it = table_.find(key.get());
  if (it != table_.end()) {
    Ref<NSObject> previous = std::exchange(it->second, object);
    ++mutations_;
    return;  // `previous` is released only now, with the table consistent
  }
  Ref<NSObject> stored = key->copy();
  table_.emplace(std::move(stored), object);
  ++mutations_;
}

void NSDictionary::store(const Ref<NSObject>& object, const NSKey& key, const char* operation) {
  if (key.isAbsent()) raiseNilKey(this, operation);
  if (!object) raiseNilObject(this, operation, key.object());
  auto it = table_.find(key.object());
  if (it != table_.end()) {
    Ref<NSObject> previous = std::exchange(it->second, object);
    ++mutations_;
    return;
  }
  table_.emplace(key.copyForStorage(), object);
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
  dictionary->table_.reserve(entries.size());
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
  dictionary->table_.reserve(keyCount);
  for (std::size_t i = 0; i < keyCount; ++i) {
    dictionary->store(objects->objectAtIndex(i), keys->objectAtIndex(i),
                      "initWithObjects:forKeys:");
  }
  return dictionary;
}

Ref<NSDictionary> NSDictionary::dictionaryWithDictionary(const Ref<NSDictionary>& other) {
  // Keys already stored in a dictionary are immutable copies; they are shared, not copied again.
  return Internal::withTable(other ? other->table_ : Table{});
}

Ref<NSObject> NSDictionary::lookup(const NSObject* key) const {
  if (key == nullptr) return nullptr;
  auto it = table_.find(key);
  return it == table_.end() ? nullptr : it->second;
}

Ref<NSObject> NSDictionary::lookup(const NSKey& key) const {
  // Valid UTF-8 text is looked up as it is, without making a string object for it.
  if (const std::string_view* text = key.text();
      text != nullptr && nrx::platform::utf::isValidUTF8(*text)) {
    auto it = table_.find(nrx::platform::TextKeyProbe{*text, NSString::hashOfUTF8(*text)});
    return it == table_.end() ? nullptr : it->second;
  }
  return lookup(key.object());
}

Ref<NSObject> NSDictionary::objectForKey(NSKey key) const {
  return lookup(key);
}

Ref<NSObject> NSDictionary::operator[](NSKey key) const {
  return lookup(key);
}

Ref<NSArray> NSDictionary::allKeys() const {
  std::vector<Ref<NSObject>> keys;
  keys.reserve(table_.size());
  for (const auto& [key, value] : table_) keys.push_back(key);
  return NSArray::arrayWithVector(std::move(keys));
}

Ref<NSArray> NSDictionary::allValues() const {
  std::vector<Ref<NSObject>> values;
  values.reserve(table_.size());
  for (const auto& [key, value] : table_) values.push_back(value);
  return NSArray::arrayWithVector(std::move(values));
}

Ref<NSArray> NSDictionary::allKeysForObject(const Ref<NSObject>& object) const {
  std::vector<Ref<NSObject>> keys;
  if (object) {
    for (const auto& [key, value] : table_) {
      if (object->isEqual(value.get())) keys.push_back(key);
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
  for (const auto& [key, value] : table_) {
    auto it = dictionary->table_.find(key.get());
    if (it == dictionary->table_.end() || !value->isEqual(it->second.get())) return false;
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
  return Internal::withTable<NSMutableDictionary>(table_);
}

// ---- NSDictionary::const_iterator ---------------------------------------------------------------

void NSDictionary::const_iterator::check() const {
  if (dictionary_ != nullptr && dictionary_->mutations_ != mutations_)
    raiseMutatedWhileEnumerated(dictionary_);
}

NSDictionary::const_iterator::reference NSDictionary::const_iterator::operator*() const {
  check();
  if (dictionary_ == nullptr || it_ == dictionary_->table_.end()) {
    NSException::raise(NSRangeException, "*** dereferencing a dictionary iterator beyond the end");
  }
  return it_->first;
}

const Ref<NSObject>& NSDictionary::const_iterator::value() const {
  check();
  if (dictionary_ == nullptr || it_ == dictionary_->table_.end()) {
    NSException::raise(NSRangeException, "*** dereferencing a dictionary iterator beyond the end");
  }
  return it_->second;
}

NSDictionary::const_iterator& NSDictionary::const_iterator::operator++() {
  check();
  ++it_;
  return *this;
}

bool NSDictionary::const_iterator::operator==(const const_iterator& other) const {
  check();
  return dictionary_ == other.dictionary_ && it_ == other.it_;
}

// ---- NSMutableDictionary ------------------------------------------------------------------------

Ref<NSMutableDictionary> NSMutableDictionary::dictionary() {
  return nrx::make<NSMutableDictionary>();
}

Ref<NSMutableDictionary> NSMutableDictionary::dictionaryWithCapacity(std::size_t capacity) {
  auto dictionary = nrx::make<NSMutableDictionary>();
  // The capacity is a hint; an absurd one must not exhaust memory.
  dictionary->table_.reserve(std::min<std::size_t>(capacity, 1 << 16));
  return dictionary;
}

Ref<NSMutableDictionary> NSMutableDictionary::dictionaryWithKeysAndObjects(
    std::initializer_list<NSDictionaryEntry> entries) {
  auto dictionary = nrx::make<NSMutableDictionary>();
  dictionary->table_.reserve(entries.size());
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
  if (key.isAbsent()) return;
  auto it = table_.find(key.object());
  if (it == table_.end()) return;
  // Released after the table no longer refers to them.
  Ref<NSObject> removedKey = it->first, removedValue = it->second;
  table_.erase(it);
  ++mutations_;
}

void NSMutableDictionary::removeObjectsForKeys(const Ref<NSArray>& keys) {
  if (!keys) return;
  for (const Ref<NSObject>& key : *keys) removeObjectForKey(key);
}

void NSMutableDictionary::removeAllObjects() {
  Table removed;
  removed.swap(table_);
  ++mutations_;
}

void NSMutableDictionary::addEntriesFromDictionary(const Ref<NSDictionary>& other) {
  if (!other || other.get() == this) return;
  for (auto it = other->begin(); it != other->end(); ++it)
    store(it.value(), *it, "addEntriesFromDictionary:");
}

void NSMutableDictionary::setDictionary(const Ref<NSDictionary>& other) {
  if (other.get() == this) return;
  Table replacement;
  if (other) {
    for (auto it = other->begin(); it != other->end(); ++it) replacement.emplace(*it, it.value());
  }
  replacement.swap(table_);
  ++mutations_;
}

Ref<NSObject> NSMutableDictionary::copy() const {
  return Internal::withTable(table_);
}
