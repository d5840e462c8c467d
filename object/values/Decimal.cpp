// SPDX-License-Identifier: MIT
#include "object/values/Decimal.h"

#include <NRFoundation/object/NSNumber.h>

#include <array>
#include <charconv>
#include <cmath>
#include <limits>

namespace nrx::platform::values {

namespace {

using u128 = Decimal::u128;

// Holds 10^0 through 10^38, which all fit in an unsigned 128-bit value. These entries serve as
// rounding steps, scale factors and digit-count thresholds.
constexpr std::array<u128, 39> makePowers() {
  std::array<u128, 39> p{};
  p[0] = 1;
  for (std::size_t i = 1; i < p.size(); ++i) p[i] = p[i - 1] * 10;
  return p;
}
constexpr std::array<u128, 39> kPow10 = makePowers();

// Counts up while m reaches the next power of ten: 999 gives 3 and 1000 gives 4. Zero counts as
// one digit.
int digitCount(u128 m) {
  int n = 1;
  while (n < 39 && m >= kPow10[static_cast<std::size_t>(n)]) ++n;
  return n;
}

// Prepends one digit per division by ten, so 120 yields "120".
std::string digitsOf(u128 m) {
  if (m == 0) return "0";
  std::string s;
  while (m != 0) {
    s.insert(s.begin(), static_cast<char>('0' + static_cast<int>(m % 10)));
    m /= 10;
  }
  return s;
}

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}
bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// Brings (m, e) into range; rounds half away from zero when digits must be dropped and `exact` is
// false, and fails instead when it is true.
std::optional<Decimal> normalize(u128 m, long e, bool negative, bool exact) {
  Decimal d;
  if (m == 0) return d;
  // Trailing zeros move into the exponent, so (1200, 0) becomes (12, 2).
  while (m % 10 == 0) {
    m /= 10;
    ++e;
  }
  // An exponent above the maximum is pulled back by putting zeros into the mantissa while it has
  // room for more digits. If it is still too large, the value cannot be held.
  while (e > Decimal::kMaxExponent && digitCount(m) < Decimal::kMaxDigits) {
    m *= 10;
    --e;
  }
  if (e > Decimal::kMaxExponent) return std::nullopt;
  if (e < Decimal::kMinExponent) {
    if (exact) return std::nullopt;
    // The value has too many fractional places, so `drop` low digits are removed. The test r >=
    // step - r means 2r >= step without overflow; for example, step 100 with r 50 rounds up.
    long drop = Decimal::kMinExponent - e;
    if (drop > Decimal::kMaxDigits) return d;  // far below the smallest step: zero
    u128 step = kPow10[static_cast<std::size_t>(drop)];
    u128 q = m / step, r = m % step;
    if (r >= step - r) ++q;
    if (q == 0) return d;
    m = q;
    e = Decimal::kMinExponent;
    // Rounding up can add trailing zeros (9995 with one digit dropped becomes 1000), so they are
    // folded into the exponent again.
    while (m % 10 == 0 && e < Decimal::kMaxExponent) {
      m /= 10;
      ++e;
    }
  }
  d.mantissa = m;
  d.exponent = static_cast<int>(e);
  d.negative = negative;
  return d;
}

}  // namespace

// A NaN decimal number maps to the NaN decimal. Any other is copied field by field.
Decimal Decimal::of(const NSDecimalNumber& number) {
  if (number.isNaN()) return notANumber();
  Decimal d;
  d.mantissa = number.mantissa();
  d.exponent = number.exponent();
  d.negative = number.isNegative();
  return d;
}

Decimal Decimal::make(u128 mantissa, long exponent, bool negative) {
  if (digitCount(mantissa) > kMaxDigits) {
    // Only reachable through a caller passing more digits than a decimal holds: round them away.
    int extra = digitCount(mantissa) - kMaxDigits;
    u128 step = kPow10[static_cast<std::size_t>(extra)];
    u128 q = mantissa / step, r = mantissa % step;
    if (r >= step - r) ++q;
    mantissa = q;
    exponent += extra;
  }
  auto d = normalize(mantissa, exponent, negative, false);
  return d ? *d : notANumber();
}

// Unlike make, too many digits or an exponent out of range gives nothing instead of rounding.
std::optional<Decimal> Decimal::makeExact(u128 mantissa, long exponent, bool negative) {
  if (digitCount(mantissa) > kMaxDigits) return std::nullopt;
  return normalize(mantissa, exponent, negative, true);
}

