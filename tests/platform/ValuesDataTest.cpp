// SPDX-License-Identifier: MIT
#include <NRFoundation/platform/NSData.h>
#include <NRFoundation/platform/NSDate.h>
#include <NRFoundation/platform/NSError.h>
#include <NRFoundation/platform/NSException.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace {

// Tests three value types: NSData byte buffers, NSDate and NSError. For NSData it covers base64
// encoding and decoding, the description, ranged reads, mutation and copies; for NSDate,
// arithmetic and the UTC description; for NSError, its text and value equality. The helpers move
// bytes between std::string and NSData: bytesOf copies a string's bytes in, and asString copies
// them back out, showing absent data as "<absent>". sequence builds n bytes in which index i holds
// i cut to 8 bits, so a known listing or a full run of byte values is easy to produce.
std::string text(const Ref<NSString>& s) {
  return s ? std::string(s->utf8()) : std::string("<absent>");
}

Ref<NSData> bytesOf(std::string_view s) {
  return NSData::dataWithBytes(s.data(), s.size());
}

// The length is passed explicitly, so zero bytes inside the data are kept, as the mutation checks
// need.
std::string asString(const Ref<NSData>& d) {
  return d ? std::string(static_cast<const char*>(d->bytes()), d->length())
           : std::string("<absent>");
}

Ref<NSData> sequence(std::size_t n) {
  // The buffer is sized first and then written through mutableBytes.
  auto data = NSMutableData::dataWithLength(n);
  for (std::size_t i = 0; i < n; ++i)
    static_cast<std::uint8_t*>(data->mutableBytes())[i] = static_cast<std::uint8_t>(i);
  return data;
}

}  // namespace

// ---- NSData -------------------------------------------------------------------------------------

TEST(ValuesData, Base64RoundTripsAndKnownVectors) {
  // Each pair is raw bytes and their encoding; 1, 2 and 3 leftover bytes end with two, one or no
  // padding characters.
  const std::vector<std::pair<const char*, const char*>> vectors = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"\xff\xfe\xfd", "//79"},
  };
  // Each vector is checked both ways, encoding and decoding.
  for (const auto& [plain, encoded] : vectors) {
    EXPECT_EQ(text(bytesOf(plain)->base64EncodedString()), encoded);
    EXPECT_EQ(asString(NSData::initWithBase64EncodedString(encoded)), plain);
  }
  auto all = sequence(256);
  // All 256 byte values survive a round trip.
  EXPECT_TRUE(NSData::initWithBase64EncodedString(all->base64EncodedString())->isEqual(all));
}

TEST(ValuesData, InvalidBase64GivesAbsent) {
  // Decoding is strict by default. Missing or misplaced padding, text after padding, whitespace,
  // characters outside the alphabet and lengths that are not a multiple of four all give null.
  for (const char* bad :
       {"Zg", "Zg=", "Z===", "Zg==Zg==", "Z=g=", "Zm9v\n", "Zm 9v", "Zm9v!", "====", "Zm9vY"}) {
    EXPECT_EQ(NSData::initWithBase64EncodedString(bad), nullptr) << bad;
  }
  // A null string gives null instead of raising.
  EXPECT_EQ(NSData::initWithBase64EncodedString(nullptr), nullptr);
  // Unknown characters may be skipped on request; what remains must still be valid.
  EXPECT_EQ(asString(NSData::initWithBase64EncodedString(
                "Zm9v\r\nYm-Fy ", NSDataBase64DecodingIgnoreUnknownCharacters)),
            "foobar");
  // The earlier call drops \r, \n, - and space and keeps eight valid characters. Here, dropping
  // the spaces leaves five characters, not a multiple of four, so the result is null.
  EXPECT_EQ(
      NSData::initWithBase64EncodedString("Zm9 v Y", NSDataBase64DecodingIgnoreUnknownCharacters),
      nullptr);
}

