// SPDX-License-Identifier: MIT
// NRRSA: RSA encryption of text and bytes with keys given as base64 text of their standard DER
// encoding, a public key as an X.509 SubjectPublicKeyInfo, a private key as a PKCS#8
// PrivateKeyInfo.
//
// Encryption uses PKCS#1 v1.5 (block type 2) in chunks of at most k − 11 bytes, k being the key's
// modulus length, and gives the concatenated k-byte blocks as standard base64 text. Decryption
// takes base64 text (or bytes) in k-byte blocks, checks the whole PKCS#1 v1.5 type-2 structure of
// each block (00 02, at least eight non-zero padding bytes, a 00 separator) in constant time, and
// gives the messages joined as UTF-8 text. Every failure gives absent: a missing argument, a key
// text that is not base64 or not such a key, a block that the key refuses or that is not well
// padded. A refused or badly padded block also writes one line, "SecKeyEncrypt fail. Error Code:
// %d" or "SecKeyDecrypt fail. Error Code: %d", to the diagnostic log; the line never holds key or
// message bytes.
//
// Keys go through the process's key store (delete the RSA keys there, add this one, look it up) as
// one step under the store's lock, and parsed keys are kept in a small least-recently-used cache,
// so repeating a key costs no parse. Buffers that held private-key bytes are wiped before they are
// released.
//
// Thread safety: every operation may be called from any thread, at the same time, with the same or
// different keys; each call uses the key it was given.
#pragma once

#include <NRFoundation/object/Export.h>
#include <NRFoundation/object/NSData.h>
#include <NRFoundation/object/NSObject.h>
#include <NRFoundation/object/NSString.h>

#include <cstdint>

/// RSA encryption and decryption (PKCS#1 v1.5) with keys given as base64 text, and random bytes.
class NRX_EXPORT NRRSA : public NSObject {
  NRX_OBJECT(NRRSA, NSObject)

 public:
  /// The UTF-8 bytes of `str` encrypted with `pubKey`, as base64 text; the empty string for an
  /// empty text; absent on any failure.
  static nrx::Ref<NSString> encryptString(nrx::NSStringArg str, nrx::NSStringArg pubKey);
  /// `data` encrypted with `pubKey`, as base64 text; absent on any failure.
  static nrx::Ref<NSString> encryptData(const nrx::Ref<NSData>& data, nrx::NSStringArg pubKey);
  /// The base64 ciphertext `str` decrypted with `privKey`, read as UTF-8; absent on any failure
  /// (absent text is answered without touching the key store).
  static nrx::Ref<NSString> decryptString(nrx::NSStringArg str, nrx::NSStringArg privKey);
  /// The ciphertext `data` decrypted with `privKey`, read as UTF-8; absent on any failure.
  static nrx::Ref<NSString> decryptData(const nrx::Ref<NSData>& data, nrx::NSStringArg privKey);
  /// `length` bytes from the system's cryptographic random source; absent for a count below 1 or
  /// when the source fails.
  static nrx::Ref<NSData> generateRandomData(std::int32_t length);
};
