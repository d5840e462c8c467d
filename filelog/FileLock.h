// Private helpers of the file-logging classes: advisory locks and the system's error text.
#pragma once

#include <string>

namespace nrx::filelog {

/// strerror for `error`, safe to call from any thread.
std::string errorText(int error);

/// flock(2) with `operation` (LOCK_SH, LOCK_EX, optionally | LOCK_NB), retried when a signal
/// interrupts it. False when the lock is not taken (errno tells why: EWOULDBLOCK when held).
bool lockFile(int fd, int operation);

/// Whether the open descriptor `fd` is the file that `path` names now (same device and inode).
bool isFileAtPath(int fd, const char* path);

}  // namespace nrx::filelog
