// SPDX-License-Identifier: MIT
// The library's version: compile-time macros for the headers a host builds against, and the
// library's own version number and version text for the library the host runs with.
//
// The two constants hold for the life of the process and are safe to read from any thread.
#pragma once

#include <NRFoundation/object/Export.h>

/// The major version of the headers a host compiles against; it changes when the interface breaks,
/// and with it the shared library's soname (libNRFoundation.so.2).
#define NRX_VERSION_MAJOR 2
/// The minor version: features added without breaking the interface.
#define NRX_VERSION_MINOR 0
/// The patch version: fixes only.
#define NRX_VERSION_PATCH 0
/// The version as text, "MAJOR.MINOR.PATCH".
#define NRX_VERSION_STRING "2.0.0"
/// The version as one comparable number: MAJOR * 10000 + MINOR * 100 + PATCH
/// (`#if NRX_VERSION >= 10100` for "1.1.0 or later").
#define NRX_VERSION (NRX_VERSION_MAJOR * 10000 + NRX_VERSION_MINOR * 100 + NRX_VERSION_PATCH)

#ifdef __cplusplus
extern "C" {
#endif

/// The library's version number (1.0).
NRX_EXPORT extern const double NRFoundationVersionNumber;
/// The library's version text, "@(#)PROGRAM:NRFoundation  PROJECT:NRFoundation-1\n".
NRX_EXPORT extern const unsigned char NRFoundationVersionString[];

#ifdef __cplusplus
}
#endif
