// The library's version: its number and its version text.
//
// Both are constants for the life of the process and safe to read from any thread.
#pragma once

#include <NRFoundation/platform/Export.h>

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
