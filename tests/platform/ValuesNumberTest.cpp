// SPDX-License-Identifier: MIT
#include <NRFoundation/platform/NSException.h>
#include <NRFoundation/platform/NSNumber.h>
#include <gtest/gtest.h>

#include "object/ValueMemory.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace {

// Checks the number, decimal-number and null value types. It covers every typed reading of a
// number against a table of expected results, the kind and type code each constructor records, the
// shortest text of floating values, equality, hashing and ordering across kinds, decimal parsing,
// and which instances are shared instead of being made anew inside a document's memory scope. The
// table-driven tests loop under SCOPED_TRACE so a failure names its row. The text helper turns an
// absent string into "<absent>", so a missing result fails as a mismatch instead of dereferencing
// null.
std::string text(const Ref<NSString>& s) {
  return s ? std::string(s->utf8()) : std::string("<absent>");
}

// NaN never compares equal to anything, itself included, so rows holding it are checked with isnan
// instead of EXPECT_EQ.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
// Negated for the -inf rows; infinities compare equal to themselves, so those rows use plain
// EXPECT_EQ.
const double kInf = std::numeric_limits<double>::infinity();

// Every reading of one number.
struct Readings {
  // Row label handed to SCOPED_TRACE, so a failing expectation reports which number it came from.
  const char* name;
  // The number under test; every field after it is what one accessor of this number must return.
  Ref<NSNumber> number;
  bool boolValue;
  signed char charValue;
  unsigned char unsignedCharValue;
  short shortValue;
  unsigned short unsignedShortValue;
  int intValue;
  unsigned int unsignedIntValue;
  std::int64_t integerValue;           // also longValue, longLongValue
  std::uint64_t unsignedIntegerValue;  // also unsignedLongValue, unsignedLongLongValue
  float floatValue;
  double doubleValue;
  // Expected from both stringValue and description, which are held to the same text.
  const char* stringValue;
};

}  // namespace

