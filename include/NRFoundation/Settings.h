// SPDX-License-Identifier: MIT
// The library's settings: values the library fixes for the whole process, kept in one place so that
// every label, folder and identifier that needs one of them uses the same value.
//
// Thread safety: constants, safe to read from any thread.
#pragma once

#include <NRFoundation/object/Export.h>

#ifdef __cplusplus
extern "C" {
#endif

/// The reverse-DNS prefix of the library's queue labels, "com.nerio.nrfoundation". Helper queues
/// are labelled with it followed by ".helper.queue", the memory monitor's queue with it followed by
/// ".memory_pressure.queue".
NRX_EXPORT extern const char* const NRXLabelPrefix;

/// The application group whose shared container holds the socket logs: "group." followed by a
/// reverse-DNS name, "group.com.nerio.app".
NRX_EXPORT extern const char* const NRXApplicationGroupIdentifier;

#ifdef __cplusplus
}
#endif
