// SPDX-License-Identifier: MIT
// The digest facility: one-shot MD5, SHA-1 and SHA-256 over a byte buffer, under the platform's
// names, on OpenSSL 3 libcrypto. Each algorithm is fetched from OpenSSL's default provider once per
// process and kept for the life of the process, so a call costs only the hashing itself.
//
// Thread safety: every function may be called from any thread at once.
#pragma once

#include <cstddef>

namespace nrx::platform {

inline constexpr std::size_t CC_MD5_DIGEST_LENGTH = 16;
inline constexpr std::size_t CC_SHA1_DIGEST_LENGTH = 20;
inline constexpr std::size_t CC_SHA256_DIGEST_LENGTH = 32;

// Each writes the digest of the `length` bytes at `data` to `md` (the algorithm's digest length)
// and answers whether it could: false only when OpenSSL does not offer the algorithm (a FIPS-only
// configuration without MD5, say), and `md` is then left untouched.
bool CC_MD5(const void* data, std::size_t length, unsigned char* md);
bool CC_SHA1(const void* data, std::size_t length, unsigned char* md);
bool CC_SHA256(const void* data, std::size_t length, unsigned char* md);

}  // namespace nrx::platform
