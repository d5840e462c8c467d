// SPDX-License-Identifier: MIT
// The logger's internal steps, for the library's own files and for tests. Not installed; the
// installed library's version script keeps these symbols local.
#pragma once

#include <NRFoundation/logging/OSLogger.h>

#include "object/InternalExport.h"

namespace nrx::logging {

// The load address of the loaded image whose path ends in "/SwiftUI", or null; looked up once per
// process, on the first call. Runtime warnings are attributed to that image.
NRX_INTERNAL_API const void* swiftUIFrameworkDSOHandler();

}  // namespace nrx::logging

struct NRXOSLogger::Internal {
  // Delivers a composed text to the global delegates and to the logger's own delegates.
  static void notifyDidSendMessage(NRXOSLogger& logger, const nrx::Ref<NSString>& text,
                                   NRXOSLogType type) {
    logger._notifyDidSendMessage(text, type);
  }
};
