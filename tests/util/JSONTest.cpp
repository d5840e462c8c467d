// SPDX-License-Identifier: MIT
#include <NRFoundation/NRFoundation.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "UtilTestSupport.h"

using utiltest::readFile;
using utiltest::text;

namespace {

Ref<NSObject> read(std::string_view json, bool fragments = false) {
  return nrx::readJSON(json, fragments).valueOr(nullptr);
}

std::string write(const Ref<NSObject>& value, std::uint64_t options = 0) {
  return nrx::writeJSON(value, options).valueOr("<absent>");
}

// The reason a reading or writing error gives.
std::string reason(const Ref<NSError>& error) {
  return error ? std::string(error->localizedDescription()->utf8()) : std::string();
}

}  // namespace

TEST(JSON, CheckerSuite) {
  const auto dir = utiltest::dataDir() / "json" / "jsonchecker";
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (entry.path().extension() != ".json") continue;
    ++files;
    SCOPED_TRACE(name);
    const std::string json = readFile(entry.path());
    const nrx::Result<Ref<NSObject>> value = nrx::readJSON(json, false);
    EXPECT_TRUE(!value.ok() || value.value());  // a success always holds an object
    // Checking without making objects agrees, for the same reason.
    const nrx::Result<void> checked = nrx::validateJSON(json, false);
    EXPECT_EQ(checked.ok(), value.ok());
    EXPECT_EQ(reason(checked.error()), reason(value.error()));
    if (name.starts_with("pass") || name == "fail18_EXCLUDE.json") {
      EXPECT_TRUE(value) << reason(value.error());  // nesting of 20 is well within our limit
    } else {
      ASSERT_FALSE(value);
      EXPECT_EQ(value.error()->code(), nrx::kJSONReadErrorCode);
      EXPECT_TRUE(value.error()->domain()->isEqualToString(NSCocoaErrorDomain));
      EXPECT_FALSE(reason(value.error()).empty());
    }
  }
  EXPECT_EQ(files, 36);
  // The bare string is refused as a fragment only.
  const std::string fragment = readFile(dir / "fail01_EXCLUDE.json");
  EXPECT_FALSE(read(fragment));
  EXPECT_EQ(text(read(fragment, true)),
            "A JSON payload should be an object or array, not a string.");
}

TEST(JSON, RoundTripDocuments) {
  const auto dir = utiltest::dataDir() / "json" / "roundtrip";
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    SCOPED_TRACE(entry.path().filename().string());
    const std::string json = readFile(entry.path());
    const std::string trimmed = json.substr(0, json.find_last_not_of("\r\n") + 1);
    const Ref<NSObject> value = read(trimmed);
    ASSERT_TRUE(value);
    const std::string again = write(value, NRXJSONWritingSortedKeys);
    const Ref<NSObject> back = read(again);
    ASSERT_TRUE(back) << again;
    EXPECT_TRUE(back->isEqual(value)) << again;
    if (trimmed.find_first_of(".eE") == std::string::npos) {
      EXPECT_EQ(again, trimmed);  // integers, strings and literals come back as the same text
    } else {
      // Doubles come back as the same bits, the sign of zero included.
      const double a = nrx_cast<NSNumber>(nrx_cast<NSArray>(value)->firstObject())->doubleValue();
      const double b = nrx_cast<NSNumber>(nrx_cast<NSArray>(back)->firstObject())->doubleValue();
      EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0) << again;
    }
  }
}

