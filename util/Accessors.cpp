// SPDX-License-Identifier: MIT
#include <NRFoundation/util/Accessors.h>

#include <charconv>
#include <cmath>
#include <system_error>

#include "util/NumberScan.h"

namespace nrx {

// The reader is a pure function of its text: it keeps no state, so "made once and shared" holds
// trivially and any number of threads may use it at once.
Ref<NSNumber> readPlainNumber(std::string_view text) {
  auto isPlainBlank = [](char c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && isPlainBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && isPlainBlank(text.back())) text.remove_suffix(1);
  if (text.empty() || !(text.front() == '+' || text.front() == '-' || text.front() == '.' ||
                        (text.front() >= '0' && text.front() <= '9'))) {
    return nullptr;  // also keeps line ends, which the scanner would skip, out of the number
  }
  const util::ScannedNumber scanned = util::scanLeadingNumber(text);
  if (!scanned.found || scanned.length != text.size() || std::isinf(scanned.value)) return nullptr;
  if (!scanned.hasFractionOrExponent) {
    std::string_view digits = text;
    if (digits.front() == '+') digits.remove_prefix(1);
    std::int64_t integer = 0;
    const auto parsed = std::from_chars(digits.data(), digits.data() + digits.size(), integer);
    if (parsed.ec == std::errc() && parsed.ptr == digits.data() + digits.size()) {
      return NSNumber::numberWithLongLong(integer);
    }
  }
  return NSNumber::numberWithDouble(scanned.value);
}

}  // namespace nrx

namespace {

// The value under `key`. NSKey only refers to its source and cannot be copied, so it is handed on
// as what it stands for: a string key by its text (the key a text NSKey makes lives inside the
// NSKey, outside any Ref), any other key as the object the caller holds in a Ref.
Ref<NSObject> valueForKey(const Ref<NSDictionary>& dictionary, const NSKey& key) {
  const NSObject* object = key.object();
  if (!dictionary || object == nullptr) return nullptr;
  if (const auto* string = dynamic_cast<const NSString*>(object)) {
    if (string->UTF8String() != nullptr) return dictionary->objectForKey(string->utf8());
  }
  return dictionary->objectForKey(object->ref());
}

template <class T>
Ref<T> valueOfKind(const Ref<NSDictionary>& dictionary, const NSKey& key) {
  return nrx_cast<T>(valueForKey(dictionary, key));
}

Ref<NSNumber> numberForKey(const Ref<NSDictionary>& dictionary, const NSKey& key) {
  const Ref<NSObject> value = valueForKey(dictionary, key);
  if (auto number = nrx_cast<NSNumber>(value)) return number;
  if (const auto* string = dynamic_cast<const NSString*>(value.get())) {
    return nrx::readPlainNumber(string->utf8());
  }
  return nullptr;
}

}  // namespace

bool nrx_containsKey(const Ref<NSDictionary>& dictionary, NSKey key) {
  return valueForKey(dictionary, key) != nullptr;
}

bool nrx_isKindOfClass(const Ref<NSDictionary>& dictionary, Class cls, NSKey key) {
  const Ref<NSObject> value = valueForKey(dictionary, key);
  return value && cls && value->isKindOfClass(cls);
}

bool nrx_isMemberOfClass(const Ref<NSDictionary>& dictionary, Class cls, NSKey key) {
  const Ref<NSObject> value = valueForKey(dictionary, key);
  return value && cls && value->isMemberOfClass(cls);
}

bool nrx_isArrayForKey(const Ref<NSDictionary>& dictionary, NSKey key) {
  return valueOfKind<NSArray>(dictionary, key) != nullptr;
}

bool nrx_isDictionaryForKey(const Ref<NSDictionary>& dictionary, NSKey key) {
  return valueOfKind<NSDictionary>(dictionary, key) != nullptr;
}

bool nrx_isStringForKey(const Ref<NSDictionary>& dictionary, NSKey key) {
  return valueOfKind<NSString>(dictionary, key) != nullptr;
}

bool nrx_isNumberForKey(const Ref<NSDictionary>& dictionary, NSKey key) {
  return valueOfKind<NSNumber>(dictionary, key) != nullptr;
}

Ref<NSArray> nrx_arrayForKey(const Ref<NSDictionary>& dictionary, NSKey key) {
  return valueOfKind<NSArray>(dictionary, key);
}

Ref<NSDictionary> nrx_dictionaryForKey(const Ref<NSDictionary>& dictionary, NSKey key) {
  return valueOfKind<NSDictionary>(dictionary, key);
}

Ref<NSString> nrx_stringForKey(const Ref<NSDictionary>& dictionary, NSKey key) {
  const Ref<NSObject> value = valueForKey(dictionary, key);
  if (!value || nrx_cast<NSNull>(value)) return nullptr;
  if (auto string = nrx_cast<NSString>(value)) return string;
  return value->description();
}

Ref<NSNumber> nrx_numberForKey(const Ref<NSDictionary>& dictionary, NSKey key) {
  return numberForKey(dictionary, key);
}

// Each typed getter reads nrx_numberForKey's number through one NSNumber reading.
#define NRX_TYPED_GETTER(Type, name, reading)                                \
  Type name(const Ref<NSDictionary>& dictionary, NSKey key, Type defValue) { \
    const Ref<NSNumber> number = numberForKey(dictionary, key);              \
    return number ? number->reading() : defValue;                            \
  }

NRX_TYPED_GETTER(double, nrx_doubleForKey, doubleValue)
NRX_TYPED_GETTER(float, nrx_floatForKey, floatValue)
NRX_TYPED_GETTER(int, nrx_intForKey, intValue)
NRX_TYPED_GETTER(unsigned int, nrx_unsignedIntForKey, unsignedIntValue)
NRX_TYPED_GETTER(std::int64_t, nrx_integerForKey, integerValue)
NRX_TYPED_GETTER(std::uint64_t, nrx_unsignedIntegerForKey, unsignedIntegerValue)
NRX_TYPED_GETTER(long long, nrx_longLongForKey, longLongValue)
NRX_TYPED_GETTER(unsigned long long, nrx_unsignedLongLongForKey, unsignedLongLongValue)
NRX_TYPED_GETTER(bool, nrx_boolForKey, boolValue)
NRX_TYPED_GETTER(short, nrx_shortForKey, shortValue)

#undef NRX_TYPED_GETTER
