// SPDX-License-Identifier: MIT
// File handles, append-only log files and the registry that hands out one live log file per path.
//
// `NRXFile` owns one descriptor that it opened itself and offers the plain system file operations
// on it; the descriptor is closed exactly once, when the object is destroyed. `NRXLogFile` is an
// append-only text file bound to one serial `NRXDispatchQueue`: each text given to `write` is
// encoded as UTF-8 and appended with one write(2) on that queue, in order of arrival, so an
// appended text survives a crash of the process. `NRXLogFileManager` is a registry (one shared
// instance per process) that maps a path to its live log file without keeping it alive, and makes a
// new one through a caller's creator when none is alive.
//
// Sharing a log file between processes: every open `NRXLogFile` holds a shared advisory lock
// (flock(2)) on its file for as long as it is open. Whoever moves a log file aside (the socket-log
// rotation) must first take that lock exclusively without waiting, and leave the file alone when it
// cannot; an opener takes its shared lock and then checks that its descriptor is still the file at
// the path, and opens again when the file was moved away in between. So no process ever appends to
// a file that another process has already rotated out of the way.
//
// Thread safety: `NRXFile` takes no lock (each call is one system call; callers order their calls);
// `NRXLogFile`'s `write` and `synchronize` and every `NRXLogFileManager` operation may be called
// from any thread.
#pragma once

#include <NRFoundation/concurrency/DispatchQueue.h>
#include <NRFoundation/object/Export.h>
#include <NRFoundation/object/NSArray.h>
#include <NRFoundation/object/NSObject.h>
#include <NRFoundation/object/NSString.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>
#include <vector>

class NSMapTable;

/// How `NRXFile` opens its path. No mode truncates or uses O_EXCL; permission bits apply only when
/// the file is created (less the process's umask). Every descriptor is opened close-on-exec.
enum NRXFileMode : std::int64_t {
  NRXFileModeRead = 0,       ///< O_RDONLY; the file must exist.
  NRXFileModeReadWrite = 1,  ///< O_RDWR | O_CREAT, 0600.
  NRXFileModeAppend = 2,     ///< O_WRONLY | O_APPEND | O_CREAT, 0600.
};

/// One open file descriptor and the system operations on it.
class NRX_EXPORT NRXFile : public NSObject {
  NRX_OBJECT(NRXFile, NSObject)

 public:
  /// Opens `path` in `mode`. Absent for an absent or empty path (no system call), for a mode
  /// without a row above, and when open(2) fails (errno tells why).
  static nrx::Ref<NRXFile> fileWithPath(nrx::NSStringArg path, NRXFileMode mode);

  /// The size in bytes that fstat(2) gives for the open file (appends by anyone count); -1 on
  /// failure.
  std::int64_t size() const;
  /// One write(2): the count written (possibly short) or -1.
  std::int64_t write(const void* bytes, std::uint64_t length);
  /// One read(2): the count read, 0 at the end, or -1.
  std::int64_t read(void* buffer, std::uint64_t capacity);
  /// One lseek(2) from the start: the new offset or -1. In append mode writes still go to the end.
  std::int64_t seek(std::int64_t offset);
  /// One ftruncate(2): 0 or -1.
  std::int32_t truncate(std::int64_t length);
  /// One fsync(2): 0 or -1.
  std::int32_t synchronize();

  /// The path given at creation. Setting it changes only the stored text, not the descriptor.
  nrx::Ref<NSString> path() const { return path_; }
  /// Replaces the stored path text (absent stays absent); the descriptor is untouched.
  void setPath(nrx::NSStringArg path);
  /// The mode the file was opened in.
  NRXFileMode mode() const { return mode_; }
  /// The open descriptor, owned by this object (never negative); for locks and other calls that
  /// need it. Do not close it.
  int fileDescriptor() const { return fileDescriptor_; }

  ~NRXFile() override;

  /// Only the library holds the key (see Passkey.h); use the factories.
  NRXFile(nrx::Passkey, NRXFileMode mode, int fileDescriptor, nrx::Ref<NSString> path);

 private:
  /// open(2) with the flags and permission bits of `mode`; the descriptor or -1 (EINVAL for an
  /// unknown mode).
  static int _openFileWithPath(nrx::NSStringArg path, NRXFileMode mode);

  NRXFileMode mode_;
  int fileDescriptor_;
  nrx::Ref<NSString> path_;
};

/// An append-only text file whose appends run on one serial queue.
class NRX_EXPORT NRXLogFile : public NSObject {
  NRX_OBJECT(NRXLogFile, NSObject)

 public:
  /// Opens `path` for appending (creating missing folders and the file, 0600) under the shared
  /// advisory lock described at the top. With an absent `queue` a new serial queue described
  /// "NRXLogFile-<file name>" and owned by this log file is made. Absent for an absent or empty
  /// path or when the file cannot be opened.
  static nrx::Ref<NRXLogFile> initWithPath(nrx::NSStringArg path,
                                           const nrx::Ref<NRXDispatchQueue>& queue);

  /// Appends the UTF-8 bytes of `text` with one write(2) on the queue: at once when the caller runs
  /// on the queue, otherwise enqueued (the call returns at once). Absent or empty text is ignored.
  /// A failed write is reported as the weak check "Write file %@, failed w/e %s" and dropped.
  void write(nrx::NSStringArg text);
  /// Returns once every append that reached the queue before this call has run (from the queue
  /// itself, at once). Does not flush to storage.
  void synchronize();

