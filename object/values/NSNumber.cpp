// SPDX-License-Identifier: MIT
#include <NRFoundation/object/NSException.h>
#include <NRFoundation/object/NSNumber.h>

#include "object/Make.h"
#include "object/NeverDestroyed.h"
#include "object/ValueMemory.h"
#include "object/values/Decimal.h"
#include "object/values/NumberText.h"

#include <array>
#include <bit>
#include <cmath>
#include <limits>

using nrx::platform::values::Decimal;
using nrx::platform::values::formatShortest;
using nrx::platform::values::mixHash;

namespace {

// These are 2^63 and 2^64 as doubles, the first values past the int64 and uint64 ranges.
constexpr double kTwo63 = 9223372036854775808.0;
constexpr double kTwo64 = 18446744073709551616.0;

std::uint64_t bitsOf(double d) {
  return std::bit_cast<std::uint64_t>(d);
}

// Small integers, -1 to 255, are made once per type encoding (on first use, on the heap) and
// handed out, so that making one allocates nothing.
constexpr std::int64_t kSmallFirst = -1;
// 257 slots cover -1 through 255.
constexpr std::size_t kSmallCount = 257;

// Each template instantiation, one per type code and kind, has its own table. It is built on the
// first call through thread-safe static initialization and is never destroyed.
template <char Type, NSNumber::Kind K>
const Ref<NSNumber>& smallNumber(std::int64_t value) {
  using Table = std::array<Ref<NSNumber>, kSmallCount>;
  static const nrx::NeverDestroyed<Table> table([] {
    Table numbers;
    for (std::size_t i = 0; i < kSmallCount; ++i) {
      // Each value is stored as its 64-bit two's complement. For example, slot 0 holds -1 as all
      // ones.
      numbers[i] = nrx::makeOnHeap<NSNumber>(
          K, Type, static_cast<std::uint64_t>(static_cast<std::int64_t>(i) + kSmallFirst));
    }
    return numbers;
  }());
  // The index is value + 1, so 255 maps to slot 256. Callers must check that the value is in range
  // before calling.
  return table.get()[static_cast<std::size_t>(value - kSmallFirst)];
}

Ref<NSNumber> makeSigned(char type, std::int64_t value) {
  using K = NSNumber::Kind;
  // Only the signed type codes c, s, i and q are cached; other codes always allocate.
  if (value >= kSmallFirst && value < kSmallFirst + static_cast<std::int64_t>(kSmallCount)) {
    switch (type) {
      case 'c':
        return smallNumber<'c', K::kSigned>(value);
      case 's':
        return smallNumber<'s', K::kSigned>(value);
      case 'i':
        return smallNumber<'i', K::kSigned>(value);
      case 'q':
        return smallNumber<'q', K::kSigned>(value);
      default:
        break;
    }
  }
  return nrx::make<NSNumber>(K::kSigned, type, static_cast<std::uint64_t>(value));
}
Ref<NSNumber> makeUnsigned(char type, std::uint64_t value) {
  using K = NSNumber::Kind;
  // The unsigned cache covers 0 through 255, since kSmallCount - 1 is 256. Unsigned values never
  // use the -1 slot, so 255 maps to slot 256, and 256 and above allocate.
  if (value < kSmallCount - 1) {
    const auto v = static_cast<std::int64_t>(value);
    switch (type) {
      case 'C':
        return smallNumber<'C', K::kUnsigned>(v);
      case 'S':
        return smallNumber<'S', K::kUnsigned>(v);
      case 'I':
        return smallNumber<'I', K::kUnsigned>(v);
      case 'Q':
        return smallNumber<'Q', K::kUnsigned>(v);
      default:
        break;
    }
  }
  return nrx::make<NSNumber>(K::kUnsigned, type, value);
}

// A floating value cut toward zero into T, saturating at T's limits; not-a-number gives 0.
template <class T>
T saturatingCast(double d) {
  // For example, saturatingCast<int>(3.9) gives 3, and saturatingCast<unsigned char>(-3.7) gives 0
  // because lo is 0.
  if (std::isnan(d)) return 0;
  constexpr double lo = static_cast<double>(std::numeric_limits<T>::min());
  // For 64-bit types max() rounds up to 2^63 or 2^64, which is exactly the first value out of
  // range; for narrower types it is exact and d >= max() truncates to max() anyway.
  constexpr double hi = static_cast<double>(std::numeric_limits<T>::max());
  if (d <= lo) return std::numeric_limits<T>::min();
  if (d >= hi) return std::numeric_limits<T>::max();
  return static_cast<T>(d);
}

// Orders an integer (negative values as int64, others as uint64) against a double, exactly.
int compareIntegerToDouble(bool negative, std::int64_t i, std::uint64_t u, double d) {
  // An integer counts as greater than NaN, which matches compareDoubles, where NaN orders below
  // every other value.
  if (std::isnan(d)) return 1;
  // A double of 2^64 or more lies above every uint64, and one below -2^63 lies below every int64.
  // Past these checks, trunc(d) fits the cast type.
  if (d >= kTwo64) return -1;
  if (d < -kTwo63) return 1;
  double whole = std::trunc(d);
  double fraction = d - whole;
  if (negative) {
    // A negative integer lies below any non-negative double.
    if (d >= 0) return -1;
    auto t = static_cast<std::int64_t>(whole);
    if (i != t) return i < t ? -1 : 1;
    // For example, i = -3 and d = -3.5 give whole = -3 and a fraction of -0.5, so the integer is
    // greater and the result is 1.
    return fraction < 0 ? 1 : 0;
  }
  if (d < 0) return 1;
  auto t = static_cast<std::uint64_t>(whole);
  if (u != t) return u < t ? -1 : 1;
  // For example, u = 3 and d = 3.25 leave a fraction of 0.25, so the integer is smaller and the
  // result is -1.
  return fraction > 0 ? -1 : 0;
}

int compareDoubles(double a, double b) {
  bool an = std::isnan(a), bn = std::isnan(b);
  // NaN equals NaN and orders below everything else, which makes this a total order usable for
  // sorting.
  if (an || bn) return an == bn ? 0 : (an ? -1 : 1);
  return a < b ? -1 : (a > b ? 1 : 0);
}

NSComparisonResult toResult(int c) {
  return c < 0 ? NSOrderedAscending : (c > 0 ? NSOrderedDescending : NSOrderedSame);
}

[[noreturn]] void raiseNilComparison(const NSNumber* self) {
  NSException::raise(NSInvalidArgumentException, "-[%s compare:]: nil argument", self->className());
}

}  // namespace