// The rows pin down each conversion. For example, long long 300 reads 44 as a char because 300 mod
// 256 = 44. 2^32+1 reads 1 at every width of 32 bits or less, and as a float it rounds to
// 4294967296 because a float keeps only 24 significant bits.
TEST(ValuesNumber, EveryReadingConvertsAsThePlatform) {
  // INT64_MIN has no low bits set, so every narrow reading of it is 0. Floating rows truncate and
  // then clamp, NaN reads 0 at every integer width, and UINT64_MAX as a double rounds up to 2^64,
  // printed 18446744073709551616.
  const std::vector<Readings> rows = {
      {"int 42", NSNumber::numberWithInt(42), true, 42, 42, 42, 42, 42, 42u, 42, 42u, 42.0f, 42.0,
       "42"},
      // Integers wrap to narrower and unsigned types (two's complement).
      {"int -1", NSNumber::numberWithInt(-1), true, -1, 255, -1, 65535, -1, 4294967295u, -1,
       UINT64_MAX, -1.0f, -1.0, "-1"},
      {"long long 2^32+1", NSNumber::numberWithLongLong(4294967297LL), true, 1, 1, 1, 1, 1, 1u,
       4294967297LL, 4294967297ULL, 4294967296.0f, 4294967297.0, "4294967297"},
      {"long long 300", NSNumber::numberWithLongLong(300), true, 44, 44, 300, 300, 300, 300u, 300,
       300u, 300.0f, 300.0, "300"},
      {"unsigned long long max", NSNumber::numberWithUnsignedLongLong(UINT64_MAX), true, -1, 255,
       -1, 65535, -1, 4294967295u, -1, UINT64_MAX, 18446744073709551616.0f, 18446744073709551616.0,
       "18446744073709551615"},
      {"long long min", NSNumber::numberWithLongLong(INT64_MIN), true, 0, 0, 0, 0, 0, 0u, INT64_MIN,
       9223372036854775808ULL, -9223372036854775808.0f, -9223372036854775808.0,
       "-9223372036854775808"},
      {"bool true", NSNumber::numberWithBool(true), true, 1, 1, 1, 1, 1, 1u, 1, 1u, 1.0f, 1.0, "1"},
      {"bool false", NSNumber::numberWithBool(false), false, 0, 0, 0, 0, 0, 0u, 0, 0u, 0.0f, 0.0,
       "0"},
      {"char 'a'", NSNumber::numberWithChar('a'), true, 97, 97, 97, 97, 97, 97u, 97, 97u, 97.0f,
       97.0, "97"},
      // Floating values are cut toward zero.
      {"double 3.7", NSNumber::numberWithDouble(3.7), true, 3, 3, 3, 3, 3, 3u, 3, 3u, 3.7f, 3.7,
       "3.7"},
      {"double -3.7", NSNumber::numberWithDouble(-3.7), true, -3, 0, -3, 0, -3, 0u, -3, 0u, -3.7f,
       -3.7, "-3.7"},
      // ... and saturate at the limits of the type read.
      {"double 1e10", NSNumber::numberWithDouble(1e10), true, 127, 255, 32767, 65535, INT32_MAX,
       4294967295u, 10000000000LL, 10000000000ULL, 1e10f, 1e10, "10000000000"},
      {"double -1e10", NSNumber::numberWithDouble(-1e10), true, -128, 0, -32768, 0, INT32_MIN, 0u,
       -10000000000LL, 0u, -1e10f, -1e10, "-10000000000"},
      {"double 1e20", NSNumber::numberWithDouble(1e20), true, 127, 255, 32767, 65535, INT32_MAX,
       4294967295u, INT64_MAX, UINT64_MAX, 1e20f, 1e20, "1e+20"},
      {"double 0.5", NSNumber::numberWithDouble(0.5), true, 0, 0, 0, 0, 0, 0u, 0, 0u, 0.5f, 0.5,
       "0.5"},
      {"double nan", NSNumber::numberWithDouble(kNaN), true, 0, 0, 0, 0, 0, 0u, 0, 0u,
       std::nanf(""), kNaN, "nan"},
      {"double -inf", NSNumber::numberWithDouble(-kInf), true, -128, 0, -32768, 0, INT32_MIN, 0u,
       INT64_MIN, 0u, -std::numeric_limits<float>::infinity(), -kInf, "-inf"},
      // A float is stored exactly; its double reading is the float's own value.
      {"float 0.1", NSNumber::numberWithFloat(0.1f), true, 0, 0, 0, 0, 0, 0u, 0, 0u, 0.1f,
       0.10000000149011612, "0.1"},
      {"unsigned int max", NSNumber::numberWithUnsignedInt(UINT32_MAX), true, -1, 255, -1, 65535,
       -1, 4294967295u, 4294967295LL, 4294967295ULL, 4294967296.0f, 4294967295.0, "4294967295"},
  };
  // Each row is checked against every accessor; long and long long share integerValue's
  // expectation, and the unsigned long readings share unsignedIntegerValue's.
  for (const Readings& r : rows) {
    SCOPED_TRACE(r.name);
    const NSNumber& n = *r.number;
    EXPECT_EQ(n.boolValue(), r.boolValue);
    EXPECT_EQ(n.charValue(), r.charValue);
    EXPECT_EQ(n.unsignedCharValue(), r.unsignedCharValue);
    EXPECT_EQ(n.shortValue(), r.shortValue);
    EXPECT_EQ(n.unsignedShortValue(), r.unsignedShortValue);
    EXPECT_EQ(n.intValue(), r.intValue);
    EXPECT_EQ(n.unsignedIntValue(), r.unsignedIntValue);
    EXPECT_EQ(n.integerValue(), r.integerValue);
    EXPECT_EQ(n.longValue(), r.integerValue);
    EXPECT_EQ(n.longLongValue(), r.integerValue);
    EXPECT_EQ(n.unsignedIntegerValue(), r.unsignedIntegerValue);
    EXPECT_EQ(n.unsignedLongValue(), r.unsignedIntegerValue);
    EXPECT_EQ(n.unsignedLongLongValue(), r.unsignedIntegerValue);
    // EXPECT_EQ would fail on a NaN row even when the reading is right, so here both readings only
    // need to stay NaN.
    if (std::isnan(r.doubleValue)) {
      EXPECT_TRUE(std::isnan(n.floatValue()));
      EXPECT_TRUE(std::isnan(n.doubleValue()));
    } else {
      EXPECT_EQ(n.floatValue(), r.floatValue);
      EXPECT_EQ(n.doubleValue(), r.doubleValue);
    }
    // Going through text() means an absent string reads "<absent>" and fails the comparison
    // instead of crashing.
    EXPECT_EQ(text(n.stringValue()), r.stringValue);
    EXPECT_EQ(text(n.description()), r.stringValue);
  }
}

