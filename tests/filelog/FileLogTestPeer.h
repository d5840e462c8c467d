// SPDX-License-Identifier: MIT
// The file-logging tests' way in to the classes' internal steps and hooks.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "filelog/Internal.h"

struct NRXFileLogTestPeer {
  static std::vector<std::size_t> planAppends(std::int64_t offset, std::int64_t pageSize,
                                              std::span<const std::size_t> ends) {
    return nrx::filelog::planAppends(offset, pageSize, ends);
  }
  /// The batched append of records, on the log file's queue (waiting for it).
  static void writeRecords(const nrx::Ref<NRXLogFile>& logFile, std::string_view bytes,
                           std::span<const std::size_t> ends) {
    logFile->queue()->runSync([&] { NRXLogFile::Internal::writeRecords(*logFile, bytes, ends); });
  }
  static nrx::Ref<NSString> currentDateInStr() {
    return NRXSocketLog::Internal::currentDateInStr();
  }

  /// Calls `hook` with the step's number after each step of every rotation (null: none).
  static void setRotationStepHook(void (*hook)(int step)) {
    NRXSocketLogManager::Internal::setRotationStepHook(hook);
  }
};