Decimal Decimal::parse(std::string_view text) {
  std::size_t pos = 0, n = text.size();
  while (pos < n && isBlank(text[pos])) ++pos;
  bool negative = false;
  if (pos < n && (text[pos] == '-' || text[pos] == '+')) negative = text[pos++] == '-';

  u128 m = 0;
  int taken = 0;          // significant digits in m
  long e = 0;             // power of ten applied to m
  int firstDropped = -1;  // first significant digit that did not fit, for rounding
  bool anyDigit = false;
  for (; pos < n && isDigit(text[pos]); ++pos) {
    anyDigit = true;
    int digit = text[pos] - '0';
    // Leading zeros add nothing to the mantissa and are skipped.
    if (m == 0 && digit == 0) continue;
    if (taken < kMaxDigits) {
      m = m * 10 + static_cast<unsigned>(digit);
      ++taken;
    } else {
      // Integer digits beyond capacity each raise the exponent by one. Only the first of them is
      // kept for rounding.
      if (firstDropped < 0) firstDropped = digit;
      ++e;
    }
  }
  if (pos < n && text[pos] == '.') {
    ++pos;
    for (; pos < n && isDigit(text[pos]); ++pos) {
      anyDigit = true;
      int digit = text[pos] - '0';
      // Fractional zeros before the first significant digit only shift the exponent; "0.05" ends
      // as mantissa 5, exponent -2.
      if (m == 0 && digit == 0) {
        --e;
        continue;
      }
      if (taken < kMaxDigits) {
        m = m * 10 + static_cast<unsigned>(digit);
        ++taken;
        --e;
      } else if (firstDropped < 0) {
        firstDropped = digit;
      }
    }
  }
  // Text with no digits, such as "", "-" or ".", is NaN. Characters after the number are not
  // examined.
  if (!anyDigit) return notANumber();
  if (pos < n && (text[pos] == 'e' || text[pos] == 'E')) {
    std::size_t p = pos + 1;
    bool negativeExponent = false;
    if (p < n && (text[p] == '-' || text[p] == '+')) negativeExponent = text[p++] == '-';
    // An 'e' without digits after it leaves the exponent unchanged.
    if (p < n && isDigit(text[p])) {
      long value = 0;
      for (; p < n && isDigit(text[p]); ++p) {
        // Accumulation stops once the value reaches a million, so an exponent with many digits
        // cannot overflow `long`.
        if (value < 1000000) value = value * 10 + (text[p] - '0');
      }
      e += negativeExponent ? -value : value;
    }
  }
  // Rounds half away from zero on the first dropped digit. A full-width run of nines that becomes
  // a power of ten is cut back one digit to stay within capacity.
  if (firstDropped >= 5) {
    ++m;
    if (m == kPow10[kMaxDigits]) {
      m /= 10;
      ++e;
    }
  }
  return make(m, e, negative);
}

std::optional<Decimal> Decimal::fromNumber(const NSNumber& number) {
  // A decimal number keeps its own digits. Every other kind is converted from its stored value.
  if (auto* decimal = dynamic_cast<const NSDecimalNumber*>(&number)) return of(*decimal);
  switch (number.kind()) {
    case NSNumber::Kind::kBool:
    case NSNumber::Kind::kSigned: {
      std::int64_t i = number.integerValue();
      // The negation is done in unsigned arithmetic, so the most negative 64-bit value gives 2^63.
      std::uint64_t magnitude =
          i < 0 ? ~static_cast<std::uint64_t>(i) + 1 : static_cast<std::uint64_t>(i);
      return makeExact(magnitude, 0, i < 0);
    }
    case NSNumber::Kind::kUnsigned:
      return makeExact(number.unsignedIntegerValue(), 0, false);
    case NSNumber::Kind::kFloat:
    case NSNumber::Kind::kDouble:
      break;
  }
  double d = number.doubleValue();
  if (std::isnan(d)) return notANumber();
  // Infinity has no decimal form. Integral doubles below 2^64 are converted as exact integers.
  if (std::isinf(d)) return std::nullopt;
  if (d == std::trunc(d) && std::fabs(d) < 18446744073709551616.0) {
    return makeExact(static_cast<std::uint64_t>(std::fabs(d)), 0, d < 0);
  }
  char buf[64];
  // to_chars without a precision writes the shortest digits that read back to the same double. For
  // example, 123.45 gives "1.2345e+02".
  auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(d), std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));  // d[.ddd]e(+|-)dd
  std::size_t epos = sci.find('e');
  u128 m = 0;
  int digits = 0;
  for (std::size_t i = 0; i < epos; ++i) {
    if (sci[i] == '.') continue;
    m = m * 10 + static_cast<unsigned>(sci[i] - '0');
    ++digits;
  }
  int exponent = 0;
  // The '+' is skipped because from_chars does not accept it.
  std::from_chars(sci.data() + epos + (sci[epos + 1] == '+' ? 2 : 1), sci.data() + sci.size(),
                  exponent);
  // The exponent is shifted by the digits after the point: "1.2345e+02" yields mantissa 12345 and
  // exponent 2 - 4 = -2.
  return makeExact(m, static_cast<long>(exponent) - (digits - 1), d < 0);
}

