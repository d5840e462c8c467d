#include <NRFoundation/NRFoundation.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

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
    const char* space;  // nullObjectToSpaceString, when it gives a string
  };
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
