// SPDX-License-Identifier: MIT
#include <NRFoundation/platform/NSException.h>
#include <NRFoundation/platform/NSString.h>
#include <gtest/gtest.h>

#include "object/ValueMemory.h"

#include <climits>
#include <cmath>

TEST(String, LengthCountsUTF16UnitsOutsideTheBasicPlane) {
  // "a😀é": U+1F600 needs a surrogate pair.
  auto s = NSString::stringWithUTF8String("a\xF0\x9F\x98\x80\xC3\xA9");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->length(), 4u);
  EXPECT_EQ(s->lengthOfUTF8Bytes(), 7u);
  // Units 1 and 2 are the high and low halves of the surrogate pair for U+1F600.
  EXPECT_EQ(s->characterAtIndex(1), 0xD83D);
  EXPECT_EQ(s->characterAtIndex(2), 0xDE00);
  EXPECT_EQ(s->characterAtIndex(3), 0x00E9);
  EXPECT_EQ(s->utf16(), std::u16string(u"a\U0001F600\u00e9"));
  auto back = NSString::stringWithCharacters(s->utf16());
  // Rebuilding the string from its UTF-16 form gives an equal string with the same hash and the
  // same UTF-8.
  EXPECT_TRUE(back->isEqual(s));
  EXPECT_EQ(back->hash(), s->hash());
  EXPECT_STREQ(back->UTF8String(), "a\xF0\x9F\x98\x80\xC3\xA9");
  // The range {1, 2} covers both halves of the pair, so it converts back to the whole emoji.
  EXPECT_EQ(s->substringWithRange({1, 2})->utf8(), "\xF0\x9F\x98\x80");
  // Index 4 equals the length, one past the last unit, so it raises.
  EXPECT_THROW(s->characterAtIndex(4), NSException);
}

TEST(String, LoneSurrogatesRoundTripWithoutUTF8Form) {
  const char16_t units[] = {u'x', 0xD800, u'y'};
  auto s = NSString::stringWithCharacters(units, 3);
  EXPECT_EQ(s->length(), 3u);
  // A lone surrogate has no UTF-8 form, so UTF8String returns null while the UTF-16 units stay
  // intact.
  EXPECT_EQ(s->UTF8String(), nullptr);
  EXPECT_EQ(s->utf16(), std::u16string(units, 3));
  EXPECT_EQ(s->characterAtIndex(1), 0xD800);
  // Cutting a pair in half leaves a lone surrogate, as the platform allows.
  auto pair = NSString::make("\xF0\x9F\x98\x80");
  // Index 1 splits the emoji's pair, leaving only its high half.
  auto half = pair->substringToIndex(1);
  EXPECT_EQ(half->length(), 1u);
  EXPECT_EQ(half->UTF8String(), nullptr);
  // Joining the two halves forms a valid pair again, which has a UTF-8 form.
  EXPECT_EQ(half->stringByAppendingString(pair->substringFromIndex(1))->utf8(), "\xF0\x9F\x98\x80");
}

TEST(String, InvalidUTF8IsAbsentFromTheCAPIAndRepairedFromCppText) {
  // Each entry is malformed UTF-8 of a different kind.
  const char* bad[] = {"\xC3", "\xE2\x82", "\xC0\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xFF"};
  for (const char* text : bad) {
    // The C-string factory rejects malformed input by returning null.
    EXPECT_EQ(NSString::stringWithUTF8String(text), nullptr) << text;
    auto repaired = NSString::make(text);
    ASSERT_TRUE(repaired);
    EXPECT_NE(repaired->UTF8String(), nullptr);
    // NSString::make instead replaces the bad bytes with U+FFFD, whose UTF-8 is EF BF BD.
    EXPECT_NE(repaired->utf8().find("\xEF\xBF\xBD"), std::string_view::npos);
  }
  // Null input gives a null result rather than raising.
  EXPECT_EQ(NSString::stringWithUTF8String(nullptr), nullptr);
  EXPECT_EQ(NSString::stringWithString(nullptr), nullptr);
}

