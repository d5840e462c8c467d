// Operations on text that shift or hash it. The shift (`nrx_encryptWithKey`) moves every UTF-16
// code unit of a text by the same amount, modulo 65536, so that shifting by k and then by -k gives
// the text back; it obfuscates, it does not encrypt.
//
// Thread safety: every function here is a pure function of its arguments and may be called from any
// thread.
#pragma once

#include <NRFoundation/platform/Export.h>
#include <NRFoundation/platform/NSString.h>

#include <cstdint>

/// `text` with every UTF-16 code unit shifted by the low 16 bits of `key`, wrapping around at
/// 0xFFFF and 0x0000. Each unit of a surrogate pair is shifted on its own, so the result may hold
/// lone surrogates (its UTF-8 form is then absent, its UTF-16 form exact). The empty string for an
/// empty text; absent for absent.
NRX_EXPORT nrx::Ref<NSString> nrx_encryptWithKey(NSStringArg text, std::int64_t key);
