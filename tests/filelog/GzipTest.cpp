// SPDX-License-Identifier: MIT
#include <NRFoundation/Contracts.h>
#include <NRFoundation/filelog/Gzip.h>
#include <NRFoundation/platform/NSBundle.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "filelog/FileLogTestSupport.h"
#include "tests/support/ScratchFolder.h"

namespace {

// Copies the listed bytes into data, so a test can spell a header such as the gzip magic inline.
Ref<NSData> bytes(std::initializer_list<std::uint8_t> list) {
  std::vector<std::uint8_t> v(list);
  return NSData::dataWithBytes(v.data(), v.size());
}

Ref<NSData> text(std::string_view s) {
  return NSData::dataWithBytes(s.data(), s.size());
}

// The generator is seeded, so a given `seed` yields the same bytes on every run; each byte is the
// low eight bits of one draw, which makes the input reproducible yet incompressible.
Ref<NSData> randomBytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<std::uint8_t> v(n);
  for (auto& b : v) b = static_cast<std::uint8_t>(rng());
  return NSData::dataWithVector(std::move(v));
}

// A zlib-wrapped (not gzip) stream of `s`.
Ref<NSData> zlibStream(std::string_view s) {
  // compressBound is the worst-case size, so compress always has room; the vector is then shrunk
  // to the length it really wrote.
  std::vector<std::uint8_t> out(compressBound(s.size()));
  uLongf len = out.size();
  compress(out.data(), &len, reinterpret_cast<const Bytef*>(s.data()), s.size());
  out.resize(len);
  return NSData::dataWithVector(std::move(out));
}

}  // namespace

// Only a leading 0x1F 0x8B counts as gzip: empty data, a lone first byte, a wrong second byte and
// null all answer false.
TEST(Gzip, MagicNumber) {
  EXPECT_FALSE(nrx_isGzippedData(NSData::data()));
  EXPECT_FALSE(nrx_isGzippedData(bytes({0x1F})));
  EXPECT_FALSE(nrx_isGzippedData(bytes({0x1F, 0x8C})));
  EXPECT_TRUE(nrx_isGzippedData(bytes({0x1F, 0x8B})));
  EXPECT_FALSE(nrx_isGzippedData(nullptr));
}

// Input that cannot be processed comes back as the very input: empty data, data already carrying
// the magic (not packed again) and data without it (not inflated).
TEST(Gzip, InputsHandedBackUnchanged) {
  auto empty = NSData::data();
  EXPECT_EQ(nrx_gzippedData(empty), empty);
  EXPECT_EQ(nrx_gunzippedData(empty), empty);
  auto fakeGzip = bytes({0x1F, 0x8B, 0x00, 0x01});
  EXPECT_EQ(nrx_gzippedData(fakeGzip), fakeGzip);
  auto plain = text("not compressed");
  EXPECT_EQ(nrx_gunzippedData(plain), plain);
  // A zlib stream opens with 0x78 rather than the gzip magic, so it must pass through gunzip
  // untouched even though zlib could inflate it.
  auto zlib = zlibStream("zlib wrapped");
  ASSERT_EQ(zlib->span()[0], 0x78);
  EXPECT_EQ(nrx_gunzippedData(zlib), zlib);
  EXPECT_EQ(nrx_gzippedData(nullptr), nullptr);
  EXPECT_EQ(nrx_gunzippedData(nullptr), nullptr);
}

TEST(Gzip, RoundTripsSmallRepetitiveAndRandomInput) {
  auto abc = nrx_gzippedData(text("abc"));
  ASSERT_TRUE(abc);
  EXPECT_TRUE(nrx_isGzippedData(abc));
  EXPECT_TRUE(nrx_gunzippedData(abc)->isEqual(text("abc")));

  // 100000 identical bytes must pack well under 16384 bytes, and inflate back equal.
  auto same = NSData::dataWithVector(std::vector<std::uint8_t>(100000, 'x'));
  auto packed = nrx_gzippedData(same);
  EXPECT_LT(packed->length(), 16384u);
  EXPECT_TRUE(nrx_gunzippedData(packed)->isEqual(same));

  // Incompressible input makes the output grow past its first 16384 bytes.
  auto noise = randomBytes(100000, 7);
  auto packedNoise = nrx_gzippedData(noise);
  EXPECT_GT(packedNoise->length(), 100000u);
  EXPECT_TRUE(nrx_gunzippedData(packedNoise)->isEqual(noise));
}

// Levels run from 0 to 1: 0 only stores, so header and trailer make the output larger than the
// input, and 1 compresses best.
TEST(Gzip, LevelMapping) {
  auto input = NSData::dataWithVector(std::vector<std::uint8_t>(5000, 'q'));
  auto stored = nrx_gzippedDataWithCompressionLevel(input, 0.0f);
  ASSERT_TRUE(stored);
  EXPECT_GT(stored->length(), input->length());  // level 0 stores
  auto best = nrx_gzippedDataWithCompressionLevel(input, 1.0f);
  ASSERT_TRUE(best);
  EXPECT_LT(best->length(), 100u);
  // zlib marks its level in the header's XFL byte: 2 for the best compression.
  EXPECT_EQ(best->span()[8], 2);
  EXPECT_TRUE(nrx_gunzippedData(best)->isEqual(input));
  // Any level above 1 (2, 1.06, a huge float) gives no output at all rather than being clamped.
  EXPECT_EQ(nrx_gzippedDataWithCompressionLevel(input, 2.0f), nullptr);
  EXPECT_EQ(nrx_gzippedDataWithCompressionLevel(input, 1.06f), nullptr);
  EXPECT_EQ(nrx_gzippedDataWithCompressionLevel(input, 1e30f), nullptr);
  EXPECT_TRUE(nrx_gzippedDataWithCompressionLevel(input, 0.5f));
  // NaN matches no range test and is taken as level 0, so its output is exactly as long as the
  // stored one.
  auto nan = nrx_gzippedDataWithCompressionLevel(input, std::nanf(""));
  ASSERT_TRUE(nan);
  EXPECT_EQ(nan->length(), stored->length());  // not a number is level 0
}