// Each constructor records its kind and a one-letter type code, NSNUM picks the constructor from
// the C++ type of its argument, and NSOBJ boxes text and integers but gives null for null input.
TEST(ValuesNumber, KindsAndBoxing) {
  EXPECT_EQ(NSNumber::numberWithBool(true)->kind(), NSNumber::Kind::kBool);
  EXPECT_EQ(NSNumber::numberWithInt(1)->kind(), NSNumber::Kind::kSigned);
  EXPECT_EQ(NSNumber::numberWithUnsignedInteger(1)->kind(), NSNumber::Kind::kUnsigned);
  EXPECT_EQ(NSNumber::numberWithFloat(1)->kind(), NSNumber::Kind::kFloat);
  EXPECT_EQ(NSNumber::numberWithDouble(1)->kind(), NSNumber::Kind::kDouble);
  // The type code follows the constructor used: a short reports "s" and an unsigned long long
  // reports "Q".
  EXPECT_STREQ(NSNumber::numberWithShort(1)->objCType(), "s");
  EXPECT_STREQ(NSNumber::numberWithUnsignedLongLong(1)->objCType(), "Q");

  // NSNUM chooses by static type: a float literal gives the float kind, std::uint64_t the unsigned
  // kind, and std::int16_t the short type code.
  EXPECT_EQ(NSNUM(true)->kind(), NSNumber::Kind::kBool);
  EXPECT_EQ(NSNUM(2.5f)->kind(), NSNumber::Kind::kFloat);
  EXPECT_EQ(NSNUM(std::uint64_t{7})->kind(), NSNumber::Kind::kUnsigned);
  EXPECT_STREQ(NSNUM(std::int16_t{7})->objCType(), "s");
  // NSOBJ of a string literal yields a string object and of an int a number; nrx_cast gets the
  // concrete type back.
  EXPECT_EQ(text(nrx_cast<NSString>(NSOBJ("text"))), "text");
  EXPECT_EQ(nrx_cast<NSNumber>(NSOBJ(42))->intValue(), 42);
  // A null pointer literal and a null C string both box to null, not to an empty object.
  EXPECT_EQ(NSOBJ(nullptr), nullptr);
  EXPECT_EQ(NSOBJ(static_cast<const char*>(nullptr)), nullptr);
  // The booleans are shared, as on the platform.
  EXPECT_EQ(NSNumber::numberWithBool(true), NSNumber::numberWithBool(true));
  // A number is a boxed value that holds no geometry.
  auto n = NSNumber::numberWithInt(3);
  // Being a value too, a number answers the geometry accessors, with a zero point as the result.
  EXPECT_TRUE(n->isKindOfClass(NSValue::class_()));
  EXPECT_EQ(n->CGPointValue(), CGPointZero);
  // copy hands back the very same instance, not a new one.
  EXPECT_EQ(n->copy(), n);
}