  /// The path the log file was opened with.
  nrx::Ref<NSString> path() const { return path_; }
  /// The serial queue the appends run on (the one given, or the log file's own).
  nrx::Ref<NRXDispatchQueue> queue() const { return queue_; }
  /// The open file (append mode).
  nrx::Ref<NRXFile> file() const { return file_; }

  /// Only the library holds the key (see Passkey.h); use the factories.
  NRXLogFile(nrx::Passkey, nrx::Ref<NSString> path, nrx::Ref<NRXFile> file);
  /// The library's own way in to the steps below; defined only inside the library.
  struct Internal;

 private:
  /// `initWithPath` for a file of the socket-log folder, which other programs can write to: only a
  /// regular file is opened, never through a symbolic link at the path and never waiting on a FIFO
  /// there; anything else gives absent and is reported as the weak check "%s is not a regular
  /// file; the socket log leaves it alone".
  static nrx::Ref<NRXLogFile> _initWithRegularFileAtPath(nrx::NSStringArg path,
                                                         const nrx::Ref<NRXDispatchQueue>& queue);
  static nrx::Ref<NRXLogFile> initWithPath(nrx::NSStringArg path,
                                           const nrx::Ref<NRXDispatchQueue>& queue,
                                           bool regularOnly);

  /// The append itself; runs on the queue.
  void _write(const nrx::Ref<NSString>& text);
  /// Appends consecutive records (record i ends at byte `ends[i]` of `bytes`; the ends ascend and
  /// the last is `bytes.size()`) with as few write(2)s as keep each record whole when the process
  /// is killed mid-append (see the append plan in filelog/Internal.h). Runs on the queue, at once. A failed write is
  /// reported once, as `write` reports it, and drops the records not yet written. The appends of
  /// every process writing the file wait for each other (an append lock, see FileSystem.h), so the
  /// file's end is known while the records go in: when it may not end in a line feed (a writer
  /// killed mid-append, a failed or short write, a text without a line end), the records begin with
  /// "\n", so a record never continues a torn one.
  void _writeRecords(std::string_view bytes, std::span<const std::size_t> ends);
  /// Opens `path` in append mode, creating its folder when nothing stands at the path, takes the
  /// shared advisory lock and makes sure the descriptor is still the file at the path. Absent on
  /// failure.
  static nrx::Ref<NRXFile> _openFileWithPath(nrx::NSStringArg path);
  static nrx::Ref<NRXFile> _openFileWithPath(nrx::NSStringArg path, bool regularOnly);

  nrx::Ref<NSString> path_;
  nrx::Ref<NRXFile> file_;
  nrx::Ref<NRXDispatchQueue> queue_;  // set once by initWithPath before the object is handed out
  // What this log file last knew of the file's end, read and written on the queue: its size then
  // (-1: unknown, as after an append made without the append lock) and whether it may not end in a
  // line feed there. A file of another size was appended to or cut by somebody else since, and its
  // last byte is read again.
  std::int64_t knownEnd_ = -1;
  bool mayEndInsideALine_ = false;
  nrx::Ref<NRXFile> tailReader_;    // opened the first time the last byte is read
  int appendLockPatienceMs_ = 250;  // how long the next batch waits for the append lock

  // Appends all of `bytes`, completing short writes; false when a write fails (reported).
  bool appendAll(const char* bytes, std::size_t length);
  // Whether the file, `size` bytes long now, may not end in a line feed.
  bool mayEndInsideALineAt(std::int64_t size);
};

/// A registry of live log files by path. It never keeps a log file alive: an entry counts as absent
/// as soon as its log file is destroyed.
class NRX_EXPORT NRXLogFileManager : public NSObject {
  NRX_OBJECT(NRXLogFileManager, NSObject)

 public:
  /// Makes the log file of a path that has no live one (see fileWithPath).
  using Creator = std::function<nrx::Ref<NRXLogFile>()>;

  /// The process-wide registry, made once on first use.
  static nrx::Ref<NRXLogFileManager> shared();
  /// A new, empty registry, independent of the shared one.
  static nrx::Ref<NRXLogFileManager> init();

  /// A snapshot of the live log files, in no particular order.
  nrx::Ref<NSArray> files() const;
  /// The live log file of `path`, or, when none, what `creator` makes (stored when present). The
  /// creator runs once, under the registry's lock, so it must not call back into this registry.
  /// Absent for an absent or empty path (the creator is not called), or when there is no live file
  /// and the creator is empty or gives absent.
  nrx::Ref<NRXLogFile> fileWithPath(nrx::NSStringArg path, const Creator& creator);
  /// Only the library holds the key (see Passkey.h); use the factories.
  explicit NRXLogFileManager(nrx::Passkey);
  ~NRXLogFileManager() override;

 private:
  /// The lookup and creation; the caller holds the lock.
  nrx::Ref<NRXLogFile> _fileWithPath(const nrx::Ref<NSString>& path, const Creator& creator);

  nrx::Ref<NSMapTable> map_;  // path -> NRXLogFile, values weak
  mutable std::mutex
      locker_;  // guards map_; taken before the socket-log manager's lock, never after
};
