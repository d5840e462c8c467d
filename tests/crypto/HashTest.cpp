// SPDX-License-Identifier: MIT
#include <NRFoundation/Crypto.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "crypto/SipHashVectors.h"

namespace {

// Each byte becomes two lowercase hex digits, high nibble first, so 0xA5 gives "a5" and an n-byte
// buffer gives 2n characters.
std::string hex(const std::uint8_t* bytes, std::size_t n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string s;
  for (std::size_t i = 0; i < n; ++i) {
    s += kDigits[bytes[i] >> 4];
    s += kDigits[bytes[i] & 15];
  }
  return s;
}

// Absent strings become the marker "<absent>", so one EXPECT_EQ can check a value and its absence
// alike and print either on failure.
std::string text(const Ref<NSString>& s) {
  return s ? std::string(s->utf8()) : "<absent>";
}

// Hashes exactly the bytes of the view with the library key, zero bytes included. This gives a
// reference for nrx_sipHash that does not depend on where nrx_sipHash stops reading.
std::uint64_t sipHashOfBytes(std::string_view bytes) {
  std::uint8_t out[8];
  siphash(bytes.data(), bytes.size(), kSipHashKey, out, 8);
  std::uint64_t h = 0;
  std::memcpy(&h, out, 8);  // little-endian host
  return h;
}

}  // namespace

// Key bytes are 0..15 and message bytes 0..63. Each prefix length n from 0 to 63 is hashed at both
// output sizes and compared with the tables in SipHashVectors.h.
TEST(SipHash, PublishedVectorsForBothOutputLengths) {
  std::uint8_t key[16];
  for (int i = 0; i < 16; ++i) key[i] = static_cast<std::uint8_t>(i);
  std::uint8_t message[64];
  for (int i = 0; i < 64; ++i) message[i] = static_cast<std::uint8_t>(i);
  for (std::size_t n = 0; n < 64; ++n) {
    // Zero-filling all 16 bytes lets the 8-byte call be checked for writes into bytes 8..15.
    std::uint8_t out[16] = {};
    EXPECT_EQ(siphash(message, n, key, out, 8), 0);
    EXPECT_EQ(hex(out, 8), kSipHash64Vectors[n]) << "length " << n;
    EXPECT_EQ(hex(out + 8, 8), "0000000000000000") << "64-bit output wrote past 8 bytes";
    EXPECT_EQ(siphash(message, n, key, out, 16), 0);
    EXPECT_EQ(hex(out, 16), kSipHash128Vectors[n]) << "length " << n;
  }
}

// Only output lengths 8 and 16 produce output. Each other length here still returns 0, and the
// 0xA5 fill over all 40 bytes shows that nothing was written.
TEST(SipHash, OtherOutputLengthsWriteNothing) {
  const std::uint8_t key[16] = {};
  for (std::size_t outlen : {0u, 1u, 7u, 9u, 12u, 15u, 17u, 32u}) {
    std::array<std::uint8_t, 40> out;
    out.fill(0xA5);
    EXPECT_EQ(siphash("abc", 3, key, out.data(), outlen), 0);
    for (std::uint8_t b : out) ASSERT_EQ(b, 0xA5) << "output length " << outlen;
  }
}

// The view form with an embedded zero at index 2 hashes only "ab". Empty and null text return 0
// outright. A text whose first byte is zero is still hashed, as zero bytes.
TEST(SipHash, TextHashUsesLibraryKeyAndStopsAtFirstZeroByte) {
  EXPECT_EQ(nrx_sipHash("hello"), sipHashOfBytes("hello"));
  EXPECT_EQ(nrx_sipHash("h\xC3\xA9llo"), sipHashOfBytes("h\xC3\xA9llo"));
  EXPECT_EQ(nrx_sipHash(std::string_view("ab\0cd", 5)), sipHashOfBytes("ab"));
  EXPECT_NE(nrx_sipHash("hello"), nrx_sipHash("hellp"));
  EXPECT_EQ(nrx_sipHash(""), 0u);
  EXPECT_EQ(nrx_sipHash(nullptr), 0u);
  // A text that starts with a zero byte is not empty: it hashes zero bytes.
  EXPECT_EQ(nrx_sipHash(std::string_view("\0x", 2)), sipHashOfBytes(""));
}

