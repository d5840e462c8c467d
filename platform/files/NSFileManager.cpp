// SPDX-License-Identifier: MIT
// NSFileManager, the file readers and writers of byte buffers, and the POSIX error values they
// give.
#include <NRFoundation/platform/NSDate.h>
#include <NRFoundation/platform/NSFileManager.h>
#include <NRFoundation/platform/NSNumber.h>

#include "object/NeverDestroyed.h"
#include "platform/files/FilesInternal.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

const char* const NSFileSystemSize = "NSFileSystemSize";
const char* const NSFileSystemFreeSize = "NSFileSystemFreeSize";
const char* const NSFileSystemNodes = "NSFileSystemNodes";
const char* const NSFileSystemFreeNodes = "NSFileSystemFreeNodes";
const char* const NSFileSystemNumber = "NSFileSystemNumber";

const char* const NSFileType = "NSFileType";
const char* const NSFileSize = "NSFileSize";
const char* const NSFileModificationDate = "NSFileModificationDate";
const char* const NSFilePosixPermissions = "NSFilePosixPermissions";
const char* const NSFileReferenceCount = "NSFileReferenceCount";
const char* const NSFileSystemFileNumber = "NSFileSystemFileNumber";

const char* const NSFileTypeDirectory = "NSFileTypeDirectory";
const char* const NSFileTypeRegular = "NSFileTypeRegular";
const char* const NSFileTypeSymbolicLink = "NSFileTypeSymbolicLink";
const char* const NSFileTypeSocket = "NSFileTypeSocket";
const char* const NSFileTypeCharacterSpecial = "NSFileTypeCharacterSpecial";
const char* const NSFileTypeBlockSpecial = "NSFileTypeBlockSpecial";
const char* const NSFileTypeUnknown = "NSFileTypeUnknown";

const char* const NSURLVolumeTotalCapacityKey = "NSURLVolumeTotalCapacityKey";
const char* const NSURLVolumeAvailableCapacityKey = "NSURLVolumeAvailableCapacityKey";
const char* const NSURLVolumeAvailableCapacityForImportantUsageKey =
    "NSURLVolumeAvailableCapacityForImportantUsageKey";

namespace files = nrx::platform::files;
using nrx::platform::posixError;

namespace {

/// Stores the error for `code` in the caller's place, when there is one; always answers false.
bool fail(Ref<NSError>* error, int code, NSStringArg path) {
  // Callers may pass a null error pointer when they only want the boolean.
  if (error != nullptr) *error = posixError(code, path);
  return false;
}

/// Stores the error like `fail`, for operations whose failure result is absent.
std::nullptr_t noResult(Ref<NSError>* error, int code, NSStringArg path) {
  fail(error, code, path);
  return nullptr;
}

/// The checks every path argument passes before it reaches the system; see NSFileManager.h.
int checkPath(const NSStringArg& path) {
  // An absent string is treated like an empty path and gives ENOENT.
  return path.isAbsent() ? ENOENT : files::checkPath(path.utf8());
}

Ref<NSNumber> number(std::uint64_t value) {
  return NSNumber::numberWithUnsignedLongLong(value);
}

struct StatvfsResult {
  int error = 0;
  struct statvfs fs {};
  dev_t device = 0;
};

// statvfs supplies the capacity figures and stat supplies the device number; `error` holds errno
// from whichever call failed first. Both calls follow symbolic links.
StatvfsResult fileSystemOf(const NSStringArg& path) {
  StatvfsResult r;
  if ((r.error = checkPath(path)) != 0) return r;
  std::string p(path.utf8());
  struct stat st {};
  if (::statvfs(p.c_str(), &r.fs) != 0 || ::stat(p.c_str(), &st) != 0) {
    r.error = errno;
    return r;
  }
  r.device = st.st_dev;
  return r;
}

// Kinds not listed, such as a FIFO, fall through to NSFileTypeUnknown.
const char* fileTypeName(mode_t mode) {
  if (S_ISDIR(mode)) return NSFileTypeDirectory;
  if (S_ISREG(mode)) return NSFileTypeRegular;
  if (S_ISLNK(mode)) return NSFileTypeSymbolicLink;
  if (S_ISSOCK(mode)) return NSFileTypeSocket;
  if (S_ISCHR(mode)) return NSFileTypeCharacterSpecial;
  if (S_ISBLK(mode)) return NSFileTypeBlockSpecial;
  return NSFileTypeUnknown;
}

}  // namespace

