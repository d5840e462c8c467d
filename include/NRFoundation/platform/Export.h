// Symbol visibility for libNRFoundation.
//
// The library is built with hidden visibility; everything a host may call is marked NRX_EXPORT.
// Plain functions that the library exports unmangled are declared NRX_EXTERN_C.
#pragma once

#define NRX_EXPORT __attribute__((visibility("default")))

#ifdef __cplusplus
#define NRX_EXTERN_C extern "C" NRX_EXPORT
#else
#define NRX_EXTERN_C NRX_EXPORT
#endif
