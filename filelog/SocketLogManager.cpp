// SPDX-License-Identifier: MIT
#include <NRFoundation/Contracts.h>
#include <NRFoundation/Settings.h>
#include <NRFoundation/filelog/Gzip.h>
#include <NRFoundation/filelog/SocketLogManager.h>
#include <NRFoundation/platform/NSBundle.h>
#include <NRFoundation/platform/NSData.h>
#include <NRFoundation/platform/NSFileManager.h>
#include <NRFoundation/platform/NSHashTable.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "filelog/FileSystem.h"
#include "object/Make.h"
#include "object/NeverDestroyed.h"
#include "platform/files/FilesInternal.h"

namespace {

// Closes a descriptor on every way out (which also drops its advisory lock).
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Removes the hidden temporaries ("." archive ".tmp-" and ten characters) that an archive write of
// an older version of the library left behind when its process was killed before renaming it into
// place. The caller holds the name's rotation lock.
void removeStaleArchiveTemporaries(const std::string& folder, const std::string& archiveName) {
  const std::string prefix = "." + archiveName + ".tmp-";
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name(entry->d_name);
    if (name.size() == prefix.size() + 10 && name.starts_with(prefix)) {
      ::unlinkat(::dirfd(dir), entry->d_name, 0);
    }
  }
  ::closedir(dir);
}

}  // namespace

NRXSocketLogManager::NRXSocketLogManager(nrx::Passkey, Ref<NSString> folderPath)
    : queueMaps_(NSMapTable::strongToWeakObjectsMapTable()), folderPath_(std::move(folderPath)) {}

NRXSocketLogManager::~NRXSocketLogManager() = default;

Ref<NSString> NRXSocketLogManager::appGroupRootPath() {
  static const nrx::NeverDestroyed<Ref<NSString>> root([] {
    Ref<NSString> path =
        NSFileManager::defaultManager()->containerURLForSecurityApplicationGroupIdentifier(
            NRXApplicationGroupIdentifier);
    return path && path->length() > 0 ? path : nullptr;
  }());
  return root.get();
}

namespace {

// The host's socket-log root (setSocketLogRootPath) and whether the root is in use already; both
// guarded by the mutex. Never destroyed: a log written during exit may still ask for the root.
struct RootSetting {
  std::mutex mutex;
  Ref<NSString> path;
  bool inUse = false;
};
RootSetting& rootSetting() {
  static nrx::NeverDestroyed<RootSetting> setting;
  return setting.get();
}

}  // namespace

bool NRXSocketLogManager::setSocketLogRootPath(NSStringArg path) {
  RootSetting& setting = rootSetting();
  std::lock_guard<std::mutex> lock(setting.mutex);
  if (setting.inUse) return false;
  if (path.isAbsent() || path.utf8().empty()) {
    setting.path = nullptr;
    return true;
  }
  if (path.utf8().front() != '/' || path.utf8().find('\0') != std::string_view::npos) return false;
  setting.path = path.string();
  return true;
}

Ref<NSString> NRXSocketLogManager::appGroupSocketLogPath() {
  static const nrx::NeverDestroyed<Ref<NSString>> path([]() -> Ref<NSString> {
    {
      RootSetting& setting = rootSetting();
      std::lock_guard<std::mutex> lock(setting.mutex);
      setting.inUse = true;
      if (setting.path) return setting.path;
    }
    // Like the XDG variables, a relative value is ignored.
    if (const char* env = std::getenv("NRX_SOCKETLOG_ROOT"); env != nullptr && env[0] == '/') {
      return NSString::make(env);
    }
    auto root = appGroupRootPath();
    if (!root || root->length() == 0) return nullptr;
    return root->stringByAppendingString("/socketlog");
  }());
  return path.get();
}

Ref<NSString> NRXSocketLogManager::_folderSocketLogForBundleId() {
  static const nrx::NeverDestroyed<Ref<NSString>> identifier(
      NSBundle::mainBundle()->bundleIdentifier());
  const Ref<NSString>& bundleIdentifier = identifier.get();
  auto root = appGroupSocketLogPath();
  if (!root || root->length() == 0) return nullptr;
  // The identifier becomes one folder name: one that could leave the socket-log root is refused.
  const bool valid = bundleIdentifier && bundleIdentifier->UTF8String() != nullptr &&
                     nrx::filelog::isEntryName(bundleIdentifier->utf8());
  NRX_WEAK_ASSERT(valid, "Invalid bundle identifier %@ for the socket-log folder",
                  bundleIdentifier);
  if (!valid) return nullptr;
  return NSString::stringWithFormat("%@/%@", root, bundleIdentifier);
}

Ref<NRXSocketLogManager> NRXSocketLogManager::groupShared() {
  static const nrx::NeverDestroyed<Ref<NRXSocketLogManager>> manager(
      []() -> Ref<NRXSocketLogManager> {
        auto folder = _folderSocketLogForBundleId();
        if (!folder || folder->length() == 0) return nullptr;
        return initWithFolderPath(folder);
      }());
  return manager.get();
}

