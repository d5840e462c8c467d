// SPDX-License-Identifier: MIT
// Private helpers of the file-logging classes: names that become paths, advisory locks, the
// system's error text and the streaming compression of one file into another.
#pragma once

#include <NRFoundation/platform/NSString.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace nrx::filelog {

/// The longest name of one folder entry.
inline constexpr std::size_t kMaxEntryName = 255;

/// Whether `name` may stand as one entry of a folder: not empty, not "." or "..", without "/" or a
/// NUL byte, and at most `kMaxEntryName - reserved` bytes long (`reserved`: what the caller appends
/// to it in the longest name it forms). Everything else could leave the folder, make a subfolder,
/// or form a name the system refuses.
bool isEntryName(std::string_view name, std::size_t reserved = 0);

/// Whether `name` may name a socket log: an entry name whose archive's name ("<name>.1.txt.gz")
/// still fits. A refused name is reported as a weak check.
bool checkLogName(NSStringArg name);

/// The reason `name` cannot name a socket log, or null when it can. Besides what `isEntryName`
/// refuses: a name that is not valid UTF-8 (or, as a string object, has no UTF-8 form), that holds
/// a control character (U+0000 to U+001F, U+007F), that starts with "." (the hidden names of the
/// log's own rotation and lock files), or that ends like a temporary file (".tmp", ".tmp-" and a
/// suffix, ".lock", ".part", ".swp", "~").
const char* logNameFault(NSStringArg name);

/// How many socket-log rotations run in this process now; a process that exits waits for them
/// before it gives up on the lines still pending (see SocketLog.cpp).
std::atomic<int>& rotationsInProgress();

/// strerror for `error`, safe to call from any thread.
std::string errorText(int error);

/// flock(2) with `operation` (LOCK_SH, LOCK_EX, optionally | LOCK_NB), retried when a signal
/// interrupts it. False when the lock is not taken (errno tells why: EWOULDBLOCK when held).
bool lockFile(int fd, int operation);

/// Whether the open descriptor `fd` is the file that `path` names now (same device and inode; a
/// symbolic link at `path` is not followed, so it never matches).
bool isFileAtPath(int fd, const char* path);

/// What `openRegularFile` found.
enum class OpenResult { kOpened, kMissing, kNotRegular, kFailed };

/// Opens a file of a log folder with `flags` (O_CLOEXEC, O_NOFOLLOW and, for the open only,
/// O_NONBLOCK added; `mode` when it creates the file) and accepts only a regular file: a symbolic
/// link, a FIFO, a device or a folder planted at `path` is refused without following it or
/// waiting on it. The descriptor (blocking again) goes to `*fd` when the result is kOpened; errno
/// tells why for kFailed.
OpenResult openRegularFile(const char* path, int flags, unsigned mode, int* fd);

/// Reports a planted file that a log folder's own name is taken by, as a weak check: "%@ is not a
/// regular file; the socket log leaves it alone".
void reportNotRegular(const std::string& path);

/// Whether a file `size` bytes long, readable through `reader`, may not end in a line feed: it is
/// not empty and its last byte is something else, or that byte cannot be read (`reader` < 0, a
/// negative `size`).
bool mayEndInsideALine(int reader, std::int64_t size);

/// Opens a second, read-only descriptor on the file open as `fd` (which may be write-only), through
/// /proc/self/fd, so the same file is read even after it was renamed. -1 on failure.
int reopenForReading(int fd);

/// Holds the appends of one log file among all its writers, in every process: an open file
/// description lock (fcntl F_OFD_SETLK, a write lock on the whole file), released when the object
/// goes or when the process dies. Independent of the flock(2) lock every log file holds shared.
/// Waits at most `patienceMs` for another holder (a stopped or traced process must not stall the
/// logs of every other one); past that, or where the file system keeps no such locks, `held()` is
/// false and the caller appends unlocked.
class AppendLock {
 public:
  AppendLock(int fd, int patienceMs);
  ~AppendLock();
  AppendLock(const AppendLock&) = delete;
  AppendLock& operator=(const AppendLock&) = delete;

  bool held() const { return held_; }

 private:
  int fd_;
  bool held_ = false;
};

/// How long a log file waits for another holder of its `AppendLock` before it gives up.
inline constexpr int kAppendLockPatienceMs = 250;

/// Compresses everything `in` holds, from its start, into one gzip member (zlib's default level and
/// header) appended to `out`, a chunk at a time, so memory stays bounded whatever the size. False
/// when reading, compressing or writing fails (errno tells why where the system does).
bool gzipFile(int in, int out);

/// Whether the gzip file open as `gz` inflates whole, from its start, to exactly the bytes of the
/// file open as `plain`. Streams both; memory stays bounded.
bool gzipHolds(int gz, int plain);

}  // namespace nrx::filelog
