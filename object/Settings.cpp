// SPDX-License-Identifier: MIT
#include <NRFoundation/Settings.h>

extern "C" {
// C linkage keeps both names unmangled for C and Objective-C callers.
const char* const NRXLabelPrefix = "com.nerio.nrfoundation";
const char* const NRXApplicationGroupIdentifier = "group.com.nerio.app";
}
