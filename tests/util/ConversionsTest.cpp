// SPDX-License-Identifier: MIT
#include <NRFoundation/NRFoundation.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Returns the UTF-8 text of a result that casts to NSString and a fixed marker otherwise, so a
// result of the wrong type shows up in the failure message as a mismatch.
std::string text(const Ref<NSObject>& object) {
  auto string = nrx_cast<NSString>(object);
  return string ? std::string(string->utf8()) : std::string("<not a string>");
}

}  // namespace

TEST(Conversions, NullObjectToStringForEveryKind) {
  const auto array = NSArray::arrayWithObjects(1, 2);
  const auto decimal = NSDecimalNumber::decimalNumberWithString("12.50");
  struct Row {
    const char* name;
    Ref<NSObject> value;
    const char* empty;  // nullObjectToEmtpyString
    // A null here marks a row whose value must come back unchanged, which the else branch checks.
    const char* space;  // nullObjectToSpaceString, when it gives a string
  };
  // Absent values and the NSNull marker both become "" or " ". Strings, including the empty one,
  // pass through as they are. Numbers give their text form, so "12.50" as a decimal gives "12.5"
  // and true gives "1". An array or a date gives "" from the first conversion, and the second
  // returns the same object.
  const std::vector<Row> rows = {
      {"absent", nullptr, "", " "},
      {"null marker", NSNull::null(), "", " "},
      {"string", NSSTR("abc"), "abc", "abc"},
      {"empty string", NSSTR(""), "", ""},
      {"int", NSNUM(42), "42", "42"},
      {"bool", NSNUM(true), "1", "1"},
      {"double", NSNUM(2.5), "2.5", "2.5"},
      {"decimal", decimal, "12.5", "12.5"},
      {"array", array, "", nullptr},
      {"date", NSDate::dateWithTimeIntervalSince1970(1), "", nullptr},
  };
  for (const Row& row : rows) {
    // Tags any failure in this iteration with the row's name, so a table failure names its case.
    SCOPED_TRACE(row.name);
    EXPECT_EQ(text(nullObjectToEmtpyString(row.value)), row.empty);
    const Ref<NSObject> space = nullObjectToSpaceString(row.value);
    if (row.space) {
      EXPECT_EQ(text(space), row.space);
    } else {
      EXPECT_EQ(space, row.value) << "other values come back unchanged";
    }
  }
  // A string comes back as the same object, not a copy.
  const auto s = NSSTR("same");
  EXPECT_EQ(nullObjectToEmtpyString(s), s);
  EXPECT_EQ(nullObjectToSpaceString(s), s);
}

