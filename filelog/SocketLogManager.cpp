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
#include "platform/files/FilesInternal.h"

struct NRXSocketLogManager::Private {};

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

// Removes the hidden temporaries ("." archive ".tmp-" and ten characters) that an archive write
// leaves behind when its process is killed before renaming it into place. Only the process holding
// the current file's exclusive lock ever writes the archive, so none of these is still being
// written while the caller holds it.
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

NRXSocketLogManager::NRXSocketLogManager(const Private&, Ref<NSString> folderPath)
    : queueMaps_(NSMapTable::strongToWeakObjectsMapTable()), folderPath_(std::move(folderPath)) {}

NRXSocketLogManager::~NRXSocketLogManager() = default;

Ref<NSString> NRXSocketLogManager::appGroupRootPath() {
  static const Ref<NSString>& root = *new Ref<NSString>([] {
    Ref<NSString> path =
        NSFileManager::defaultManager()->containerURLForSecurityApplicationGroupIdentifier(
            NRXApplicationGroupIdentifier);
    return path && path->length() > 0 ? path : nullptr;
  }());
  return root;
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
  static RootSetting& setting = *new RootSetting;
  return setting;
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
  static const Ref<NSString>& path = *new Ref<NSString>([]() -> Ref<NSString> {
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
  return path;
}

Ref<NSString> NRXSocketLogManager::_folderSocketLogForBundleId() {
  static const Ref<NSString>& bundleIdentifier =
      *new Ref<NSString>(NSBundle::mainBundle()->bundleIdentifier());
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
  static const Ref<NRXSocketLogManager>& manager =
      *new Ref<NRXSocketLogManager>([]() -> Ref<NRXSocketLogManager> {
        auto folder = _folderSocketLogForBundleId();
        if (!folder || folder->length() == 0) return nullptr;
        return initWithFolderPath(folder);
      }());
  return manager;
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
  return std::make_shared<NRXSocketLogManager>(Private{}, std::move(folder));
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
// exactly one place at every moment: the current file, the file aside, or the archive. None is
// longer than the archive's name.
struct RotationPaths {
  RotationPaths(const std::string& folder, const std::string& name)
      : current(folder + "/" + name + ".txt"),
        archive(folder + "/" + name + ".1.txt.gz"),
        aside(folder + "/." + name + ".1.txt"),
        packing(folder + "/." + name + ".1.gz") {}
  std::string current;  // the log
  std::string archive;  // the previous generation, gzip
  std::string aside;    // the old log, out of the log's path, being compressed
  std::string packing;  // the archive being written
};

}  // namespace

void NRXSocketLogManager::_clearOldLogFileWithName(const std::string& name) {
  const std::string folder(folderPath_->utf8());
  const RotationPaths paths(folder, name);
  // What a rotation killed in an earlier version of the library left behind.
  removeStaleArchiveTemporaries(folder, name + ".1.txt.gz");
  // A rotation killed after moving the old file aside: finish it.
  Descriptor left(::open(paths.aside.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (left.get() >= 0 && nrx::filelog::lockFile(left.get(), LOCK_EX | LOCK_NB) &&
      nrx::filelog::isFileAtPath(left.get(), paths.aside.c_str())) {
    packAside(left.get(), name);
  }
  if (NSFileManager::defaultManager()->fileExistsAtPath(paths.current) &&
      _fileSizeAtPath(paths.current) > kRotationThreshold) {
    _compressFileAtPath(paths.current, name);
  }
}

void NRXSocketLogManager::_compressFileAtPath(const std::string& path, const std::string& name) {
  const RotationPaths paths(std::string(folderPath_->utf8()), name);
  Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return;
  // Every open log file holds this lock shared; taking it exclusively without waiting tells us that
  // nobody, in this process or another, appends to the file. When somebody does, the file stays
  // where it is: its lines keep going to the current file, and a later process rotates it.
  if (!nrx::filelog::lockFile(fd.get(), LOCK_EX | LOCK_NB)) return;
  // Another process may have rotated the file between our stat and our lock.
  if (!nrx::filelog::isFileAtPath(fd.get(), path.c_str())) return;
  struct stat st {};
  if (fstat(fd.get(), &st) != 0 || st.st_size <= kRotationThreshold) return;
  // Out of the log's path first: from here on the next log file starts a new current file, and the
  // old lines are only aside until the archive holding them replaces the old archive.
  if (::rename(path.c_str(), paths.aside.c_str()) != 0) return;
  rotationStep(RotationStep::kMovedAside);
  packAside(fd.get(), name);
  // Openers that were waiting for our lock find their descriptor no longer at the path and open
  // the new file.
}

void NRXSocketLogManager::packAside(int aside, const std::string& name) {
  const RotationPaths paths(std::string(folderPath_->utf8()), name);
  namespace files = nrx::platform::files;
  // Whatever stands at the archive's path goes, a folder included, or the archive could never
  // take its place and the old lines would pile up aside.
  const auto clearArchivePath = [&] {
    struct stat st {};
    if (::lstat(paths.archive.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      files::removeItem(paths.archive);
    }
  };
  ::unlink(paths.packing.c_str());
  Descriptor out(
      ::open(paths.packing.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (out.get() < 0) return;  // stays aside; the next rotation tries again
  const bool packed = nrx::filelog::gzipFile(aside, out.get()) && ::fsync(out.get()) == 0;
  if (!packed) {
    // Nothing could be compressed: keep the old lines, as plain text under the archive's name.
    ::unlink(paths.packing.c_str());
    clearArchivePath();
    if (::rename(paths.aside.c_str(), paths.archive.c_str()) != 0) return;
    return;
  }
  rotationStep(RotationStep::kPacked);
  clearArchivePath();
  if (::rename(paths.packing.c_str(), paths.archive.c_str()) != 0) {
    ::unlink(paths.packing.c_str());
    return;
  }
  rotationStep(RotationStep::kArchived);
  ::unlink(paths.aside.c_str());
}

std::int64_t NRXSocketLogManager::_fileSizeAtPath(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_size;
}
