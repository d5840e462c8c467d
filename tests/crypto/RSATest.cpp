// SPDX-License-Identifier: MIT
#include <NRFoundation/Crypto.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "crypto/RSAInternal.h"
#include "crypto/TestKeys.h"
#include "tests/support/NSLogCapture.h"

// Names the internal steps under NRRSA for the cases below.
class NRRSATestPeer {
 public:
  // Each peer method forwards to one nrx::rsa step. sign and signWithPublicKey differ only in
  // which import builds the key passed to encryptData.
  static Ref<NSData> stripPublic(const Ref<NSData>& d) { return nrx::rsa::stripPublicKeyHeader(d); }
  static Ref<NSData> stripPrivate(const Ref<NSData>& d) {
    return nrx::rsa::stripPrivateKeyHeader(d);
  }
  static Ref<NSData> sign(const Ref<NSData>& d, const std::string& privateText) {
    return nrx::rsa::encryptData(d, nrx::rsa::addPrivateKey(privateText), true);
  }
  static Ref<NSData> signWithPublicKey(const Ref<NSData>& d, const std::string& publicText) {
    return nrx::rsa::encryptData(d, nrx::rsa::addPublicKey(publicText), true);
  }
  // True only when the import yields a key; a failed parse gives an empty Ref.
  static bool imports(const std::string& text, bool isPrivate) {
    return static_cast<bool>(isPrivate ? nrx::rsa::addPrivateKey(text)
                                       : nrx::rsa::addPublicKey(text));
  }
};

namespace {

using Bytes = std::vector<std::uint8_t>;

Ref<NSData> dataOf(const Bytes& b) {
  return NSData::dataWithBytes(b.data(), b.size());
}
// Absent data and empty data both become an empty vector, so tests that must tell the two apart
// check the Ref itself.
Bytes bytesOf(const Ref<NSData>& d) {
  return d ? Bytes(d->span().begin(), d->span().end()) : Bytes{};
}
std::string text(const Ref<NSString>& s) {
  return s ? std::string(s->utf8()) : "<absent>";
}

// The raw public-key operation on a k-byte block: what a ciphertext of `block` looks like.
Bytes rawPublic(const testkeys::Key& key, const Bytes& block) {
  // RSA_NO_PADDING applies the public exponent to the block as given. This lets tests build any
  // block, malformed ones included, and hand the result to decryptData as a ciphertext. The block
  // must be exactly k bytes and numerically below the modulus, or this throws after freeing the
  // context.
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key.pkey, nullptr);
  Bytes out(key.blockSize);
  std::size_t n = out.size();
  const bool ok = EVP_PKEY_encrypt_init(ctx) == 1 &&
                  EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_NO_PADDING) == 1 &&
                  EVP_PKEY_encrypt(ctx, out.data(), &n, block.data(), block.size()) == 1;
  EVP_PKEY_CTX_free(ctx);
  if (!ok) throw std::runtime_error("raw public operation failed");
  return out;
}

// A well-formed type-2 block of size k for `message`: 00 02, non-zero padding, 00, message.
Bytes type2Block(std::size_t k, const std::string& message) {
  Bytes block(k, 0x5A);
  block[0] = 0x00;
  block[1] = 0x02;
  // For k = 128 and "secret" (6 bytes), the separator is at index 121, the message fills 122..127,
  // and bytes 2..120 keep the 0x5A padding.
  const std::size_t separator = k - message.size() - 1;
  block[separator] = 0x00;
  std::copy(message.begin(), message.end(),
            block.begin() + static_cast<std::ptrdiff_t>(separator) + 1);
  return block;
}

std::string repeat(std::string_view unit, std::size_t bytes) {
  std::string s;
  while (s.size() < bytes) s += unit;
  // The unit is appended until the string reaches the target size, then cut to exactly that size.
  s.resize(bytes);
  return s;
}

}  // namespace