TEST(String, NumericReadings) {
  struct Case {
    const char* text;
    long long integer;
    int intValue;
    double doubleValue;
    bool boolValue;
  };
  // The integer readings stop at the first character that is not a digit, so "1e3" reads as 1 and
  // "+3.75" as 3, while doubleValue takes the fraction and exponent. intValue clamps to INT_MIN or
  // INT_MAX, and longLongValue clamps to LLONG_MAX. The cases expect boolValue to be true for
  // "YES", "true" and leading digits such as "00012", and false for ".5" and "-0".
  const Case cases[] = {
      {"42", 42, 42, 42.0, true},
      {"  -17abc", -17, -17, -17.0, true},
      {"+3.75", 3, 3, 3.75, true},
      {"abc", 0, 0, 0.0, false},
      {"", 0, 0, 0.0, false},
      {"99999999999", 99999999999LL, INT_MAX, 99999999999.0, true},
      {"-99999999999", -99999999999LL, INT_MIN, -99999999999.0, true},
      {"99999999999999999999999", LLONG_MAX, INT_MAX, 1e23, true},
      {"1e3", 1, 1, 1000.0, true},
      {".5", 0, 0, 0.5, false},
      {"00012", 12, 12, 12.0, true},
      {"YES", 0, 0, 0.0, true},
      {"true", 0, 0, 0.0, true},
      {"no", 0, 0, 0.0, false},
      {"-0", 0, 0, -0.0, false},
  };
  for (const Case& c : cases) {
    auto s = NSString::make(c.text);
    EXPECT_EQ(s->longLongValue(), c.integer) << c.text;
    EXPECT_EQ(s->integerValue(), c.integer) << c.text;
    EXPECT_EQ(s->intValue(), c.intValue) << c.text;
    EXPECT_DOUBLE_EQ(s->doubleValue(), c.doubleValue) << c.text;
    EXPECT_FLOAT_EQ(s->floatValue(), static_cast<float>(c.doubleValue)) << c.text;
    EXPECT_EQ(s->boolValue(), c.boolValue) << c.text;
  }
  // An exponent beyond double's range reads as infinity.
  EXPECT_TRUE(std::isinf(NSSTR("1e999")->doubleValue()));
}

TEST(String, Paths) {
  struct Case {
    const char* path;
    const char* last;
    const char* parent;
    const char* extension;
  };
  // A trailing slash is ignored ("/tmp/" ends in "tmp"), a lone "/" stays "/", and the extension
  // is the text after the last dot only ("gz").
  const Case cases[] = {
      {"/tmp/scratch.tiff", "scratch.tiff", "/tmp", "tiff"},
      {"/tmp/", "tmp", "/", ""},
      {"scratch", "scratch", "", ""},
      {"/", "/", "/", ""},
      {"", "", "", ""},
      {"a/b.tar.gz", "b.tar.gz", "a", "gz"},
  };
  for (const Case& c : cases) {
    auto p = NSSTR(c.path);
    EXPECT_EQ(p->lastPathComponent()->utf8(), c.last) << c.path;
    EXPECT_EQ(p->stringByDeletingLastPathComponent()->utf8(), c.parent) << c.path;
    EXPECT_EQ(p->pathExtension()->utf8(), c.extension) << c.path;
  }
  EXPECT_EQ(NSSTR("/tmp/")->stringByAppendingPathComponent("log.txt")->utf8(), "/tmp/log.txt");
  EXPECT_EQ(NSSTR("")->stringByAppendingPathComponent("log.txt")->utf8(), "log.txt");
  // Appending "/x/" to "/" does not double the slash, and the component's trailing slash is
  // dropped.
  EXPECT_EQ(NSSTR("/")->stringByAppendingPathComponent("/x/")->utf8(), "/x");
  EXPECT_EQ(NSSTR("/a/b.txt")->stringByDeletingPathExtension()->utf8(), "/a/b");
}

