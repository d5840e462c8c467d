// SPDX-License-Identifier: MIT
#include <NRFoundation/crypto/Hash.h>

#include <simdjson.h>

#include <string>
#include <string_view>

#include "object/Make.h"
#include "object/text/Utf.h"
#include "platform/security/Digest.h"

namespace {

// The bytes a hash reads: the text's UTF-8 encoding up to its first zero byte. C++ text with
// invalid UTF-8 is repaired into `storage` first, as making a string of it would. The check uses
// simdjson's vectorised validator: on long texts a byte-by-byte check would cost a good part of the
// digest itself.
std::string_view hashedBytes(const NSStringArg& text, std::string& storage) {
  std::string_view bytes = text.utf8();
  // Only invalid input is copied into storage; valid UTF-8 is hashed straight from the argument's
  // own bytes, so the returned view may point into either one and must not outlive both.
  if (!simdjson::validate_utf8(bytes.data(), bytes.size())) {
    storage = nrx::platform::utf::repairUTF8(bytes);
    bytes = storage;
  }
  // Cutting at the first zero byte makes "ab\0cd" hash like "ab"; with no zero byte, find gives
  // npos and substr keeps the whole view.
  return bytes.substr(0, bytes.find('\0'));
}

using DigestFunction = bool (*)(const void*, std::size_t, unsigned char*);

// Runs the digest into a kLength-byte buffer and spells each byte as two lowercase hex digits, so
// a 16-byte digest yields 32 characters; a digest function that reports failure gives a null
// string.
template <std::size_t kLength>
nrx::Ref<NSString> hexDigestOfBytes(const void* bytes, std::size_t length,
                                    DigestFunction function) {
  unsigned char md[kLength];
  if (!function(bytes, length, md)) return nullptr;
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex(2 * kLength, '\0');
  for (std::size_t i = 0; i < kLength; ++i) {
    // High nibble first: for the byte 0xa7, md[i] >> 4 is 10 and picks 'a', and md[i] & 0x0f is 7
    // and picks '7', giving "a7".
    hex[2 * i] = kDigits[md[i] >> 4];
    hex[2 * i + 1] = kDigits[md[i] & 0x0f];
  }
  return nrx::make<NSString>(std::move(hex));
}

template <std::size_t kLength>
nrx::Ref<NSString> hexDigest(const NSStringArg& text, DigestFunction function) {
  // Only an absent text gives null; a present empty text still goes through and yields the digest
  // of zero bytes.
  if (text.isAbsent()) return nullptr;
  std::string storage;
  const std::string_view bytes = hashedBytes(text, storage);
  return hexDigestOfBytes<kLength>(bytes.data(), bytes.size(), function);
}

template <std::size_t kLength>
nrx::Ref<NSString> hexDigest(const nrx::Ref<NSData>& data, DigestFunction function) {
  // A null data object gives null, while an empty one hashes zero bytes.
  if (!data) return nullptr;
  return hexDigestOfBytes<kLength>(data->bytes(), data->length(), function);
}

}  // namespace

// An empty text returns 0 without hashing, so 0 also stands for "nothing to hash".
std::uint64_t nrx_sipHash(NSStringArg text) {
  if (text.utf8().empty()) return 0;
  std::string storage;
  const std::string_view bytes = hashedBytes(text, storage);
  std::uint8_t out[8];
  siphash(bytes.data(), bytes.size(), kSipHashKey, out, sizeof out);
  std::uint64_t h = 0;
  // Reads the eight output bytes little-endian: out[7] ends up in the top byte of h and out[0] in
  // the lowest.
  for (int i = 7; i >= 0; --i) h = (h << 8) | out[i];
  return h;
}

// A length under 1, an empty text or a zero hash gives null; the length is capped at 8 because
// each character uses up one byte of the 64-bit hash.
nrx::Ref<NSString> nrx_sipHashWithLength(NSStringArg text, std::int64_t length) {
  if (length < 1 || text.utf8().empty()) return nullptr;
  std::uint64_t h = nrx_sipHash(text);
  if (h == 0) return nullptr;
  const std::size_t count = length < 8 ? static_cast<std::size_t>(length) : 8;
  std::string code(count, '\0');
  for (std::size_t i = 0; i < count; ++i, h >>= 8)
    code[i] = kAlphanumericCharacters[(h & 0xff) % 62];
  return nrx::make<NSString>(std::move(code));
}

// The text and data overloads below differ only in digest length and function, both taken from the
// platform digest layer.
nrx::Ref<NSString> nrx_md5HexDigest(NSStringArg text) {
  return hexDigest<nrx::platform::CC_MD5_DIGEST_LENGTH>(text, nrx::platform::CC_MD5);
}

nrx::Ref<NSString> nrx_sha1HexDigest(NSStringArg text) {
  return hexDigest<nrx::platform::CC_SHA1_DIGEST_LENGTH>(text, nrx::platform::CC_SHA1);
}

nrx::Ref<NSString> nrx_sha256HexDigest(NSStringArg text) {
  return hexDigest<nrx::platform::CC_SHA256_DIGEST_LENGTH>(text, nrx::platform::CC_SHA256);
}

nrx::Ref<NSString> nrx_md5HexDigest(const nrx::Ref<NSData>& data) {
  return hexDigest<nrx::platform::CC_MD5_DIGEST_LENGTH>(data, nrx::platform::CC_MD5);
}

nrx::Ref<NSString> nrx_sha1HexDigest(const nrx::Ref<NSData>& data) {
  return hexDigest<nrx::platform::CC_SHA1_DIGEST_LENGTH>(data, nrx::platform::CC_SHA1);
}

nrx::Ref<NSString> nrx_sha256HexDigest(const nrx::Ref<NSData>& data) {
  return hexDigest<nrx::platform::CC_SHA256_DIGEST_LENGTH>(data, nrx::platform::CC_SHA256);
}