// ---- NSNumber -----------------------------------------------------------------------------------

Ref<NSNumber> NSNumber::numberWithBool(bool value) {
  // The two Boolean values are single shared instances that are never destroyed, so numberWithBool
  // never allocates.
  static const nrx::NeverDestroyed<Ref<NSNumber>> yes(
      nrx::makeOnHeap<NSNumber>(Kind::kBool, 'B', 1));
  static const nrx::NeverDestroyed<Ref<NSNumber>> no(
      nrx::makeOnHeap<NSNumber>(Kind::kBool, 'B', 0));
  return value ? yes.get() : no.get();
}
Ref<NSNumber> NSNumber::numberWithChar(signed char value) {
  return makeSigned('c', value);
}
Ref<NSNumber> NSNumber::numberWithUnsignedChar(unsigned char value) {
  return makeUnsigned('C', value);
}
Ref<NSNumber> NSNumber::numberWithShort(short value) {
  return makeSigned('s', value);
}
Ref<NSNumber> NSNumber::numberWithUnsignedShort(unsigned short value) {
  return makeUnsigned('S', value);
}
Ref<NSNumber> NSNumber::numberWithInt(int value) {
  return makeSigned('i', value);
}
Ref<NSNumber> NSNumber::numberWithUnsignedInt(unsigned int value) {
  return makeUnsigned('I', value);
}
Ref<NSNumber> NSNumber::numberWithLong(long value) {
  // long and long long are both stored with type code 'q'.
  return makeSigned('q', value);
}
Ref<NSNumber> NSNumber::numberWithUnsignedLong(unsigned long value) {
  return makeUnsigned('Q', value);
}
Ref<NSNumber> NSNumber::numberWithLongLong(long long value) {
  return makeSigned('q', value);
}
Ref<NSNumber> NSNumber::numberWithUnsignedLongLong(unsigned long long value) {
  return makeUnsigned('Q', value);
}
Ref<NSNumber> NSNumber::numberWithInteger(std::int64_t value) {
  return makeSigned('q', value);
}
Ref<NSNumber> NSNumber::numberWithUnsignedInteger(std::uint64_t value) {
  return makeUnsigned('Q', value);
}
Ref<NSNumber> NSNumber::numberWithFloat(float value) {
  // A float is widened to double and stored as double bits; only the kind and the 'f' code mark it
  // as a float.
  return nrx::make<NSNumber>(Kind::kFloat, 'f', bitsOf(static_cast<double>(value)));
}
Ref<NSNumber> NSNumber::numberWithDouble(double value) {
  return nrx::make<NSNumber>(Kind::kDouble, 'd', bitsOf(value));
}

