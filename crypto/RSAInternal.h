// SPDX-License-Identifier: MIT
// The steps under NRRSA, each a function of its own so that tests and fuzzers reach them directly:
// key import (base64 text, header strip, key store), the header strips, and the block loops. Not
// installed; the library's version script keeps these symbols local.
#pragma once

#include <NRFoundation/platform/NSData.h>
#include <NRFoundation/platform/NSString.h>

#include "object/InternalExport.h"
#include "platform/security/Security.h"

namespace nrx::rsa {

// Decodes the base64 key text, strips its header, and imports the bare PKCS#1 key into the key
// store. Absent on any failure.
NRX_INTERNAL_API platform::SecKeyRef addPublicKey(NSStringArg key);
NRX_INTERNAL_API platform::SecKeyRef addPrivateKey(NSStringArg key);
// The PKCS#1 RSAPublicKey inside a DER SubjectPublicKeyInfo of rsaEncryption, or absent.
NRX_INTERNAL_API Ref<NSData> stripPublicKeyHeader(const Ref<NSData>& d_key);
// The PKCS#1 RSAPrivateKey inside a DER PKCS#8 PrivateKeyInfo whose OCTET STRING stands at byte
// 22, or absent.
NRX_INTERNAL_API Ref<NSData> stripPrivateKeyHeader(const Ref<NSData>& d_key);
// PKCS#1 v1.5 encryption (or, with isSign, raw type-1 signing) in chunks of k − 11 bytes; the key
// is consumed. Absent after a refused block.
NRX_INTERNAL_API Ref<NSData> encryptData(const Ref<NSData>& data, platform::SecKeyRef keyRef,
                                         bool isSign);
// Raw decryption and type-2 unpadding block by block; the key is consumed. Absent after a refused
// or badly padded block.
NRX_INTERNAL_API Ref<NSData> decryptData(const Ref<NSData>& data, platform::SecKeyRef keyRef);

}  // namespace nrx::rsa