TEST(RSA, RoundTripsAcrossBlocksAndKeySizes) {
  for (unsigned bits : {1024u, 2048u, 4096u}) {
    const testkeys::Key& key = testkeys::rsa(bits);
    // chunk is the most plaintext one block carries. For 1024 bits, k = 128 and chunk = 117.
    const std::size_t k = key.blockSize, chunk = k - 11;
    // Each key size is tested with these lengths: one byte, exactly one full chunk, one byte over
    // (two blocks), and 3 * chunk + 7 (four blocks). For k = 128, 358 bytes gives (358 + 116) /
    // 117 = 4 blocks, which is 512 decoded bytes.
    for (std::size_t length : {std::size_t{1}, chunk, chunk + 1, 3 * chunk + 7}) {
      const std::string plain =
          repeat("abc\xC3\xA9", length);  // whole characters at every length used
      SCOPED_TRACE(testing::Message() << bits << " bits, " << length << " bytes");
      auto cipher = NRRSA::encryptString(plain, key.publicText);
      ASSERT_TRUE(cipher);
      const std::size_t blocks = (plain.size() + chunk - 1) / chunk;
      EXPECT_EQ(bytesOf(NSData::initWithBase64EncodedString(cipher)).size(), blocks * k);
      // The base64 text must be one unbroken line.
      EXPECT_EQ(cipher->utf8().find('\n'), std::string_view::npos);
      EXPECT_EQ(text(NRRSA::decryptString(cipher, key.privateText)), plain);
    }
  }
}

// For a 2048-bit key, k = 256 and chunk = 245. So 500 bytes take 3 blocks, which is 768 bytes of
// ciphertext and 4 * 768 / 3 = 1024 base64 characters.
TEST(RSA, FiveHundredBytesWithA2048BitKeyAreThreeBlocks) {
  const testkeys::Key& key = testkeys::rsa(2048);
  const std::string plain = repeat("0123456789", 500);
  auto cipher = NRRSA::encryptString(plain, key.publicText);
  ASSERT_TRUE(cipher);
  EXPECT_EQ(cipher->length(), 1024u);
  EXPECT_EQ(NSData::initWithBase64EncodedString(cipher)->length(), 768u);
  EXPECT_EQ(text(NRRSA::decryptData(NSData::initWithBase64EncodedString(cipher), key.privateText)),
            plain);
  // Encryption is randomised: the same text twice gives two different ciphertexts.
  EXPECT_NE(text(cipher), text(NRRSA::encryptString(plain, key.publicText)));
}

// Empty input gives an empty string rather than absent. A null input or a null key gives absent.
TEST(RSA, EmptyAndAbsentInput) {
  const testkeys::Key& key = testkeys::rsa(1024);
  EXPECT_EQ(text(NRRSA::encryptString("", key.publicText)), "");
  EXPECT_EQ(text(NRRSA::encryptData(NSData::data(), key.publicText)), "");
  EXPECT_EQ(text(NRRSA::decryptString("", key.privateText)), "");
  EXPECT_FALSE(NRRSA::encryptString(nullptr, key.publicText));
  EXPECT_FALSE(NRRSA::encryptData(nullptr, key.publicText));
  EXPECT_FALSE(NRRSA::encryptString("x", nullptr));
  EXPECT_FALSE(NRRSA::decryptString(nullptr, key.privateText));
  EXPECT_FALSE(NRRSA::decryptData(nullptr, key.privateText));
  EXPECT_FALSE(NRRSA::decryptString("AAAA", nullptr));
  EXPECT_FALSE(NRRSA::decryptString("not*base64", key.privateText));  // "notbase64": 9 characters
  // Bytes that decrypt fine but are not UTF-8 give absent text.
  auto cipher = NRRSA::encryptData(dataOf({0xFF, 0xFE}), key.publicText);
  ASSERT_TRUE(cipher);
  // The two bytes decrypt, but 0xFF 0xFE is not UTF-8, so the string form is absent.
  EXPECT_FALSE(NRRSA::decryptString(cipher, key.privateText));
}

