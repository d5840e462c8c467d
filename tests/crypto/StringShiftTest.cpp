// SPDX-License-Identifier: MIT
#include <NRFoundation/Crypto.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace {

std::u16string unitsOf(const Ref<NSString>& s) {
  return s ? s->utf16() : u"<absent>";
}

}  // namespace

TEST(StringShift, ShiftsEveryUnitModulo65536) {
  struct Case {
    std::u16string text;
    std::int64_t key;
    std::u16string expected;
  };
  const Case cases[] = {
      {u"abc", 1, u"bcd"},
      {u"abc", 0, u"abc"},
      {u"abc", 65536, u"abc"},
      {u"abc", 65537, u"bcd"},
      {u"abc", -65535, u"bcd"},
      {u"abc", std::numeric_limits<std::int64_t>::min(), u"abc"},  // low 16 bits are zero
      {u"bcd", -1, u"abc"},
      {std::u16string(1, char16_t{0xFFFF}), 1, std::u16string(1, char16_t{0})},  // wraps upwards
      {u"a", -0x62, std::u16string(1, char16_t{0xFFFF})},                        // wraps downwards
      {u"\u00e9\u4e2d", 2, u"\u00eb\u4e2f"},
      // A surrogate pair (U+1F600) is shifted unit by unit, not as one code point.
      {u"\U0001F600", 1, std::u16string{char16_t{0xD83E}, char16_t{0xDE01}}},
      // Moved out of the surrogate range, both units become ordinary characters.
      {u"\U0001F600", 0x2000, std::u16string{char16_t{0xF83D}, char16_t{0xFE00}}},
  };
  for (const Case& c : cases) {
    auto shifted = nrx_encryptWithKey(NSString::stringWithCharacters(c.text), c.key);
    ASSERT_TRUE(shifted);
    EXPECT_EQ(unitsOf(shifted), c.expected) << "key " << c.key;
    EXPECT_EQ(shifted->length(), c.text.size());
  }
}

TEST(StringShift, RoundTripsThroughLoneSurrogates) {
  // Shifting a pair's high unit into the low-surrogate range and back must restore the emoji
  // exactly.
  const std::u16string original = u"A\U0001F600 z\u00fc";
  for (std::int64_t key : {1LL, 0x400LL, -7LL, 123456789LL, 0x7FFFLL}) {
    auto there = nrx_encryptWithKey(NSString::stringWithCharacters(original), key);
    auto back = nrx_encryptWithKey(there, -key);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->utf16(), original) << "key " << key;
    EXPECT_TRUE(back->isEqualToString(NSSTR("A\xF0\x9F\x98\x80 z\xC3\xBC")));
  }
  // A lone surrogate in the input is kept as a unit and shifted like any other.
  const std::u16string lone{char16_t{'x'}, char16_t{0xDC00}};
  EXPECT_EQ(unitsOf(nrx_encryptWithKey(NSString::stringWithCharacters(lone), 1)),
            (std::u16string{char16_t{'y'}, char16_t{0xDC01}}));
}

TEST(StringShift, EmptyAndAbsent) {
  auto empty = nrx_encryptWithKey(NSString::string(), 5);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->length(), 0u);
  EXPECT_FALSE(nrx_encryptWithKey(nullptr, 5));
  EXPECT_TRUE(
      nrx_encryptWithKey("abc", 1)->isEqualToString("bcd"));  // C++ text works as the receiver
}
