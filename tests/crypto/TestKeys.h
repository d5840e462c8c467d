// SPDX-License-Identifier: MIT
// RSA keys for the crypto tests, made with OpenSSL once per process and size (the 4096-bit one read
// from a fixed text), in every form the tests hand to the library or to the openssl command.
#pragma once

#include <NRFoundation/platform/NSData.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "crypto/TestKey4096.h"

namespace testkeys {

struct Key {
  Key() = default;
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  ~Key() { EVP_PKEY_free(pkey); }

  EVP_PKEY* pkey = nullptr;         // owned
  std::vector<std::uint8_t> spki;   // DER SubjectPublicKeyInfo
  std::vector<std::uint8_t> pkcs8;  // DER PrivateKeyInfo
  std::vector<std::uint8_t> pkcs1Public;
  std::string publicText;   // base64 of spki, one line
  std::string privateText;  // base64 of pkcs8, one line
  std::string publicPem;
  std::string privatePem;
  std::size_t blockSize = 0;
};

inline std::string base64(const std::vector<std::uint8_t>& der, std::uint64_t options = 0) {
  return std::string(
      NSData::dataWithBytes(der.data(), der.size())->base64EncodedString(options)->utf8());
}

template <class F>
std::vector<std::uint8_t> der(F encode) {
  unsigned char* out = nullptr;
  const int n = encode(&out);
  if (n <= 0) throw std::runtime_error("DER encoding failed");
  std::vector<std::uint8_t> bytes(out, out + n);
  OPENSSL_free(out);
  return bytes;
}

inline std::string pem(int (*write)(BIO*, const EVP_PKEY*), EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  write(bio, key);
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio, &data);
  std::string text(data, static_cast<std::size_t>(n));
  BIO_free(bio);
  return text;
}

inline int writePrivatePem(BIO* bio, const EVP_PKEY* key) {
  return PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
}

// A new key of `bits` bits (4096: the fixed one).
inline std::unique_ptr<Key> make(unsigned bits) {
  auto key = std::make_unique<Key>();
  if (bits == 4096) {
    BIO* bio = BIO_new_mem_buf(kTestKey4096Pem, -1);
    key->pkey = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
  } else {
    key->pkey = EVP_RSA_gen(bits);
  }
  if (key->pkey == nullptr) throw std::runtime_error("key generation failed");
  key->spki = der([&](unsigned char** out) { return i2d_PUBKEY(key->pkey, out); });
  key->pkcs1Public = der([&](unsigned char** out) { return i2d_PublicKey(key->pkey, out); });
  PKCS8_PRIV_KEY_INFO* p8 = EVP_PKEY2PKCS8(key->pkey);
  key->pkcs8 = der([&](unsigned char** out) { return i2d_PKCS8_PRIV_KEY_INFO(p8, out); });
  PKCS8_PRIV_KEY_INFO_free(p8);
  key->publicText = base64(key->spki);
  key->privateText = base64(key->pkcs8);
  key->publicPem = pem(PEM_write_bio_PUBKEY, key->pkey);
  key->privatePem = pem(writePrivatePem, key->pkey);
  key->blockSize = static_cast<std::size_t>(EVP_PKEY_get_size(key->pkey));
  return key;
}

// The key of `bits` bits shared by the tests of this process.
inline const Key& rsa(unsigned bits) {
  static std::mutex mutex;
  static std::map<unsigned, std::unique_ptr<Key>> keys;
  std::lock_guard lock(mutex);
  auto& slot = keys[bits];
  if (!slot) slot = make(bits);
  return *slot;
}

}  // namespace testkeys
