// SPDX-License-Identifier: MIT
// The security facility: an in-process key store for RSA keys, RSA block operations and the
// system's random source, under the platform's names, on OpenSSL 3 (EVP_PKEY).
//
// The store holds key items, each the PKCS#1 bytes of an RSA key with its class (public or
// private). Like the platform's store it is shared by the whole process and knows delete, add and
// look-up; here the three run as one step (`SecItemImport`) under the store's lock, so that two
// callers importing at once can never delete, replace or look up each other's key in between: each
// caller gets a reference to exactly the key it handed in. A look-up parses the item into an
// OpenSSL key through a small cache of parsed keys (least recently used, keyed by a SHA-256 of the
// class and the key bytes), so a caller that imports the same key again and again pays the DER
// parse and key set-up once. Item bytes live in cleansing buffers and are wiped when the item goes.
//
// A key reference (`SecKeyRef`) is owned by its caller and used by one thread at a time; several
// references to the same parsed key may be used by different threads at once, since block
// operations never change the key. Every other function here may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "object/InternalExport.h"

namespace nrx::platform {

/// A key of the security facility; what it holds is private to this file's implementation.
class SecKey;
/// Releases a key reference (CFRelease).
struct NRX_INTERNAL_API SecKeyRelease {
  void operator()(SecKey* key) const noexcept;
};
/// A key reference owned by its holder.
using SecKeyRef = std::unique_ptr<SecKey, SecKeyRelease>;

using OSStatus = std::int32_t;
inline constexpr OSStatus errSecSuccess = 0;
inline constexpr OSStatus errSecParam = -50;
inline constexpr OSStatus errSecAllocate = -108;
inline constexpr OSStatus errSecDuplicateItem = -25299;
inline constexpr OSStatus errSecItemNotFound = -25300;
inline constexpr OSStatus errSecDecode = -26275;

enum class SecKeyClass { kPublic, kPrivate };

enum SecPadding { kSecPaddingNone = 0, kSecPaddingPKCS1 = 1 };

/// Replaces every RSA key item of the store with one item holding `pkcs1` of class `keyClass`, then
/// looks that item up and hands a reference to its key to `*key`: delete, add and look-up as one
/// step under the store's lock. errSecSuccess, or errSecDecode when the bytes are not an RSA key of
/// that class (the item is then still stored, as the platform's store keeps what it is given).
OSStatus SecItemImport(SecKeyClass keyClass, std::span<const std::uint8_t> pkcs1, SecKeyRef* key);

/// Empties the store and the cache of parsed keys, wiping their bytes. For tests and hosts that
/// want no key left in memory.
void SecItemDeleteAll();

/// The key's block size in bytes: the length of its modulus.
std::size_t SecKeyGetBlockSize(const SecKey& key);

/// PKCS#1 v1.5 encryption (block type 2, random padding) of `length` bytes, at most k − 11, with a
/// public or private key. `*outLength` holds the room at `out` on entry (at least k) and the bytes
/// written on return.
OSStatus SecKeyEncrypt(SecKey& key, SecPadding padding, const std::uint8_t* in, std::size_t length,
                       std::uint8_t* out, std::size_t* outLength);
/// PKCS#1 v1.5 block type 1 padding of the bytes themselves (no digest is taken), then the
/// private-key operation. The same buffers as SecKeyEncrypt; a public key is refused.
OSStatus SecKeyRawSign(SecKey& key, SecPadding padding, const std::uint8_t* in, std::size_t length,
                       std::uint8_t* out, std::size_t* outLength);
/// The raw private-key operation (kSecPaddingNone only) on `length` bytes, at most k, read as a
/// big-endian number below the modulus. Always writes exactly k bytes, the result zero-padded on
/// the left, so that what follows can check the block without branching on where its first non-zero
/// byte is. A public key, another padding or a number not below the modulus is refused.
OSStatus SecKeyDecrypt(SecKey& key, SecPadding padding, const std::uint8_t* in, std::size_t length,
                       std::uint8_t* out, std::size_t* outLength);

/// Fills `count` bytes at `bytes` from the kernel's cryptographic random source (getrandom).
OSStatus SecRandomCopyBytes(std::size_t count, std::uint8_t* bytes);

}  // namespace nrx::platform
