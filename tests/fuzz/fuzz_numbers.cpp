// SPDX-License-Identifier: MIT
// Numbers from outside text: NSDecimalNumber::decimalNumberWithString and NSString's readings
// (integerValue, longLongValue, intValue, doubleValue).
//
// Oracles: the C library. integerValue and longLongValue read what strtoll reads in base 10 and
// saturate as it does; intValue is that value clamped to int; doubleValue is strtod's value for
// text that strtod reads as a decimal number (hexadecimal, "inf" and "nan" are not numbers here). A
// decimal is not-a-number exactly when the text has no digits or is out of range; its text reads
// back as the same decimal; where the text has at most 38 digits and a short exponent, so that the
// decimal holds it exactly, its double is strtod's.
#include <NRFoundation/platform/NSNumber.h>

#include "FuzzSupport.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <string>

namespace {

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}
bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// The shape of the number at the start of `text`, after blanks and a sign.
struct Shape {
  bool hasDigits = false;
  bool decimalStart = false;  // a digit or a full stop comes first
  bool hex = false;           // "0x" or "0X" comes first
  std::size_t digits = 0;     // digits before the exponent
  std::size_t exponentDigits = 0;
};

Shape shapeOf(std::string_view s) {
  Shape shape;
  std::size_t i = 0;
  while (i < s.size() && isBlank(s[i])) ++i;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  shape.decimalStart = i < s.size() && (isDigit(s[i]) || s[i] == '.');
  shape.hex = i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X');
  for (; i < s.size() && isDigit(s[i]); ++i) ++shape.digits;
  if (i < s.size() && s[i] == '.') {
    for (++i; i < s.size() && isDigit(s[i]); ++i) ++shape.digits;
  }
  shape.hasDigits = shape.digits > 0;
  if (shape.hasDigits && i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    std::size_t j = i + 1;
    if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
    for (; j < s.size() && isDigit(s[j]); ++j) ++shape.exponentDigits;
  }
  return shape;
}

bool sameDouble(double a, double b) {
  return (std::isnan(a) && std::isnan(b)) || (a == b && std::signbit(a) == std::signbit(b));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 4096) return 0;
  Ref<NSString> s = NSString::make(std::string_view(reinterpret_cast<const char*>(data), size));
  const std::string text(s->utf8());  // c_str() stops at a NUL byte, as the readings do
  const Shape shape = shapeOf(text);

  errno = 0;
  const long long c = std::strtoll(text.c_str(), nullptr, 10);
  FUZZ_CHECK_EQ(s->longLongValue(), c);
  FUZZ_CHECK_EQ(s->integerValue(), static_cast<std::int64_t>(c));
  FUZZ_CHECK_EQ(s->intValue(), static_cast<int>(std::clamp<long long>(c, INT_MIN, INT_MAX)));

  if (shape.decimalStart && !shape.hex) {
    const double expected = std::strtod(text.c_str(), nullptr);
    const double got = s->doubleValue();
    if (!sameDouble(got, expected)) {
      std::fprintf(stderr, "doubleValue %.17g, strtod %.17g\n", got, expected);
      nrx::fuzz::dumpText("text", text);
      std::abort();
    }
  }

  Ref<NSDecimalNumber> d = NSDecimalNumber::decimalNumberWithString(s);
  FUZZ_CHECK(d != nullptr);
  if (!shape.hasDigits) {
    FUZZ_CHECK(d->isNaN());
    return 0;
  }
  if (d->isNaN()) {
    // Only a large exponent, or more integer digits than the range holds, takes it out of range.
    FUZZ_CHECK(shape.exponentDigits > 0 || shape.digits > 127);
    return 0;
  }
  Ref<NSString> written = d->stringValue();
  Ref<NSDecimalNumber> back = NSDecimalNumber::decimalNumberWithString(written);
  FUZZ_CHECK(back && back->isEqual(d) && d->isEqual(back));
  FUZZ_CHECK_EQ(back->compare(d), NSOrderedSame);
  FUZZ_CHECK_EQ(std::string(back->stringValue()->utf8()), std::string(written->utf8()));
  if (!shape.hex && shape.digits <= 38 && shape.exponentDigits <= 2) {
    const double expected = std::strtod(text.c_str(), nullptr);
    const double got = d->doubleValue();
    // A decimal has no negative zero.
    if (!(got == expected && (expected != 0 || !std::signbit(got)))) {
      std::fprintf(stderr, "decimal %.17g, strtod %.17g\n", got, expected);
      nrx::fuzz::dumpText("text", text);
      std::abort();
    }
  }
  return 0;
}
