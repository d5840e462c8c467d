// SPDX-License-Identifier: MIT
#include <NRFoundation/NRFoundation.h>
#include <gtest/gtest.h>

#include <unistd.h>
#include <atomic>
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "UtilTestSupport.h"

using utiltest::text;

namespace {

// Mixes null, numbers, a bool, number-like and other strings, empty and mutable containers, a
// decimal number and a date, to cover each conversion case.
Ref<NSDictionary> sample() {
  return NSDictionary::dictionaryWithKeysAndObjects({
      {"null", NSNull::null()},
      {"int", 42},
      {"minusOne", -1},
      {"true", true},
      {"text42", "42"},
      {"text3.7", "3.7"},
      {"grouped", "1,234"},
      {"yes", "yes"},
      {"one", "1"},
      {"zero", "0"},
      {"empty", ""},
      {"array", NSArray::arrayWithObjects(1, 2)},
      {"dict", NSDictionary::dictionary()},
      {"mdict", NSMutableDictionary::dictionary()},
      {"decimal", NSDecimalNumber::decimalNumberWithString("2.5")},
      {"date", NSDate::dateWithTimeIntervalSince1970(0)},
  });
}

}  // namespace

TEST(Accessors, TestsOfWhatAKeyHolds) {
  const auto d = sample();
  EXPECT_TRUE(nrx_containsKey(d, "null"));
  EXPECT_FALSE(nrx_containsKey(d, "missing"));
  // A null dictionary yields false.
  EXPECT_FALSE(nrx_containsKey(nullptr, "int"));
  EXPECT_TRUE(nrx_isArrayForKey(d, "array"));
  EXPECT_FALSE(nrx_isArrayForKey(d, "dict"));
  EXPECT_TRUE(nrx_isDictionaryForKey(d, "mdict"));
  EXPECT_TRUE(nrx_isStringForKey(d, "text42"));
  // NSNull does not count as a string.
  EXPECT_FALSE(nrx_isStringForKey(d, "null"));
  EXPECT_TRUE(nrx_isNumberForKey(d, "decimal"));
  EXPECT_FALSE(nrx_isNumberForKey(d, "text42"));
  // Kind-of accepts a subclass; member-of only the exact class, so an immutable "dict" is not a
  // member of the mutable class.
  EXPECT_TRUE(nrx_isKindOfClass(d, NSDictionary::class_(), "mdict"));
  EXPECT_TRUE(nrx_isMemberOfClass(d, NSMutableDictionary::class_(), "mdict"));
  EXPECT_FALSE(nrx_isMemberOfClass(d, NSMutableDictionary::class_(), "dict"));
  EXPECT_FALSE(nrx_isKindOfClass(d, NSDictionary::class_(), "missing"));
  // Keys given as objects work as text keys do.
  EXPECT_TRUE(nrx_containsKey(d, NSSTR("int")));
}

TEST(Accessors, ObjectGettersReturnTheStoredObjects) {
  const auto d = sample();
  // Getters return the stored object itself when its kind matches, and null when it does not.
  EXPECT_EQ(nrx_arrayForKey(d, "array"), d->objectForKey("array"));
  EXPECT_FALSE(nrx_arrayForKey(d, "dict"));
  EXPECT_EQ(nrx_dictionaryForKey(d, "dict"), d->objectForKey("dict"));
  EXPECT_EQ(nrx_stringForKey(d, "text42"), d->objectForKey("text42"));
  // Non-strings are converted to text: 42 gives "42", true gives "1", and the array gives its
  // description with four-space indentation; null and missing give null.
  EXPECT_EQ(text(nrx_stringForKey(d, "int")), "42");
  EXPECT_EQ(text(nrx_stringForKey(d, "true")), "1");
  EXPECT_EQ(text(nrx_stringForKey(d, "array")), "(\n    1,\n    2\n)");
  EXPECT_FALSE(nrx_stringForKey(d, "null"));
  EXPECT_FALSE(nrx_stringForKey(d, "missing"));
  EXPECT_EQ(nrx_numberForKey(d, "decimal"), d->objectForKey("decimal"));
  EXPECT_FALSE(nrx_numberForKey(d, "null"));
  EXPECT_FALSE(nrx_numberForKey(d, "date"));
}

TEST(Accessors, TypedGettersReadTheNumberOrFallBack) {
  const auto d = sample();
  struct Row {
    const char* key;
    int intValue;  // with defValue 7
    bool boolValue;
  };
  // A value reads only when it is a number or a plain number string: "3.7" truncates to 3 and 2.5
  // to 2, while "1,234", "yes", "", NSNull, the array and a missing key fall back to 7; the bool
  // is true only for a nonzero reading.
  const std::vector<Row> rows = {
      {"int", 42, true},  {"text42", 42, true}, {"text3.7", 3, true},  {"grouped", 7, false},
      {"yes", 7, false},  {"one", 1, true},     {"zero", 0, false},    {"empty", 7, false},
      {"null", 7, false}, {"array", 7, false},  {"missing", 7, false}, {"decimal", 2, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.key);
    EXPECT_EQ(nrx_intForKey(d, row.key, 7), row.intValue);
    EXPECT_EQ(nrx_boolForKey(d, row.key), row.boolValue);
  }
  // The default is 0 when none is given.
  EXPECT_EQ(nrx_intForKey(d, "null"), 0);
  EXPECT_EQ(nrx_integerForKey(d, "grouped"), 0);
  // -1 read as a 32-bit unsigned value becomes 4294967295, and as 64-bit UINT64_MAX; the default 5
  // is unused because the key exists.
  EXPECT_EQ(nrx_unsignedIntForKey(d, "minusOne"), 4294967295u);
  EXPECT_EQ(nrx_unsignedIntegerForKey(d, "minusOne"), UINT64_MAX);
  EXPECT_EQ(nrx_unsignedLongLongForKey(d, "minusOne", 5), UINT64_MAX);
  EXPECT_EQ(nrx_longLongForKey(d, "text42"), 42);
  EXPECT_EQ(nrx_shortForKey(d, "missing", -3), -3);
  EXPECT_EQ(nrx_doubleForKey(d, "text3.7"), 3.7);
  EXPECT_EQ(nrx_floatForKey(d, "decimal"), 2.5f);
  EXPECT_EQ(nrx_doubleForKey(d, "missing", 1.5), 1.5);
  // A null dictionary gives the default.
  EXPECT_EQ(nrx_integerForKey(nullptr, "int", 9), 9);
}

