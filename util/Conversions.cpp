// SPDX-License-Identifier: MIT
#include <NRFoundation/util/Conversions.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <string_view>

#include "util/NumberScan.h"

namespace {

// Whether the hardware is 64-bit, answered as UIDevice::is64bitHardware() answers it (always); kept
// here rather than asked of the device, which sits in a layer beside this one. The 32-bit reading
// below stays so that the rule is visible.
constexpr bool is64bitHardware() {
  return true;
}

bool isAbsentOrNull(const NSObject* object) {
  return object == nullptr || dynamic_cast<const NSNull*>(object) != nullptr;
}

// The number's text, or absent when `object` is not a number.
nrx::Ref<NSString> numberText(const NSObject* object) {
  if (const auto* number = dynamic_cast<const NSNumber*>(object)) {
    return number->stringValue();
  }
  return nullptr;
}

// The leading decimal integer of `text`, as "%lld" scans it; 0 when there is none.
std::int64_t leadingLongLong(std::string_view text) {
  const std::size_t start = text.find_first_not_of(" \t\n\r\f\v");
  if (start == std::string_view::npos) return 0;
  text.remove_prefix(start);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  std::int64_t value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

}  // namespace

nrx::Ref<NSString> nullObjectToEmtpyString(const nrx::Ref<NSObject>& object) {
  if (auto string = nrx_cast<NSString>(object)) {
    return string;
  }
  if (auto text = numberText(object.get())) {
    return text;
  }
  return NSString::string();
}

nrx::Ref<NSObject> nullObjectToSpaceString(const nrx::Ref<NSObject>& object) {
  if (isAbsentOrNull(object.get())) {
    return NSSTR(" ");
  }
  if (nrx_cast<NSString>(object)) {
    return object;
  }
  if (auto text = numberText(object.get())) {
    return text;
  }
  return object;
}

std::int64_t objectToInterger(const nrx::Ref<NSObject>& object) {
  if (const auto* string = dynamic_cast<const NSString*>(object.get()))
    return string->integerValue();
  if (const auto* number = dynamic_cast<const NSNumber*>(object.get()))
    return number->integerValue();
  return 0;
}

std::int64_t objectToLong(const nrx::Ref<NSObject>& object) {
  if (const auto* string = dynamic_cast<const NSString*>(object.get())) {
    return string->longLongValue();
  }
  if (const auto* number = dynamic_cast<const NSNumber*>(object.get())) {
    if (is64bitHardware()) return number->longLongValue();
    return leadingLongLong(number->stringValue()->utf8());
  }
  return 0;
}

double objectToTimeInterval(const nrx::Ref<NSObject>& object) {
  if (const auto* string = dynamic_cast<const NSString*>(object.get()))
    return string->doubleValue();
  if (const auto* number = dynamic_cast<const NSNumber*>(object.get()))
    return number->doubleValue();
  return 0.0;
}

double objectToFloat(const nrx::Ref<NSObject>& object) {
  if (const auto* string = dynamic_cast<const NSString*>(object.get())) return string->floatValue();
  if (const auto* number = dynamic_cast<const NSNumber*>(object.get())) return number->floatValue();
  return 0.0;
}

nrx::Ref<NSString> objectToString(const nrx::Ref<NSObject>& object) {
  if (auto string = nrx_cast<NSString>(object)) return string;
  return numberText(object.get());
}

CGPoint objectToCGPoint(const nrx::Ref<NSObject>& object) {
  if (const auto* string = dynamic_cast<const NSString*>(object.get())) {
    return CGPointFromString(string);
  }
  if (dynamic_cast<const NSNumber*>(object.get()) != nullptr) return CGPointZero;
  if (const auto* value = dynamic_cast<const NSValue*>(object.get())) return value->CGPointValue();
  return CGPointZero;
}

CGRect objectToCGRect(const nrx::Ref<NSObject>& object) {
  if (const auto* string = dynamic_cast<const NSString*>(object.get())) {
    return CGRectFromString(string);
  }
  if (dynamic_cast<const NSNumber*>(object.get()) != nullptr) return CGRectZero;
  if (const auto* value = dynamic_cast<const NSValue*>(object.get())) return value->CGRectValue();
  return CGRectZero;
}

nrx::Ref<NSNumber> objectToNSNumber(const nrx::Ref<NSObject>& object) {
  if (auto number = nrx_cast<NSNumber>(object)) return number;
  const auto* string = dynamic_cast<const NSString*>(object.get());
  if (string == nullptr) return nullptr;
  // The float form accepts every text the double and integer forms accept, so it decides whenever
  // the text starts with a number at all.
  const nrx::util::ScannedNumber scanned = nrx::util::scanLeadingNumber(string->utf8());
  if (!scanned.found) return nullptr;
  const float value = static_cast<float>(scanned.value);
  if (std::isinf(value) && !std::isinf(scanned.value)) {
    // Beyond the float range: keep the double rather than lose the value to infinity.
    return NSNumber::numberWithDouble(scanned.value);
  }
  return NSNumber::numberWithFloat(value);
}