int Decimal::compare(const Decimal& a, const Decimal& b) {
  // NaN equals NaN and orders below every number.
  if (a.nan || b.nan) return a.nan == b.nan ? 0 : (a.nan ? -1 : 1);
  // Zero compares equal to zero whatever its sign flag, and a negative zero counts as
  // non-negative.
  if (a.mantissa == 0 && b.mantissa == 0) return 0;
  bool aNegative = a.negative && a.mantissa != 0, bNegative = b.negative && b.mantissa != 0;
  if (aNegative != bNegative) return aNegative ? -1 : 1;
  int magnitude;
  if (a.mantissa == 0 || b.mantissa == 0) {
    magnitude = a.mantissa == 0 ? -1 : 1;
  } else {
    int da = digitCount(a.mantissa), db = digitCount(b.mantissa);
    // Digit count plus exponent places the leading digit. For example, 12e0 (2) is above 9e0 (1),
    // and 5e-3 (-2) is below 1e-1 (0).
    int adjustedA = da + a.exponent, adjustedB = db + b.exponent;
    if (adjustedA != adjustedB) {
      magnitude = adjustedA < adjustedB ? -1 : 1;
    } else {
      // Same magnitude order: scale the shorter mantissa to the other's length (both stay <= 38
      // digits) and compare them.
      u128 ma = a.mantissa, mb = b.mantissa;
      if (da < db)
        ma *= kPow10[static_cast<std::size_t>(db - da)];
      else
        mb *= kPow10[static_cast<std::size_t>(da - db)];
      magnitude = ma < mb ? -1 : (ma > mb ? 1 : 0);
    }
  }
  // For negative values, a larger magnitude means a smaller number.
  return aNegative ? -magnitude : magnitude;
}

int Decimal::compareWithNumber(const Decimal& a, const NSNumber& b) {
  if (auto exact = fromNumber(b)) return compare(a, *exact);
  // b is infinite or beyond the decimal range: the nearest doubles order them correctly, and they
  // can never be equal to a value inside the range.
  if (a.nan) return -1;
  double x = a.toDouble(), y = b.doubleValue();
  return x < y ? -1 : (x > y ? 1 : 0);
}

bool Decimal::integerValue(std::uint64_t& out) const {
  if (nan) return false;
  if (mantissa == 0) {
    out = 0;
    return true;
  }
  // A negative exponent is rejected, and more than 20 integer digits cannot fit 64 bits. This
  // check also keeps the power-of-ten index and the product within range.
  if (exponent < 0 || digitCount(mantissa) + exponent > 20) return false;
  u128 value = mantissa * kPow10[static_cast<std::size_t>(exponent)];
  if (value > std::numeric_limits<std::uint64_t>::max()) return false;
  out = static_cast<std::uint64_t>(value);
  return true;
}

double Decimal::toDouble() const {
  if (nan) return std::numeric_limits<double>::quiet_NaN();
  // Building "digits e exponent" text lets from_chars round once to the nearest double; for
  // example, 15 and -1 read as "15e-1", which is 1.5.
  std::string text = digitsOf(mantissa) + "e" + std::to_string(exponent);
  double value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return negative ? -value : value;
}

std::string Decimal::toString() const {
  if (nan) return "NaN";
  std::string digits = digitsOf(mantissa);
  std::string out = negative && mantissa != 0 ? "-" : "";
  if (exponent >= 0) {
    out += digits;
    // Zero prints as "0" with no appended zeros.
    if (mantissa != 0) out.append(static_cast<std::size_t>(exponent), '0');
    return out;
  }
  // `point` is where the decimal point falls in the digit string. For example, 12345 with exponent
  // -2 gives point 3 and "123.45".
  long point = static_cast<long>(digits.size()) + exponent;
  if (point > 0) {
    out.append(digits, 0, static_cast<std::size_t>(point));
    out += '.';
    out.append(digits, static_cast<std::size_t>(point));
  } else {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  }
  return out;
}

}  // namespace nrx::platform::values