TEST(String, MutableStringAndCopies) {
  auto m = NSMutableString::stringWithString("ab");
  m->appendFormat("%d", 7);
  // Index 1 counts UTF-16 units, so the emoji goes between a and b.
  m->insertString("\xF0\x9F\x98\x80", 1);
  EXPECT_EQ(m->utf8(),
            "a\xF0\x9F\x98\x80"
            "b7");
  // a (1) + the pair (2) + b (1) + 7 (1) = 5 units.
  EXPECT_EQ(m->length(), 5u);
  // The range {1, 2} removes both halves of the pair.
  m->deleteCharactersInRange({1, 2});
  EXPECT_EQ(m->utf8(), "ab7");
  // copy() of a mutable string is an immutable snapshot, so it keeps "ab7" after the original
  // changes.
  auto frozen = std::dynamic_pointer_cast<NSString>(m->copy());
  m->setString("changed");
  EXPECT_EQ(frozen->utf8(), "ab7");
  EXPECT_FALSE(frozen->isKindOfClass(NSMutableString::class_()));
  // The range {5, 10} starts past the length of "ab7", so it raises.
  EXPECT_THROW(m->deleteCharactersInRange({5, 10}), NSException);
}

TEST(String, SearchAndCompare) {
  auto s = NSSTR("h\xC3\xA9llo world");
  // é is two UTF-8 bytes but one UTF-16 unit, so "llo" starts at unit 2.
  EXPECT_EQ(s->rangeOfString("llo"), NSMakeRange(2, 3));
  EXPECT_EQ(s->rangeOfString("zz").location, NSNotFound);
  EXPECT_EQ(s->rangeOfString(nullptr).location, NSNotFound);
  EXPECT_TRUE(s->hasPrefix("h\xC3\xA9"));
  EXPECT_TRUE(s->hasSuffix("world"));
  // An empty prefix is reported as not matching.
  EXPECT_FALSE(s->hasPrefix(""));
  EXPECT_EQ(NSSTR("a")->compare("b"), -1);
  EXPECT_EQ(NSSTR("b")->compare("a"), 1);
  EXPECT_EQ(NSSTR("a")->compare("a"), 0);
  // Code-unit order: U+FF5E sorts after the surrogates of U+1F600.
  EXPECT_EQ(NSSTR("\xEF\xBD\x9E")->compare("\xF0\x9F\x98\x80"), 1);
  EXPECT_EQ(NSSTR("a-b-c")->stringByReplacingOccurrencesOfString("-", "+")->utf8(), "a+b+c");
}

#include <NRFoundation/platform/NSArray.h>
#include <NRFoundation/platform/NSData.h>

TEST(String, ComponentsAndData) {
  // Empty fields are kept, including the one after the trailing comma: "a", "", "b", "".
  auto parts = NSSTR("a,,b,")->componentsSeparatedByString(",");
  ASSERT_EQ(parts->count(), 4u);
  EXPECT_TRUE(parts->objectAtIndex(0)->isEqual(NSSTR("a")));
  EXPECT_TRUE(parts->objectAtIndex(1)->isEqual(NSSTR("")));
  EXPECT_TRUE(parts->objectAtIndex(3)->isEqual(NSSTR("")));
  EXPECT_EQ(NSSTR("none")->componentsSeparatedByString("-")->count(), 1u);
  // An empty separator is refused with NSException.
  EXPECT_THROW(NSSTR("x")->componentsSeparatedByString(""), NSException);

  auto data = NSSTR("h\xC3\xA9")->dataUsingUTF8Encoding();
  ASSERT_TRUE(data);
  // h (1 byte) + é (2 bytes) = 3 bytes.
  EXPECT_EQ(data->length(), 3u);
  const char16_t lone[] = {0xDC00};
  // A lone low surrogate cannot be encoded as UTF-8, so no data is produced.
  EXPECT_EQ(NSString::stringWithCharacters(lone, 1)->dataUsingUTF8Encoding(), nullptr);
}

