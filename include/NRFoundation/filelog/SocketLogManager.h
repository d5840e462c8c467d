// SPDX-License-Identifier: MIT
// NRXSocketLogManager: the folder of the socket logs, one serial queue per log path, and the
// one-time rotation of a log file that has grown past 1 MiB.
//
// The shared manager (`groupShared`) lives in the application group's shared container
// (`NRXApplicationGroupIdentifier`): container + "/socketlog" + "/" + the main bundle's identifier,
// one folder per process kind. A host may put the socket-log root elsewhere
// (`setSocketLogRootPath`, or the NRX_SOCKETLOG_ROOT environment variable). In it, "<name>.txt" is
// the current log of a name and
// "<name>.1.txt.gz" its previous generation, gzip-compressed.
//
// Rotation: the first time a process makes a log file of a name, a current file larger than
// 1,048,576 bytes is compressed into the archive, and the new log file starts empty. Several
// processes share the folder, so a rotation runs only while its process holds the name's lock file
// (".<name>.lock", an flock(2) lock, taken without waiting: when another process holds it, that
// process's rotation deals with the file and this one leaves it). Under the lock the rotation
//   1. finishes what a rotation killed earlier left behind: an old file still aside
//   (".<name>.1.txt")
//      is compressed into the archive, or just removed when the archive in place already holds it;
//      while that cannot be done, no new rotation starts;
//   2. checks the current file's size again and takes the file's advisory lock exclusively without
//      waiting (every open `NRXLogFile` holds it shared): a file that anybody still appends to is
//      left alone;
//   3. moves the file aside, compresses it a chunk at a time into a hidden temporary
//      (".<name>.1.gz", 0600), flushes that to storage, renames it over the archive, and only then
//      removes the file aside.
// A damaged or incomplete archive never replaces the one in place: when compressing fails, the old
// archive and the file aside stay as they are (reported as the weak check "Rotating socket log %s
// failed w/e %s"). After any kill, every line is in exactly one of the current file, the archive
// and the file aside, and the next rotation moves it from aside into the archive. The lock file
// stays in the folder (empty, hidden). The rotation holds no lock of the process while it
// compresses. Either way the name counts as examined for the rest of this manager's life. What the
// socket logs promise about their lines across rotations is stated in SocketLog.h.
//
// Planted files: every file of the folder is opened without following a symbolic link and without
// waiting on a FIFO, and only a regular file is used. Anything else at one of a name's paths is
// left alone and reported as the weak check "%s is not a regular file; the socket log leaves it
// alone"; the name is then not rotated.
//
// Names are outside input: a log name or bundle identifier that is empty, "." or "..", holds "/" or
// a NUL byte, or whose archive's name would not fit in a folder entry (255 bytes) is refused with a
// weak check; it never becomes a path. A log name must moreover be valid UTF-8 without control
// characters, must not start with "." (the hidden names of the rotation) and must not end like a
// temporary file (".tmp", ".tmp-" and a suffix, ".lock", ".part", ".swp", "~"): refused as the
// weak check "Invalid socket log name %s: <reason>".
//
// Thread safety: every operation may be called from any thread. The manager's lock guards its
// markers and queue map; it is taken inside the log-file registry's lock, never the other way
// round.
#pragma once

#include <NRFoundation/concurrency/DispatchQueue.h>
#include <NRFoundation/object/Export.h>
#include <NRFoundation/object/NSObject.h>
#include <NRFoundation/object/NSString.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_set>

class NSMapTable;

/// The socket-log folder, its per-path queues and the one-time rotation of large logs.
class NRX_EXPORT NRXSocketLogManager : public NSObject {
  NRX_OBJECT(NRXSocketLogManager, NSObject)

 public:
  /// A current log file larger than this many bytes is rotated.
  static constexpr std::int64_t kRotationThreshold = 1048576;

  /// The shared manager in the per-process folder, made once; absent for the whole process when
  /// there is no application-group container or the folder cannot be created.
  static nrx::Ref<NRXSocketLogManager> groupShared();
  /// A manager for `folderPath`, created with its parents when missing (a failure is reported as
  /// the weak check "Create folder failed w/e %@" and gives absent). Absent for an absent or empty
  /// path.
  static nrx::Ref<NRXSocketLogManager> initWithFolderPath(nrx::NSStringArg folderPath);