TEST(Gzip, InflatingIsBoundedAndTheRefusalReported) {
  EXPECT_EQ(nrx::gunzipLimit(), nrx::kDefaultGunzipLimit);
  NRXEnableAssertion();
  std::vector<std::string> reports;
  NRXAssertionHandler::shared()->setObserver(
      [&](const Ref<NSString>& d) { reports.emplace_back(d->utf8()); });
  // The bound is 4 << 20 = 4194304 bytes; a 4194304-byte inflate passes and 4194305 is refused.
  nrx::setGunzipLimit(std::size_t{4} << 20);
  // Exactly at the bound: inflated whole. One byte more, or a stream without end: refused.
  const std::string atBound(std::size_t{4} << 20, 'a');
  auto inflated = nrx_gunzippedData(nrx_gzippedData(text(atBound)));
  ASSERT_TRUE(inflated);
  EXPECT_EQ(inflated->length(), atBound.size());
  EXPECT_TRUE(reports.empty());
  EXPECT_EQ(nrx_gunzippedData(nrx_gzippedData(text(atBound + "b"))), nullptr);
  EXPECT_EQ(nrx_gunzippedData(text(gzipBomb(64))), nullptr);
  // The default bound and the observer are reset before the reports are counted, so later tests
  // run with the usual limit.
  nrx::setGunzipLimit(nrx::kDefaultGunzipLimit);
  NRXAssertionHandler::shared()->setObserver(nullptr);
  // One report per refusal: the appended "b" and the endless bomb; the inflate exactly at the
  // bound raised none.
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0], "Gunzipped data would exceed 4194304 bytes (nrx::gunzipLimit); refused");
}

// Two gzip members laid end to end inflate only to the first one's content.
TEST(Gzip, SecondMemberIsNotInflated) {
  auto joined = NSMutableData::dataWithData(nrx_gzippedData(text("first")));
  joined->appendData(nrx_gzippedData(text("second")));
  EXPECT_TRUE(nrx_gunzippedData(joined)->isEqual(text("first")));
}

TEST(Gzip, EveryTruncationAndDamageGivesAbsent) {
  auto input = randomBytes(3000, 11);
  auto packed = nrx_gzippedData(input);
  auto span = packed->span();
  // Every prefix from 2 bytes, where the magic is still whole, up to one byte short of the full
  // stream must give null.
  for (std::size_t cut = 2; cut < packed->length(); ++cut) {
    EXPECT_EQ(nrx_gunzippedData(NSData::dataWithBytes(span.data(), cut)), nullptr)
        << "cut at " << cut;
  }
  // A flipped bit in the trailer's CRC is damage too.
  auto damaged = NSMutableData::dataWithData(packed);
  // The trailer is a 4-byte CRC32 followed by a 4-byte length, so length - 6 falls inside the CRC.
  damaged->mutableSpan()[damaged->length() - 6] ^= 0x01;
  EXPECT_EQ(nrx_gunzippedData(damaged), nullptr);
}

class GzipFiles : public ::testing::Test {
 protected:
  nrx::testing::ScratchFolder scratch_{"gzip"};
  // Members initialise in declaration order, so root_ must stay declared after scratch_ to read a
  // constructed folder.
  const std::string root_ = scratch_.root().string();
};

TEST_F(GzipFiles, CreateAndRemoveHelpers) {
  auto fm = NSFileManager::defaultManager();
  std::string deep = root_ + "/a/b/c";
  EXPECT_TRUE(nrx_createDirectoryAtPath(fm, deep));
  bool isDir = false;
  EXPECT_TRUE(fm->fileExistsAtPath(deep, &isDir));
  EXPECT_TRUE(isDir);
  EXPECT_TRUE(nrx_createDirectoryAtPath(fm, deep));  // already there: untouched
  ASSERT_TRUE(nrx::platform::writeDataToFile(text("x"), root_ + "/a/b/c/file", true, nullptr));

  // The error is preset to a marker: removing a missing path succeeds and must leave it as that
  // same object.
  Ref<NSError> error = NSError::errorWithDomain("untouched", 1, nullptr);
  auto marker = error;
  EXPECT_TRUE(nrx_removeItemAtPathIfExisted(fm, root_ + "/missing", &error));
  EXPECT_EQ(error, marker);
  EXPECT_TRUE(nrx_removeItemAtPathIfExisted(fm, root_ + "/a", &error));
  EXPECT_FALSE(fm->fileExistsAtPath(root_ + "/a"));
}

// The documents path is absolute and comes back equal on every call.
TEST(GzipDocuments, SamePathOnEveryCall) {
  auto first = nrx_getDocumentsPath();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->utf8().front(), '/');
  EXPECT_EQ(nrx_getDocumentsPath(), first);
}
