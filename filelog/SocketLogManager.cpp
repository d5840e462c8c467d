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

#include <cerrno>
#include <string>
#include <vector>

#include "FileLock.h"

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

// The whole content of an open file, read from its start; false on a read error.
bool readAll(int fd, std::vector<std::uint8_t>* out) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return false;
  out->clear();
  out->reserve(static_cast<std::size_t>(st.st_size));
  std::uint8_t buffer[65536];
  off_t offset = 0;
  for (;;) {
    const ssize_t n = ::pread(fd, buffer, sizeof buffer, offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    out->insert(out->end(), buffer, buffer + n);
    offset += n;
  }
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

Ref<NSString> NRXSocketLogManager::appGroupSocketLogPath() {
  static const Ref<NSString>& path = *new Ref<NSString>([]() -> Ref<NSString> {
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
  std::lock_guard lock(locker_);
  _clearOldLogFileWithName(std::string(name.utf8()));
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

void NRXSocketLogManager::_clearOldLogFileWithName(const std::string& name) {
  if (markers_.contains(name)) return;
  const std::string path = std::string(folderPath_->utf8()) + "/" + name + ".txt";
  if (NSFileManager::defaultManager()->fileExistsAtPath(path) &&
      _fileSizeAtPath(path) > kRotationThreshold) {
    _compressFileAtPath(path, name);
  }
  markers_.insert(name);
}

void NRXSocketLogManager::_compressFileAtPath(const std::string& path, const std::string& name) {
  const std::string archive = std::string(folderPath_->utf8()) + "/" + name + ".1.txt.gz";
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

  removeStaleArchiveTemporaries(std::string(folderPath_->utf8()), name + ".1.txt.gz");

  std::vector<std::uint8_t> content;
  Ref<NSData> packed;
  if (readAll(fd.get(), &content)) {
    packed = nrx_gzippedData(NSData::dataWithVector(std::move(content)));
  }
  if (packed && nrx_isGzippedData(packed)) {
    // The archive appears whole under its name or not at all; only then does the current file go,
    // so a crash at any point loses no line (at worst the next process compresses it again).
    if (nrx::platform::writeDataToFile(packed, archive, true)) ::unlink(path.c_str());
  } else {
    // Nothing could be compressed: keep the old lines, as plain text under the archive's name.
    ::rename(path.c_str(), archive.c_str());
  }
  // Openers that were waiting for our lock find their descriptor no longer at the path and open
  // the new file.
}

std::int64_t NRXSocketLogManager::_fileSizeAtPath(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_size;
}
