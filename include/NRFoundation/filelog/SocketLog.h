// SPDX-License-Identifier: MIT
// NRXSocketLog: a named, time-stamped text log in the socket-log folder.
//
// Each text written becomes one line, "[yyyy-MM-dd HH:mm:ss.SSS] [prefix] text\n" (the prefix pair
// only when a prefix is set), stamped in local time on the caller's thread and appended to
// "<folder>/<name>.txt" through an `NRXLogFile` on the path's serial queue from
// `NRXSocketLogManager`. All socket logs of one name in a process share that queue and, while any
// holds it, one log file, so their lines never interleave within a line. The log file is fetched
// from the registry (or made, after the manager's one-time rotation check) on the queue, the first
// time the object needs it; it closes once no socket log or queued line holds it. The class
// operations write one line without keeping an object.
//
// When lines reach the file: a write costs its caller the stamp and a copy of the line into a
// buffer of the calling thread for the path, which no other writer touches; the first line that
// finds no append queued enqueues one. That append takes the lines of every thread pending by
// then, each thread's in the order it wrote them and the threads' merged by the time of their
// stamps (a line written after another one's write returned, on any thread, comes after it), and
// writes them with as few write(2)s as keep each line whole if the process is killed (a write
// crosses a page boundary of the file only inside its first line, so about one per page), so a
// busy log costs far fewer system writes than lines. The lines of a thread that exits still go with the next append. So a line is in the
// file
//   - before `write` returns, when written from the log's own queue;
//   - once `synchronize` (of this log, of any log of the name, or the class operation) returns, for
//     every line written before it was called;
//   - otherwise shortly, as soon as the queue gets to it; and at the latest when the process exits
//     normally (return from main, exit()) or through quick_exit: pending lines are appended then.
//     The exit waits as long as a rotation of this process runs (the first line of a name may wait
//     for the compression of its large old file), and at most two seconds more while none runs and
//     a queue makes no progress. A process killed or ended with _exit loses the lines still
//     pending.
// A record starts on a line of its own even when an earlier writer left the file inside a line.
//
// Across rotations and processes (see SocketLogManager.h for how a rotation runs): any number of
// processes may write one log at once, and any of them may be killed at any moment, inside a
// rotation too. A line that is in the file stays in exactly one of "<name>.txt", the archive
// "<name>.1.txt.gz" and, while a rotation is unfinished, the hidden file aside, which the next
// rotation of the name (in any process) moves into the archive; no line is ever in two of them, and
// an archive in place always inflates whole. One archive is kept: a rotation replaces it, and the
// lines of the replaced archive are then gone by design. A host that must keep every line copies
// the archive away before the next process of its group first writes the log once the current file
// has passed 1 MiB.
// The lines of one path not yet in the file, over all threads and with their index, are bounded
// (`kPendingBytesLimit`): a writer that finds the bound reached waits for the queue, never
// dropping a line.
//
// Thread safety: `write`, `writeWithFormat`, both synchronize operations and the class operations
// may be called from any thread. `file` and `setFile` are meant for the log's queue; callers
// elsewhere order those themselves.
#pragma once

#include <NRFoundation/concurrency/DispatchQueue.h>
#include <NRFoundation/filelog/LogFile.h>
#include <NRFoundation/object/Export.h>
#include <NRFoundation/object/NSObject.h>
#include <NRFoundation/object/NSString.h>

#include <cstddef>
#include <memory>

namespace nrx::filelog {
struct PendingLines;  // the lines of one queue not yet appended (defined inside the library)
}

/// A named, time-stamped text log in the socket-log folder; see the top of this header.
class NRX_EXPORT NRXSocketLog : public NSObject {
  NRX_OBJECT(NRXSocketLog, NSObject)

 public:
  /// The most bytes of lines of one log path that are not yet in the file, waiting for the queue or
  /// being appended, staged in blocks of a fixed size. A writer that finds them at this bound waits
  /// until the queue has appended some (a write from the log's own queue never waits), so a stalled
  /// or slow disk holds up writers instead of growing the process, however many threads write.
  static constexpr std::size_t kPendingBytesLimit = 2 * 1024 * 1024;

