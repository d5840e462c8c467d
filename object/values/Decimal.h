// SPDX-License-Identifier: MIT
// The exact decimal value behind NSDecimalNumber: mantissa × 10^exponent with a sign, or
// not-a-number.
//
// Invariants of a value made by this file: the mantissa has at most 38 digits and no trailing zeros
// (unless the exponent is already at its upper limit), the exponent lies in [kMinExponent,
// kMaxExponent], and zero is stored as mantissa 0, exponent 0, not negative.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

class NSNumber;
class NSDecimalNumber;

namespace nrx::platform::values {

struct Decimal {
  using u128 = unsigned __int128;
  static constexpr int kMaxDigits = 38;
  static constexpr int kMinExponent = -128;
  static constexpr int kMaxExponent = 127;

  u128 mantissa = 0;
  int exponent = 0;
  bool negative = false;
  bool nan = false;

  static Decimal notANumber() {
    Decimal d;
    d.nan = true;
    return d;
  }
  static Decimal of(const NSDecimalNumber& number);
  /// mantissa × 10^exponent; not-a-number when it cannot be held.
  static Decimal make(u128 mantissa, long exponent, bool negative);
  /// mantissa × 10^exponent exactly; nothing when that needs rounding or is out of range.
  static std::optional<Decimal> makeExact(u128 mantissa, long exponent, bool negative);
  /// See NSDecimalNumber::decimalNumberWithString.
  static Decimal parse(std::string_view text);
  /// The exact decimal value of a number that is not a decimal: integers exactly, integral doubles
  /// below 2^64 exactly, other doubles at their shortest round-trip text. Nothing when that text is
  /// out of the decimal range (infinities, huge or tiny values).
  static std::optional<Decimal> fromNumber(const NSNumber& number);

  /// Orders `a` against any number: -1, 0 or 1. Not-a-number equals itself and orders first.
  static int compareWithNumber(const Decimal& a, const NSNumber& b);
  static int compare(const Decimal& a, const Decimal& b);

  /// Stores the value in `out` when it is integral and its magnitude fits 64 bits.
  bool integerValue(std::uint64_t& out) const;
  double toDouble() const;
  /// Plain decimal text without exponent; "NaN" for not-a-number.
  std::string toString() const;
};

}  // namespace nrx::platform::values
