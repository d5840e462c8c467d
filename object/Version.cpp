// SPDX-License-Identifier: MIT
#include <NRFoundation/Version.h>

extern "C" {
// C linkage keeps these two version symbols unmangled for outside lookup.
const double NRFoundationVersionNumber = 1.0;
// The "@(#)" marker lets the what tool find this string.
const unsigned char NRFoundationVersionString[] =
    "@(#)PROGRAM:NRFoundation  PROJECT:NRFoundation-1\n";
}
