// SPDX-License-Identifier: MIT
// Hashing and encryption: the reversible character shift and the hashes of a text (SipHash, its
// short alphanumeric code, MD5, SHA-1 and SHA-256 hex digests), the exported SipHash-2-4 core, and
// RSA encryption with keys given as base64 text.
#pragma once

#include <NRFoundation/crypto/Hash.h>
#include <NRFoundation/crypto/RSA.h>
