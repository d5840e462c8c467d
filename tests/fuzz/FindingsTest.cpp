// What fuzzing found, kept as plain tests beside the corpus files that found it.
#include <NRFoundation/platform/NSString.h>

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>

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

}  // namespace
