// SPDX-License-Identifier: MIT
// The file-logging classes' internal steps, for the library's own files and for tests: the append
// plan (a pure step) and the way in to the private steps of the log file, the socket log and its
// manager. Not installed; the installed library's version script keeps these symbols local.
#pragma once

#include <NRFoundation/filelog/LogFile.h>
#include <NRFoundation/filelog/SocketLog.h>
#include <NRFoundation/filelog/SocketLogManager.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "object/InternalExport.h"

namespace nrx::filelog {

// Where the writes of a batched append end, for records ending at `ends` (ascending, the last is the
// batch's size) appended at file offset `offset` (negative: unknown). The kernel may cut a write
// short at a page boundary of the file when the process is killed, so a write crosses boundaries
// only inside its first record, as a write of that record alone would: it takes that record and
// then as many whole records as end by the next boundary. So a kill cuts no more records than with
// a write per record, and a batch takes about one write per page. With an unknown offset every
// record is a write of its own.
NRX_INTERNAL_API std::vector<std::size_t> planAppends(std::int64_t offset, std::int64_t pageSize,
                                                      std::span<const std::size_t> ends);

}  // namespace nrx::filelog

struct NRXLogFile::Internal {
  // `initWithPath` for a file of the socket-log folder: only a regular file, never through a link.
  static nrx::Ref<NRXLogFile> initWithRegularFileAtPath(nrx::NSStringArg path,
                                                        const nrx::Ref<NRXDispatchQueue>& queue) {
    return NRXLogFile::_initWithRegularFileAtPath(path, queue);
  }
  // The batched append of consecutive records (record i ends at byte `ends[i]` of `bytes`); runs on
  // the log file's queue, at once.
  static void writeRecords(NRXLogFile& logFile, std::string_view bytes,
                           std::span<const std::size_t> ends) {
    logFile._writeRecords(bytes, ends);
  }
};

struct NRXSocketLog::Internal {
  // Now, as "yyyy-MM-dd HH:mm:ss.SSS" in local time.
  static nrx::Ref<NSString> currentDateInStr() { return NRXSocketLog::_currentDateInStr(); }
};

struct NRXSocketLogManager::Internal {
  // Calls `hook` with the step's number after each step of every rotation (null: none).
  static void setRotationStepHook(void (*hook)(int step)) {
    NRXSocketLogManager::_setRotationStepHook(hook);
  }
};