// ---- NSFileManager ------------------------------------------------------------------------------

Ref<NSFileManager> NSFileManager::defaultManager() {
  // Built on the first call; every later call returns the same manager.
  static const nrx::NeverDestroyed<Ref<NSFileManager>> manager(make());
  return manager.get();
}

bool NSFileManager::fileExistsAtPath(NSStringArg path) const {
  return fileExistsAtPath(path, nullptr);
}

// stat follows symbolic links, so a dangling link reports false and `isDirectory` describes the
// link's target. `isDirectory` is left untouched whenever the result is false.
bool NSFileManager::fileExistsAtPath(NSStringArg path, bool* isDirectory) const {
  if (checkPath(path) != 0) return false;
  struct stat st {};
  if (::stat(std::string(path.utf8()).c_str(), &st) != 0) return false;
  if (isDirectory != nullptr) *isDirectory = S_ISDIR(st.st_mode);
  return true;
}

bool NSFileManager::createDirectoryAtPath(NSStringArg path, bool withIntermediateDirectories,
                                          const Ref<NSDictionary>& attributes,
                                          Ref<NSError>* error) const {
  if (int e = checkPath(path)) return fail(error, e, path);
  // Without a permissions attribute the folder gets 0777, and the umask then applies.
  mode_t mode = 0777;
  if (attributes) {
    if (Ref<NSNumber> permissions =
            nrx_cast<NSNumber>(attributes->objectForKey(NSFilePosixPermissions))) {
      // The mask keeps the permission, setuid, setgid and sticky bits and drops any file-type
      // bits: 0100755 becomes 0755.
      mode = static_cast<mode_t>(permissions->unsignedLongValue() & 07777);
    }
  }
  if (int e = files::createDirectory(path.utf8(), withIntermediateDirectories, mode)) {
    return fail(error, e, path);
  }
  return true;
}

bool NSFileManager::removeItemAtPath(NSStringArg path, Ref<NSError>* error) const {
  if (int e = checkPath(path)) return fail(error, e, path);
  if (int e = files::removeItem(path.utf8())) return fail(error, e, path);
  return true;
}

bool NSFileManager::moveItemAtPath(NSStringArg srcPath, NSStringArg dstPath,
                                   Ref<NSError>* error) const {
  if (int e = checkPath(srcPath)) return fail(error, e, srcPath);
  if (int e = checkPath(dstPath)) return fail(error, e, dstPath);
  if (int e = files::moveItem(srcPath.utf8(), dstPath.utf8())) {
    // EEXIST concerns the destination, so the error names dstPath; every other error names the
    // source.
    return fail(error, e, e == EEXIST ? dstPath : srcPath);
  }
  return true;
}

bool NSFileManager::copyItemAtPath(NSStringArg srcPath, NSStringArg dstPath,
                                   Ref<NSError>* error) const {
  if (int e = checkPath(srcPath)) return fail(error, e, srcPath);
  if (int e = checkPath(dstPath)) return fail(error, e, dstPath);
  if (int e = files::copyItem(srcPath.utf8(), dstPath.utf8())) {
    return fail(error, e, e == EEXIST ? dstPath : srcPath);
  }
  return true;
}