Ref<NRXSocketLogManager> NRXSocketLogManager::initWithFolderPath(NSStringArg folderPath) {
  if (folderPath.isAbsent() || folderPath.utf8().empty()) return nullptr;
  auto folder = NSString::make(folderPath.utf8());
  auto fileManager = NSFileManager::defaultManager();
  if (!fileManager->fileExistsAtPath(folder)) {
    Ref<NSError> error;
    fileManager->createDirectoryAtPath(folder, true, nullptr, &error);
    if (error) {
      NRX_WEAK_ASSERT(!error, "Create folder failed w/e %@", error);
      return nullptr;
    }
  }
  return nrx::make<NRXSocketLogManager>(std::move(folder));
}

Ref<NRXDispatchQueue> NRXSocketLogManager::queueForPath(NSStringArg path, NSStringArg name) {
  const auto key = path.isAbsent() ? nullptr : NSString::make(path.utf8());
  std::lock_guard lock(locker_);
  if (key) {
    if (auto live = nrx_cast<NRXDispatchQueue>(queueMaps_->objectForKey(key))) return live;
  }
  auto queue = NRXDispatchQueue::initWithSerial(
      true, NSString::stringWithFormat("NRXSocketLog-%@", name.string()), nullptr);
  if (key) queueMaps_->setObject(queue, key);
  return queue;
}

void NRXSocketLogManager::renewFileLogIfNeedWithName(NSStringArg name) {
  if (name.isAbsent() || name.utf8().empty()) return;
  const std::string text(name.utf8());
  if (!nrx::filelog::checkLogName(name)) return;
  {
    std::unique_lock lock(locker_);
    if (markers_.contains(text)) {
      // Examined already, or being examined by another thread: wait until that is done, so that
      // nobody opens the file before its rotation is over.
      rotated_.wait(lock, [&] { return !rotating_.contains(text); });
      return;
    }
    markers_.insert(text);
    rotating_.insert(text);
  }
  // The rotation itself holds no lock of this process: other logs make their files meanwhile.
  struct Done {
    NRXSocketLogManager* self;
    const std::string& name;
    ~Done() {
      {
        std::lock_guard lock(self->locker_);
        self->rotating_.erase(name);
      }
      self->rotated_.notify_all();
    }
  } done{this, text};
  auto& running = nrx::filelog::rotationsInProgress();
  running.fetch_add(1, std::memory_order_relaxed);
  struct Count {
    std::atomic<int>& running;
    ~Count() { running.fetch_sub(1, std::memory_order_relaxed); }
  } count{running};
  _clearOldLogFileWithName(text);
}

void NRXSocketLogManager::synchronize() {
  Ref<NSArray> queues;
  {
    std::lock_guard lock(locker_);
    queues = queueMaps_->objectEnumerator();
  }
  for (const auto& object : queues->objects()) {
    if (auto queue = nrx_cast<NRXDispatchQueue>(object)) queue->runSync([] {});
  }
}

namespace {
std::atomic<void (*)(int)> gRotationStepHook{nullptr};
}  // namespace

void NRXSocketLogManager::rotationStep(RotationStep step) {
  if (auto hook = gRotationStepHook.load(std::memory_order_acquire)) hook(static_cast<int>(step));
}

void NRXSocketLogManager::_setRotationStepHook(void (*hook)(int step)) {
  gRotationStepHook.store(hook, std::memory_order_release);
}

namespace {

// The names of one rotation, all in the manager's folder. The plain old file is moved aside to a
// hidden name before anything else, so that the log's path is free at once and every line is in
// exactly one place at every moment: the current file, the file aside, or the archive. The lock
// file serializes the rotations of the name across processes. None is longer than the archive's
// name.
struct RotationPaths {
  RotationPaths(const std::string& folder, const std::string& name)
      : current(folder + "/" + name + ".txt"),
        archive(folder + "/" + name + ".1.txt.gz"),
        aside(folder + "/." + name + ".1.txt"),
        packing(folder + "/." + name + ".1.gz"),
        lock(folder + "/." + name + ".lock") {}
  std::string current;  // the log
  std::string archive;  // the previous generation, gzip
  std::string aside;    // the old log, out of the log's path, being compressed
  std::string packing;  // the archive being written
  std::string lock;  // held exclusively from the decision to rotate until the archive is in place
};

}  // namespace

