// SPDX-License-Identifier: MIT
// The device object's internal steps, for the library's own files and for tests. Not installed.
#pragma once

#include <NRFoundation/sysinfo/Device.h>

struct UIDevice::Internal {
  // `object` when it is a string of length above 0; else absent.
  static nrx::Ref<NSString> validNonEmptyStringOrNil(const nrx::Ref<NSObject>& object) {
    return UIDevice::_nrx_validNonEmptyStringOrNil(object);
  }
};
