// SPDX-License-Identifier: MIT
#include <NRFoundation/Contracts.h>
#include <NRFoundation/filelog/LogFile.h>
#include <NRFoundation/platform/NSFileManager.h>
#include <NRFoundation/platform/NSHashTable.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "filelog/FileSystem.h"
#include "filelog/Internal.h"

struct NRXFile::Private {};
struct NRXLogFile::Private {};
struct NRXLogFileManager::Private {};

// ---------------------------------------------------------------------------------------------------
// NRXFile

NRXFile::NRXFile(const Private&, NRXFileMode mode, int fileDescriptor, Ref<NSString> path)
    : mode_(mode), fileDescriptor_(fileDescriptor), path_(std::move(path)) {}

NRXFile::~NRXFile() {
  ::close(fileDescriptor_);
}

int NRXFile::_openFileWithPath(NSStringArg path, NRXFileMode mode) {
  int flags;
  mode_t permissions;
  switch (mode) {
    case NRXFileModeRead:
      flags = O_RDONLY;
      permissions = 0400;
      break;
    case NRXFileModeReadWrite:
      flags = O_RDWR | O_CREAT;
      permissions = 0600;
      break;
    case NRXFileModeAppend:
      flags = O_WRONLY | O_APPEND | O_CREAT;
      permissions = 0600;
      break;
    default:
      errno = EINVAL;
      return -1;
  }
  const std::string utf8(path.utf8());
  if (utf8.find('\0') != std::string::npos) {  // the system would open the shorter path
    errno = EINVAL;
    return -1;
  }
  for (;;) {
    const int fd = ::open(utf8.c_str(), flags | O_CLOEXEC, permissions);
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

Ref<NRXFile> NRXFile::fileWithPath(NSStringArg path, NRXFileMode mode) {
  if (path.isAbsent() || path.utf8().empty()) return nullptr;
  const int fd = _openFileWithPath(path, mode);
  if (fd < 0) return nullptr;
  return std::make_shared<NRXFile>(Private{}, mode, fd, NSString::make(path.utf8()));
}

std::int64_t NRXFile::size() const {
  struct stat st {};
  if (fstat(fileDescriptor_, &st) != 0) return -1;
  return st.st_size;
}

std::int64_t NRXFile::write(const void* bytes, std::uint64_t length) {
  return ::write(fileDescriptor_, bytes, length);
}

std::int64_t NRXFile::read(void* buffer, std::uint64_t capacity) {
  return ::read(fileDescriptor_, buffer, capacity);
}

std::int64_t NRXFile::seek(std::int64_t offset) {
  return ::lseek(fileDescriptor_, offset, SEEK_SET);
}

std::int32_t NRXFile::truncate(std::int64_t length) {
  return ::ftruncate(fileDescriptor_, length);
}

std::int32_t NRXFile::synchronize() {
  return ::fsync(fileDescriptor_);
}

void NRXFile::setPath(NSStringArg path) {
  path_ = path.isAbsent() ? nullptr : NSString::make(path.utf8());
}

// ---------------------------------------------------------------------------------------------------
// NRXLogFile

namespace {

// How often an opener tries again when the file it locked was moved away meanwhile. Each retry
// follows a completed rotation, so more than a handful in a row means the path keeps changing under
// us; the log file is then not made rather than bound to a file nobody will read.
constexpr int kMaxOpenAttempts = 64;

Ref<NRXFile> openForAppending(const Ref<NSString>& path, bool regularOnly) {
  auto fileManager = NSFileManager::defaultManager();
  if (!fileManager->fileExistsAtPath(path)) {
    fileManager->createDirectoryAtPath(path->stringByDeletingLastPathComponent(), true, nullptr,
                                       nullptr);
  }
  if (!regularOnly) return NRXFile::fileWithPath(path, NRXFileModeAppend);
  const char* utf8 = path->UTF8String();
  if (utf8 == nullptr || path->utf8().find('\0') != std::string_view::npos) return nullptr;
  int fd = -1;
  switch (nrx::filelog::openRegularFile(utf8, O_WRONLY | O_APPEND | O_CREAT, 0600, &fd)) {
    case nrx::filelog::OpenResult::kOpened:
      return std::make_shared<NRXFile>(NRXFile::Private{}, NRXFileModeAppend, fd, path);
    case nrx::filelog::OpenResult::kNotRegular:
      nrx::filelog::reportNotRegular(std::string(path->utf8()));
      return nullptr;
    default:
      return nullptr;
  }
}

}  // namespace

NRXLogFile::NRXLogFile(const Private&, Ref<NSString> path, Ref<NRXFile> file)
    : path_(std::move(path)), file_(std::move(file)) {}

Ref<NRXFile> NRXLogFile::_openFileWithPath(NSStringArg path) {
  return _openFileWithPath(path, false);
}

Ref<NRXFile> NRXLogFile::_openFileWithPath(NSStringArg path, bool regularOnly) {
  if (path.isAbsent() || path.utf8().empty()) return nullptr;
  const auto text = NSString::make(path.utf8());
  for (int attempt = 0; attempt < kMaxOpenAttempts; ++attempt) {
    auto file = openForAppending(text, regularOnly);
    if (!file) return nullptr;
    // Waits only while another process rotates this very file; a rotation never waits for anything.
    if (!nrx::filelog::lockFile(file->fileDescriptor(), LOCK_SH)) {
      // The file system keeps no advisory locks (ENOLCK, EOPNOTSUPP): nobody can rotate safely
      // across processes there either, so appending unlocked is the best on offer.
      return file;
    }
    if (nrx::filelog::isFileAtPath(file->fileDescriptor(), text->UTF8String())) return file;
    // Rotated away between our open and our lock: open whatever now stands at the path.
  }
  return nullptr;
}

Ref<NRXLogFile> NRXLogFile::initWithPath(NSStringArg path, const Ref<NRXDispatchQueue>& queue) {
  return initWithPath(path, queue, false);
}

Ref<NRXLogFile> NRXLogFile::_initWithRegularFileAtPath(NSStringArg path,
                                                       const Ref<NRXDispatchQueue>& queue) {
  return initWithPath(path, queue, true);
}

Ref<NRXLogFile> NRXLogFile::initWithPath(NSStringArg path, const Ref<NRXDispatchQueue>& queue,
                                         bool regularOnly) {
  if (path.isAbsent() || path.utf8().empty()) return nullptr;
  auto file = _openFileWithPath(path, regularOnly);
  if (!file) return nullptr;
  auto logFile =
      std::make_shared<NRXLogFile>(Private{}, NSString::make(path.utf8()), std::move(file));
  if (queue) {
    logFile->queue_ = queue;
  } else {
    logFile->queue_ = NRXDispatchQueue::initWithSerial(
        true, NSString::stringWithFormat("NRXLogFile-%@", logFile->path_->lastPathComponent()),
        logFile);
  }
  return logFile;
}

void NRXLogFile::write(NSStringArg text) {
  if (text.isAbsent() || text.utf8().empty()) return;
  Ref<NSString> string = text.string();
  queue_->tryRunSync(
      [self = ref<NRXLogFile>(), string = std::move(string)] { self->_write(string); });
}

void NRXLogFile::synchronize() {
  queue_->runSync([] {});
}

bool NRXLogFile::appendAll(const char* bytes, std::size_t length) {
  while (length > 0) {
    const std::int64_t written = file_->write(bytes, length);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      // Whatever part of the text went in, the file may now end inside it.
      mayEndInsideALine_ = true;
      const int error = written < 0 ? errno : EIO;
      NRX_WEAK_ASSERT(written > 0, "Write file %@, failed w/e %s", path_,
                      nrx::filelog::errorText(error));
      return false;
    }
    // A short write (a full disk, a file-size limit) is followed by one for the rest, which then
    // fails for the reason the first one stopped, or completes the text.
    bytes += written;
    length -= static_cast<std::size_t>(written);
  }
  return true;
}

void NRXLogFile::_write(const Ref<NSString>& text) {
  if (!text) return;
  const char* bytes = text->UTF8String();
  if (bytes == nullptr) return;  // lone surrogates: no UTF-8 form
  const std::size_t length = text->lengthOfUTF8Bytes();
  if (length == 0) return;
  // Made without the append lock: where these bytes landed among other processes' is unknown.
  knownEnd_ = -1;
  if (appendAll(bytes, length)) mayEndInsideALine_ = bytes[length - 1] != '\n';
}

bool NRXLogFile::mayEndInsideALineAt(std::int64_t size) {
  if (size >= 0 && size == knownEnd_) return mayEndInsideALine_;
  if (size > 0 && !tailReader_) {
    const int reader = nrx::filelog::reopenForReading(file_->fileDescriptor());
    if (reader >= 0) {
      tailReader_ = std::make_shared<NRXFile>(NRXFile::Private{}, NRXFileModeRead, reader, path_);
    }
  }
  return nrx::filelog::mayEndInsideALine(tailReader_ ? tailReader_->fileDescriptor() : -1, size);
}

std::vector<std::size_t> nrx::filelog::planAppends(std::int64_t offset, std::int64_t pageSize,
                                                   std::span<const std::size_t> ends) {
  std::vector<std::size_t> writes;
  std::size_t start = 0;
  std::size_t next = 0;  // the first record not yet planned
  while (next < ends.size()) {
    std::size_t end = ends[next++];  // every write takes at least one record, across boundaries
    if (offset >= 0 && pageSize > 0) {
      offset += static_cast<std::int64_t>(end - start);  // where that record ends
      // The records after it go along while they end by the next boundary.
      const auto room = static_cast<std::size_t>(pageSize - offset % pageSize);
      const std::size_t first = end;
      while (next < ends.size() && ends[next] - first <= room) end = ends[next++];
      offset += static_cast<std::int64_t>(end - first);
    }
    writes.push_back(end);
    start = end;
  }
  return writes;
}

void NRXLogFile::_writeRecords(std::string_view bytes, std::span<const std::size_t> ends) {
  static const std::int64_t pageSize = sysconf(_SC_PAGESIZE);
  if (bytes.empty() || ends.empty()) return;
  // While the lock is held nobody else appends: the size is where our first byte lands, and its
  // last byte is the one our records follow.
  const nrx::filelog::AppendLock lock(file_->fileDescriptor(), appendLockPatienceMs_);
  // A holder that would not let go (stopped, traced) costs one wait, not one per batch: until the
  // lock is had again, it is only tried.
  appendLockPatienceMs_ = lock.held() ? nrx::filelog::kAppendLockPatienceMs : 0;
  std::int64_t offset = file_->size();
  // A record never continues a torn one: when the file may end inside a line (a writer killed
  // mid-append, a failed or short write, a text without a line end), the records start on a line
  // of their own.
  const bool newLine = mayEndInsideALineAt(offset);
  knownEnd_ = -1;  // until every write below went in under the lock
  if (newLine) {
    if (!appendAll("\n", 1)) return;
    if (offset >= 0) ++offset;
  }
  // Unlocked (a holder that would not let go, a file system without such locks), another process
  // may append between the look at the size and our writes; the plan is then off by its lines, and
  // a write may cross one boundary as a single line would.
  std::size_t start = 0;
  for (const std::size_t end : nrx::filelog::planAppends(offset, pageSize, ends)) {
    if (!appendAll(bytes.data() + start, end - start)) return;  // the rest of the batch is dropped
    start = end;
  }
  mayEndInsideALine_ = bytes.back() != '\n';
  if (lock.held() && offset >= 0) knownEnd_ = offset + static_cast<std::int64_t>(bytes.size());
}

// ---------------------------------------------------------------------------------------------------
// NRXLogFileManager

NRXLogFileManager::NRXLogFileManager(const Private&)
    : map_(NSMapTable::strongToWeakObjectsMapTable()) {}
NRXLogFileManager::~NRXLogFileManager() = default;

Ref<NRXLogFileManager> NRXLogFileManager::shared() {
  static const Ref<NRXLogFileManager>& manager =
      *new Ref<NRXLogFileManager>(std::make_shared<NRXLogFileManager>(Private{}));
  return manager;
}

Ref<NRXLogFileManager> NRXLogFileManager::init() {
  return std::make_shared<NRXLogFileManager>(Private{});
}

Ref<NSArray> NRXLogFileManager::files() const {
  Ref<NSArray> snapshot;
  {
    std::lock_guard lock(locker_);
    snapshot = map_->objectEnumerator();
  }
  return snapshot;
}

Ref<NRXLogFile> NRXLogFileManager::fileWithPath(NSStringArg path, const Creator& creator) {
  if (path.isAbsent() || path.utf8().empty()) return nullptr;
  const auto key = NSString::make(path.utf8());
  std::lock_guard lock(locker_);
  return _fileWithPath(key, creator);
}

Ref<NRXLogFile> NRXLogFileManager::_fileWithPath(const Ref<NSString>& path,
                                                 const Creator& creator) {
  if (auto live = nrx_cast<NRXLogFile>(map_->objectForKey(path))) return live;
  if (!creator) return nullptr;
  auto made = creator();
  if (made) map_->setObject(made, path);
  return made;
}