Ref<NSArray> NSFileManager::contentsOfDirectoryAtPath(NSStringArg path, Ref<NSError>* error) const {
  if (int e = checkPath(path)) return noResult(error, e, path);
  // The deleter closes the stream on every return, including the readdir failure path.
  struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
  };
  std::unique_ptr<DIR, DirCloser> dir(::opendir(std::string(path.utf8()).c_str()));
  if (!dir) return noResult(error, errno, path);
  std::vector<std::string> names;
  for (;;) {
    // readdir returns null both at the end and on failure; resetting errno first is the only way
    // to tell the two apart.
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) {
      if (errno != 0) return noResult(error, errno, path);
      break;
    }
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    names.emplace_back(name);
  }
  // readdir gives no fixed order, so the names are sorted bytewise to make the result repeatable.
  std::sort(names.begin(), names.end());
  std::vector<Ref<NSObject>> strings;
  strings.reserve(names.size());
  for (const std::string& name : names) strings.push_back(NSString::make(name));
  return NSArray::arrayWithVector(std::move(strings));
}

Ref<NSDictionary> NSFileManager::attributesOfItemAtPath(NSStringArg path,
                                                        Ref<NSError>* error) const {
  if (int e = checkPath(path)) return noResult(error, e, path);
  struct stat st {};
  // lstat describes a symbolic link itself rather than its target, so NSFileType is
  // NSFileTypeSymbolicLink and NSFileSize is the link's own length.
  if (::lstat(std::string(path.utf8()).c_str(), &st) != 0) return noResult(error, errno, path);
  Ref<NSMutableDictionary> attributes = NSMutableDictionary::dictionaryWithCapacity(6);
  attributes->setObject(NSString::make(fileTypeName(st.st_mode)), NSFileType);
  attributes->setObject(number(static_cast<std::uint64_t>(st.st_size)), NSFileSize);
  // Nanoseconds are kept as a fraction: tv_sec 10 with tv_nsec 500000000 gives 10.5 seconds.
  attributes->setObject(
      NSDate::dateWithTimeIntervalSince1970(static_cast<double>(st.st_mtim.tv_sec) +
                                            static_cast<double>(st.st_mtim.tv_nsec) / 1e9),
      NSFileModificationDate);
  attributes->setObject(number(st.st_mode & 07777), NSFilePosixPermissions);
  attributes->setObject(number(st.st_nlink), NSFileReferenceCount);
  attributes->setObject(number(st.st_ino), NSFileSystemFileNumber);
  return attributes;
}

Ref<NSDictionary> NSFileManager::attributesOfFileSystemForPath(NSStringArg path,
                                                               Ref<NSError>* error) const {
  StatvfsResult r = fileSystemOf(path);
  if (r.error != 0) return noResult(error, r.error, path);
  // f_frsize is the unit that f_blocks and f_bavail count in; f_bsize stands in when it is zero.
  // For example, 1000 blocks of 4096 bytes report 4096000.
  std::uint64_t unit = r.fs.f_frsize != 0 ? r.fs.f_frsize : r.fs.f_bsize;
  Ref<NSMutableDictionary> attributes = NSMutableDictionary::dictionaryWithCapacity(5);
  attributes->setObject(number(static_cast<std::uint64_t>(r.fs.f_blocks) * unit), NSFileSystemSize);
  // f_bavail, and f_favail below, count only what an unprivileged process may use, leaving out
  // reserved space.
  attributes->setObject(number(static_cast<std::uint64_t>(r.fs.f_bavail) * unit),
                        NSFileSystemFreeSize);
  attributes->setObject(number(r.fs.f_files), NSFileSystemNodes);
  attributes->setObject(number(r.fs.f_favail), NSFileSystemFreeNodes);
  attributes->setObject(number(r.device), NSFileSystemNumber);
  return attributes;
}

Ref<NSString> NSFileManager::containerURLForSecurityApplicationGroupIdentifier(
    NSStringArg groupIdentifier) const {
  if (groupIdentifier.isAbsent()) return nullptr;
  // The identifier becomes one folder name; anything that would make it a path of its own, or a
  // name the system treats specially, is outside input steering the path and is refused.
  Ref<NSString> name = NSString::make(groupIdentifier.utf8());
  std::string_view id = name->utf8();
  // "group.app" and "a.b" pass, while "", ".", "a/b", ".." and "a..b" are refused.
  if (id.empty() || id == "." || id.find('/') != std::string_view::npos ||
      id.find("..") != std::string_view::npos || id.find('\0') != std::string_view::npos) {
    return nullptr;
  }
  // Trimming the folder and then adding one slash gives a single separator:
  // "/home/u/.local/share/" plus "group.app" becomes "/home/u/.local/share/group.app".
  std::string folder(files::trimTrailingSlashes(files::dataHome()));
  if (folder.back() != '/') folder += '/';
  folder.append(id);
  // The XDG conventions ask for 0700 on folders made in the user's data folder.
  if (files::createDirectory(folder, true, 0700, 0700) != 0) return nullptr;
  return NSString::make(folder);
}