// The text of a floating number is the shortest that reads back to the same value, laid out as %g
// with 17 digits would be. It stays plain up to 1e16 and switches to exponent form at 1e17, and on
// the small side 0.0001 stays plain while 0.00001 becomes 1e-05.
TEST(ValuesNumber, FloatingTextIsShortestInPercentGLayout) {
  // A float prints at float precision, so 3.14f reads "3.14" and not its double expansion.
  // 16777217.0f prints 16777216 because that float cannot hold the odd value, and negative zero
  // keeps its sign.
  const std::vector<std::pair<Ref<NSNumber>, const char*>> cases = {
      {NSNUM(1.5), "1.5"},
      {NSNUM(3.0), "3"},
      {NSNUM(0.1), "0.1"},
      {NSNUM(1.0 / 3.0), "0.3333333333333333"},
      {NSNUM(-0.0), "-0"},
      {NSNUM(1e16), "10000000000000000"},
      {NSNUM(1e17), "1e+17"},
      {NSNUM(1.5e300), "1.5e+300"},
      {NSNUM(0.0001), "0.0001"},
      {NSNUM(0.00001), "1e-05"},
      {NSNUM(123456.789), "123456.789"},
      {NSNUM(5e-324), "5e-324"},
      {NSNUM(3.14f), "3.14"},
      {NSNUM(16777217.0f), "16777216"},
      {NSNUM(kInf), "inf"},
  };
  // Only stringValue is checked here, one number per case.
  for (const auto& [number, expected] : cases) EXPECT_EQ(text(number->stringValue()), expected);
}

// Every pair from the set of ones, each against itself included, must be equal, hash alike and
// compare the same whatever the kind, with the decimal "1.000" among them.
TEST(ValuesNumber, EqualValuesAreEqualAcrossKindsAndHashAlike) {
  const std::vector<Ref<NSNumber>> ones = {
      NSNumber::numberWithBool(true),          NSNumber::numberWithInt(1),
      NSNumber::numberWithUnsignedLongLong(1), NSNumber::numberWithFloat(1),
      NSNumber::numberWithDouble(1),           NSDecimalNumber::decimalNumberWithString("1.000")};
  for (const auto& a : ones) {
    for (const auto& b : ones) {
      EXPECT_TRUE(a->isEqual(b)) << text(a->description()) << " vs " << text(b->description());
      EXPECT_EQ(a->hash(), b->hash());
      EXPECT_EQ(a->compare(b), NSOrderedSame);
    }
  }
  // Values near the edges of the double's precision are compared exactly, not through a double.
  const std::int64_t twoTo53 = std::int64_t{1} << 53;
  // 2^53+1 has no exact double, so comparing through doubles would find it equal to 2^53; the
  // exact integer must come out larger.
  EXPECT_FALSE(NSNUM(twoTo53 + 1)->isEqual(NSNUM(static_cast<double>(twoTo53))));
  EXPECT_EQ(NSNUM(twoTo53 + 1)->compare(NSNUM(static_cast<double>(twoTo53))), NSOrderedDescending);
  // 2^53 itself is exact as a double, so the integer and the double are equal and must also hash
  // alike.
  EXPECT_TRUE(NSNUM(twoTo53)->isEqual(NSNUM(static_cast<double>(twoTo53))));
  EXPECT_EQ(NSNUM(twoTo53)->hash(), NSNUM(static_cast<double>(twoTo53))->hash());
  // UINT64_MAX / 2 + 1 is 2^63, one past INT64_MAX, so it is held unsigned yet must equal the
  // double 9223372036854775808.0.
  EXPECT_TRUE(NSNUM(UINT64_MAX / 2 + 1)->isEqual(NSNUM(9223372036854775808.0)));
  EXPECT_EQ(NSNUM(UINT64_MAX / 2 + 1)->hash(), NSNUM(9223372036854775808.0)->hash());
  // -1 and the largest unsigned value share their bits but not their value.
  EXPECT_FALSE(NSNUM(-1)->isEqual(NSNUM(UINT64_MAX)));
  // Ordering across signedness goes by value: both -1 and INT64_MAX come before UINT64_MAX.
  EXPECT_EQ(NSNUM(-1)->compare(NSNUM(UINT64_MAX)), NSOrderedAscending);
  EXPECT_EQ(NSNUM(INT64_MAX)->compare(NSNUM(UINT64_MAX)), NSOrderedAscending);
  // The float nearest 0.1 is not the double nearest 0.1.
  EXPECT_FALSE(NSNUM(0.1f)->isEqual(NSNUM(0.1)));
  // Integers against fractions: -2 sorts before -1.5 and -1 after it.
  EXPECT_EQ(NSNUM(-2)->compare(NSNUM(-1.5)), NSOrderedAscending);
  EXPECT_EQ(NSNUM(-1)->compare(NSNUM(-1.5)), NSOrderedDescending);
  // Infinities lie beyond every integer, and 1e30 lies beyond UINT64_MAX even though it is a
  // double and the other is unsigned.
  EXPECT_EQ(NSNUM(-kInf)->compare(NSNUM(INT64_MIN)), NSOrderedAscending);
  EXPECT_EQ(NSNUM(1e30)->compare(NSNUM(UINT64_MAX)), NSOrderedDescending);
  // Not-a-number equals itself and orders first.
  EXPECT_TRUE(NSNUM(kNaN)->isEqual(NSNUM(kNaN)));
  EXPECT_EQ(NSNUM(kNaN)->hash(), NSNUM(kNaN)->hash());
  // NaN sorts before -inf, and swapping the operands flips the result: 0 against NaN is
  // descending.
  EXPECT_EQ(NSNUM(kNaN)->compare(NSNUM(-kInf)), NSOrderedAscending);
  EXPECT_EQ(NSNUM(0)->compare(NSNUM(kNaN)), NSOrderedDescending);
  // Numbers are never equal to other kinds of objects, nor to absent.
  EXPECT_FALSE(NSNUM(1)->isEqual(NSSTR("1")));
  EXPECT_FALSE(NSNUM(1)->isEqualToNumber(nullptr));
  // Equality with null simply answers false, but ordering against null throws NSException.
  EXPECT_THROW(NSNUM(1)->compare(nullptr), NSException);
}