TEST(RSA, KeyTextsTheImportRefuses) {
  const testkeys::Key& key = testkeys::rsa(1024);
  Bytes wrongTag = key.pkcs8;
  // This changes only the tag byte at offset 22, where the OCTET STRING tag is expected.
  wrongTag[22] = 0x05;
  Bytes truncated(key.pkcs8.begin(), key.pkcs8.end() - 1);  // declared length runs past the end
  struct Case {
    const char* what;
    std::string text;
    bool isPrivate;
  };
  // Imports accept only base64 of the SubjectPublicKeyInfo or PKCS#8 body, of the right kind.
  // Armour lines, a bare PKCS#1 key, swapped kinds, non-base64 and empty text are all refused.
  const Case cases[] = {
      {"bare PKCS#1 public key", testkeys::base64(key.pkcs1Public), false},
      {"public key with its armour lines", key.publicPem, false},
      {"private key with its armour lines", key.privatePem, true},
      {"private key byte 22 not OCTET STRING", testkeys::base64(wrongTag), true},
      {"private key content past the end", testkeys::base64(truncated), true},
      {"private key given as public", key.privateText, false},
      {"public key given as private", key.publicText, true},
      {"not base64", "abc", false},
      {"empty", "", true},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(NRRSATestPeer::imports(c.text, c.isPrivate)) << c.what;
  }
  // The public API refuses the armoured forms too: encryption gives absent, and so does decryption
  // with the armoured private key.
  EXPECT_FALSE(NRRSA::encryptString("x", key.publicPem));
  EXPECT_FALSE(
      NRRSA::decryptString(text(NRRSA::encryptString("x", key.publicText)), key.privatePem));

  // The base64 bodies alone, split over lines of 64 characters, work.
  const std::string publicLines =
      testkeys::base64(key.spki, NSDataBase64Encoding64CharacterLineLength);
  const std::string privateLines =
      testkeys::base64(key.pkcs8, NSDataBase64Encoding76CharacterLineLength);
  // This confirms the public text really contains line breaks, so the round trip shows that the
  // breaks are skipped.
  ASSERT_NE(publicLines.find('\n'), std::string::npos);
  EXPECT_EQ(text(NRRSA::decryptString(NRRSA::encryptString("lines", publicLines), privateLines)),
            "lines");
}

