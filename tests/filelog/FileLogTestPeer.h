// SPDX-License-Identifier: MIT
// The test-only peer of the file-logging classes: reaches their private steps and hooks.
#pragma once

#include <NRFoundation/filelog/LogFile.h>
#include <NRFoundation/filelog/SocketLog.h>
#include <NRFoundation/filelog/SocketLogManager.h>

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

struct NRXFileLogTestPeer {
  static std::vector<std::size_t> planAppends(std::int64_t offset, std::int64_t pageSize,
                                              std::span<const std::size_t> ends) {
    return NRXLogFile::_planAppends(offset, pageSize, ends);
  }
  /// The batched append of records, on the log file's queue (waiting for it).
  static void writeRecords(const nrx::Ref<NRXLogFile>& logFile, std::string_view bytes,
                           std::span<const std::size_t> ends) {
    logFile->queue()->runSync([&] { logFile->_writeRecords(bytes, ends); });
  }
  static nrx::Ref<NSString> currentDateInStr() { return NRXSocketLog::_currentDateInStr(); }

  /// Calls `hook` with the step's number after each step of every rotation (null: none).
  static void setRotationStepHook(void (*hook)(int step)) {
    NRXSocketLogManager::_setRotationStepHook(hook);
  }
};
