// SPDX-License-Identifier: MIT
#include "platform/security/Security.h"
#include "object/NeverDestroyed.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <sys/random.h>

#include <array>
#include <cerrno>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/security/Digest.h"
#include "platform/security/SecureBytes.h"

namespace nrx::platform {

void cleanseMemory(void* bytes, std::size_t length) {
  if (bytes != nullptr && length > 0) OPENSSL_cleanse(bytes, length);
}

namespace {

struct PKeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct PKeyCtxFree {
  void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
using PKeyPtr = std::unique_ptr<EVP_PKEY, PKeyFree>;
using PKeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, PKeyCtxFree>;

// A parsed key as the cache holds it. The key is shared with every SecKey made from it: OpenSSL
// keys are reference counted and safe to use from several threads as long as nobody changes them.
class SecParsedKey {
 public:
  SecParsedKey(PKeyPtr key, SecKeyClass keyClass) : key_(std::move(key)), keyClass_(keyClass) {}
  EVP_PKEY* key() const { return key_.get(); }
  SecKeyClass keyClass() const { return keyClass_; }

 private:
  PKeyPtr key_;
  SecKeyClass keyClass_;
};

PKeyPtr parseKey(SecKeyClass keyClass, std::span<const std::uint8_t> pkcs1) {
  const unsigned char* p = pkcs1.data();
  const long length = static_cast<long>(pkcs1.size());
  EVP_PKEY* key = keyClass == SecKeyClass::kPublic
                      ? d2i_PublicKey(EVP_PKEY_RSA, nullptr, &p, length)
                      : d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &p, length);
  if (key == nullptr) ERR_clear_error();
  return PKeyPtr(key);
}

}  // namespace

// A reference to a parsed key, with the operation contexts it has set up so far: a call that runs
// many blocks sets each kind of operation up once.
class SecKey {
 public:
  explicit SecKey(std::shared_ptr<SecParsedKey> parsed) : parsed_(std::move(parsed)) {}

  EVP_PKEY* pkey() const { return parsed_->key(); }
  bool isPrivate() const { return parsed_->keyClass() == SecKeyClass::kPrivate; }

  // The context of one kind of operation, initialised with `padding` on first use.
  EVP_PKEY_CTX* context(int (*init)(EVP_PKEY_CTX*), PKeyCtxPtr& slot, int padding) {
    if (!slot) {
      PKeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, pkey(), nullptr));
      if (!ctx || init(ctx.get()) != 1 || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), padding) != 1) {
        ERR_clear_error();
        return nullptr;
      }
      slot = std::move(ctx);
    }
    return slot.get();
  }

  PKeyCtxPtr encrypt_, sign_, decrypt_;

 private:
  std::shared_ptr<SecParsedKey> parsed_;
};

void SecKeyRelease::operator()(SecKey* key) const noexcept {
  delete key;
}

namespace {

// The process's key store. Its invariants, kept under `mutex_`: `items_` holds the RSA key items
// (in practice the one the last import added), and `cache_` maps the digest of a key's class and
// bytes to its parsed key, holding at most kCachedKeys keys.
class KeyStore {
 public:
  static KeyStore& shared() {
    static nrx::NeverDestroyed<KeyStore> store;  // process-wide
    return store.get();
  }

  OSStatus importKey(SecKeyClass keyClass, std::span<const std::uint8_t> pkcs1, SecKeyRef* key) {
    std::lock_guard lock(mutex_);
    deleteItems();
    OSStatus status = addItem(keyClass, pkcs1);
    if (status != errSecSuccess && status != errSecDuplicateItem) return status;
    return copyMatching(keyClass, key);
  }

  void deleteAll() {
    std::lock_guard lock(mutex_);
    deleteItems();
    cache_.clear();
  }

 private:
  static constexpr std::size_t kCachedKeys = 16;

  using Digest = std::array<std::uint8_t, CC_SHA256_DIGEST_LENGTH>;
  // A parsed key and the digest it is cached under; the list runs from most to least recently used.
  using CacheEntry = std::pair<Digest, std::shared_ptr<SecParsedKey>>;

  struct Item {
    SecKeyClass keyClass;
    SecureBytes bytes;
  };

  friend class nrx::NeverDestroyed<KeyStore>;
  KeyStore() = default;

  // SecItemDelete with the RSA key query: every RSA key item goes; their bytes are wiped.
  void deleteItems() { items_.clear(); }

  // SecItemAdd: stores the bytes as an item of `keyClass`; the same item twice is a duplicate.
  OSStatus addItem(SecKeyClass keyClass, std::span<const std::uint8_t> pkcs1) {
    for (const Item& item : items_) {
      if (item.keyClass == keyClass &&
          std::equal(item.bytes.begin(), item.bytes.end(), pkcs1.begin(), pkcs1.end())) {
        return errSecDuplicateItem;
      }
    }
    items_.push_back(Item{keyClass, SecureBytes(pkcs1.begin(), pkcs1.end())});
    return errSecSuccess;
  }

