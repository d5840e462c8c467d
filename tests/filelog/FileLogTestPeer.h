// The test-only peer of the file-logging classes: reaches their private steps and hooks.
#pragma once

#include <NRFoundation/filelog/LogFile.h>
#include <NRFoundation/filelog/SocketLog.h>
#include <NRFoundation/filelog/SocketLogManager.h>

struct NRXFileLogTestPeer {
  /// Calls `hook` with the step's number after each step of every rotation (null: none).
  static void setRotationStepHook(void (*hook)(int step)) {
    NRXSocketLogManager::_setRotationStepHook(hook);
  }
};