TEST(SipHash, ShortCode) {
  const std::uint64_t h = nrx_sipHash("device-42");
  std::string expected;
  // Byte i of the hash, low byte first, picks character (byte % 62) of the alphabet checked below.
  // For example, a byte of 0x41 (65) gives 65 % 62 = 3, which is 'd'.
  for (int i = 0; i < 8; ++i) expected += kAlphanumericCharacters[((h >> (8 * i)) & 0xff) % 62];

  struct Case {
    std::int64_t length;
    std::string code;
  };
  // Lengths 1 to 8 take that many leading characters. Longer lengths are cut to the 8 characters.
  // Zero and every negative length, INT64_MIN included, give absent.
  const Case cases[] = {{1, expected.substr(0, 1)},
                        {3, expected.substr(0, 3)},
                        {8, expected},
                        {9, expected},
                        {1000, expected},
                        {0, "<absent>"},
                        {-1, "<absent>"},
                        {INT64_MIN, "<absent>"}};
  for (const Case& c : cases) {
    EXPECT_EQ(text(nrx_sipHashWithLength("device-42", c.length)), c.code) << "length " << c.length;
  }
  // Empty or null input gives absent even with a valid length.
  EXPECT_EQ(text(nrx_sipHashWithLength("", 4)), "<absent>");
  EXPECT_EQ(text(nrx_sipHashWithLength(nullptr, 4)), "<absent>");
  EXPECT_EQ(std::string(kAlphanumericCharacters),
            "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789");
}

TEST(Digests, KnownValues) {
  struct Case {
    std::string input;
    const char* md5;
    const char* sha1;
    const char* sha256;
  };
  // Each row lists the MD5, SHA-1 and SHA-256 hex digests of the NSString made from the input. The
  // zero-byte row's expected values are the same as the "abc" row's.
  const Case cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e", "da39a3ee5e6b4b0d3255bfef95601890afd80709",
       "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72", "a9993e364706816aba3e25717850c26c9cd0d89d",
       "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      // Hashed up to the first zero byte.
      {std::string("abc\0def", 7), "900150983cd24fb0d6963f7d28e17f72",
       "a9993e364706816aba3e25717850c26c9cd0d89d",
       "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"h\xC3\xA9llo w\xC3\xB6rld \xE4\xB8\xAD\xE6\x96\x87 \xF0\x9F\x98\x80",
       "e96b2a99e96f3b0adf60d88836bf4684", "bf99db5e69f1001befcf8e5d201eeb3e3b03ab60",
       "97051e263fd569763ee999fe9ba6bec015a38c366aaa898583757e7d1eacbcc3"},
      // Invalid UTF-8 is hashed as its repaired text, the same as the string object made of it.
      {"x\xFFy", "ab5d0845277aa651596abd7140874a8d", "419cc488e3cd672a7d886103f20bfe21ebc0c5a4",
       "0b37743370331e33808c0dd0167563798a3c324504cf0055d2b0ac81578d2c58"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text(nrx_md5HexDigest(c.input)), c.md5);
    EXPECT_EQ(text(nrx_sha1HexDigest(c.input)), c.sha1);
    EXPECT_EQ(text(nrx_sha256HexDigest(c.input)), c.sha256);
  }
  // A lone surrogate hashes as U+FFFD, like the invalid byte above.
  auto lone = NSString::stringWithCharacters(std::u16string{u'x', char16_t{0xD800}, u'y'});
  // This is the same MD5 as the "x\xFFy" row, so both repairs produce the same text.
  EXPECT_EQ(text(nrx_md5HexDigest(lone)), "ab5d0845277aa651596abd7140874a8d");
  // A null input gives absent, not the digest of the empty string.
  EXPECT_FALSE(nrx_md5HexDigest(nullptr));
  EXPECT_FALSE(nrx_sha1HexDigest(nullptr));
  EXPECT_FALSE(nrx_sha256HexDigest(nullptr));
}

// Digests of byte buffers read every byte, zero bytes and invalid UTF-8 included, as md5sum,
// sha1sum and sha256sum do (the expected values are theirs).
TEST(HashTest, DataDigestsReadEveryByte) {
  // Four bytes: 'a', a zero byte, 'b' and 0xFF. A text digest would stop at the zero byte, but a
  // data digest does not.
  const std::string bytes("a\0b\xff", 4);
  auto data = NSData::dataWithBytes(bytes.data(), bytes.size());
  EXPECT_EQ(text(nrx_md5HexDigest(data)), "0dd4df5b5be53b9566c53387ec9a7bac");
  EXPECT_EQ(text(nrx_sha1HexDigest(data)), "63fcb4a9187af3e3e3319584f43e809426e0b000");
  EXPECT_EQ(text(nrx_sha256HexDigest(data)),
            "a37cc3026aae4d519e0b19c298fa913b4dccfdf0658cbccbb7deaa0226d5acdb");
  // Empty data hashes like the empty-string row, while the default-constructed Ref below gives
  // absent.
  auto empty = NSData::dataWithBytes(nullptr, 0);
  EXPECT_EQ(text(nrx_sha256HexDigest(empty)),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_FALSE(nrx_sha256HexDigest(Ref<NSData>()));
}
