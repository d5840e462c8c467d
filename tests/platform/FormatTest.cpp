// SPDX-License-Identifier: MIT
#include <NRFoundation/platform/NSString.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/NSLogCapture.h"

namespace {

// Formats through stringWithFormat and copies the UTF-8 result into a std::string for comparison.
template <class... A>
std::string fmt(const char* format, const A&... args) {
  return std::string(NSString::stringWithFormat(format, args...)->utf8());
}

// %@ prints an object's description(), so this fixed text shows the override is used.
class Described : public NSObject {
  NRX_OBJECT(Described, NSObject)

 public:
  Ref<NSString> description() const override { return NSSTR("described"); }
};

}  // namespace

TEST(Format, IntegerConversions) {
  EXPECT_EQ(fmt("%d|%i|%5d|%-5d|%05d|%+d", 42, -7, 3, 3, 3, 3), "42|-7|    3|3    |00003|+3");
  EXPECT_EQ(fmt("%ld %lld %zu %lu %llu", 1L, -2LL, std::size_t{3}, 4UL, 5ULL), "1 -2 3 4 5");
  EXPECT_EQ(fmt("%u %x %X %o %#x", 255u, 255, 255, 8, 255), "255 ff FF 10 0xff");
  // Negative ints under %x and %u are shown as their 32-bit unsigned value.
  EXPECT_EQ(fmt("%x %u", -1, -1), "ffffffff 4294967295");
  EXPECT_EQ(fmt("%lx", std::int64_t{-1}), "ffffffffffffffff");
  // Length modifiers truncate: 70000 as short is 70000 − 65536 = 4464, 300 as char is 300 − 256 =
  // 44, and −1 as unsigned short is 65535.
  EXPECT_EQ(fmt("%hd %hhd %hu", 70000, 300, -1), "4464 44 65535");
  EXPECT_EQ(fmt("%d", 4294967295u), "-1");
  EXPECT_EQ(fmt("%lld", INT64_MIN), "-9223372036854775808");
  EXPECT_EQ(fmt("%llu", UINT64_MAX), "18446744073709551615");
  EXPECT_EQ(fmt("%d %d", true, false), "1 0");
  // Each * takes the width or precision from the argument before the value, and "-" left-aligns.
  EXPECT_EQ(fmt("%*d|%-*d|%.*f", 4, 1, 3, 2, 2, 3.14159), "   1|2  |3.14");
}

TEST(Format, FloatingConversions) {
  EXPECT_EQ(fmt("%f|%.2f|%8.3f|%-8.1f|%e|%g|%G", 1.5, 2.345, 3.14159, 2.0, 1234.5, 0.0001, 1e-10),
            "1.500000|2.35|   3.142|2.0     |1.234500e+03|0.0001|1E-10");
  EXPECT_EQ(fmt("%.6f", 1.0f), "1.000000");
  EXPECT_EQ(fmt("%a", 1.0), "0x1p+0");
}

TEST(Format, TextObjectsAndPointers) {
  auto obj = std::make_shared<Described>();
  Ref<NSString> none;
  // A null Ref and a plain nullptr both print "(null)". A std::string is accepted for %@.
  EXPECT_EQ(fmt("[%@] [%@] [%@]", NSSTR("text"), obj, none), "[text] [described] [(null)]");
  EXPECT_EQ(fmt("%@ %@", nullptr, std::string("std")), "(null) std");
  EXPECT_EQ(fmt("%s|%.2s|%5s|%-5s|", "abc", "abc", "ab", "ab"), "abc|ab|   ab|ab   |");
  const char* nullText = nullptr;
  EXPECT_EQ(fmt("%s", nullText), "(null)");
  // %c takes a char, while %C takes a code point and writes it as UTF-8 bytes.
  EXPECT_EQ(fmt("%c%c%C", 'o', 'k', 0x00E9), "ok\xC3\xA9");
  EXPECT_EQ(fmt("100%%"), "100%");
  int local = 0;
  char expected[32];
  // The expected text is built from the same address, so it holds on any run.
  std::snprintf(expected, sizeof expected, "0x%lx", reinterpret_cast<unsigned long>(&local));
  EXPECT_EQ(fmt("%p", &local), expected);
  // A null pointer prints as "0x0".
  EXPECT_EQ(fmt("%p", static_cast<void*>(nullptr)), "0x0");
  std::snprintf(expected, sizeof expected, "0x%lx", reinterpret_cast<unsigned long>(obj.get()));
  EXPECT_EQ(fmt("%p", obj), expected);
  // Positional arguments select by number, so "b" comes before "a".
  EXPECT_EQ(fmt("%2$@ %1$@", NSSTR("a"), NSSTR("b")), "b a");
  // Width counts characters, not bytes: the two-byte character gets four spaces of padding to
  // reach width 5.
  EXPECT_EQ(fmt("%5@|%-5@|", NSSTR("\xC3\xA9"), NSSTR("x")), "    \xC3\xA9|x    |");
}

TEST(Format, MismatchedOrMissingArgumentsPrintMarkers) {
  // Each mismatch or missing argument becomes a "%!verb(type)" marker in the output instead of
  // reading the wrong type.
  EXPECT_EQ(fmt("%d", "text"), "%!d(char*)");
  EXPECT_EQ(fmt("%f", 3), "%!f(int)");
  EXPECT_EQ(fmt("%d", 2.5), "%!d(double)");
  EXPECT_EQ(fmt("%@", 5), "%!@(int)");
  EXPECT_EQ(fmt("%s", 5), "%!s(int)");
  EXPECT_EQ(fmt("%d and %d", 1), "1 and %!d(missing)");
  EXPECT_EQ(fmt("%p", 1.0), "%!p(double)");
  // Unknown and unfinished conversions stay as written; extra arguments are ignored.
  EXPECT_EQ(fmt("%k %", 1), "%k %");
  EXPECT_EQ(fmt("plain", 1, 2), "plain");
}

TEST(Format, NSLogWritesOneLineWithTheMessage) {
  std::vector<std::string> lines;
  {
    nrx::testing::NSLogCapture log;
    NSLog("value %d of %@", 3, NSSTR("x"));
    lines = log.lines();
  }
  ASSERT_EQ(lines.size(), 1u);
  // "yyyy-MM-dd HH:mm:ss.SSS name[pid:tid] message"
  EXPECT_EQ(lines[0].size() > 24 && lines[0][4] == '-' && lines[0][19] == '.', true) << lines[0];
  EXPECT_NE(lines[0].find("] value 3 of x"), std::string::npos) << lines[0];
}