TEST(ValuesData, Base64LineOptions) {
  auto data = sequence(60);  // 80 characters of base64
  std::string plain = text(data->base64EncodedString());
  // Every 3 bytes become 4 characters: 60 / 3 * 4 = 80.
  ASSERT_EQ(plain.size(), 80u);
  // By default a line breaks with \r\n after 64 characters, and the last line gets no break.
  EXPECT_EQ(text(data->base64EncodedString(NSDataBase64Encoding64CharacterLineLength)),
            plain.substr(0, 64) + "\r\n" + plain.substr(64));
  // The line-feed option swaps the break for a bare \n, here after 76 characters.
  EXPECT_EQ(text(data->base64EncodedString(NSDataBase64Encoding76CharacterLineLength |
                                           NSDataBase64EncodingEndLineWithLineFeed)),
            plain.substr(0, 76) + "\n" + plain.substr(76));
  // Text broken into lines reads back when line breaks are ignored.
  EXPECT_TRUE(NSData::initWithBase64EncodedString(
                  data->base64EncodedString(NSDataBase64Encoding64CharacterLineLength),
                  NSDataBase64DecodingIgnoreUnknownCharacters)
                  ->isEqual(data));
}

TEST(ValuesData, DescriptionIsThePlatformsCurrentForm) {
  // Empty data still shows the 0x prefix.
  EXPECT_EQ(text(NSData::data()->description()), "{length = 0, bytes = 0x}");
  EXPECT_EQ(text(bytesOf("\x01\x02\x03\x04\xab")->description()),
            "{length = 5, bytes = 0x01020304ab}");
  // 24 bytes are written in full as one hex run.
  EXPECT_EQ(text(sequence(24)->description()),
            "{length = 24, bytes = 0x000102030405060708090a0b0c0d0e0f1011121314151617}");
  // 32 bytes are shortened: the first 16 and the last 8 bytes appear in four-byte groups around
  // "...", with a trailing space.
  EXPECT_EQ(text(sequence(32)->description()),
            "{length = 32, bytes = 0x00010203 04050607 08090a0b 0c0d0e0f ... 18191a1b 1c1d1e1f }");
}

TEST(ValuesData, RangesLengthsAndEquality) {
  auto data = bytesOf("hello world");
  // {6, 5} covers bytes 6 to 10 of the 11.
  EXPECT_EQ(asString(data->subdataWithRange({6, 5})), "world");
  // {6, 6} would end at 12, one past the 11 bytes.
  EXPECT_THROW(data->subdataWithRange({6, 6}), NSException);
  // SIZE_MAX plus 2 would wrap if added, yet the call still raises.
  EXPECT_THROW(data->subdataWithRange({SIZE_MAX, 2}), NSException);
  char buffer[5] = {};
  // getBytes copies exactly the range with no terminator, so five bytes fill the buffer.
  data->getBytes(buffer, NSRange{0, 5});
  EXPECT_EQ(std::string(buffer, 5), "hello");
  // {10, 5} runs past the end.
  EXPECT_THROW(data->getBytes(buffer, NSRange{10, 5}), NSException);
  // A null source raises unless the length is 0, which gives empty data.
  EXPECT_THROW(NSData::dataWithBytes(nullptr, 3), NSException);
  EXPECT_EQ(NSData::dataWithBytes(nullptr, 0)->length(), 0u);
  // Even empty data returns a non-null pointer.
  EXPECT_NE(NSData::data()->bytes(), nullptr);

  EXPECT_TRUE(data->isEqual(bytesOf("hello world")));
  EXPECT_EQ(data->hash(), bytesOf("hello world")->hash());
  EXPECT_FALSE(data->isEqual(bytesOf("hello worle")));
  // Data never equals a string, even one with the same text.
  EXPECT_FALSE(data->isEqual(NSSTR("hello world")));
  // Immutable data answers copy with itself.
  EXPECT_EQ(data->copy(), data);
}