TEST(Conversions, NumericAndTextConversions) {
  const auto array = NSArray::arrayWithObjects(1);
  struct Row {
    const char* name;
    Ref<NSObject> value;
    // One expected value serves both integer conversions, so the two must agree on every row.
    std::int64_t interger;  // objectToInterger and objectToLong
    double interval;        // objectToTimeInterval
    // Compared exactly because the expected value is the float result widened to double. For
    // example, 0.1f widens to 0.10000000149011612, not to 0.1.
    double widenedFloat;    // objectToFloat
    const char* string;     // objectToString, nullptr for absent
  };
  // Text is read from its leading number. "42abc" gives 42, and "  -7.5x" skips blanks and keeps
  // the sign, giving -7 as an integer but -7.5 as an interval. Twenty nines clamp the integer at
  // INT64_MAX while the interval keeps 1e20. The number 2.9 truncates to 2. The array gives zeros
  // and no string.
  const std::vector<Row> rows = {
      {"absent", nullptr, 0, 0.0, 0.0, nullptr},
      {"null marker", NSNull::null(), 0, 0.0, 0.0, nullptr},
      {"leading integer", NSSTR("42abc"), 42, 42.0, 42.0, "42abc"},
      {"blanks and sign", NSSTR("  -7.5x"), -7, -7.5, -7.5, "  -7.5x"},
      {"no digits", NSSTR("abc"), 0, 0.0, 0.0, "abc"},
      {"saturates", NSSTR("99999999999999999999"), INT64_MAX, 1e20, static_cast<float>(1e20),
       "99999999999999999999"},
      {"double number", NSNUM(2.9), 2, 2.9, static_cast<float>(2.9), "2.9"},
      {"float number", NSNUM(0.1f), 0, static_cast<double>(0.1f), 0.10000000149011612, "0.1"},
      {"bool number", NSNUM(true), 1, 1.0, 1.0, "1"},
      {"decimal", NSDecimalNumber::decimalNumberWithString("-12.75"), -12, -12.75, -12.75,
       "-12.75"},
      {"array", array, 0, 0.0, 0.0, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(objectToInterger(row.value), row.interger);
    EXPECT_EQ(objectToLong(row.value), row.interger);
    // EXPECT_DOUBLE_EQ allows a few units in the last place, whereas the float check below needs
    // exact bits.
    EXPECT_DOUBLE_EQ(objectToTimeInterval(row.value), row.interval);
    EXPECT_EQ(objectToFloat(row.value), row.widenedFloat);
    const Ref<NSString> string = objectToString(row.value);
    if (row.string) {
      EXPECT_EQ(text(string), row.string);
    } else {
      EXPECT_FALSE(string);
    }
  }
  // Text also goes through float precision, so "0.1" gives the widened float and not the double
  // nearest 0.1.
  EXPECT_EQ(objectToFloat(NSSTR("0.1")), 0.10000000149011612);
}

// Only the braced text forms parse. "3, 4" without braces and the flat "{1, 2, 3, 4}" both give
// zero. NSValue boxes unwrap, while numbers, NSNull and absent values give zero.
TEST(Conversions, GeometryFromTextAndBoxes) {
  EXPECT_EQ(objectToCGPoint(NSSTR("{3, 4}")), CGPointMake(3, 4));
  EXPECT_EQ(objectToCGPoint(NSSTR("3, 4")), CGPointZero);
  EXPECT_EQ(objectToCGPoint(NSValue::valueWithCGPoint(CGPointMake(-1, 2.5))), CGPointMake(-1, 2.5));
  EXPECT_EQ(objectToCGPoint(NSNUM(5)), CGPointZero);
  EXPECT_EQ(objectToCGPoint(nullptr), CGPointZero);
  EXPECT_EQ(objectToCGRect(NSSTR("{{1, 2}, {3, 4}}")), CGRectMake(1, 2, 3, 4));
  EXPECT_EQ(objectToCGRect(NSSTR("{1, 2, 3, 4}")), CGRectZero);
  EXPECT_EQ(objectToCGRect(NSValue::valueWithCGRect(CGRectMake(1, 2, 3, 4))),
            CGRectMake(1, 2, 3, 4));
  EXPECT_EQ(objectToCGRect(NSNull::null()), CGRectZero);
  EXPECT_EQ(objectToCGRect(NSNUM(1)), CGRectZero);
}

TEST(Conversions, ObjectToNumberReadsTheFloatFormFirst) {
  struct Row {
    const char* text;
    bool found;
    NSNumber::Kind kind;
    double value;
  };
  // Text is read as a float unless the value lies beyond float range. "3.14" therefore reads back
  // as 3.140000104904175, and 16777217 (2^24 + 1) rounds to 16777216. "1e300" is kept as a double.
  // Leading whitespace, including newline and tab, is skipped and trailing text is ignored. The
  // texts "abc", "", "-" and "nan" give no number.
  const std::vector<Row> rows = {
      {"12", true, NSNumber::Kind::kFloat, 12.0},
      {"3.14", true, NSNumber::Kind::kFloat, 3.140000104904175},
      {"16777217", true, NSNumber::Kind::kFloat, 16777216.0},
      {" \n\t12abc", true, NSNumber::Kind::kFloat, 12.0},
      {"-.5e1", true, NSNumber::Kind::kFloat, -5.0},
      {"1e300", true, NSNumber::Kind::kDouble, 1e300},  // beyond float: kept, not infinite
      {"abc", false, NSNumber::Kind::kFloat, 0},
      {"", false, NSNumber::Kind::kFloat, 0},
      {"-", false, NSNumber::Kind::kFloat, 0},
      {"nan", false, NSNumber::Kind::kFloat, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    const Ref<NSNumber> number = objectToNSNumber(NSSTR(row.text));
    // ASSERT stops the row here, so a missing number is never dereferenced below.
    ASSERT_EQ(number != nullptr, row.found);
    if (number) {
      EXPECT_EQ(number->kind(), row.kind);
      EXPECT_EQ(number->doubleValue(), row.value);
    }
  }
  const auto number = NSNUM(7);
  // An existing NSNumber passes through as the same object. NSNull, arrays and absent values give
  // nothing.
  EXPECT_EQ(objectToNSNumber(number), number);
  EXPECT_FALSE(objectToNSNumber(NSNull::null()));
  EXPECT_FALSE(objectToNSNumber(NSArray::array()));
  EXPECT_FALSE(objectToNSNumber(nullptr));
}