// Decimal parsing skips leading spaces, stops at the first character that cannot continue the
// number, and drops trailing zeros and the sign of zero. It keeps 38 digits, rounding the 39th
// away. Values below the smallest step become 0, while 1e200 is out of range and gives NaN.
TEST(ValuesNumber, DecimalNumbersReadTextExactly) {
  // value goes through EXPECT_DOUBLE_EQ, so it must only agree within a few units in the last
  // place; text is null where the expected string is too long to write in the table.
  struct Case {
    const char* input;
    const char* text;
    double value;
  };
  const std::vector<Case> cases = {
      {"3.14", "3.14", 3.14},
      {"  -0.00025abc", "-0.00025", -0.00025},
      {"+1.5e3", "1500", 1500},
      {"1.50", "1.5", 1.5},
      {"0.000", "0", 0},
      {"-0", "0", 0},
      {"12e", "12", 12},  // an exponent without digits is not part of the number
      {".5", "0.5", 0.5},
      {"123456789012345678901234567890123456789", "123456789012345678901234567890123456790",
       123456789012345678901234567890123456789.0},  // 39 digits round to 38
      {"1e127", nullptr, 1e127},
      {"1e-200", "0", 0},  // below the smallest step
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    auto d = NSDecimalNumber::decimalNumberWithString(c.input);
    // ASSERT ends this case on a null result, because the lines after it dereference d.
    ASSERT_TRUE(d);
    EXPECT_FALSE(d->isNaN());
    // The 1e127 row has no text in the table; its 128-character form is checked after the loops.
    if (c.text != nullptr) EXPECT_EQ(text(d->stringValue()), c.text);
    EXPECT_DOUBLE_EQ(d->doubleValue(), c.value);
  }
  // Text with no digits, a bare point or sign, an exponent with no mantissa, and an exponent past
  // the range all give NaN, which prints "NaN" and reads 0 as an int.
  for (const char* bad : {"abc", "", ".", "-", "e5", "1e200"}) {
    SCOPED_TRACE(bad);
    auto d = NSDecimalNumber::decimalNumberWithString(bad);
    EXPECT_TRUE(d->isNaN());
    EXPECT_EQ(text(d->stringValue()), "NaN");
    EXPECT_EQ(d->intValue(), 0);
  }
  EXPECT_EQ(text(NSDecimalNumber::decimalNumberWithString("1e127")->stringValue()),
            "1" + std::string(127, '0'));
  // A null string is read like unparseable text and yields NaN instead of failing.
  EXPECT_TRUE(NSDecimalNumber::decimalNumberWithString(nullptr)->isNaN());
  // notANumber returns one shared instance.
  EXPECT_EQ(NSDecimalNumber::notANumber(), NSDecimalNumber::notANumber());
  // The mantissa is scaled by 10 to the exponent and then given the sign: 25 with -3 gives -0.025,
  // and 12 with 3 gives 12000.
  EXPECT_EQ(text(NSDecimalNumber::decimalNumberWithMantissa(25, -3, true)->stringValue()),
            "-0.025");
  EXPECT_EQ(text(NSDecimalNumber::decimalNumberWithMantissa(12, 3, false)->description()), "12000");
  // The decimal zero and one equal the plain numbers 0 and true across kinds.
  EXPECT_TRUE(NSDecimalNumber::zero()->isEqual(NSNUM(0)));
  EXPECT_TRUE(NSDecimalNumber::one()->isEqual(NSNUM(true)));
}