const char* NSNumber::objCType() const {
  switch (type_) {
    case 'B':
      return "B";
    case 'c':
      return "c";
    case 'C':
      return "C";
    case 's':
      return "s";
    case 'S':
      return "S";
    case 'i':
      return "i";
    case 'I':
      return "I";
    case 'q':
      return "q";
    case 'Q':
      return "Q";
    case 'f':
      return "f";
    default:
      // Any code not listed, 'd' included, reports "d".
      return "d";
  }
}

double NSNumber::doubleBits() const {
  return std::bit_cast<double>(bits_);
}

template <class T>
T NSNumber::converted() const {
  // Integer sources convert by C++ integral conversion, which wraps, so charValue of 300 gives 44.
  // Floating sources saturate when the target is an integer.
  switch (kind_) {
    case Kind::kBool:
    case Kind::kSigned:
      return static_cast<T>(signedBits());
    case Kind::kUnsigned:
      return static_cast<T>(bits_);
    case Kind::kFloat:
    case Kind::kDouble:
      if constexpr (std::is_floating_point_v<T>)
        return static_cast<T>(doubleBits());
      else
        return saturatingCast<T>(doubleBits());
  }
  // This is reached only if kind_ holds none of the listed kinds.
  return T{};
}

bool NSNumber::boolValue() const {
  // Floating values are tested by value, so -0.0 gives false and NaN gives true.
  return isFloatingPoint() ? doubleBits() != 0 : bits_ != 0;
}
signed char NSNumber::charValue() const {
  return converted<signed char>();
}
unsigned char NSNumber::unsignedCharValue() const {
  return converted<unsigned char>();
}
short NSNumber::shortValue() const {
  return converted<short>();
}
unsigned short NSNumber::unsignedShortValue() const {
  return converted<unsigned short>();
}
int NSNumber::intValue() const {
  return converted<int>();
}
unsigned int NSNumber::unsignedIntValue() const {
  return converted<unsigned int>();
}
long NSNumber::longValue() const {
  return converted<long>();
}
unsigned long NSNumber::unsignedLongValue() const {
  return converted<unsigned long>();
}
long long NSNumber::longLongValue() const {
  return converted<long long>();
}
unsigned long long NSNumber::unsignedLongLongValue() const {
  return converted<unsigned long long>();
}
std::int64_t NSNumber::integerValue() const {
  return converted<std::int64_t>();
}
std::uint64_t NSNumber::unsignedIntegerValue() const {
  return converted<std::uint64_t>();
}
float NSNumber::floatValue() const {
  return converted<float>();
}
double NSNumber::doubleValue() const {
  return converted<double>();
}

Ref<NSString> NSNumber::stringValue() const {
  switch (kind_) {
    case Kind::kBool:
    case Kind::kSigned:
      // Booleans print as "1" or "0".
      return NSString::make(std::to_string(signedBits()));
    case Kind::kUnsigned:
      return NSString::make(std::to_string(bits_));
    case Kind::kFloat:
      return NSString::make(formatShortest(doubleBits(), true));
    case Kind::kDouble:
      return NSString::make(formatShortest(doubleBits(), false));
  }
  return NSString::string();
}