TEST(Accessors, PlainNumberGrammar) {
  struct Row {
    const char* text;
    const char* reading;  // the number's text, nullptr when refused
    bool integer;
  };
  // Space and tab around the number are allowed, but a leading newline is not; 2^63 no longer fits
  // a signed 64-bit integer, so it becomes a double; 1e400 exceeds the double range and is
  // refused.
  const std::vector<Row> rows = {
      {"42", "42", true},
      {"+42", "42", true},
      {" -42\t", "-42", true},
      {"9223372036854775807", "9223372036854775807", true},
      {"9223372036854775808", "9.223372036854776e+18", false},
      {"3.5", "3.5", false},
      {".5", "0.5", false},
      {"5.", "5", false},
      {"1e3", "1000", false},
      {"-2.5E-1", "-0.25", false},
      {"1,234", nullptr, false},
      {"3,5", nullptr, false},
      {"1e400", nullptr, false},
      {"12abc", nullptr, false},
      {"0x10", nullptr, false},
      {"nan", nullptr, false},
      {"inf", nullptr, false},
      {"", nullptr, false},
      {" ", nullptr, false},
      {".", nullptr, false},
      {"+-1", nullptr, false},
      {"1e", nullptr, false},
      {"\n1", nullptr, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    const Ref<NSNumber> number = nrx::readPlainNumber(row.text);
    if (!row.reading) {
      EXPECT_FALSE(number);
      continue;
    }
    ASSERT_TRUE(number);
    EXPECT_EQ(text(number), row.reading);
    // Integer readings are not floating point; every decimal or exponent form is.
    EXPECT_EQ(!number->isFloatingPoint(), row.integer);
  }
}

// The reader must not follow the process's locale: under a German LC_NUMERIC the decimal separator
// of the C library is a comma, and "3.5" must still read as 3.5 while "3,5" stays refused.
TEST(Accessors, NumberReaderIgnoresTheProcessLocale) {
  // setlocale's result is copied into a string because the next call may overwrite it.
  std::string previous = std::setlocale(LC_NUMERIC, nullptr);
  if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr) {
    // The system lacks it: build a locale with only the German numeric category (a comma as
    // decimal separator, full stops between groups) into a private folder. localedef warns about
    // the categories left out and still writes the locale.
    const auto dir =
        std::filesystem::temp_directory_path() / ("nrx-locale-" + std::to_string(getpid()));
    // The process id keeps the folders of parallel runs apart.
    std::filesystem::create_directories(dir);
    {
      std::ofstream source(dir / "numeric");
      source << "LC_NUMERIC\ndecimal_point \",\"\nthousands_sep \".\"\ngrouping 3;3\n"
                "END LC_NUMERIC\n";
    }
    // -c makes localedef write the locale despite the categories it lacks.
    const std::string command = "localedef -c -i '" + (dir / "numeric").string() +
                                "' -f ANSI_X3.4-1968 '" + (dir / "de_DE").string() +
                                "' >/dev/null 2>&1";
    (void)std::system(command.c_str());
    // LOCPATH points the C library at the private folder only while the locale is set.
    setenv("LOCPATH", dir.c_str(), 1);
    const bool made = std::setlocale(LC_NUMERIC, "de_DE") != nullptr;
    unsetenv("LOCPATH");
    std::filesystem::remove_all(dir);
    if (!made) GTEST_SKIP() << "no German locale, and localedef could not make one";
  }
  // Confirms that the comma separator is really in effect before the checks rely on it.
  ASSERT_EQ(std::localeconv()->decimal_point, std::string(","));
  // Four threads each read 1000 times, and any wrong result is counted; "3,5" must fall back to
  // -1.
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; ++i) {
        auto d = NSDictionary::dictionaryWithKeysAndObjects({{"a", "3.5"}, {"b", "3,5"}});
        if (nrx_doubleForKey(d, "a") != 3.5 || nrx_doubleForKey(d, "b", -1) != -1) ++wrong;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
  // objectToNSNumber must read a string the same way under this locale.
  EXPECT_EQ(objectToNSNumber(NSSTR("3.25"))->doubleValue(), 3.25);
  // Restores the saved numeric locale for the tests that follow.
  std::setlocale(LC_NUMERIC, previous.c_str());
}