// A decimal number is a number: its integer readings truncate toward zero and clamp like a
// double's, and both ends of the 64-bit range are read exactly.
TEST(ValuesNumber, DecimalNumbersReadAndCompareLikeNumbers) {
  auto d = [](const char* t) { return NSDecimalNumber::decimalNumberWithString(t); };
  EXPECT_TRUE(d("3.7")->isKindOfClass(NSNumber::class_()));
  EXPECT_EQ(d("3.7")->intValue(), 3);
  EXPECT_EQ(d("-3.7")->integerValue(), -3);
  EXPECT_EQ(d("18446744073709551615")->unsignedLongLongValue(), UINT64_MAX);
  EXPECT_EQ(d("-9223372036854775808")->longLongValue(), INT64_MIN);
  // 1e30 is far past the int range and clamps to INT32_MAX.
  EXPECT_EQ(d("1e30")->intValue(), INT32_MAX);
  // boolValue is true for any nonzero value, fractions included.
  EXPECT_TRUE(d("0.5")->boolValue());
  EXPECT_FALSE(d("0")->boolValue());

  // A double is taken at its shortest text; integral doubles exactly.
  EXPECT_TRUE(d("0.1")->isEqual(NSNUM(0.1)));
  // Equality holds whichever side is the receiver, decimal or double.
  EXPECT_TRUE(NSNUM(0.1)->isEqual(d("0.1")));
  EXPECT_EQ(d("0.1")->hash(), NSNUM(0.1)->hash());
  // As a double, the float nearest 0.1 has the longer shortest text 0.10000000149011612, so it
  // does not match the decimal 0.1.
  EXPECT_FALSE(d("0.1")->isEqual(NSNUM(0.1f)));
  EXPECT_TRUE(d("9223372036854775808")->isEqual(NSNUM(9223372036854775808.0)));
  EXPECT_EQ(d("9223372036854775808")->hash(), NSNUM(9223372036854775808.0)->hash());
  // 2^63 is integral and taken exactly, so the digits 9223372036854776000, though they read back
  // to the same double, are not equal to it.
  EXPECT_FALSE(d("9223372036854776000")->isEqual(NSNUM(9223372036854775808.0)));
  // Trailing zeros change neither a decimal's value nor its hash.
  EXPECT_TRUE(d("1.5")->isEqual(d("1.50")));
  EXPECT_EQ(d("1.5")->hash(), d("1.50")->hash());

  // Decimals compare digit by digit past a double's precision: 0.1 is below a value that exceeds
  // it only in its last digit.
  EXPECT_EQ(d("0.1")->compare(d("0.10000000000000000000000000000000000001")), NSOrderedAscending);
  // Among negatives the smaller magnitude is greater: -2 is above -10.
  EXPECT_EQ(d("-2")->compare(d("-10")), NSOrderedDescending);
  EXPECT_EQ(d("99")->compare(NSNUM(99.5)), NSOrderedAscending);
  EXPECT_EQ(NSNUM(99.5)->compare(d("99")), NSOrderedDescending);
  // Ordering against doubles holds even where the double is far beyond the decimal's range, or
  // infinite.
  EXPECT_EQ(d("1e100")->compare(NSNUM(1e300)), NSOrderedAscending);
  EXPECT_EQ(d("-1e100")->compare(NSNUM(-kInf)), NSOrderedDescending);
  EXPECT_EQ(d("0")->compare(NSNUM(1e-300)), NSOrderedAscending);
  // The NaN decimal orders the same as a NaN double and before every other value.
  EXPECT_EQ(NSDecimalNumber::notANumber()->compare(NSNUM(kNaN)), NSOrderedSame);
  EXPECT_EQ(NSDecimalNumber::notANumber()->compare(d("-1e100")), NSOrderedAscending);
}