TEST(RSA, HeaderStripsFollowTheirByteRules) {
  const testkeys::Key& key = testkeys::rsa(1024);
  // Stripping the real key's SubjectPublicKeyInfo must leave exactly its PKCS#1 public key.
  EXPECT_EQ(bytesOf(NRRSATestPeer::stripPublic(dataOf(key.spki))), key.pkcs1Public);

  // A hand-made SubjectPublicKeyInfo with short-form lengths around a 3-byte "key".
  const Bytes identifier = {0x30, 0x0d, 0x06, 0x09, 0x2a, 0x86, 0x48, 0x86,
                            0xf7, 0x0d, 0x01, 0x01, 0x01, 0x05, 0x00};
  // Builds head bytes, then the fixed identifier, then the bit string. The head's length byte is
  // not checked against what follows.
  auto spki = [&](Bytes head, Bytes bitString) {
    head.insert(head.end(), identifier.begin(), identifier.end());
    head.insert(head.end(), bitString.begin(), bitString.end());
    return head;
  };
  struct PublicCase {
    const char* what;
    Bytes der;
    Bytes expected;  // empty: absent
  };
  Bytes otherAlgorithm = spki({0x30, 0x16}, {0x03, 0x04, 0x00, 1, 2, 3});
  // Offset 12 is byte 10 of the identifier (after the two head bytes). Changing it means the
  // identifier no longer matches.
  otherAlgorithm[12] = 0x02;
  // In the long-length cases, 0x81 and 0x82 give the number of length bytes that follow. For the
  // outer sequence only that count matters, so 0xEE may overstate the size. For the bit string,
  // 0x82 0x00 0x02 is the length 2.
  const PublicCase publicCases[] = {
      {"short forms", spki({0x30, 0x16}, {0x03, 0x04, 0x00, 1, 2, 3}), {1, 2, 3}},
      {"long outer length, skipped by its form",
       spki({0x30, 0x81, 0xEE}, {0x03, 0x04, 0x00, 9}),
       {9}},
      {"long bit-string length", spki({0x30, 0x16}, {0x03, 0x82, 0x00, 0x02, 0x00, 7}), {7}},
      {"unused bits", spki({0x30, 0x16}, {0x03, 0x04, 0x01, 1, 2, 3}), {}},
      {"no key after the unused-bits byte", spki({0x30, 0x16}, {0x03, 0x01, 0x00}), {}},
      {"not a BIT STRING", spki({0x30, 0x16}, {0x04, 0x04, 0x00, 1}), {}},
      {"other algorithm", otherAlgorithm, {}},
      {"not a SEQUENCE", {0x31, 0x16, 0x30}, {}},
      {"one byte", {0x30}, {}},
      {"nothing", {}, {}},
      {"cut inside the identifier", spki({0x30, 0x16}, {}), {}},
      {"outer length form pointing past the end", {0x30, 0xFF, 0x30}, {}},
  };
  // An empty expectation means the strip must return absent; no case here expects present but
  // empty data.
  for (const PublicCase& c : publicCases) {
    auto stripped = NRRSATestPeer::stripPublic(dataOf(c.der));
    if (c.expected.empty()) {
      EXPECT_FALSE(stripped) << c.what;
    } else {
      EXPECT_EQ(bytesOf(stripped), c.expected) << c.what;
    }
  }
  EXPECT_FALSE(NRRSATestPeer::stripPublic(nullptr));

  // PKCS#8: the OCTET STRING at byte 22, its length at byte 23.
  auto pkcs8 = [](Bytes tail) {
    // Twenty-two filler bytes put the tag 0x04 at offset 22, so the length starts at offset 23.
    Bytes b(22, 0x30);
    b.push_back(0x04);
    b.insert(b.end(), tail.begin(), tail.end());
    return b;
  };
  struct PrivateCase {
    const char* what;
    Bytes der;
    Bytes expected;
    bool absent;
  };
  // A short length 2 takes 7 and 8 and ignores 9. The form 0x82 0x00 0x03 takes three bytes and
  // ignores the trailing 4. The form 0x80 reads no length bytes, giving empty but present data.
  // The form 0x85 spells 2^32 + 1, which cut to 32 bits would be 1 and wrongly take the byte 9.
  const PrivateCase privateCases[] = {
      {"short length", pkcs8({0x02, 7, 8, 9}), {7, 8}, false},
      {"long length", pkcs8({0x82, 0x00, 0x03, 1, 2, 3, 4}), {1, 2, 3}, false},
      {"length of zero bytes", pkcs8({0x80, 5}), {}, false},
      {"content past the end", pkcs8({0x05, 1, 2}), {}, true},
      {"long content past the end", pkcs8({0x82, 0x01, 0x00, 1}), {}, true},
      {"length bytes past the end", pkcs8({0x84, 0x00}), {}, true},
      {"huge length", pkcs8({0x88, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 1}), {}, true},
      {"length that wraps a 32-bit value",
       pkcs8({0x85, 0x01, 0x00, 0x00, 0x00, 0x01, 9}),
       {},
       true},
      {"no length byte", pkcs8({}), {}, true},
      {"byte 22 not OCTET STRING", Bytes(30, 0x04 + 1), {}, true},
      {"shorter than 23 bytes", Bytes(10, 0x04), {}, true},
  };
  // The absent flag is needed because bytesOf gives an empty vector for absent and for empty
  // results alike.
  for (const PrivateCase& c : privateCases) {
    auto stripped = NRRSATestPeer::stripPrivate(dataOf(c.der));
    if (c.absent) {
      EXPECT_FALSE(stripped) << c.what;
    } else {
      ASSERT_TRUE(stripped) << c.what;
      EXPECT_EQ(bytesOf(stripped), c.expected) << c.what;
    }
  }
  EXPECT_FALSE(NRRSATestPeer::stripPrivate(nullptr));
}