TEST(JSON, ReadsEveryKindIntoTheObjectModel) {
  const auto value = nrx_cast<NSDictionary>(read(
      R"({"s":"a\u00e9\ud83d\ude00","i":-5,"u":18446744073709551615,"d":2.5,"t":true,"n":null,)"
      R"("big":123456789012345678901234567890,"neg":-99999999999999999999,"a":[1,{"k":[]}]})"));
  ASSERT_TRUE(value);
  EXPECT_EQ(text(value->objectForKey("s")), "a\u00e9\U0001F600");
  auto number = [&](const char* key) { return nrx_cast<NSNumber>(value->objectForKey(key)); };
  EXPECT_EQ(number("i")->kind(), NSNumber::Kind::kSigned);
  EXPECT_EQ(number("u")->kind(), NSNumber::Kind::kUnsigned);
  EXPECT_EQ(number("u")->unsignedLongLongValue(), UINT64_MAX);
  EXPECT_EQ(number("d")->kind(), NSNumber::Kind::kDouble);
  EXPECT_EQ(number("t")->kind(), NSNumber::Kind::kBool);
  EXPECT_EQ(value->objectForKey("n"), NSNull::null());
  for (const char* key : {"big", "neg"}) {
    auto decimal = nrx_cast<NSDecimalNumber>(value->objectForKey(key));
    ASSERT_TRUE(decimal) << key << " keeps its digits as a decimal number";
  }
  EXPECT_EQ(text(number("big")), "123456789012345678901234567890");
  EXPECT_EQ(text(number("neg")), "-99999999999999999999");
  // An integer beyond what a decimal number can hold reads as the nearest double, and one beyond
  // the doubles is refused.
  const auto huge = nrx_cast<NSArray>(read("[1" + std::string(250, '0') + "]"));
  ASSERT_TRUE(huge);
  EXPECT_EQ(nrx_cast<NSNumber>(huge->objectAtIndex(0))->doubleValue(), 1e250);
  EXPECT_TRUE(nrx_isEqual(read(write(huge)).get(), huge.get()));
  EXPECT_FALSE(read("[1" + std::string(400, '0') + "]"));
  // Numbers too small for a double, and zero times any power, are zero, keeping their sign.
  for (const char* tiny : {"[1e-400]", "[0e-932374407370923761433]", "[-2.5e-999]",
                           "[0e1932374407370923761433]", "[-0.0E+99999]"}) {
    const auto zero = nrx_cast<NSArray>(read(tiny));
    ASSERT_TRUE(zero) << tiny;
    const double real = nrx_cast<NSNumber>(zero->objectAtIndex(0))->doubleValue();
    EXPECT_EQ(real, 0.0) << tiny;
    EXPECT_EQ(std::signbit(real), tiny[1] == '-') << tiny;
  }
  // The containers are the immutable kinds.
  EXPECT_TRUE(value->isMemberOfClass(NSDictionary::class_()));
  EXPECT_TRUE(value->objectForKey("a")->isMemberOfClass(NSArray::class_()));
  // Of duplicate keys the last value wins.
  EXPECT_EQ(text(nrx_cast<NSDictionary>(read(R"({"k":1,"k":2})"))->objectForKey("k")), "2");
}

TEST(JSON, RefusesWhatIsNotStrictJSON) {
  const std::vector<std::string> refused = {
      "",           "   ",        "[1,]",    "{\"a\":1,}", "[1] // c",   "/* c */ [1]",
      "[NaN]",      "[Infinity]", "[-inf]",  "[1e400]",    "[01]",       "[1.]",
      "['a']",      "{a:1}",      "[1] [2]", "[\"\xff\"]", "[\"\xc3\"]", "[\"\xed\xa0\x80\"]",
      "[\"a\tb\"]", "[\"\\x\"]",  "1",       "\"s\"",      "null",       "[",
      "{\"a\"",     "[1,2",
  };
  for (const std::string& json : refused) {
    EXPECT_FALSE(read(json)) << json;
  }
  // A digit must follow the decimal point, also before an exponent; NRXJSON reads the same way.
  for (const char* json : {"[2.e3]", "[2.e+3]", "[2.e-3]", "[0.e1]", "[-2.e3]", "[1.e400]",
                           "[0.e99999999999999999999]", "{\"a\":2.E3}"}) {
    EXPECT_FALSE(read(json)) << json;
    EXPECT_FALSE(NRXJSON::parse(NSSTR(json))) << json;
  }
  // Brackets left open or crossed after a larger document on the same thread: the reader must not
  // walk into what the earlier document left behind (AddressSanitizer sees it if it does).
  std::string larger = "[";
  for (int i = 0; i < 200; ++i) larger += "\"" + std::string(40, 'x') + "\",";
  larger += "1]";
  for (const char* json : {"[[ ", "[{]", "[\"a\"}", "{\"a\":[}"}) {
    ASSERT_TRUE(read(larger));
    EXPECT_FALSE(read(json)) << json;
  }
}