namespace {

// Orders two numbers by value; decimals are compared exactly as decimals.
int compareNumbers(const NSNumber& a, const NSNumber& b) {
  if (auto* decimal = dynamic_cast<const NSDecimalNumber*>(&a)) {
    // When the decimal is on the right, the sign is flipped, because compareWithNumber orders its
    // decimal argument first.
    return Decimal::compareWithNumber(Decimal::of(*decimal), b);
  }
  if (auto* decimal = dynamic_cast<const NSDecimalNumber*>(&b)) {
    return -Decimal::compareWithNumber(Decimal::of(*decimal), a);
  }
  const bool aFloat = a.isFloatingPoint(), bFloat = b.isFloatingPoint();
  if (aFloat && bFloat) return compareDoubles(a.doubleValue(), b.doubleValue());
  auto negative = [](const NSNumber& n) {
    // Unsigned kinds are never negative, so a stored value of 2^63 or more is not misread as a
    // negative int64.
    return n.kind() != NSNumber::Kind::kUnsigned && n.integerValue() < 0;
  };
  if (!aFloat && !bFloat) {
    bool an = negative(a), bn = negative(b);
    // Opposite signs settle the order at once. Two negatives compare as int64 and two
    // non-negatives as uint64, so signed 5 against unsigned 2^63 orders correctly.
    if (an != bn) return an ? -1 : 1;
    if (an)
      return a.integerValue() < b.integerValue() ? -1
                                                 : (a.integerValue() > b.integerValue() ? 1 : 0);
    std::uint64_t au = a.unsignedIntegerValue(), bu = b.unsignedIntegerValue();
    return au < bu ? -1 : (au > bu ? 1 : 0);
  }
  if (!aFloat) {
    return compareIntegerToDouble(negative(a), a.integerValue(), a.unsignedIntegerValue(),
                                  b.doubleValue());
  }
  // The double is on the left here, so the integer-first result is negated.
  return -compareIntegerToDouble(negative(b), b.integerValue(), b.unsignedIntegerValue(),
                                 a.doubleValue());
}

}  // namespace

NSComparisonResult NSNumber::compare(const Ref<NSNumber>& other) const {
  // A null argument raises NSInvalidArgumentException instead of returning a result.
  if (!other) raiseNilComparison(this);
  return toResult(compareNumbers(*this, *other));
}

bool NSNumber::isEqualToNumber(const Ref<NSNumber>& other) const {
  // A null argument gives false, and the same instance short-circuits to true.
  return other && (other.get() == this || compareNumbers(*this, *other) == 0);
}

bool NSNumber::isEqualToObject(const NSObject& other) const {
  auto* number = dynamic_cast<const NSNumber*>(&other);
  // Any NSNumber, decimal numbers included, is equal when its value compares equal, whatever its
  // type code.
  return number != nullptr && compareNumbers(*this, *number) == 0;
}

// Numbers that compare equal hash alike: every integral value that fits 64 bits hashes as that
// integer, whatever its kind; other floating values hash by their bits.
std::size_t NSNumber::hash() const {
  // Integer kinds hash their raw bits, so numberWithInt(3) and numberWithDouble(3.0) both hash as
  // 3.
  if (!isFloatingPoint()) return mixHash(bits_);
  double d = doubleBits();
  // Every NaN hashes as one fixed pattern, since compareDoubles treats all NaNs as equal.
  if (std::isnan(d)) return mixHash(0x7ff8000000000000ULL);
  // -0.0 equals its trunc and converts to int64 0, so it hashes like 0, to which it compares
  // equal.
  if (d == std::trunc(d)) {
    if (d >= -kTwo63 && d < kTwo63)
      return mixHash(static_cast<std::uint64_t>(static_cast<std::int64_t>(d)));
    // Integral doubles from 2^63 up to but not including 2^64 hash as uint64, matching unsigned
    // integers of the same value.
    if (d >= 0 && d < kTwo64) return mixHash(static_cast<std::uint64_t>(d));
  }
  return mixHash(bitsOf(d));
}

// ---- NSDecimalNumber ----------------------------------------------------------------------------

