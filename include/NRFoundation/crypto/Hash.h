// SPDX-License-Identifier: MIT
// Operations on text that shift or hash it, and the exported SipHash-2-4 core.
//
// The shift (`nrx_encryptWithKey`) moves every UTF-16 code unit of a text by the same amount,
// modulo 65536, so that shifting by k and then by -k gives the text back; it obfuscates, it does
// not encrypt.
//
// The hashes read the text's UTF-8 encoding as a zero-terminated byte string: bytes from the first
// zero byte on are not hashed. Text holding lone surrogates is hashed in its UTF-8 form with each
// lone surrogate written as U+FFFD, and C++ text with invalid UTF-8 in its repaired form, so a text
// hashes the same whichever way it is handed over. `nrx_sipHash` and its short code are keyed with
// the library's fixed `kSipHashKey`: they are stable identifiers, the same in every process, not
// secrets.
//
// The hex digests of a byte buffer (`NSData`) read every byte of it, zero bytes included: they are
// the digests that md5sum, sha1sum and sha256sum print for a file of those bytes.
//
// Thread safety: every function here is a pure function of its arguments and may be called from any
// thread.
#pragma once

#include <NRFoundation/object/Export.h>
#include <NRFoundation/object/NSData.h>
#include <NRFoundation/object/NSString.h>

#include <cstddef>
#include <cstdint>

extern "C" {

/// The library's SipHash key, one of its settings: 16 fixed bytes, the same in every process, read
/// as two little-endian 64-bit words (the first eight bytes form the first word).
NRX_EXPORT extern const std::uint8_t kSipHashKey[16];

/// The 62 characters of the short code,
/// "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789".
NRX_EXPORT extern const char kAlphanumericCharacters[63];

/// SipHash-2-4 of the `inlen` bytes at `in` under the 16-byte key `k`, as published by its authors.
/// With `outlen` 8 it writes the 64-bit result to `out` as 8 little-endian bytes; with 16 it writes
/// the two halves of the 128-bit result, each as 8 little-endian bytes. Any other `outlen` writes
/// nothing. Always returns 0.
NRX_EXPORT int siphash(const void* in, std::size_t inlen, const void* k, std::uint8_t* out,
                       std::size_t outlen);
}

/// `text` with every UTF-16 code unit shifted by the low 16 bits of `key`, wrapping around at
/// 0xFFFF and 0x0000. Each unit of a surrogate pair is shifted on its own, so the result may hold
/// lone surrogates (its UTF-8 form is then absent, its UTF-16 form exact). The empty string for an
/// empty text; absent for absent.
NRX_EXPORT nrx::Ref<NSString> nrx_encryptWithKey(nrx::NSStringArg text, std::int64_t key);

/// SipHash-2-4 of the text under `kSipHashKey`, its 8 output bytes read as a little-endian number.
/// 0 for an empty or absent text.
NRX_EXPORT std::uint64_t nrx_sipHash(nrx::NSStringArg text);

/// A short code of min(`length`, 8) characters of `kAlphanumericCharacters`: character i is chosen
/// by byte i of `nrx_sipHash` (byte 0 the least significant) modulo 62. Absent when `length` is
/// below 1, the text is empty or absent, or its SipHash is 0.
NRX_EXPORT nrx::Ref<NSString> nrx_sipHashWithLength(nrx::NSStringArg text, std::int64_t length);

/// The MD5 digest of the text as 32 lower-case hexadecimal digits. Absent for absent text.
NRX_EXPORT nrx::Ref<NSString> nrx_md5HexDigest(nrx::NSStringArg text);
/// The SHA-1 digest of the text as 40 lower-case hexadecimal digits. Absent for absent text.
NRX_EXPORT nrx::Ref<NSString> nrx_sha1HexDigest(nrx::NSStringArg text);
/// The SHA-256 digest of the text as 64 lower-case hexadecimal digits. Absent for absent text.
NRX_EXPORT nrx::Ref<NSString> nrx_sha256HexDigest(nrx::NSStringArg text);

/// The MD5 digest of every byte of `data` (zero bytes included) as 32 lower-case hexadecimal
/// digits, as `md5sum` prints it. Absent for absent data.
NRX_EXPORT nrx::Ref<NSString> nrx_md5HexDigest(const nrx::Ref<NSData>& data);
/// The SHA-1 digest of every byte of `data` as 40 lower-case hexadecimal digits. Absent for absent
/// data.
NRX_EXPORT nrx::Ref<NSString> nrx_sha1HexDigest(const nrx::Ref<NSData>& data);
/// The SHA-256 digest of every byte of `data` as 64 lower-case hexadecimal digits, as `sha256sum`
/// prints it. Absent for absent data.
NRX_EXPORT nrx::Ref<NSString> nrx_sha256HexDigest(const nrx::Ref<NSData>& data);

/// Absent: a bare `nullptr` is absent text and absent data alike.
inline nrx::Ref<NSString> nrx_md5HexDigest(std::nullptr_t) {
  return nullptr;
}
/// Absent: a bare `nullptr` is absent text and absent data alike.
inline nrx::Ref<NSString> nrx_sha1HexDigest(std::nullptr_t) {
  return nullptr;
}
/// Absent: a bare `nullptr` is absent text and absent data alike.
inline nrx::Ref<NSString> nrx_sha256HexDigest(std::nullptr_t) {
  return nullptr;
}
