// SPDX-License-Identifier: MIT
// Arbitrary text fed to the value parsers: nothing may crash, and whatever is accepted must read
// back the same through its own text form.
#include <NRFoundation/platform/NSArray.h>
#include <NRFoundation/platform/NSData.h>
#include <NRFoundation/platform/NSDictionary.h>
#include <NRFoundation/platform/NSNumber.h>
#include <NRFoundation/platform/NSValue.h>
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

namespace {

// Random text biased toward the characters the parsers care about.
std::string randomText(std::mt19937& rng) {
  static const std::string alphabet = "0123456789{},. eE+-=/xyzAZaz\n\t\"\\";
  std::uniform_int_distribution<int> length(0, 24), pick(0, 9), any(0, 255),
      index(0, static_cast<int>(alphabet.size()) - 1);
  std::string s;
  for (int i = length(rng); i > 0; --i) {
    s += pick(rng) == 0 ? static_cast<char>(any(rng))
                        : alphabet[static_cast<std::size_t>(index(rng))];
  }
  return s;
}

bool finite(const CGRect& r) {
  return std::isfinite(r.origin.x) && std::isfinite(r.origin.y) && std::isfinite(r.size.width) &&
         std::isfinite(r.size.height);
}

}  // namespace

TEST(ValuesRobustness, ArbitraryTextNeverBreaksTheParsers) {
  std::mt19937 rng(20240601);
  for (int i = 0; i < 20000; ++i) {
    std::string input = randomText(rng);
    SCOPED_TRACE(input);

    auto decimal = NSDecimalNumber::decimalNumberWithString(input);
    if (!decimal->isNaN()) {
      EXPECT_TRUE(
          NSDecimalNumber::decimalNumberWithString(decimal->stringValue())->isEqual(decimal));
    }

    CGRect rect = CGRectFromString(input);
    if (finite(rect)) EXPECT_EQ(CGRectFromString(NSStringFromCGRect(rect)), rect);
    CGPoint point = CGPointFromString(input);
    if (std::isfinite(point.x) && std::isfinite(point.y)) {
      EXPECT_EQ(CGPointFromString(NSStringFromCGPoint(point)), point);
    }

    for (std::uint64_t options :
         {std::uint64_t{0}, std::uint64_t{NSDataBase64DecodingIgnoreUnknownCharacters}}) {
      if (auto data = NSData::initWithBase64EncodedString(input, options)) {
        EXPECT_TRUE(
            NSData::initWithBase64EncodedString(data->base64EncodedString())->isEqual(data));
      }
    }

    // Text keys and descriptions of arbitrary (also invalid) UTF-8.
    auto dictionary = NSMutableDictionary::dictionaryWithKeysAndObjects({{input, input}});
    EXPECT_TRUE(dictionary->objectForKey(input));
    EXPECT_TRUE(dictionary->description());
  }
}