  /// A log named `fileName` (without folder or extension) in the shared manager's folder, with an
  /// optional `prefix` (absent: no prefix pair; empty: "[] "). Absent for an absent or empty name
  /// and when there is no shared manager. Opens nothing.
  static nrx::Ref<NRXSocketLog> initWithFileName(nrx::NSStringArg fileName,
                                                 nrx::NSStringArg prefix);
  /// A socket log of `fileName` without prefix.
  static nrx::Ref<NRXSocketLog> initWithFileName(nrx::NSStringArg fileName) {
    return initWithFileName(fileName, nullptr);
  }

  /// Stamps `text` now and appends the line on the queue (at once when called from the queue).
  /// Absent or empty text does nothing.
  void write(nrx::NSStringArg text);
  /// write(stringWithFormat(format, args...)).
  template <class... A>
  void writeWithFormat(nrx::FormatFor<A...> format, const A&... args) {
    write(NSString::stringWithFormat(format, args...));
  }
  /// Returns once everything enqueued on the queue before it has run (making the log file if it
  /// was never tried). Does not flush to storage.
  void synchronize();
  /// The class operation `synchronize`: waits for the queues of all live socket logs of the shared
  /// manager; nothing when there is none.
  static void synchronizeAll();

  /// The log file, made on the first read (once per object, whatever the outcome).
  nrx::Ref<NRXLogFile> file();
  /// Replaces the log file; absent after the first read stops this object's appends.
  void setFile(const nrx::Ref<NRXLogFile>& file) { file_ = file; }

  /// The log's name (the file is "<name>.txt" in the socket-log folder).
  nrx::Ref<NSString> fileName() const { return fileName_; }
  /// The prefix written in brackets before each line; absent for none.
  nrx::Ref<NSString> prefix() const { return prefix_; }
  /// The path of the log's current file.
  nrx::Ref<NSString> path() const { return path_; }
  /// The serial queue of the log's path, shared by every socket log of that path.
  nrx::Ref<NRXDispatchQueue> queue() const { return queue_; }

  /// One line to the log `fileName` (optionally with `prefix`) through a short-lived socket log.
  ///@{
  static void writeToFile(nrx::NSStringArg fileName, nrx::NSStringArg content);
  static void writeToFile(nrx::NSStringArg fileName, nrx::NSStringArg content,
                          nrx::NSStringArg prefix);
  ///@}
  /// writeToFile(fileName, stringWithFormat(format, args...)).
  template <class... A>
  static void writeToFileFormat(nrx::NSStringArg fileName, nrx::FormatFor<A...> format,
                                const A&... args) {
    writeToFile(fileName, NSString::stringWithFormat(format, args...));
  }

  struct Private;
  /// Public for std::make_shared only: `Private` is defined inside the library; use the
  /// factories.
  NRXSocketLog(const Private&, nrx::Ref<NSString> fileName, nrx::Ref<NSString> prefix,
               nrx::Ref<NSString> path, nrx::Ref<NRXDispatchQueue> queue);
  /// The library's own way in to the steps below; defined only inside the library.
  struct Internal;

 private:
  /// The line for `content`; absent for absent or empty content.
  nrx::Ref<NSString> _preprocessLogContent(nrx::NSStringArg content) const;
  /// Now, as "yyyy-MM-dd HH:mm:ss.SSS" in local time (23 characters).
  static nrx::Ref<NSString> _currentDateInStr();
  /// Fetches or makes the log file through the registry (runs on the queue).
  nrx::Ref<NRXLogFile> _makeLogFile();
  /// "<folder>/<name>.txt" with the shared manager's folder; absent without a manager.
  static nrx::Ref<NSString> _makePathFromFileName(nrx::NSStringArg fileName);

  bool didCreateFile_ = false;  // read and written on the queue
  nrx::Ref<NRXLogFile> file_;   // read and written on the queue
  nrx::Ref<NSString> fileName_;
  nrx::Ref<NSString> prefix_;
  nrx::Ref<NSString> path_;
  nrx::Ref<NRXDispatchQueue> queue_;
  // The lines of this log's queue not yet appended, shared by every socket log of the queue.
  std::shared_ptr<nrx::filelog::PendingLines> pending_;
};
