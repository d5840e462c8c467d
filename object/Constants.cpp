// SPDX-License-Identifier: MIT
#include <NRFoundation/Constants.h>

extern "C" {
// Defined inside extern "C", so the symbol keeps its unmangled name.
const char* const kNRSceneDidFinishConnectingNotification =
    "NRSceneDidFinishConnectingNotification";
}