// ---- Byte buffers and errors --------------------------------------------------------------------

namespace nrx::platform {

Ref<NSError> posixError(int code, NSStringArg path) {
  char buffer[256];
  // The GNU variant returns a pointer that may point to a static text rather than into `buffer`,
  // so the returned pointer is the one used.
  const char* message = ::strerror_r(code, buffer, sizeof buffer);  // GNU: may return a static text
  Ref<NSMutableDictionary> info = NSMutableDictionary::dictionaryWithCapacity(2);
  info->setObject(NSString::make(message), NSLocalizedDescriptionKey);
  // The path key is added only when a path was given, so an error built without a path carries
  // just the description.
  if (!path.isAbsent()) info->setObject(NSString::make(path.utf8()), NSFilePathErrorKey);
  return NSError::errorWithDomain(NSPOSIXErrorDomain, code, info);
}

namespace {
// A single value that no other data is ordered against, so relaxed loads and stores are enough; a
// new limit applies to reads that start after the store.
std::atomic<std::size_t> gMaxFileReadLength{kDefaultMaxFileReadLength};
}  // namespace

std::size_t maxFileReadLength() {
  return gMaxFileReadLength.load(std::memory_order_relaxed);
}

void setMaxFileReadLength(std::size_t maxLength) {
  gMaxFileReadLength.store(maxLength, std::memory_order_relaxed);
}

Ref<NSData> dataWithContentsOfFile(NSStringArg path, Ref<NSError>* error) {
  // Reads the limit at call time, so a change made through setMaxFileReadLength applies to the
  // next read.
  return dataWithContentsOfFile(path, maxFileReadLength(), error);
}

Ref<NSData> dataWithContentsOfFile(NSStringArg path, std::size_t maxLength, Ref<NSError>* error) {
  if (int e = checkPath(path)) return noResult(error, e, path);
  std::vector<std::uint8_t> bytes;
  if (int e = files::readFile(path.utf8(), bytes, maxLength)) return noResult(error, e, path);
  return NSData::dataWithVector(std::move(bytes));
}

bool writeDataToFile(const Ref<NSData>& data, NSStringArg path, bool atomically,
                     Ref<NSError>* error) {
  if (int e = checkPath(path)) return fail(error, e, path);
  // A null data pointer leaves the span empty, so the file is created or truncated to zero bytes.
  std::span<const std::uint8_t> bytes;
  if (data) bytes = data->span();
  if (int e = files::writeFile(path.utf8(), bytes, atomically)) return fail(error, e, path);
  return true;
}

Ref<NSDictionary> volumeResourceValuesForPath(NSStringArg path, Ref<NSError>* error) {
  StatvfsResult r = fileSystemOf(path);
  if (r.error != 0) return noResult(error, r.error, path);
  // The same block unit as attributesOfFileSystemForPath, so the two report matching totals.
  std::uint64_t unit = r.fs.f_frsize != 0 ? r.fs.f_frsize : r.fs.f_bsize;
  std::uint64_t available = static_cast<std::uint64_t>(r.fs.f_bavail) * unit;
  Ref<NSMutableDictionary> values = NSMutableDictionary::dictionaryWithCapacity(3);
  values->setObject(number(static_cast<std::uint64_t>(r.fs.f_blocks) * unit),
                    NSURLVolumeTotalCapacityKey);
  values->setObject(number(available), NSURLVolumeAvailableCapacityKey);
  // No separate figure exists for important usage, so it repeats the plain available capacity.
  values->setObject(number(available), NSURLVolumeAvailableCapacityForImportantUsageKey);
  return values;
}

}  // namespace nrx::platform