TEST(StringUTF8, BytesAreCheckedAndMeasuredInOnePass) {
  struct Case {
    std::string_view bytes;
    bool valid;
    std::size_t units;
  };
  const Case cases[] = {
      {"", true, 0},
      {"hello, world!", true, 13},
      {"abcdefgh12345678", true, 16},             // whole words of ASCII
      {"abcdefgh\xC3\xA9", true, 9},              // a two-byte letter after a word
      {"abcdefghij\xF0\x9F\x98\x80z", true, 13},  // a pair of UTF-16 units
      {"abcdefgh\xFF", false, 0},
      {"\xC0\x80", false, 0},         // overlong
      {"abc\xED\xA0\x80", false, 0},  // a surrogate
      // Every length class of the short-text check: 1-3, 4-7, 8-32 bytes and beyond, with the
      // odd byte first, last, or in the middle of the overlapping words.
      {"a", true, 1},
      {"\xC3\xA9", true, 1},
      {"ab\xFF", false, 0},
      {"abcde\xC3\xA9", true, 6},
      {"\xFF"
       "bcdefg",
       false, 0},
      {"abcdefghijklmnopqrstuvwxyz\xC3\xA9xyzw", true, 31},
      {"abcdefghijklmnopqrstuvwxyz12345\xFF", false, 0},
      {"abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGH", true, 44},
      {"abcdefghijklmnopqrstuvwxyz0123456789ABCDEF\xC3\xA9", true, 43},
      {"abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGH\x80", false, 0},
  };
  // Strings that fail validation give null and are skipped. For valid ones, the unit count must
  // match both length() and the UTF-16 form, and the hash must match hashOfUTF8 computed straight
  // from the bytes.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.bytes));
    Ref<NSString> s = NSString::stringWithUTF8Bytes(c.bytes.data(), c.bytes.size());
    ASSERT_EQ(s != nullptr, c.valid);
    if (!c.valid) continue;
    EXPECT_EQ(s->length(), c.units);
    EXPECT_EQ(s->utf8(), c.bytes);
    EXPECT_EQ(s->utf16().size(), c.units);
    EXPECT_EQ(s->hash(), NSString::hashOfUTF8(c.bytes));
  }
}

TEST(StringUTF8, LongTextOfADocumentLivesInItsArena) {
  const std::string longText(200, 'x');
  Ref<NSString> kept;
  {
    nrx::detail::ValueArenaScope document;
    kept = NSString::make(longText);
    // Both the object and its 200 text bytes come from the document's arena.
    EXPECT_TRUE(document.arena().contains(kept.get()));
    EXPECT_TRUE(document.arena().contains(kept->UTF8String()));
  }
  // The text is still intact after the scope closes, because kept holds the arena alive.
  EXPECT_EQ(kept->utf8(), longText);
  EXPECT_TRUE(kept->isEqual(NSSTR(longText)));
}

