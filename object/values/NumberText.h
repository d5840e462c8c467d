// SPDX-License-Identifier: MIT
// Number text and hashing shared by the value classes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace nrx::platform::values {

/// The decimal text of `value` with the fewest significant digits that read back as the same value
/// (as a float when `asFloat`), laid out like "%.17g": fixed notation unless the decimal exponent
/// is below -4 or at least 17. "nan", "inf", "-inf" for the special values.
std::string formatShortest(double value, bool asFloat);

/// `value` printed as "%.17g" in the C locale.
std::string formatG17(double value);

/// Reads a floating number at the start of `text` in the C locale: an optional sign, digits with an
/// optional fraction and exponent, or "inf"/"nan". Returns the number of characters read (0 when no
/// number starts there) and stores the value in `out`.
std::size_t readDouble(std::string_view text, double& out);

/// A well-mixed 64-bit hash of a 64-bit word.
inline std::size_t mixHash(std::uint64_t x) {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ULL;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebULL;
  x ^= x >> 31;
  return static_cast<std::size_t>(x);
}

}  // namespace nrx::platform::values
