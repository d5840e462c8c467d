// SPDX-License-Identifier: MIT
// Symbol visibility for libNRFoundation.
//
// The library is built with hidden visibility; everything a host may call is marked NRX_EXPORT.
// Plain functions that the library exports unmangled are declared NRX_EXTERN_C.
#pragma once

// Every header of the library starts here; the library's headers need C++20 (concepts, char8_t,
// std::span). Without it the host sees this message, and the missing include after it stops the
// compiler there instead of letting it go on to errors deep inside the headers.
#if defined(__cplusplus) && __cplusplus < 202002L
#error "NRFoundation needs C++20: compile with -std=c++20 (or newer)"
#include <NRFoundation needs C++20>
#endif

/// Marks a class, function or variable as part of the library's exported interface.
#define NRX_EXPORT __attribute__((visibility("default")))

#ifdef __cplusplus
/// Declares an exported function with C linkage (an unmangled symbol), in C and C++ alike.
#define NRX_EXTERN_C extern "C" NRX_EXPORT
#else
#define NRX_EXTERN_C NRX_EXPORT
#endif
