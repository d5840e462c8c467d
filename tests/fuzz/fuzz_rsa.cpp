// SPDX-License-Identifier: MIT
// The RSA helper on outside key text and bytes: its base64 reading of keys and ciphertext, and both
// header strips (SubjectPublicKeyInfo and PKCS#8 to the bare PKCS#1 key).
//
// Oracles: OpenSSL. A SubjectPublicKeyInfo of an RSA key that OpenSSL reads in full strips to a
// PKCS#1 key that OpenSSL reads as the same key (modulus and exponent); a PKCS#8 PrivateKeyInfo
// strips to exactly the key bytes inside it (when its key stands at byte 22, the layout the helper
// reads); key text imports only when its base64 (characters outside the alphabet skipped) decodes
// and strips; any text round-trips through encryption and decryption with
// a key pair made here, and decrypting outside ciphertext never crashes.
#include <NRFoundation/crypto/RSA.h>

#include "crypto/RSAInternal.h"

#include "FuzzSupport.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <string>
#include <vector>

class NRRSATestPeer {
 public:
  static Ref<NSData> stripPublic(const Ref<NSData>& d) { return nrx::rsa::stripPublicKeyHeader(d); }
  static Ref<NSData> stripPrivate(const Ref<NSData>& d) {
    return nrx::rsa::stripPrivateKeyHeader(d);
  }
  static bool importsPublic(NSStringArg text) { return nrx::rsa::addPublicKey(text) != nullptr; }
};

