// SPDX-License-Identifier: MIT
#include <NRFoundation/crypto/RSA.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <optional>
#include <span>

#include "crypto/RSAInternal.h"
#include "platform/security/SecureBytes.h"
#include "platform/security/Security.h"

using nrx::Ref;
using nrx::platform::OSStatus;
using nrx::platform::SecKeyClass;
using nrx::platform::SecKeyRef;
using nrx::platform::SecureBytes;
using Bytes = std::span<const std::uint8_t>;

namespace {

// ---- base64 -------------------------------------------------------------------------------------

int base64Value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Standard base64 decoding that skips every character outside the alphabet (line breaks, blanks,
// hyphens of armour lines). What remains must be padded base64: a multiple of four characters, with
// at most two '=' and only at the end. The bytes may be a private key, so they go to a cleansing
// buffer and no intermediate copy is kept.
std::optional<SecureBytes> base64_decode(NSStringArg text) {
  if (text.isAbsent()) return std::nullopt;
  SecureBytes out;
  out.reserve(text.utf8().size() / 4 * 3 + 3);
  std::uint32_t group = 0;
  int inGroup = 0;
  int padding = 0;
  for (unsigned char c : text.utf8()) {
    const int v = base64Value(c);
    if (v < 0 && c != '=') continue;
    if (c == '=') {
      if (inGroup < 2) return std::nullopt;  // '=' can only stand third or fourth
      ++padding;
    } else if (padding > 0) {
      return std::nullopt;  // data after padding
    }
    group = (group << 6) | static_cast<std::uint32_t>(v < 0 ? 0 : v);
    if (++inGroup == 4) {
      out.push_back(static_cast<std::uint8_t>(group >> 16));
      if (padding < 2) out.push_back(static_cast<std::uint8_t>(group >> 8));
      if (padding < 1) out.push_back(static_cast<std::uint8_t>(group));
      group = 0;
      inGroup = 0;
      if (padding > 0) padding = 3;  // the text must end here: any further character fails
    }
  }
  nrx::platform::cleanseMemory(&group, sizeof group);
  if (inGroup != 0) return std::nullopt;
  return out;
}

// ---- header strips ------------------------------------------------------------------------------

// SEQUENCE { OBJECT IDENTIFIER rsaEncryption (1.2.840.113549.1.1.1), NULL }
constexpr std::uint8_t kRSAEncryptionIdentifier[15] = {
    0x30, 0x0d, 0x06, 0x09, 0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x01, 0x05, 0x00};

// The RSAPublicKey inside a SubjectPublicKeyInfo: the SEQUENCE's length is skipped by its form
// alone, the algorithm must be rsaEncryption, and the BIT STRING must have no unused bits.
std::optional<Bytes> publicKeyBody(Bytes b) {
  const std::size_t n = b.size();
  if (n < 2 || b[0] != 0x30) return std::nullopt;
  const std::size_t i = b[1] <= 0x80 ? 2 : std::size_t{b[1]} - 126;
  if (n <= i + 15) return std::nullopt;
  if (!std::equal(std::begin(kRSAEncryptionIdentifier), std::end(kRSAEncryptionIdentifier),
                  b.begin() + static_cast<std::ptrdiff_t>(i))) {
    return std::nullopt;
  }
  if (b[i + 15] != 0x03 || n <= i + 16) return std::nullopt;
  const std::size_t c = b[i + 16];
  const std::size_t j = c <= 0x80 ? i + 17 : i + 17 + (c - 0x80);
  if (n <= j || b[j] != 0x00 || n <= j + 1) return std::nullopt;
  return b.subspan(j + 1);
}

// The RSAPrivateKey inside a PKCS#8 PrivateKeyInfo whose outer length has the two-byte long form,
// so that the privateKey OCTET STRING stands at byte 22 and its length at byte 23.
std::optional<Bytes> privateKeyBody(Bytes b) {
  const std::size_t n = b.size();
  if (n < 24 || b[22] != 0x04) return std::nullopt;
  const std::size_t c = b[23];
  std::size_t start = 24;
  std::size_t length = c;
  if (c & 0x80) {
    const std::size_t m = c & 0x7f;
    if (n < 24 + m) return std::nullopt;
    start = 24 + m;
    length = 0;
    for (std::size_t k = 0; k < m; ++k) {
      if (length > n)
        return std::nullopt;  // already longer than the bytes; also keeps it from overflowing
      length = (length << 8) | b[24 + k];
    }
  }
  if (length > n - start) return std::nullopt;
  return b.subspan(start, length);
}

SecKeyRef importKey(NSStringArg text, SecKeyClass keyClass) {
  std::optional<SecureBytes> der = base64_decode(text);
  if (!der) return nullptr;
  std::optional<Bytes> pkcs1 =
      keyClass == SecKeyClass::kPublic ? publicKeyBody(*der) : privateKeyBody(*der);
  if (!pkcs1) return nullptr;
  SecKeyRef key;
  if (nrx::platform::SecItemImport(keyClass, *pkcs1, &key) != nrx::platform::errSecSuccess)
    return nullptr;
  return key;
}

// ---- type-2 unpadding ---------------------------------------------------------------------------

// Masks of all ones (true) or all zeros (false), computed without branches, as in OpenSSL's
// constant_time_* helpers. The empty asm keeps the compiler from turning a select into a branch.
using Mask = std::size_t;
constexpr unsigned kMaskBits = sizeof(Mask) * CHAR_BIT;

inline Mask barrier(Mask m) {
  __asm__("" : "+r"(m));
  return m;
}
inline Mask maskFromTopBit(Mask a) {
  return Mask{0} - (a >> (kMaskBits - 1));
}
inline Mask isZero(Mask a) {
  return maskFromTopBit(~a & (a - 1));
}
inline Mask isEqual(Mask a, Mask b) {
  return isZero(a ^ b);
}
inline Mask isLess(Mask a, Mask b) {
  return maskFromTopBit(a ^ ((a ^ b) | ((a - b) ^ b)));
}
inline Mask select(Mask mask, Mask a, Mask b) {
  return (barrier(mask) & a) | (~barrier(mask) & b);
}

// Checks a k-byte block for the whole PKCS#1 v1.5 type-2 structure: 00 02, at least eight non-zero
// padding bytes, a 00 separator. Every byte is looked at whatever the block holds, and the result
// depends on no branch over its bytes, so that how long the check takes tells nothing about why a
// block fails. Gives the offset of the message, or nothing for a block that fails.
std::optional<std::size_t> unpadType2(Bytes block) {
  constexpr std::size_t kMinimumPadding = 8;
  Mask good = isZero(block[0]) & isEqual(block[1], 2);
  Mask foundZero = 0;
  Mask zeroIndex = 0;
  for (std::size_t i = 2; i < block.size(); ++i) {
    const Mask zero = isZero(block[i]);
    zeroIndex = select(~foundZero & zero, i, zeroIndex);
    foundZero |= zero;
  }
  good &= foundZero;
  good &= ~isLess(zeroIndex, 2 + kMinimumPadding);
  if (barrier(good) == 0) return std::nullopt;
  return zeroIndex + 1;
}

constexpr OSStatus kBadPaddingStatus = nrx::platform::errSecDecode;

Ref<NSData> dataOf(const SecureBytes& bytes) {
  return NSData::dataWithBytes(bytes.data(), bytes.size());
}

}  // namespace

// ---- NRRSA --------------------------------------------------------------------------------------

Ref<NSString> NRRSA::encryptString(NSStringArg str, NSStringArg pubKey) {
  if (str.isAbsent()) return nullptr;
  Ref<NSString> text = str.string();
  return encryptData(text->dataUsingUTF8Encoding(), pubKey);
}

Ref<NSString> NRRSA::encryptData(const Ref<NSData>& data, NSStringArg pubKey) {
  if (!data || pubKey.isAbsent()) return nullptr;
  SecKeyRef key = nrx::rsa::addPublicKey(pubKey);
  if (!key) return nullptr;
  Ref<NSData> encrypted = nrx::rsa::encryptData(data, std::move(key), false);
  if (!encrypted) return nullptr;
  return encrypted->base64EncodedString();
}

Ref<NSString> NRRSA::decryptString(NSStringArg str, NSStringArg privKey) {
  if (str.isAbsent()) return nullptr;
  std::optional<SecureBytes> data = base64_decode(str);
  if (!data) return nullptr;
  return decryptData(dataOf(*data), privKey);
}

Ref<NSString> NRRSA::decryptData(const Ref<NSData>& data, NSStringArg privKey) {
  if (!data || privKey.isAbsent()) return nullptr;
  SecKeyRef key = nrx::rsa::addPrivateKey(privKey);
  if (!key) return nullptr;
  Ref<NSData> decrypted = nrx::rsa::decryptData(data, std::move(key));
  if (!decrypted) return nullptr;
  return NSString::stringWithUTF8Bytes(decrypted->bytes(), decrypted->length());
}

Ref<NSData> NRRSA::generateRandomData(std::int32_t length) {
  if (length < 1) return nullptr;
  auto data = NSMutableData::dataWithLength(static_cast<std::size_t>(length));
  if (nrx::platform::SecRandomCopyBytes(data->length(),
                                        static_cast<std::uint8_t*>(data->mutableBytes())) !=
      nrx::platform::errSecSuccess) {
    return nullptr;
  }
  return data;
}

// ---- the steps under NRRSA

namespace nrx::rsa {

SecKeyRef addPublicKey(NSStringArg key) {
  return importKey(key, SecKeyClass::kPublic);
}

SecKeyRef addPrivateKey(NSStringArg key) {
  return importKey(key, SecKeyClass::kPrivate);
}

Ref<NSData> stripPublicKeyHeader(const Ref<NSData>& d_key) {
  if (!d_key) return nullptr;
  std::optional<Bytes> stripped = publicKeyBody(d_key->span());
  return stripped ? NSData::dataWithBytes(*stripped) : nullptr;
}

Ref<NSData> stripPrivateKeyHeader(const Ref<NSData>& d_key) {
  if (!d_key) return nullptr;
  std::optional<Bytes> stripped = privateKeyBody(d_key->span());
  return stripped ? NSData::dataWithBytes(*stripped) : nullptr;
}

Ref<NSData> encryptData(const Ref<NSData>& data, SecKeyRef keyRef, bool isSign) {
  if (!data || !keyRef) return nullptr;
  const std::size_t k = nrx::platform::SecKeyGetBlockSize(*keyRef);
  // A key too short for the padding's 11 bytes could never take a byte per block.
  if (k <= 11) return nullptr;
  const std::size_t chunkSize = k - 11;
  Bytes input = data->span();
  std::vector<std::uint8_t> result;
  result.reserve((input.size() + chunkSize - 1) / chunkSize * k);
  std::vector<std::uint8_t> block(k);
  for (std::size_t offset = 0; offset < input.size(); offset += chunkSize) {
    const std::size_t length = std::min(input.size() - offset, chunkSize);
    std::size_t written = k;
    const OSStatus status =
        isSign
            ? nrx::platform::SecKeyRawSign(*keyRef, nrx::platform::kSecPaddingPKCS1,
                                           input.data() + offset, length, block.data(), &written)
            : nrx::platform::SecKeyEncrypt(*keyRef, nrx::platform::kSecPaddingPKCS1,
                                           input.data() + offset, length, block.data(), &written);
    if (status != nrx::platform::errSecSuccess) {
      NSLog("SecKeyEncrypt fail. Error Code: %d", status);
      return nullptr;
    }
    result.insert(result.end(), block.begin(),
                  block.begin() + static_cast<std::ptrdiff_t>(written));
  }
  return NSData::dataWithVector(std::move(result));
}

Ref<NSData> decryptData(const Ref<NSData>& data, SecKeyRef keyRef) {
  if (!data || !keyRef) return nullptr;
  const std::size_t k = nrx::platform::SecKeyGetBlockSize(*keyRef);
  if (k <= 11) return nullptr;
  Bytes input = data->span();
  SecureBytes result;
  result.reserve(input.size());
  SecureBytes block(k);
  for (std::size_t offset = 0; offset < input.size(); offset += k) {
    const std::size_t length = std::min(input.size() - offset, k);
    std::size_t written = k;
    const OSStatus status =
        nrx::platform::SecKeyDecrypt(*keyRef, nrx::platform::kSecPaddingNone, input.data() + offset,
                                     length, block.data(), &written);
    if (status != nrx::platform::errSecSuccess) {
      NSLog("SecKeyDecrypt fail. Error Code: %d", status);
      return nullptr;
    }
    // Every badly padded block gets the same line, whatever is wrong with it.
    std::optional<std::size_t> message = unpadType2(Bytes(block.data(), written));
    if (!message) {
      NSLog("SecKeyDecrypt fail. Error Code: %d", kBadPaddingStatus);
      return nullptr;
    }
    result.insert(result.end(), block.begin() + static_cast<std::ptrdiff_t>(*message),
                  block.begin() + static_cast<std::ptrdiff_t>(written));
  }
  return dataOf(result);
}

}  // namespace nrx::rsa
