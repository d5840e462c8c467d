// SPDX-License-Identifier: MIT
// Process-wide names the library publishes for its hosts and that belong to no subsystem.
//
// Constants for the life of the process, safe to read from any thread.
#pragma once

#include <NRFoundation/object/Export.h>

#ifdef __cplusplus
extern "C" {
#endif

/// "NRSceneDidFinishConnectingNotification". The library itself never posts or observes it; hosts
/// share the name through this constant.
NRX_EXPORT extern const char* const kNRSceneDidFinishConnectingNotification;

#ifdef __cplusplus
}
#endif