TEST(StringStorage, TextOfEveryLengthReadsBackWhateverItsStorage) {
  // Short text is kept in the object and longer text beside it: every length near the limit,
  // made by each factory, reads back the same bytes, NUL-terminated, with the same hash.
  for (std::size_t size : {0, 1, 15, 16, 30, 31, 32, 33, 64, 300}) {
    for (bool accent : {false, true}) {
      std::string text(size, 'q');
      // With accent, the last two bytes become é, which is one unit, so units is size - 1. Sizes
      // below 2 are left unchanged.
      if (accent && size >= 2) text.replace(size - 2, 2, "\xC3\xA9");
      SCOPED_TRACE(text);
      const std::size_t units = accent && size >= 2 ? size - 1 : size;
      // Five factories, two of them going through UTF-16 or a mutable copy, must all produce the
      // same bytes.
      const Ref<NSString> made[] = {
          NSSTR(text),
          NSString::stringWithUTF8Bytes(text.data(), text.size()),
          NSString::stringWithCharacters(NSSTR(text)->utf16()),
          NSMutableString::stringWithString(text),
          nrx_cast<NSString>(NSSTR(text)->mutableCopy()),
      };
      for (const Ref<NSString>& s : made) {
        ASSERT_TRUE(s);
        EXPECT_EQ(s->utf8(), text);
        // The string_view is measured up to the first NUL, so it equals text only if a NUL follows
        // the text directly.
        EXPECT_EQ(std::string_view(s->UTF8String()), text);  // NUL right after the text
        EXPECT_EQ(s->length(), units);
        EXPECT_EQ(s->hash(), NSString::hashOfUTF8(text));
        EXPECT_TRUE(s->isEqual(made[0]));
      }
    }
  }
}

TEST(StringStorage, MutableTextGrowsShrinksAndAppendsItself) {
  auto m = NSMutableString::string();
  std::string expected;
  for (int i = 0; i < 70; ++i) {  // from in the object to beside it, then growing there
    // Every seventh piece is the euro sign (3 bytes, 1 unit); the rest are single ASCII letters.
    const std::string piece =
        i % 7 == 0 ? "\xE2\x82\xAC" : std::string(1, static_cast<char>('a' + i % 26));
    m->appendString(piece);
    expected += piece;
    ASSERT_EQ(m->utf8(), expected);
  }
  // The source of the append is the receiver itself; the result must be its previous text twice.
  m->appendString(m);  // its own text
  expected += expected;
  EXPECT_EQ(m->utf8(), expected);
  EXPECT_EQ(m->hash(), NSString::hashOfUTF8(expected));
  m->setString("short");
  EXPECT_EQ(std::string_view(m->UTF8String()), "short");
  EXPECT_EQ(m->hash(), NSString::hashOfUTF8("short"));

  // Lone surrogates in, then ordinary text again: the UTF-16 form goes away with them.
  const char16_t lone[] = {u'x', 0xDC00, u'y'};
  // After this, the text holds a lone surrogate and has no UTF-8 form.
  m->setString(NSString::stringWithCharacters(lone, 3));
  EXPECT_EQ(m->UTF8String(), nullptr);
  EXPECT_EQ(m->length(), 3u);
  EXPECT_EQ(m->characterAtIndex(1), 0xDC00);
  // Replacing the lone surrogate with "-" leaves valid text, so UTF8String works again.
  m->replaceCharactersInRange({1, 1}, "-");
  EXPECT_EQ(std::string_view(m->UTF8String()), "x-y");
  m->setString(std::string(40, 'z'));
  EXPECT_EQ(m->utf8(), std::string(40, 'z'));
  // The UTF-16 form matches the new plain text, with no trace of the earlier surrogate.
  EXPECT_EQ(m->utf16(), std::u16string(40, u'z'));
}

TEST(StringStorage, ATextStartedInADocumentKeepsGrowingAfterIt) {
  Ref<NSMutableString> kept;
  {
    nrx::detail::ValueArenaScope document;
    kept = NSMutableString::stringWithString(std::string(50, 'a'));
    // The 50-byte text lives in the document's arena.
    EXPECT_TRUE(document.arena().contains(kept->UTF8String()));
    kept->appendString(std::string(10, 'b'));  // still inside the scope: may stay in the arena
  }
  // These appends happen after the scope closed, and 20 × 50 = 1000 'c' bytes are added to the
  // same string.
  for (int i = 0; i < 20; ++i) kept->appendString(std::string(50, 'c'));  // after it: the heap
  EXPECT_EQ(kept->utf8(), std::string(50, 'a') + std::string(10, 'b') + std::string(1000, 'c'));
}
