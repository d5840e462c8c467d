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
// processes share the folder, so rotation first takes the file's advisory lock exclusively without
// waiting: every open `NRXLogFile` holds it shared, and a file that another process (or another log
// file) still appends to is left alone. The old file is then moved out of the log's path to a
// hidden name (".<name>.1.txt") and compressed from there, a chunk at a time, into a hidden
// temporary
// (".<name>.1.gz", 0600) that replaces the archive once it is whole; only then does the hidden file
// go. A rotation killed part-way is finished by the next one, so after any kill every line is in
// exactly one of the current file and the archive (or still aside, until the next rotation). The
// rotation holds no lock of the process while it compresses. Either way the name counts as examined
// for the rest of this manager's life.
//
// Names are outside input: a log name or bundle identifier that is empty, "." or "..", holds "/" or
// a NUL byte, or whose archive's name would not fit in a folder entry (255 bytes) is refused with a
// weak check; it never becomes a path.
//
// Thread safety: every operation may be called from any thread. The manager's lock guards its
// markers and queue map; it is taken inside the log-file registry's lock, never the other way
// round.
#pragma once

#include <NRFoundation/concurrency/DispatchQueue.h>
#include <NRFoundation/platform/Export.h>
#include <NRFoundation/platform/NSObject.h>
#include <NRFoundation/platform/NSString.h>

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
  /// Lets a Linux host choose the socket-log root: logs then go to `path`/<bundle id>/ in place of
  /// $XDG_DATA_HOME/group.com.nerio.app/socketlog/<bundle id>/. It takes precedence over the
  /// NRX_SOCKETLOG_ROOT environment variable; absent or empty returns to the default. Call it at
  /// launch: once the root is in use (the first socket log, `groupShared` or
  /// `appGroupSocketLogPath`) it can no longer change and the call returns false, as it does for a
  /// path that is not absolute. True when the setting was taken. Safe from any thread.
  static bool setSocketLogRootPath(nrx::NSStringArg path);
  /// appGroupSocketLogPath + "/" + the bundle identifier (read once); absent without a root.
  static nrx::Ref<NSString> _folderSocketLogForBundleId();

  nrx::Ref<NSString> folderPath() const { return folderPath_; }

  /// The one serial queue of `path` while anybody holds it; otherwise a new one described
  /// "NRXSocketLog-<name>". The name only labels the queue.
  nrx::Ref<NRXDispatchQueue> queueForPath(nrx::NSStringArg path, nrx::NSStringArg name);
  /// Examines the log file of `name` for rotation, the first time only (see the top).
  void renewFileLogIfNeedWithName(nrx::NSStringArg name);
  /// Waits until every live queue has run what was enqueued on it before its turn. The lock is held
  /// only for the snapshot; from one of the queues, that queue is not waited for.
  void synchronize();

  struct Private;
  NRXSocketLogManager(const Private&, nrx::Ref<NSString> folderPath);
  ~NRXSocketLogManager() override;

 private:
  friend struct NRXFileLogTestPeer;

  // The steps of a rotation after which a test may stop the process.
  enum class RotationStep { kMovedAside = 1, kPacked = 2, kArchived = 3 };

  /// The rotation of `name`: finishes what a killed rotation left aside, then rotates the current
  /// file when it is larger than the threshold. Runs without the lock.
  void _clearOldLogFileWithName(const std::string& name);
  /// Moves the current file at `path` aside and compresses it into the archive of `name`, unless
  /// another holder keeps it open.
  void _compressFileAtPath(const std::string& path, const std::string& name);
  /// Compresses the file aside (open as `aside`, locked exclusively) into the archive, then removes
  /// it.
  void packAside(int aside, const std::string& name);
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