TEST(ValuesData, MutableData) {
  auto data = NSMutableData::dataWithBytes("abc", 3);
  data->appendData(bytesOf("def"));
  // The source points into the buffer that is growing, yet the six appended bytes still come out
  // intact.
  data->appendBytes(data->bytes(), data->length());  // appending its own bytes
  EXPECT_EQ(asString(data), "abcdefabcdef");
  data->setLength(3);
  EXPECT_EQ(asString(data), "abc");
  // The new bytes are zero.
  data->increaseLengthBy(2);
  EXPECT_EQ(asString(data), std::string("abc\0\0", 5));
  // Replacing one byte with three grows the data by two.
  data->replaceBytesInRange({1, 1}, "XYZ", 3);
  EXPECT_EQ(asString(data), std::string("aXYZc\0\0", 7));
  // Range {5, 4} reaches byte 9 of 7, so the data grows to 9 bytes.
  data->replaceBytesInRange({5, 4}, "1234");  // grows past the end
  EXPECT_EQ(asString(data), "aXYZc1234");
  // Zeroing {8, 2} clears byte 8 and extends the data to 10 bytes.
  data->resetBytesInRange({8, 2});
  EXPECT_EQ(asString(data), std::string("aXYZc123\0\0", 10));
  // Location 11 is past the length of 10, so even an empty replacement raises.
  EXPECT_THROW(data->replaceBytesInRange({11, 0}, "", 0), NSException);
  // A null source with a nonzero length raises.
  EXPECT_THROW(data->appendBytes(nullptr, 1), NSException);

  auto frozen = nrx_cast<NSData>(data->copy());
  EXPECT_FALSE(frozen->isKindOfClass(NSMutableData::class_()));
  // setData(nullptr) empties the data, while the earlier copy keeps its 10 bytes.
  data->setData(nullptr);
  EXPECT_EQ(data->length(), 0u);
  EXPECT_EQ(frozen->length(), 10u);
  EXPECT_TRUE(nrx_cast<NSMutableData>(frozen->mutableCopy())->isEqual(frozen));
}

// ---- NSDate -------------------------------------------------------------------------------------

TEST(ValuesDate, DescriptionInUTC) {
  // Fractions are dropped toward the earlier second. So -0.5 shows the last second before the
  // epoch rather than the epoch itself, and .75 shows as :00.
  const std::vector<std::pair<double, const char*>> cases = {
      {0, "1970-01-01 00:00:00 +0000"},
      {-0.5, "1969-12-31 23:59:59 +0000"},
      {951825600.75, "2000-02-29 12:00:00 +0000"},
      {NSTimeIntervalSince1970, "2001-01-01 00:00:00 +0000"},
      {4102444799.0, "2099-12-31 23:59:59 +0000"},
      {-62135596800.0, "0001-01-01 00:00:00 +0000"},
  };
  for (const auto& [seconds, expected] : cases) {
    EXPECT_EQ(text(NSDate::dateWithTimeIntervalSince1970(seconds)->description()), expected);
  }
  EXPECT_EQ(text(NSDate::distantFuture()->description()), "4001-01-01 00:00:00 +0000");
  // Dates that cannot be written in the calendar still describe themselves.
  EXPECT_EQ(text(NSDate::dateWithTimeIntervalSince1970(1e20)->description()),
            "<NSDate 1e+20 seconds since 1970>");
  // Values outside the calendar, such as 1e20 and NaN, fall back to the raw seconds form.
  EXPECT_EQ(text(NSDate::dateWithTimeIntervalSince1970(std::nan(""))->description()),
            "<NSDate nan seconds since 1970>");
}

TEST(ValuesDate, Intervals) {
  auto before = NSDate::date();
  auto later = before->dateByAddingTimeInterval(1.5);
  EXPECT_DOUBLE_EQ(later->timeIntervalSinceDate(before), 1.5);
  EXPECT_DOUBLE_EQ(before->timeIntervalSinceDate(later), -1.5);
  // A null date counts as zero seconds away instead of raising.
  EXPECT_EQ(before->timeIntervalSinceDate(nullptr), 0);
  // A past date lies at or before now.
  EXPECT_LE(before->timeIntervalSinceNow(), 0);
  EXPECT_GT(before->timeIntervalSinceNow(), -60);  // loose: a loaded machine may stall
  EXPECT_GT(NSDate::dateWithTimeIntervalSinceNow(3600)->timeIntervalSinceNow(), 3500);
  // 978307200 seconds separate the reference date from the 1970 epoch.
  EXPECT_DOUBLE_EQ(NSDate::dateWithTimeIntervalSinceReferenceDate(0)->timeIntervalSince1970(),
                   978307200.0);
  EXPECT_EQ(before->compare(later), NSOrderedAscending);
  EXPECT_EQ(before->earlierDate(later), before);
  EXPECT_EQ(before->laterDate(later), later);
  // laterDate ignores a null argument and returns the receiver, while compare raises on null.
  EXPECT_EQ(before->laterDate(nullptr), before);
  EXPECT_THROW(before->compare(nullptr), NSException);
  auto same = NSDate::dateWithTimeIntervalSince1970(before->timeIntervalSince1970());
  // Rebuilding a date from the same seconds gives an equal date with an equal hash.
  EXPECT_TRUE(same->isEqual(before));
  EXPECT_EQ(same->hash(), before->hash());
}