void NRXSocketLogManager::_clearOldLogFileWithName(const std::string& name) {
  namespace fs = nrx::filelog;
  const std::string folder(folderPath_->utf8());
  const RotationPaths paths(folder, name);
  int fd = -1;
  switch (fs::openRegularFile(paths.lock.c_str(), O_RDWR | O_CREAT, 0600, &fd)) {
    case fs::OpenResult::kOpened:
      break;
    case fs::OpenResult::kNotRegular:
      fs::reportNotRegular(paths.lock);
      return;
    default:
      return;  // no lock, no rotation: the file keeps growing until one can be taken
  }
  const Descriptor lock(fd);
  // Another process is rotating this name: its rotation, or a later one, deals with the file.
  if (!fs::lockFile(lock.get(), LOCK_EX | LOCK_NB)) return;
  // From here until the lock goes, no other process moves, packs or replaces a file of the name,
  // so whatever stands aside or half-packed was left by a rotation whose process died.
  removeStaleArchiveTemporaries(folder, name + ".1.txt.gz");  // left by older versions
  switch (fs::openRegularFile(paths.aside.c_str(), O_RDONLY, 0, &fd)) {
    case fs::OpenResult::kMissing:
      break;
    case fs::OpenResult::kOpened: {
      const Descriptor left(fd);
      // Until it is archived, the aside path is not free: no new rotation may start.
      if (!finishAside(left.get(), name)) return;
      break;
    }
    case fs::OpenResult::kNotRegular:
      fs::reportNotRegular(paths.aside);
      return;
    case fs::OpenResult::kFailed:
      return;
  }
  // The size is checked again under the lock: another process may have rotated the file since.
  switch (fs::openRegularFile(paths.current.c_str(), O_RDONLY, 0, &fd)) {
    case fs::OpenResult::kOpened:
      break;
    case fs::OpenResult::kNotRegular:
      fs::reportNotRegular(paths.current);
      return;
    default:
      return;
  }
  const Descriptor current(fd);
  struct stat st {};
  if (fstat(current.get(), &st) != 0 || st.st_size <= kRotationThreshold) return;
  _compressFileAtPath(current.get(), name);
}

void NRXSocketLogManager::_compressFileAtPath(int current, const std::string& name) {
  const RotationPaths paths(std::string(folderPath_->utf8()), name);
  // Every open log file holds this lock shared; taking it exclusively without waiting tells us that
  // nobody, in this process or another, appends to the file. When somebody does, the file stays
  // where it is: its lines keep going to the current file, and a later process rotates it.
  if (!nrx::filelog::lockFile(current, LOCK_EX | LOCK_NB)) return;
  if (!nrx::filelog::isFileAtPath(current, paths.current.c_str())) return;
  // Out of the log's path first: from here on the next log file starts a new current file, and the
  // old lines are only aside until the archive holding them replaces the old archive.
  if (::rename(paths.current.c_str(), paths.aside.c_str()) != 0) return;
  // Openers that were waiting for the lock may go on now: they find their descriptor no longer at
  // the path and open the new file. The name's lock keeps everybody else away from the file aside.
  (void)nrx::filelog::lockFile(current, LOCK_UN);
  rotationStep(RotationStep::kMovedAside);
  packAside(current, name);
}

bool NRXSocketLogManager::finishAside(int aside, const std::string& name) {
  const RotationPaths paths(std::string(folderPath_->utf8()), name);
  // Killed between placing the archive and removing the file aside: the archive holds it already,
  // and packing it again would put its lines in two archives.
  int fd = -1;
  if (nrx::filelog::openRegularFile(paths.archive.c_str(), O_RDONLY, 0, &fd) ==
      nrx::filelog::OpenResult::kOpened) {
    const Descriptor archive(fd);
    if (nrx::filelog::gzipHolds(archive.get(), aside)) {
      ::unlink(paths.aside.c_str());
      return true;
    }
  }
  return packAside(aside, name);
}

bool NRXSocketLogManager::packAside(int aside, const std::string& name) {
  const RotationPaths paths(std::string(folderPath_->utf8()), name);
  namespace files = nrx::platform::files;
  ::unlink(paths.packing.c_str());  // what a killed rotation left half-written
  Descriptor out(
      ::open(paths.packing.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (out.get() < 0) {
    const int error = errno;
    NRX_WEAK_ASSERT(false, "Rotating socket log %s failed w/e %s", name,
                    nrx::filelog::errorText(error));
    return false;  // stays aside; the next rotation tries again
  }
  // Only a whole archive, on storage, ever takes the archive's place: an archive that could not be
  // written completely leaves the old one and the file aside as they are.
  if (!nrx::filelog::gzipFile(aside, out.get()) || ::fsync(out.get()) != 0) {
    const int error = errno;
    ::unlink(paths.packing.c_str());
    NRX_WEAK_ASSERT(false, "Rotating socket log %s failed w/e %s", name,
                    nrx::filelog::errorText(error));
    return false;
  }
  rotationStep(RotationStep::kPacked);
  // Whatever stands at the archive's path goes, a folder included, or the archive could never
  // take its place and the old lines would pile up aside. (A link there is replaced, not followed.)
  struct stat st {};
  if (::lstat(paths.archive.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    files::removeItem(paths.archive);
  }
  if (::rename(paths.packing.c_str(), paths.archive.c_str()) != 0) {
    ::unlink(paths.packing.c_str());
    return false;
  }
  rotationStep(RotationStep::kArchived);
  ::unlink(paths.aside.c_str());
  return true;
}

std::int64_t NRXSocketLogManager::_fileSizeAtPath(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_size;
}