namespace {

// The number through which a decimal is read: its integer value when it is integral and fits 64
// bits, otherwise the nearest double.
struct Storage {
  NSNumber::Kind kind;
  std::uint64_t bits;
};

Storage storageOf(const Decimal& d) {
  // A NaN decimal reads as a double NaN.
  if (d.nan) return {NSNumber::Kind::kDouble, bitsOf(std::numeric_limits<double>::quiet_NaN())};
  std::uint64_t whole = 0;
  if (d.integerValue(whole)) {
    if (!d.negative) {
      // Non-negative integral values up to INT64_MAX are stored as signed, and larger ones as
      // unsigned.
      if (whole <= static_cast<std::uint64_t>(INT64_MAX)) return {NSNumber::Kind::kSigned, whole};
      return {NSNumber::Kind::kUnsigned, whole};
    }
    if (whole <= (static_cast<std::uint64_t>(INT64_MAX) + 1)) {
      // A negative magnitude up to 2^63 is stored as its two's complement. For example, 5 becomes
      // the bits of -5, and 2^63 becomes INT64_MIN.
      return {NSNumber::Kind::kSigned, ~whole + 1};
    }
  }
  // Fractional values and integers that do not fit 64 bits are read through the nearest double.
  return {NSNumber::Kind::kDouble, bitsOf(d.toDouble())};
}

Ref<NSDecimalNumber> makeDecimal(const Decimal& d) {
  return nrx::make<NSDecimalNumber>(d.mantissa, d.exponent, d.negative, d.nan);
}

}  // namespace

NSDecimalNumber::NSDecimalNumber(nrx::Passkey key, Mantissa mantissa, int exponent, bool negative,
                                 bool nan)
    : NSNumber(key, Kind::kSigned, 'd', 0) {
  Decimal d = nan ? Decimal::notANumber() : Decimal::make(mantissa, exponent, negative);
  mantissa_ = d.mantissa;
  exponent_ = d.exponent;
  // A zero mantissa is never marked negative, so negative zero reads as plain zero.
  negative_ = d.negative && d.mantissa != 0;
  nan_ = d.nan;
  Storage s = storageOf(d);
  kind_ = s.kind;
  bits_ = s.bits;
}

Ref<NSDecimalNumber> NSDecimalNumber::decimalNumberWithString(NSStringArg text) {
  // An absent string yields the shared not-a-number value.
  if (text.isAbsent()) return notANumber();
  return makeDecimal(Decimal::parse(text.utf8()));
}

Ref<NSDecimalNumber> NSDecimalNumber::decimalNumberWithMantissa(std::uint64_t mantissa,
                                                                int exponent, bool isNegative) {
  return makeDecimal(Decimal::make(mantissa, exponent, isNegative));
}

Ref<NSDecimalNumber> NSDecimalNumber::zero() {
  // Built once on the first call and never destroyed; every call returns the same instance. one()
  // and notANumber() below work the same way.
  static const nrx::NeverDestroyed<Ref<NSDecimalNumber>> value([] {
    nrx::detail::OutsideValueArena heap;
    return makeDecimal(Decimal{});
  }());
  return value.get();
}

Ref<NSDecimalNumber> NSDecimalNumber::one() {
  static const nrx::NeverDestroyed<Ref<NSDecimalNumber>> value([] {
    nrx::detail::OutsideValueArena heap;
    return makeDecimal(Decimal::make(1, 0, false));
  }());
  return value.get();
}

Ref<NSDecimalNumber> NSDecimalNumber::notANumber() {
  static const nrx::NeverDestroyed<Ref<NSDecimalNumber>> value([] {
    nrx::detail::OutsideValueArena heap;
    return makeDecimal(Decimal::notANumber());
  }());
  return value.get();
}

Ref<NSString> NSDecimalNumber::stringValue() const {
  // The text comes from the exact decimal, not from the integer or double view that the inherited
  // accessors read.
  return NSString::make(Decimal::of(*this).toString());
}

// ---- NSNull -------------------------------------------------------------------------------------

Ref<NSNull> NSNull::null() {
  // There is one shared instance for the life of the program.
  static const nrx::NeverDestroyed<Ref<NSNull>> instance(std::make_shared<NSNull>());
  return instance.get();
}

Ref<NSString> NSNull::description() const {
  static const nrx::NeverDestroyed<Ref<NSString>> text([] {
    nrx::detail::OutsideValueArena heap;
    return NSString::make("<null>");
  }());
  return text.get();
}

std::size_t NSNull::hash() const {
  // The hash is a constant, since every NSNull equals every other.
  return mixHash(0x6e756c6cULL);
}

bool NSNull::isEqualToObject(const NSObject& other) const {
  // Any NSNull equals any other NSNull, and equals nothing else.
  return dynamic_cast<const NSNull*>(&other) != nullptr;
}