  // SecItemCopyMatching for the RSA key of `keyClass`, returning a key reference.
  OSStatus copyMatching(SecKeyClass keyClass, SecKeyRef* key) {
    const Item* found = nullptr;
    for (const Item& item : items_) {
      if (item.keyClass == keyClass) found = &item;
    }
    if (found == nullptr) return errSecItemNotFound;

    Digest cacheKey;
    if (!cacheKeyOf(keyClass, found->bytes, cacheKey)) return errSecAllocate;
    std::shared_ptr<SecParsedKey> parsed = cached(cacheKey);
    if (!parsed) {
      PKeyPtr pkey = parseKey(keyClass, found->bytes);
      if (!pkey) return errSecDecode;
      parsed = std::make_shared<SecParsedKey>(std::move(pkey), keyClass);
      cache_.emplace_front(cacheKey, parsed);
      if (cache_.size() > kCachedKeys) cache_.pop_back();
    }
    *key = SecKeyRef(new SecKey(std::move(parsed)));
    return errSecSuccess;
  }

  // The cache is keyed by a digest, so that it keeps no copy of private-key bytes of its own.
  static bool cacheKeyOf(SecKeyClass keyClass, std::span<const std::uint8_t> bytes,
                         Digest& digest) {
    SecureBytes tagged;
    tagged.reserve(bytes.size() + 1);
    tagged.push_back(keyClass == SecKeyClass::kPrivate ? 1 : 0);
    tagged.insert(tagged.end(), bytes.begin(), bytes.end());
    return CC_SHA256(tagged.data(), tagged.size(), digest.data());
  }

  // The parsed key cached under `digest`, moved to the front as the most recently used; or absent.
  std::shared_ptr<SecParsedKey> cached(const Digest& digest) {
    for (auto it = cache_.begin(); it != cache_.end(); ++it) {
      if (it->first == digest) {
        cache_.splice(cache_.begin(), cache_, it);
        return cache_.front().second;
      }
    }
    return nullptr;
  }

  std::mutex mutex_;
  std::vector<Item> items_;
  std::list<CacheEntry> cache_;
};

// Runs one block operation through `ctx`, mapping OpenSSL's refusal to a status.
OSStatus runBlock(EVP_PKEY_CTX* ctx,
                  int (*operation)(EVP_PKEY_CTX*, unsigned char*, std::size_t*,
                                   const unsigned char*, std::size_t),
                  const std::uint8_t* in, std::size_t length, std::uint8_t* out,
                  std::size_t* outLength) {
  if (ctx == nullptr) return errSecParam;
  if (operation(ctx, out, outLength, in, length) != 1) {
    ERR_clear_error();
    return errSecParam;
  }
  return errSecSuccess;
}

bool hasRoom(const SecKey& key, const std::uint8_t* out, const std::size_t* outLength) {
  return out != nullptr && outLength != nullptr && *outLength >= SecKeyGetBlockSize(key);
}

}  // namespace

OSStatus SecItemImport(SecKeyClass keyClass, std::span<const std::uint8_t> pkcs1, SecKeyRef* key) {
  if (key == nullptr) return errSecParam;
  return KeyStore::shared().importKey(keyClass, pkcs1, key);
}

void SecItemDeleteAll() {
  KeyStore::shared().deleteAll();
}

std::size_t SecKeyGetBlockSize(const SecKey& key) {
  const int size = EVP_PKEY_get_size(key.pkey());
  return size > 0 ? static_cast<std::size_t>(size) : 0;
}

OSStatus SecKeyEncrypt(SecKey& key, SecPadding padding, const std::uint8_t* in, std::size_t length,
                       std::uint8_t* out, std::size_t* outLength) {
  if (padding != kSecPaddingPKCS1 || !hasRoom(key, out, outLength)) return errSecParam;
  return runBlock(key.context(EVP_PKEY_encrypt_init, key.encrypt_, RSA_PKCS1_PADDING),
                  EVP_PKEY_encrypt, in, length, out, outLength);
}

OSStatus SecKeyRawSign(SecKey& key, SecPadding padding, const std::uint8_t* in, std::size_t length,
                       std::uint8_t* out, std::size_t* outLength) {
  if (padding != kSecPaddingPKCS1 || !key.isPrivate() || !hasRoom(key, out, outLength)) {
    return errSecParam;
  }
  // With no digest set, OpenSSL pads the bytes themselves with block type 1.
  return runBlock(key.context(EVP_PKEY_sign_init, key.sign_, RSA_PKCS1_PADDING), EVP_PKEY_sign, in,
                  length, out, outLength);
}

OSStatus SecKeyDecrypt(SecKey& key, SecPadding padding, const std::uint8_t* in, std::size_t length,
                       std::uint8_t* out, std::size_t* outLength) {
  if (padding != kSecPaddingNone || !key.isPrivate() || !hasRoom(key, out, outLength)) {
    return errSecParam;
  }
  const std::size_t k = SecKeyGetBlockSize(key);
  if (length == 0 || length > k) return errSecParam;
  // OpenSSL's raw operation writes k bytes, the number zero-padded on the left.
  OSStatus status = runBlock(key.context(EVP_PKEY_decrypt_init, key.decrypt_, RSA_NO_PADDING),
                             EVP_PKEY_decrypt, in, length, out, outLength);
  if (status == errSecSuccess && *outLength != k) return errSecDecode;
  return status;
}

OSStatus SecRandomCopyBytes(std::size_t count, std::uint8_t* bytes) {
  if (count > 0 && bytes == nullptr) return errSecParam;
  std::size_t filled = 0;
  while (filled < count) {
    const ssize_t got = getrandom(bytes + filled, count - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return errSecAllocate;
    }
    filled += static_cast<std::size_t>(got);
  }
  return errSecSuccess;
}

}  // namespace nrx::platform
