// SPDX-License-Identifier: MIT
// What fuzzing found, kept as plain tests beside the corpus files that found it.
#include <NRFoundation/platform/NSString.h>
#include <NRFoundation/util/Accessors.h>
#include <NRFoundation/util/JSON.h>

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

namespace {

// Integers narrower than int are promoted to int before printf reads them, so their value (not
// their bits at their own width) decides what a signed or unsigned conversion prints.
TEST(FuzzFindings, FormatPromotesNarrowIntegersLikePrintf) {
  auto fmt = [](auto... args) { return std::string(NSString::stringWithFormat(args...)->utf8()); };
  EXPECT_EQ(fmt("%d %i", static_cast<unsigned char>(200), static_cast<unsigned short>(65535)),
            "200 65535");
  EXPECT_EQ(fmt("%u %x", static_cast<signed char>(-1), static_cast<short>(-300)),
            "4294967295 fffffed4");
  EXPECT_EQ(fmt("%o", static_cast<short>(-300)), "37777777324");
  EXPECT_EQ(fmt("%hhd %hu", static_cast<unsigned char>(200), static_cast<short>(-1)), "-56 65535");
  EXPECT_EQ(fmt("%d %u", 4000000000u, -1), "-294967296 4294967295");
}

// A width or precision taken from the most negative or a huge unsigned argument is capped, never
// negated with an overflow or turned around.
TEST(FuzzFindings, FormatStarArgumentsAtTheLimits) {
  auto s = NSString::stringWithFormat("%*d|", static_cast<long long>(INT64_MIN), 7);
  ASSERT_EQ(s->length(), 100001u);
  EXPECT_EQ(s->utf8().substr(0, 2), "7 ");  // negative: left-justified
  s = NSString::stringWithFormat("%*d|", static_cast<unsigned long long>(UINT64_MAX), 7);
  ASSERT_EQ(s->length(), 100001u);
  EXPECT_EQ(s->utf8().substr(99999), "7|");
  // A huge precision is capped too, not read as "none".
  EXPECT_EQ(NSString::stringWithFormat("%.*f", static_cast<unsigned long long>(UINT64_MAX), 0.5)
                ->length(),
            100002u);
}

// A number too small for a double reads as zero, as strtod reads it, also when no negative exponent
// says so; only a number too large reads as infinity.
TEST(FuzzFindings, DoubleValueUnderflowsToZero) {
  const std::string zeros(400, '0');
  EXPECT_EQ(NSSTR("0." + zeros + "1")->doubleValue(), 0.0);
  EXPECT_EQ(NSSTR("-0." + zeros + "1e5")->doubleValue(), 0.0);
  EXPECT_EQ(NSSTR("0." + zeros + "1e500")->doubleValue(), 1e99);
  EXPECT_EQ(NSSTR("1" + zeros)->doubleValue(), HUGE_VAL);
  EXPECT_EQ(NSSTR("1e-400")->doubleValue(), 0.0);
  EXPECT_EQ(NSSTR("-1e400")->doubleValue(), -HUGE_VAL);
}

// The plain number reader reads a value too small for a double as the nearest double with its
// sign, as strtod does, also when only zeros after the point (no exponent) make it small; a value
// beyond the doubles stays refused.
TEST(FuzzFindings, PlainNumberUnderflowReadsAsTheNearestDouble) {
  const std::string zeros(383, '0');
  struct Row {
    std::string text;
    double value;
  };
  const Row rows[] = {
      {"." + zeros + "544171232", 0.0},
      {"-." + zeros + "544171232", -0.0},
      {"0." + zeros + "1e10", 0.0},
      {"1e-400", 0.0},
      {"-2e-324", -0.0},
      {"3e-324", 4.9406564584124654e-324},
      {"0.000" + std::string(300, '0') + "1", 1e-304},
      {"0." + zeros + "1e400", 1e16},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text.substr(0, 20));
    const Ref<NSNumber> number = nrx::readPlainNumber(row.text);
    ASSERT_TRUE(number);
    EXPECT_EQ(number->doubleValue(), row.value);
    EXPECT_EQ(std::signbit(number->doubleValue()), std::signbit(row.value));
  }
  EXPECT_FALSE(nrx::readPlainNumber("1" + zeros));
  EXPECT_FALSE(nrx::readPlainNumber("-1e309"));
  EXPECT_FALSE(nrx::readPlainNumber("0." + zeros + "1e800"));
}

// JSON requires a digit after the decimal point, before an exponent too.
TEST(FuzzFindings, JSONRefusesAPointWithoutDigits) {
  for (const char* json : {"[2.e3]", "[2.e+3]", "[2.e-3]", "[0.e1]", "[1.]", "[-0.e-0]"}) {
    EXPECT_FALSE(nrx::readJSON(json)) << json;
    EXPECT_FALSE(nrx::readJSON(std::string_view(json).substr(1, std::strlen(json) - 2), true))
        << json;
  }
}

}  // namespace