// Every malformed block must give the same absent result and the same single log line, whatever
// the cause.
TEST(RSA, MalformedType2BlocksAllFailAlike) {
  const testkeys::Key& key = testkeys::rsa(1024);
  const std::size_t k = key.blockSize;
  auto withByte = [&](std::size_t index, std::uint8_t value) {
    Bytes b = type2Block(k, "secret");
    b[index] = value;
    return b;
  };
  // The 0x77 padding runs to the end, so no zero byte ends it.
  Bytes noSeparator(k, 0x77);
  noSeparator[0] = 0x00;
  noSeparator[1] = 0x02;
  struct Case {
    const char* what;
    Bytes block;
  };
  const Case cases[] = {
      {"type byte 01", withByte(1, 0x01)},
      {"type byte 00", withByte(1, 0x00)},
      {"leading byte not zero", withByte(0, 0x01)},
      {"seven padding bytes",
       [&] {
         Bytes b(k, 0x33);
         // A separator at index 9 leaves padding bytes 2..8 only, one fewer than the block
         // accepted below.
         b[0] = 0x00, b[1] = 0x02, b[9] = 0x00;  // separator right after seven padding bytes
         return b;
       }()},
      {"zero inside the padding", withByte(4, 0x00)},
      {"no separator", noSeparator},
  };
  // Each takeMessages call is expected to return only the lines logged since the previous call.
  nrx::testing::NSLogCapture log;
  // A well-formed block decrypts: the check is not simply refusing raw blocks.
  Bytes eightPadding(k, 0x33);
  // A separator at index 10 gives eight padding bytes, so the message is bytes 11..k-1: that is k
  // - 11 bytes of 0x33, or 117 bytes for k = 128.
  eightPadding[0] = 0x00, eightPadding[1] = 0x02, eightPadding[10] = 0x00;
  EXPECT_EQ(
      text(NRRSA::decryptData(dataOf(rawPublic(key, type2Block(k, "secret"))), key.privateText)),
      "secret");
  EXPECT_EQ(text(NRRSA::decryptData(dataOf(rawPublic(key, eightPadding)), key.privateText)),
            std::string(k - 11, '\x33'));
  EXPECT_TRUE(log.takeMessages().empty());

  for (const Case& c : cases) {
    EXPECT_FALSE(NRRSA::decryptData(dataOf(rawPublic(key, c.block)), key.privateText)) << c.what;
    EXPECT_EQ(log.takeMessages(),
              std::vector<std::string>{"SecKeyDecrypt fail. Error Code: -26275"})
        << c.what;
  }
  // A bad block after a good one drops the whole result.
  Bytes twoBlocks = rawPublic(key, type2Block(k, "fine"));
  // The bad second block follows a block that decrypts to "fine", and nothing of that first block
  // may be returned.
  const Bytes bad = rawPublic(key, noSeparator);
  twoBlocks.insert(twoBlocks.end(), bad.begin(), bad.end());
  EXPECT_FALSE(NRRSA::decryptData(dataOf(twoBlocks), key.privateText));
  EXPECT_EQ(log.takeMessages().size(), 1u);
  // A block that is no number below the modulus is refused by the key operation itself.
  EXPECT_FALSE(NRRSA::decryptData(dataOf(Bytes(k, 0xFF)), key.privateText));
  // An all-0xFF block is not below the modulus, so it goes straight in as ciphertext. Only the
  // message prefix is checked.
  const auto lines = log.takeMessages();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("SecKeyDecrypt fail. Error Code: ", 0), 0u);
}

TEST(RSA, RawSigningPadsTheChunkItself) {
  const testkeys::Key& key = testkeys::rsa(1024);
  const std::size_t k = key.blockSize;
  // The message is k - 11 + 20 bytes, so it splits into a full chunk and a 20-byte chunk and the
  // signature must be 2k bytes.
  const std::string message = repeat("sign me ", k - 11 + 20);  // two chunks: k − 11 and 20 bytes
  auto signature = NRRSATestPeer::sign(NSSTR(message)->dataUsingUTF8Encoding(), key.privateText);
  ASSERT_TRUE(signature);
  ASSERT_EQ(signature->length(), 2 * k);
  std::string recovered;
  // Each k-byte block is recovered with the public key under PKCS#1 padding, which returns the
  // chunk. Getting the whole message back shows each chunk was padded on its own.
  for (std::size_t offset = 0; offset < signature->length(); offset += k) {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key.pkey, nullptr);
    Bytes out(k);
    std::size_t n = k;
    ASSERT_EQ(EVP_PKEY_verify_recover_init(ctx), 1);
    ASSERT_EQ(EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING), 1);
    ASSERT_EQ(EVP_PKEY_verify_recover(ctx, out.data(), &n, signature->span().data() + offset, k),
              1);
    EVP_PKEY_CTX_free(ctx);
    recovered.append(reinterpret_cast<const char*>(out.data()), n);
  }
  EXPECT_EQ(recovered, message);

  nrx::testing::NSLogCapture log;
  // The signing path fails with a public key, returns absent and logs once.
  EXPECT_FALSE(NRRSATestPeer::signWithPublicKey(dataOf({1, 2, 3}), key.publicText));
  EXPECT_EQ(log.takeMessages(), std::vector<std::string>{"SecKeyEncrypt fail. Error Code: -50"});
}