// ---- NSError ------------------------------------------------------------------------------------

TEST(ValuesError, DescriptionAndLocalizedText) {
  auto error = NSError::errorWithDomain(
      "D", 7, NSDictionary::dictionaryWithKeysAndObjects({{NSLocalizedDescriptionKey, "m"}}));
  EXPECT_EQ(text(error->domain()), "D");
  EXPECT_EQ(error->code(), 7);
  EXPECT_EQ(text(error->localizedDescription()), "m");
  // The description lists the domain, the code and the quoted localized text, followed by the
  // userInfo pairs in braces.
  EXPECT_EQ(text(error->description()),
            "Error Domain=D Code=7 \"m\" UserInfo={NSLocalizedDescription=m}");

  auto bare = NSError::errorWithDomain("com.example", -3);
  // Without userInfo the getter answers null, and the default text is built from the domain and
  // the code.
  EXPECT_EQ(bare->userInfo(), nullptr);
  EXPECT_EQ(text(bare->localizedDescription()),
            "The operation couldn\u2019t be completed. (com.example error -3.)");
  // With no userInfo, the description ends after the quoted text.
  EXPECT_EQ(text(bare->description()),
            "Error Domain=com.example Code=-3 \"The operation couldn\u2019t be completed. "
            "(com.example error -3.)\"");
  EXPECT_EQ(bare->underlyingError(), nullptr);

  auto wrapping = NSError::errorWithDomain(
      "Outer", INT64_MIN,
      NSDictionary::dictionaryWithKeysAndObjects(
          {{NSUnderlyingErrorKey, bare}, {NSLocalizedDescriptionKey, "outer"}}));
  EXPECT_EQ(wrapping->underlyingError(), bare);
  std::string listing = text(wrapping->description());
  // rfind with start 0 is a starts-with check. The most negative 64-bit code is printed in full,
  // and the underlying error appears first as an address.
  EXPECT_EQ(listing.rfind("Error Domain=Outer Code=-9223372036854775808 \"outer\" "
                          "UserInfo={NSLocalizedDescription=outer, "
                          "NSUnderlyingError=0x",
                          0),
            0u)
      << listing;
  // The underlying error's own description then follows in braces.
  EXPECT_NE(listing.find(" {Error Domain=com.example Code=-3 "), std::string::npos) << listing;

  // A null domain reads back as empty text.
  EXPECT_EQ(text(NSError::errorWithDomain(nullptr, 1)->domain()), "");
}

TEST(ValuesError, InformationIsCopiedAndComparedByValue) {
  auto info =
      NSMutableDictionary::dictionaryWithKeysAndObjects({{NSLocalizedDescriptionKey, "before"}});
  auto error = NSError::errorWithDomain("D", 1, info);
  // Changing the caller's dictionary afterwards does not reach the error, which keeps an immutable
  // copy.
  info->setObject(NSSTR("after"), NSLocalizedDescriptionKey);
  EXPECT_EQ(text(error->localizedDescription()), "before");
  EXPECT_FALSE(error->userInfo()->isKindOfClass(NSMutableDictionary::class_()));

  EXPECT_TRUE(error->isEqual(NSError::errorWithDomain(
      "D", 1,
      NSDictionary::dictionaryWithKeysAndObjects({{NSLocalizedDescriptionKey, "before"}}))));
  // The hash matches that of an error without userInfo, so userInfo does not affect the hash here.
  EXPECT_EQ(error->hash(), NSError::errorWithDomain("D", 1)->hash());
  // A different code or domain breaks equality even with the same userInfo.
  EXPECT_FALSE(error->isEqual(NSError::errorWithDomain("D", 2, error->userInfo())));
  EXPECT_FALSE(error->isEqual(NSError::errorWithDomain("E", 1, error->userInfo())));
  // No userInfo and an empty dictionary count as equal.
  EXPECT_TRUE(NSError::errorWithDomain("D", 1)->isEqual(
      NSError::errorWithDomain("D", 1, NSDictionary::dictionary())));
  // A description that is not a string falls back to the default text.
  auto odd = NSError::errorWithDomain(
      "D", 2, NSDictionary::dictionaryWithKeysAndObjects({{NSLocalizedDescriptionKey, 5}}));
  // 5 is not a string, so the default text is built from domain D and code 2.
  EXPECT_EQ(text(odd->localizedDescription()),
            "The operation couldn\u2019t be completed. (D error 2.)");
}