namespace {

struct KeyPair {
  Ref<NSString> publicText;
  Ref<NSString> privateText;
};

Ref<NSString> base64Of(const std::vector<std::uint8_t>& der) {
  return NSData::dataWithBytes(der.data(), der.size())->base64EncodedString();
}

const KeyPair& keys() {
  static const KeyPair pair = [] {
    EVP_PKEY* key = EVP_RSA_gen(1024);
    FUZZ_CHECK(key != nullptr);
    std::vector<std::uint8_t> spki(static_cast<std::size_t>(i2d_PUBKEY(key, nullptr)));
    unsigned char* p = spki.data();
    i2d_PUBKEY(key, &p);
    PKCS8_PRIV_KEY_INFO* info = EVP_PKEY2PKCS8(key);
    std::vector<std::uint8_t> pkcs8(
        static_cast<std::size_t>(i2d_PKCS8_PRIV_KEY_INFO(info, nullptr)));
    p = pkcs8.data();
    i2d_PKCS8_PRIV_KEY_INFO(info, &p);
    PKCS8_PRIV_KEY_INFO_free(info);
    EVP_PKEY_free(key);
    return KeyPair{base64Of(spki), base64Of(pkcs8)};
  }();
  return pair;
}

bool sameBytes(const Ref<NSData>& data, const unsigned char* bytes, std::size_t length) {
  return data && data->length() == length &&
         std::equal(bytes, bytes + length, data->span().begin());
}

// Whether both keys hold the same number under `name` (the modulus or the public exponent).
bool sameNumber(const EVP_PKEY* a, const EVP_PKEY* b, const char* name) {
  BIGNUM* x = nullptr;
  BIGNUM* y = nullptr;
  const bool same = EVP_PKEY_get_bn_param(a, name, &x) == 1 &&
                    EVP_PKEY_get_bn_param(b, name, &y) == 1 && BN_cmp(x, y) == 0;
  BN_free(x);
  BN_free(y);
  return same;
}

// Whether the SubjectPublicKeyInfo `der` names its algorithm with NULL parameters, as OpenSSL
// reads it.
bool hasNullParameters(std::span<const std::uint8_t> der) {
  const unsigned char* p = der.data();
  X509_PUBKEY* info = d2i_X509_PUBKEY(nullptr, &p, static_cast<long>(der.size()));
  if (info == nullptr) return false;
  X509_ALGOR* algorithm = nullptr;
  int type = V_ASN1_UNDEF;
  if (X509_PUBKEY_get0_param(nullptr, nullptr, nullptr, &algorithm, info) == 1) {
    X509_ALGOR_get0(nullptr, &type, nullptr, algorithm);
  }
  X509_PUBKEY_free(info);
  return type == V_ASN1_NULL;
}

void checkStrips(std::span<const std::uint8_t> der) {
  Ref<NSData> input = NSData::dataWithBytes(der);
  Ref<NSData> bare = NRRSATestPeer::stripPublic(input);
  const unsigned char* p = der.data();
  if (EVP_PKEY* key = d2i_PUBKEY(nullptr, &p, static_cast<long>(der.size()))) {
    // The strip takes the rsaEncryption identifier with its NULL parameters only (RFC 3279
    // requires them); OpenSSL also reads other parameters, which the strip may refuse.
    if (p == der.data() + der.size() && EVP_PKEY_get_base_id(key) == EVP_PKEY_RSA &&
        hasNullParameters(der)) {
      // The strip hands back the inner key's bytes as they stand; OpenSSL may write the same key
      // in another encoding (an integer with its high bit set gains a leading zero), so the keys
      // OpenSSL reads from both forms are compared, as numbers.
      FUZZ_CHECK(bare != nullptr);
      const unsigned char* q = static_cast<const unsigned char*>(bare->bytes());
      EVP_PKEY* inner = d2i_PublicKey(EVP_PKEY_RSA, nullptr, &q, static_cast<long>(bare->length()));
      FUZZ_CHECK(inner != nullptr);
      FUZZ_CHECK(q == static_cast<const unsigned char*>(bare->bytes()) + bare->length());
      FUZZ_CHECK(sameNumber(key, inner, OSSL_PKEY_PARAM_RSA_N));
      FUZZ_CHECK(sameNumber(key, inner, OSSL_PKEY_PARAM_RSA_E));
      EVP_PKEY_free(inner);
    }
    EVP_PKEY_free(key);
  }
  bare = NRRSATestPeer::stripPrivate(input);
  p = der.data();
  if (PKCS8_PRIV_KEY_INFO* info =
          d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(der.size()))) {
    const ASN1_OBJECT* algorithm = nullptr;
    const unsigned char* key = nullptr;
    int keyLength = 0;
    if (p == der.data() + der.size() &&
        PKCS8_pkey_get0(&algorithm, &key, &keyLength, nullptr, info) == 1 &&
        OBJ_obj2nid(algorithm) == NID_rsaEncryption && der.size() > 22 && der[22] == 0x04) {
      FUZZ_CHECK(sameBytes(bare, key, static_cast<std::size_t>(keyLength)));
    }
    PKCS8_PRIV_KEY_INFO_free(info);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || size > 8192) return 0;
  const std::uint8_t mode = data[0];
  const std::span<const std::uint8_t> bytes(data + 1, size - 1);
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  switch (mode % 3) {
    case 0: {  // key text
      const bool imported = NRRSATestPeer::importsPublic(text);
      Ref<NSData> der =
          NSData::initWithBase64EncodedString(text, NSDataBase64DecodingIgnoreUnknownCharacters);
      if (imported) FUZZ_CHECK(der && NRRSATestPeer::stripPublic(der));
      if (der) checkStrips(der->span());
      FUZZ_CHECK_EQ(NRRSA::encryptString("probe", text) != nullptr, imported);
      break;
    }
    case 1:  // DER bytes
      checkStrips(bytes);
      break;
    case 2: {  // ciphertext and plaintext
      Ref<NSString> plain = NRRSA::decryptString(text, keys().privateText);
      if (plain) FUZZ_CHECK(plain->UTF8String() != nullptr);
      Ref<NSString> message = NSString::make(text.substr(0, 300));
      Ref<NSString> sealed = NRRSA::encryptString(message, keys().publicText);
      FUZZ_CHECK(sealed != nullptr);
      Ref<NSString> opened = NRRSA::decryptString(sealed, keys().privateText);
      FUZZ_CHECK(opened != nullptr);
      FUZZ_CHECK_EQ(std::string(opened->utf8()), std::string(message->utf8()));
      break;
    }
  }
  return 0;
}