  /// The application group's container path, computed once; absent when there is none.
  static nrx::Ref<NSString> appGroupRootPath();
  /// The socket-log root, computed once, on the first call: the path given to
  /// `setSocketLogRootPath`, else $NRX_SOCKETLOG_ROOT when it is an absolute path, else
  /// appGroupRootPath + "/socketlog"; absent when none of them gives one.
  static nrx::Ref<NSString> appGroupSocketLogPath();
  /// Lets a Linux host choose the socket-log root: logs then go to `<path>/<bundle id>/` in place of
  /// `$XDG_DATA_HOME/group.com.nerio.app/socketlog/<bundle id>/`. It takes precedence over the
  /// NRX_SOCKETLOG_ROOT environment variable; absent or empty returns to the default. Call it at
  /// launch: once the root is in use (the first socket log, `groupShared` or
  /// `appGroupSocketLogPath`) it can no longer change and the call returns false, as it does for a
  /// path that is not absolute. True when the setting was taken. Safe from any thread.
  static bool setSocketLogRootPath(nrx::NSStringArg path);
  /// appGroupSocketLogPath + "/" + the bundle identifier (read once); absent without a root.
  static nrx::Ref<NSString> _folderSocketLogForBundleId();

  /// The folder the manager's socket logs are in.
  nrx::Ref<NSString> folderPath() const { return folderPath_; }

  /// The one serial queue of `path` while anybody holds it; otherwise a new one described
  /// "NRXSocketLog-<name>". The name only labels the queue.
  nrx::Ref<NRXDispatchQueue> queueForPath(nrx::NSStringArg path, nrx::NSStringArg name);
  /// Examines the log file of `name` for rotation, the first time only (see the top).
  void renewFileLogIfNeedWithName(nrx::NSStringArg name);
  /// Waits until every live queue has run what was enqueued on it before its turn. The lock is held
  /// only for the snapshot; from one of the queues, that queue is not waited for.
  void synchronize();

  /// Only the library holds the key (see Passkey.h); use the factories.
  NRXSocketLogManager(nrx::Passkey, nrx::Ref<NSString> folderPath);
  ~NRXSocketLogManager() override;
  /// The library's own way in to the steps below; defined only inside the library.
  struct Internal;

 private:
  // The steps of a rotation after which a test may stop the process.
  enum class RotationStep { kMovedAside = 1, kPacked = 2, kArchived = 3 };

  /// The rotation of `name`: finishes what a killed rotation left aside, then rotates the current
  /// file when it is larger than the threshold. Runs without the lock.
  void _clearOldLogFileWithName(const std::string& name);
  /// Moves the current file (open as `current`) aside and compresses it into the archive of
  /// `name`, unless another holder keeps it open. The caller holds the name's lock.
  void _compressFileAtPath(int current, const std::string& name);
  /// Finishes a rotation that a killed process left with its file aside (open as `aside`): removes
  /// it when the archive already holds it, packs it otherwise. False while it stays aside.
  bool finishAside(int aside, const std::string& name);
  /// Compresses the file aside (open as `aside`) into the archive, then removes it. False when the
  /// archive could not be written whole (the old archive and the file aside stay).
  bool packAside(int aside, const std::string& name);
  /// stat(2)'s size of `path` (following links); 0 when stat fails.
  static std::int64_t _fileSizeAtPath(const std::string& path);
  static void rotationStep(RotationStep step);
  /// Test hook: called after each rotation step (with the step's number); null for none.
  static void _setRotationStepHook(void (*hook)(int step));

  std::mutex locker_;                         // guards markers_, rotating_ and queueMaps_
  std::condition_variable rotated_;           // a rotation has ended
  std::unordered_set<std::string> markers_;   // names already examined for rotation
  std::unordered_set<std::string> rotating_;  // names being rotated now
  nrx::Ref<NSMapTable> queueMaps_;            // path -> NRXDispatchQueue, values weak
  nrx::Ref<NSString> folderPath_;
};