// NSNull::null returns one instance that describes itself as "<null>", equals only itself, is not
// a number and copies to itself.
TEST(ValuesNumber, NullMarkerIsOneSharedInstance) {
  auto null = NSNull::null();
  EXPECT_EQ(null, NSNull::null());
  EXPECT_EQ(text(null->description()), "<null>");
  EXPECT_TRUE(null->isEqual(NSNull::null()));
  EXPECT_FALSE(null->isEqual(NSNUM(0)));
  EXPECT_FALSE(null->isKindOfClass(NSNumber::class_()));
  EXPECT_EQ(null->copy(), null);
}

// Each case makes a number once outside and once inside a document memory scope. Shared values
// come back as the very instance made outside, while the others are allocated in the scope's
// arena.
TEST(NumberShared, SmallIntegersBooleansAndNullAreMadeOnceEvenInADocument) {
  struct Case {
    const char* what;
    Ref<NSNumber> (*make)();
    bool shared;
    const char* type;
    long long value;
  };
  // In these cases sharing covers the integer constructors from -1 to 255 and booleans; -2, 256
  // and the double 1 are made anew.
  const Case cases[] = {
      {"int -1", [] { return NSNumber::numberWithInt(-1); }, true, "i", -1},
      {"int 0", [] { return NSNumber::numberWithInt(0); }, true, "i", 0},
      {"int 255", [] { return NSNumber::numberWithInt(255); }, true, "i", 255},
      {"int 256", [] { return NSNumber::numberWithInt(256); }, false, "i", 256},
      {"int -2", [] { return NSNumber::numberWithInt(-2); }, false, "i", -2},
      {"long long 7", [] { return NSNumber::numberWithLongLong(7); }, true, "q", 7},
      {"char 100", [] { return NSNumber::numberWithChar(100); }, true, "c", 100},
      {"short -1", [] { return NSNumber::numberWithShort(-1); }, true, "s", -1},
      {"unsigned 255", [] { return NSNumber::numberWithUnsignedInt(255); }, true, "I", 255},
      {"unsigned 256", [] { return NSNumber::numberWithUnsignedInt(256); }, false, "I", 256},
      {"unsigned long long 3", [] { return NSNumber::numberWithUnsignedLongLong(3); }, true, "Q",
       3},
      {"double 1", [] { return NSNumber::numberWithDouble(1); }, false, "d", 1},
      {"bool", [] { return NSNumber::numberWithBool(true); }, true, "B", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Made outside any scope first, so the second result can be compared with it by address.
    Ref<NSNumber> first = c.make();
    Ref<NSNumber> second;
    {
      // For the rest of this block, new values are placed in this document's arena.
      nrx::detail::ValueArenaScope document;
      second = c.make();
      // A shared instance never comes from a document's memory, which it would pin for good.
      EXPECT_EQ(document.arena().contains(second.get()), !c.shared);
    }
    // The two are the same object exactly when the case is shared.
    EXPECT_EQ(first.get() == second.get(), c.shared);
    EXPECT_EQ(first->longLongValue(), c.value);
    EXPECT_EQ(second->longLongValue(), c.value);
    // A shared instance still reports the type code of the constructor asked for, such as "c" for
    // char 100 and "Q" for unsigned long long 3.
    EXPECT_STREQ(second->objCType(), c.type);
  }
  Ref<NSNull> null;
  {
    nrx::detail::ValueArenaScope document;
    null = NSNull::null();
    // Neither the null marker nor its description string is placed in the document's arena.
    EXPECT_FALSE(document.arena().contains(null.get()));
    EXPECT_FALSE(document.arena().contains(null->description().get()));
  }
  // After the scope ends, the same null instance is still returned.
  EXPECT_EQ(null, NSNull::null());
}