TEST(RSA, InteroperatesWithOpensslPkeyutl) {
  if (std::system("openssl version > /dev/null 2>&1") != 0) GTEST_SKIP() << "no openssl command";
  const testkeys::Key& key = testkeys::rsa(2048);
  namespace fs = std::filesystem;
  // Naming the directory after the process id keeps concurrent test processes from sharing files.
  const fs::path dir = fs::temp_directory_path() / ("nrx-rsa-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  auto write = [&](const char* name, const std::string& content) {
    std::ofstream(dir / name, std::ios::binary) << content;
    return (dir / name).string();
  };
  auto read = [&](const char* name) {
    std::ifstream in(dir / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const std::string pub = write("pub.pem", key.publicPem);
  const std::string priv = write("priv.pem", key.privatePem);
  const std::string message = "interop \xE2\x9C\x93 with openssl";

  // Theirs to ours.
  write("plain", message);
  // openssl encrypts with PKCS#1 v1.5 padding, and decryptData takes its raw output bytes, with no
  // base64 step.
  ASSERT_EQ(std::system(("openssl pkeyutl -encrypt -pubin -inkey " + pub +
                         " -pkeyopt rsa_padding_mode:pkcs1 -in " + (dir / "plain").string() +
                         " -out " + (dir / "theirs").string())
                            .c_str()),
            0);
  const std::string theirs = read("theirs");
  EXPECT_EQ(text(NRRSA::decryptData(NSData::dataWithBytes(theirs.data(), theirs.size()),
                                    key.privateText)),
            message);

  // Ours to theirs.
  auto ours = NSData::initWithBase64EncodedString(NRRSA::encryptString(message, key.publicText));
  ASSERT_TRUE(ours);
  write("ours", std::string(reinterpret_cast<const char*>(ours->bytes()), ours->length()));
  // The base64 is decoded before writing, because openssl reads raw ciphertext and decrypts with
  // its default padding.
  ASSERT_EQ(std::system(("openssl pkeyutl -decrypt -inkey " + priv + " -in " +
                         (dir / "ours").string() + " -out " + (dir / "back").string())
                            .c_str()),
            0);
  EXPECT_EQ(read("back"), message);
  fs::remove_all(dir);
}

TEST(RSA, RandomData) {
  // Zero and negative lengths give absent. A positive length gives exactly that many bytes, and
  // two draws of 16 bytes are expected to differ.
  EXPECT_FALSE(NRRSA::generateRandomData(0));
  EXPECT_FALSE(NRRSA::generateRandomData(-5));
  auto a = NRRSA::generateRandomData(16);
  auto b = NRRSA::generateRandomData(16);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->length(), 16u);
  EXPECT_FALSE(a->isEqualToData(b));
  EXPECT_EQ(NRRSA::generateRandomData(100000)->length(), 100000u);
}

TEST(RSA, MoreKeysThanTheParsedKeyCacheHolds) {
  // Two passes over 18 small keys: every import of the second pass finds its key evicted, parses it
  // again, and must still use exactly that key.
  std::vector<std::unique_ptr<testkeys::Key>> keys;
  // Eighteen small 512-bit keys keep key generation quick.
  for (int i = 0; i < 18; ++i) keys.push_back(testkeys::make(512));
  for (int pass = 0; pass < 2; ++pass) {
    for (std::size_t i = 0; i < keys.size(); ++i) {
      const std::string plain = "key " + std::to_string(i);
      auto cipher = NRRSA::encryptString(plain, keys[i]->publicText);
      // Each key must decrypt its own ciphertext in both passes.
      EXPECT_EQ(text(NRRSA::decryptString(cipher, keys[i]->privateText)), plain) << i;
      // Another key's private half refuses it (the padding check fails).
      EXPECT_FALSE(NRRSA::decryptString(cipher, keys[(i + 1) % keys.size()]->privateText)) << i;
    }
  }
}

TEST(RSA, ConcurrentCallersEachUseTheirOwnKey) {
  // Even-numbered threads use the 1024-bit key and odd-numbered ones the 2048-bit key, so the two
  // kinds of import run at the same time.
  const testkeys::Key* keys[2] = {&testkeys::rsa(1024), &testkeys::rsa(2048)};
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      const testkeys::Key& key = *keys[t % 2];
      for (int i = 0; i < 12; ++i) {
        const std::string plain = "thread " + std::to_string(t) + " message " + std::to_string(i);
        auto cipher = NRRSA::encryptString(plain, key.publicText);
        // The ciphertext's size tells which key encrypted it.
        if (!cipher || NSData::initWithBase64EncodedString(cipher)->length() != key.blockSize ||
            text(NRRSA::decryptString(cipher, key.privateText)) != plain) {
          // Failures are counted atomically because all eight threads may increment at once.
          ++wrong;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}