TEST(JSON, NestingIsBoundedWithoutRecursion) {
  auto nested = [](std::size_t depth, char open, char close) {
    return std::string(depth, open) + std::string(depth, close);
  };
  EXPECT_TRUE(read(nested(kNRXJSONMaxDepth, '[', ']')));
  EXPECT_FALSE(read(nested(kNRXJSONMaxDepth + 1, '[', ']')));
  // Far deeper than any stack would take, under the sanitizers too; unbalanced as well.
  EXPECT_FALSE(read(nested(100000, '[', ']')));
  EXPECT_FALSE(read(std::string(100000, '[')));
  std::string objects;
  for (int i = 0; i < 100000; ++i) objects += "{\"a\":";
  objects += "1" + std::string(100000, '}');
  EXPECT_FALSE(read(objects));

  // Writing stops at the same depth, which also stops a collection that holds itself.
  auto loop = NSMutableArray::array();
  loop->addObject(loop);
  EXPECT_EQ(write(loop), "<absent>");
  loop->removeAllObjects();
}

TEST(JSON, WriterOptions) {
  const auto value =
      NSDictionary::dictionaryWithKeysAndObjects({{"b", NSArray::arrayWithObjects(1, "x/y")},
                                                  {"a", NSDictionary::dictionary()},
                                                  {"c", NSArray::array()}});
  struct Row {
    std::uint64_t options;
    const char* json;
  };
  const std::vector<Row> rows = {
      {NRXJSONWritingSortedKeys, R"({"a":{},"b":[1,"x\/y"],"c":[]})"},
      {NRXJSONWritingSortedKeys | NRXJSONWritingWithoutEscapingSlashes,
       R"({"a":{},"b":[1,"x/y"],"c":[]})"},
      {NRXJSONWritingSortedKeys | NRXJSONWritingPrettyPrinted,
       "{\n  \"a\" : {},\n  \"b\" : [\n    1,\n    \"x\\/y\"\n  ],\n  \"c\" : []\n}"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(write(value, row.options), row.json) << row.options;
  }
  // Sorted keys follow UTF-16 code units: U+1F600 (a surrogate pair) sorts before U+FF21.
  const auto keys = NSDictionary::dictionaryWithKeysAndObjects(
      {{"\uFF21", 1}, {"\U0001F600", 2}, {"\u00e9", 3}, {"a", 4}, {"ab", 5}});
  EXPECT_EQ(write(keys, NRXJSONWritingSortedKeys),
            "{\"a\":4,\"ab\":5,\"\u00e9\":3,\"\U0001F600\":2,\"\uFF21\":1}");
  // Fragments only with option 4.
  EXPECT_EQ(write(NSSTR("a"), 0), "<absent>");
  EXPECT_EQ(write(NSSTR("a"), NRXJSONWritingFragmentsAllowed), "\"a\"");
  EXPECT_EQ(write(NSNull::null(), NRXJSONWritingFragmentsAllowed), "null");
}

TEST(JSON, WriterNumbersStringsAndRefusals) {
  const auto numbers = NSArray::arrayWithObjects(
      NSNumber::numberWithLongLong(INT64_MIN), NSNumber::numberWithUnsignedLongLong(UINT64_MAX),
      0.1, 1e20, 3.0, true, false, NSNumber::numberWithFloat(0.5f),
      NSDecimalNumber::decimalNumberWithString("12345678901234567890123.45"));
  EXPECT_EQ(write(numbers),
            "[-9223372036854775808,18446744073709551615,0.1,1e+20,3,true,false,0.5,"
            "12345678901234567890123.45]");
  // A whole double beyond the 64-bit integers keeps its exponent, so it reads back as the same
  // double and not as an exact decimal.
  const auto huge =
      NSArray::arrayWithObjects(92233720368547758285.3654775807, -1.8446744073709552e19);
  EXPECT_EQ(write(huge), "[9.223372036854776e+19,-1.8446744073709552e+19]");
  EXPECT_TRUE(nrx_isEqual(read(write(huge)).get(), huge.get()));
  EXPECT_EQ(write(NSArray::arrayWithObjects("q\"b\\\n\t\x01\u00e9")),
            "[\"q\\\"b\\\\\\n\\t\\u0001\u00e9\"]");
  const char16_t lone[] = {u'a', 0xD800};
  EXPECT_EQ(write(NSArray::arrayWithObjects(NSString::stringWithCharacters(lone, 2))),
            "[\"a\\ud800\"]");

  const std::vector<std::pair<Ref<NSObject>, std::string>> notReady = {
      {NSArray::arrayWithObjects(std::numeric_limits<double>::quiet_NaN()),
       "a number that is not finite"},
      {NSArray::arrayWithObjects(std::numeric_limits<double>::infinity()),
       "a number that is not finite"},
      {NSArray::arrayWithObjects(NSDecimalNumber::notANumber()), "a number that is not finite"},
      {NSDictionary::dictionaryWithKeysAndObjects({{1, "one"}}),
       "a dictionary key is not a string"},
      {NSArray::arrayWithObjects(NSDate::date()),
       "an object that is not a string, number, null, array or dictionary"},
      {NSArray::arrayWithObjects(NSData::data()),
       "an object that is not a string, number, null, array or dictionary"},
      {NSSTR("bare"), "the top level is not an array or an object"},
      {nullptr, "the value is absent"},
  };
  for (const auto& [value, why] : notReady) {
    for (std::uint64_t options : {std::uint64_t{0}, std::uint64_t{NRXJSONWritingSortedKeys}}) {
      const nrx::Result<std::string> written = nrx::writeJSON(value, options);
      ASSERT_FALSE(written) << text(value);
      EXPECT_TRUE(written.error()->domain()->isEqualToString(NSCocoaErrorDomain));
      EXPECT_EQ(written.error()->code(), nrx::kJSONWriteErrorCode);
      EXPECT_EQ(reason(written.error()), why) << text(value);
    }
    EXPECT_FALSE(NRXJSON::stringify(value));
  }
}

// Every byte that needs an escape is found wherever it stands in a string (the writer scans eight
// bytes at a time), and the string stringify returns has the text's true UTF-16 length.
TEST(JSON, WriterEscapesAtEveryPositionAndStringifyCountsUnits) {
  struct Special {
    std::string raw, escaped;
  };
  const std::vector<Special> specials = {
      {"\"", "\\\""},      {"\\", "\\\\"},   {"/", "\\/"},         {"\n", "\\n"},
      {"\x1f", "\\u001f"}, {"\x7f", "\x7f"}, {"\u00e9", "\u00e9"}, {"\U0001F600", "\U0001F600"},
  };
  for (const Special& special : specials) {
    for (std::size_t at = 0; at < 19; ++at) {
      std::string raw(19, 'a'), escaped(19, 'a');
      raw.replace(at, 1, special.raw);
      escaped.replace(at, 1, special.escaped);
      EXPECT_EQ(write(NSArray::arrayWithObjects(raw)), "[\"" + escaped + "\"]")
          << special.escaped << " at " << at;
    }
  }
  const char16_t lone[] = {u'a', 0xDC00, u'\u00e9'};
  const std::vector<Ref<NSObject>> values = {
      NSArray::arrayWithObjects("plain", 1, 2.5),
      NSDictionary::dictionaryWithKeysAndObjects({{"caf\u00e9", "\U0001F600 and \u4e2d"}}),
      NSArray::arrayWithObjects("tab\there", NSString::stringWithCharacters(lone, 3)),
  };
  for (const Ref<NSObject>& value : values) {
    const Ref<NSString> made = NRXJSON::stringify(value);
    ASSERT_TRUE(made);
    const Ref<NSString> measured = NSString::make(write(value));
    EXPECT_EQ(made->utf8(), measured->utf8());
    EXPECT_EQ(made->length(), measured->length()) << measured->utf8();
    EXPECT_TRUE(made->isEqual(measured)) << measured->utf8();
    EXPECT_EQ(made->hash(), measured->hash()) << measured->utf8();
  }
}

// A refused text says why and, where it is known, at which byte; a fragment's offset is that of
// its own text, not of the array that reading wraps it in.
TEST(JSON, ReadingErrorsSayWhyAndWhere) {
  struct Case {
    const char* json;
    bool fragments;
    const char* why;
    std::optional<std::size_t> offset;
  };
  const Case cases[] = {
      {"[1,2", false, "an array or object left open", 4},
      {"[1]]", false, "a closing bracket that matches no opening one", 3},
      {"[1] 2", false, "text after the value", 4},
      {"7", false, "the top level is not an array or an object", 0},
      {"[1, 2e999]", false, "number out of range", 4},
      {"  1e400", true, "number out of range", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    const nrx::Result<Ref<NSObject>> value = nrx::readJSON(c.json, c.fragments);
    ASSERT_FALSE(value);
    EXPECT_EQ(reason(value.error()), c.why);
    auto index =
        nrx_cast<NSNumber>(value.error()->userInfo()->objectForKey(nrx::kJSONErrorIndexKey));
    ASSERT_EQ(index != nullptr, c.offset.has_value());
    if (index) EXPECT_EQ(index->unsignedLongLongValue(), *c.offset);
    EXPECT_FALSE(nrx::validateJSON(c.json, c.fragments));
  }
  EXPECT_EQ(nrx::readJSON("42", true).value()->description()->utf8(), "42");
  EXPECT_TRUE(nrx::validateJSON("{}"));
  EXPECT_THROW((void)nrx::readJSON("[").value(), NSException);
}

namespace {

class Point : public NSObject, public NRXJSONObject {
  NRX_OBJECT(Point, NSObject)

 public:
  explicit Point(Ref<NSObject> json) : json_(std::move(json)) {}
  Ref<NSObject> nrx_JSONObject() const override { return json_; }

 private:
  Ref<NSObject> json_;
};

}  // namespace

TEST(JSON, StringifyAndParseOperations) {
  EXPECT_EQ(text(NRXJSON::stringify(NSDictionary::dictionaryWithKeysAndObjects({{"k", "v"}}))),
            R"({"k":"v"})");
  EXPECT_FALSE(NRXJSON::stringify(nullptr));
  EXPECT_FALSE(NRXJSON::stringify(NSSTR("bare"), NRXJSONWritingFragmentsAllowed));
  EXPECT_FALSE(NRXJSON::stringify(NSNUM(1), NRXJSONWritingFragmentsAllowed));
  // A host object stands in for itself at the top level only.
  auto point = std::make_shared<Point>(NSDictionary::dictionaryWithKeysAndObjects({{"x", 1}}));
  EXPECT_EQ(text(NRXJSON::stringify(point)), R"({"x":1})");
  EXPECT_FALSE(NRXJSON::stringify(std::make_shared<Point>(nullptr)));
  EXPECT_FALSE(NRXJSON::stringify(NSArray::arrayWithObjects(point)));

  EXPECT_FALSE(NRXJSON::parse(NSSTR("")));
  EXPECT_FALSE(NRXJSON::parse(NSSTR("12")));
  EXPECT_FALSE(NRXJSON::parse(NSNUM(12)));
  EXPECT_FALSE(NRXJSON::parse(nullptr));
  EXPECT_TRUE(nrx_cast<NSArray>(NRXJSON::parse(NSSTR("[1,2]"))));

  const auto dictionary = NSDictionary::dictionaryWithKeysAndObjects({{"k", 1}});
  EXPECT_EQ(NRXJSON::parseDictionary(dictionary), dictionary);
  EXPECT_FALSE(NRXJSON::parseDictionary(NSSTR("[1]")));
  EXPECT_EQ(NRXJSON::parseArray(NSSTR("[1]"))->count(), 1u);
  EXPECT_EQ(text(NRXJSON::parseDictionary(NSSTR(R"({"k":1})"))->objectForKey("k")), "1");
  EXPECT_FALSE(NRXJSON::parseArray(dictionary));
}

// ---- Allocations of a parse
// The test binary's operator new counts what a parse asks of the heap while a count is open.

namespace {

std::atomic<bool> gCounting{false};
std::atomic<std::size_t> gAllocations{0};

// The number of values (scalars and containers, keys aside) in a parsed document.
std::size_t countValues(const Ref<NSObject>& value) {
  std::size_t count = 1;
  if (auto array = nrx_cast<NSArray>(value)) {
    for (const Ref<NSObject>& item : *array) count += countValues(item);
  } else if (auto dictionary = nrx_cast<NSDictionary>(value)) {
    for (auto it = dictionary->begin(); it != dictionary->end(); ++it) {
      count += countValues(it.value());
    }
  }
  return count;
}

// The folder of the benchmark documents: shared/data/json above the sources, when it is there.
std::filesystem::path benchmarkDocuments() {
  for (auto dir = utiltest::dataDir(); !dir.empty() && dir != dir.root_path();
       dir = dir.parent_path()) {
    if (std::filesystem::exists(dir / "shared/data/json/twitter.json")) {
      return dir / "shared/data/json";
    }
  }
  return {};
}

}  // namespace

// Under a sanitizer the sanitizer's own operator new must stay (it pairs each allocation with its
// release), so the count is not taken there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define NRX_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define NRX_TEST_SANITIZED 1
#endif
#endif

#ifndef NRX_TEST_SANITIZED
void* operator new(std::size_t size) {
  if (gCounting.load(std::memory_order_relaxed)) {
    gAllocations.fetch_add(1, std::memory_order_relaxed);
  }
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
#endif

// The values of a parsed document come from few allocations: the document is built in an arena
// (objects, long strings' text, arrays' elements and dictionaries' tables alike), so a parse
// allocates at most once per 32 values, whatever the document's shape.
TEST(JSON, ParsingTheBenchmarkDocumentsAllocatesBoundedly) {
  const auto dir = benchmarkDocuments();
  if (dir.empty()) GTEST_SKIP() << "the benchmark documents are not at hand";
#ifdef NRX_TEST_SANITIZED
  GTEST_SKIP() << "a sanitizer's operator new is in place; the count runs in plain builds";
#endif
  struct Case {
    const char* file;
    double allocationsPerValue;  // at most
  };
  for (const Case c : {Case{"twitter.json", 1.0 / 32}, Case{"canada.json", 1.0 / 32},
                       Case{"citm_catalog.json", 1.0 / 32}}) {
    SCOPED_TRACE(c.file);
    const std::string json = readFile(dir / c.file);
    ASSERT_TRUE(read(json));  // the parser's own buffers are made once, before counting
    gAllocations = 0;
    gCounting = true;
    Ref<NSObject> value = read(json);
    gCounting = false;
    ASSERT_TRUE(value);
    const std::size_t values = countValues(value);
    const double perValue = static_cast<double>(gAllocations.load()) / static_cast<double>(values);
    RecordProperty(std::string(c.file) + "_allocations", static_cast<int>(gAllocations.load()));
    EXPECT_LE(perValue, c.allocationsPerValue);
  }
}
