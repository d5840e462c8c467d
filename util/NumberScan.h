// SPDX-License-Identifier: MIT
// Locale-independent number scanning shared by the conversions and the dictionary accessors.
#pragma once

#include <cstddef>
#include <string_view>

namespace nrx::util {

/// The decimal number at the start of a text.
struct ScannedNumber {
  bool found = false;
  /// The value, nearest double; ±infinity when beyond the double range, as strtod reads it.
  double value = 0.0;
  /// Bytes of the text taken by the number, the blanks before it included.
  std::size_t length = 0;
  /// Whether the number had a full stop or an exponent.
  bool hasFractionOrExponent = false;
};

/// Skips blanks and line ends, then reads an optional sign, digits with at most one full stop (at
/// least one digit in all) and an optional exponent. Text after the number is not looked at.
ScannedNumber scanLeadingNumber(std::string_view text);

}  // namespace nrx::util
