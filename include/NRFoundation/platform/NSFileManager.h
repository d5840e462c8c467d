// SPDX-License-Identifier: MIT
// The file manager and byte buffers read from and written to files.
//
// NSFileManager performs the platform's file operations on POSIX paths ('/'-separated UTF-8 text).
// Operations that can fail return false or absent and, when the caller passes a place for an error
// (`Ref<NSError>* error`, which may be null), store there an NSError of the domain
// NSPOSIXErrorDomain whose code is the errno value of the failure, with the system's message
// (strerror) under NSLocalizedDescriptionKey and the path concerned under NSFilePathErrorKey. On
// success the place is left untouched. An absent or empty path fails with ENOENT, and a path
// holding a NUL byte with EINVAL (the system would silently act on the shorter path before it).
//
// The application-group container is a folder of the user's data folder ($XDG_DATA_HOME, else
// ~/.local/share) named after the group identifier; see
// containerURLForSecurityApplicationGroupIdentifier. The environment is read on every call.
//
// `dataWithContentsOfFile` and `writeDataToFile` read and write whole byte buffers; an atomic write
// goes to a new file in the target's folder that is flushed to storage and then renamed over the
// target, so a reader (or a crash) sees the old content or the new content whole, never a mix.
//
// None of these operations is atomic with respect to other processes changing the same paths,
// except where stated (creating one folder, the rename of an atomic write, a move within a file
// system).
//
// Thread safety: a file manager keeps no state; every operation here may be called from any thread.
#pragma once

#include <NRFoundation/platform/Export.h>
#include <NRFoundation/platform/NSArray.h>
#include <NRFoundation/platform/NSData.h>
#include <NRFoundation/platform/NSDictionary.h>
#include <NRFoundation/platform/NSError.h>
#include <NRFoundation/platform/NSObject.h>
#include <NRFoundation/platform/NSString.h>

#include <cstddef>

// The keys and values below are strings whose text is the constant's own name, as on the platform.

/// Keys of attributesOfFileSystemForPath; unsigned 64-bit numbers.
NRX_EXPORT extern const char* const NSFileSystemSize;       // total bytes
NRX_EXPORT extern const char* const NSFileSystemFreeSize;   // bytes an unprivileged user may use
NRX_EXPORT extern const char* const NSFileSystemNodes;      // file slots in all
NRX_EXPORT extern const char* const NSFileSystemFreeNodes;  // file slots still free to use
NRX_EXPORT extern const char* const NSFileSystemNumber;     // the device number (st_dev)

/// Keys of attributesOfItemAtPath.
NRX_EXPORT extern const char* const NSFileType;              // one of the NSFileType... values
NRX_EXPORT extern const char* const NSFileSize;              // bytes, unsigned 64-bit
NRX_EXPORT extern const char* const NSFileModificationDate;  // an NSDate
NRX_EXPORT extern const char* const NSFilePosixPermissions;  // the mode bits (07777)
NRX_EXPORT extern const char* const NSFileReferenceCount;    // the number of hard links
NRX_EXPORT extern const char* const NSFileSystemFileNumber;  // the inode number

/// Values of NSFileType. FIFOs and anything else unknown are NSFileTypeUnknown.
NRX_EXPORT extern const char* const NSFileTypeDirectory;         // a folder
NRX_EXPORT extern const char* const NSFileTypeRegular;           // a regular file
NRX_EXPORT extern const char* const NSFileTypeSymbolicLink;      // a symbolic link (not followed)
NRX_EXPORT extern const char* const NSFileTypeSocket;            // a Unix-domain socket
NRX_EXPORT extern const char* const NSFileTypeCharacterSpecial;  // a character device
NRX_EXPORT extern const char* const NSFileTypeBlockSpecial;      // a block device
NRX_EXPORT extern const char* const NSFileTypeUnknown;           // a FIFO or anything else

/// Keys of nrx::platform::volumeResourceValuesForPath; bytes as unsigned 64-bit numbers.
NRX_EXPORT extern const char* const NSURLVolumeTotalCapacityKey;      // the volume's size
NRX_EXPORT extern const char* const NSURLVolumeAvailableCapacityKey;  // free to unprivileged users
// The same figure as NSURLVolumeAvailableCapacityKey: Linux offers no separate one.
NRX_EXPORT extern const char* const NSURLVolumeAvailableCapacityForImportantUsageKey;

/// File-system operations on paths: folders, existence, contents, moves and removal.
class NRX_EXPORT NSFileManager : public NSObject {
  NRX_OBJECT(NSFileManager, NSObject)

 public:
  /// The shared file manager.
  static nrx::Ref<NSFileManager> defaultManager();
  /// A new file manager; it behaves exactly like the shared one.
  static nrx::Ref<NSFileManager> make() { return std::make_shared<NSFileManager>(); }

  /// Whether anything (file, folder, ...) exists at `path`. A symbolic link is followed: a link
  /// whose target is missing does not count.
  bool fileExistsAtPath(nrx::NSStringArg path) const;
  /// As above; when something exists and `isDirectory` is not null, stores whether it is a folder.
  bool fileExistsAtPath(nrx::NSStringArg path, bool* isDirectory) const;

  /// Creates the folder `path` (mode 0777 less the umask, or the NSFilePosixPermissions value of
  /// `attributes`, which may be absent; other attributes are ignored). With
  /// `withIntermediateDirectories`, missing parent folders are created too (0777 less the umask)
  /// and a folder already standing at `path` is success; without it, any existing item is EEXIST. A
  /// file in the way fails: ENOTDIR when it stands where a parent folder should be, EEXIST when it
  /// stands at `path`.
  bool createDirectoryAtPath(nrx::NSStringArg path, bool withIntermediateDirectories,
                             const nrx::Ref<NSDictionary>& attributes,
                             nrx::Ref<NSError>* error) const;

  /// Removes the item at `path`; a folder is removed with all its content. Symbolic links are
  /// removed themselves and never followed. Stops at the first entry that cannot be removed (what
  /// was removed before it stays removed). A missing item is ENOENT. "/" is refused (EPERM), as are
  /// paths ending in "." or ".." (EINVAL).
  bool removeItemAtPath(nrx::NSStringArg path, nrx::Ref<NSError>* error) const;

  /// Moves `srcPath` to `dstPath`. Fails with EEXIST when something exists at `dstPath`, as on the
  /// platform; remove it first to replace it. Within one file system the move is one atomic rename;
  /// across file systems the item is copied (as copyItemAtPath does) and the source then removed.
  /// Should that removal fail, the complete copy stays at `dstPath` and the error is reported.
  bool moveItemAtPath(nrx::NSStringArg srcPath, nrx::NSStringArg dstPath,
                      nrx::Ref<NSError>* error) const;

  /// Copies `srcPath` to `dstPath`, which must not exist (EEXIST): regular files with their
  /// permission bits, symbolic links as links, folders with their content. Sockets, FIFOs and
  /// device files are refused (ENOTSUP), as is a folder copied into itself (EINVAL). A copy that
  /// fails part-way is removed again.
  bool copyItemAtPath(nrx::NSStringArg srcPath, nrx::NSStringArg dstPath,
                      nrx::Ref<NSError>* error) const;

  /// The names of the entries of the folder `path` (without "." and ".."), sorted by their UTF-8
  /// bytes; absent on failure. Names that are not valid UTF-8 show U+FFFD for the invalid bytes.
  nrx::Ref<NSArray> contentsOfDirectoryAtPath(nrx::NSStringArg path,
                                              nrx::Ref<NSError>* error) const;

  /// The attributes of the item at `path` (a final symbolic link is not followed): NSFileType,
  /// NSFileSize, NSFileModificationDate, NSFilePosixPermissions, NSFileReferenceCount and
  /// NSFileSystemFileNumber. Absent on failure.
  nrx::Ref<NSDictionary> attributesOfItemAtPath(nrx::NSStringArg path,
                                                nrx::Ref<NSError>* error) const;

  /// The attributes of the file system holding `path`, from statvfs: NSFileSystemSize (total
  /// bytes), NSFileSystemFreeSize (bytes an unprivileged user may still use), NSFileSystemNodes,
  /// NSFileSystemFreeNodes and NSFileSystemNumber. Absent on failure.
  nrx::Ref<NSDictionary> attributesOfFileSystemForPath(nrx::NSStringArg path,
                                                       nrx::Ref<NSError>* error) const;

  /// The path of the shared container of the application group `groupIdentifier`: the folder named
  /// after the identifier in the user's data folder, created (mode 0700, with missing parents) when
  /// missing. The platform answers a file URL; a path is what callers here need. Absent when the
  /// identifier is absent or empty, when it could leave the data folder or is no single folder name
  /// (it contains "/", "..", a NUL byte, or is "."), and when the folder cannot be created.
  nrx::Ref<NSString> containerURLForSecurityApplicationGroupIdentifier(
      nrx::NSStringArg groupIdentifier) const;

  NSFileManager() = default;  // prefer defaultManager() or make()
};

namespace nrx::platform {

/// An NSError of NSPOSIXErrorDomain for the errno value `code`, with the system's message under
/// NSLocalizedDescriptionKey and, when `path` is present, the path under NSFilePathErrorKey.
NRX_EXPORT nrx::Ref<NSError> posixError(int code, nrx::NSStringArg path = nullptr);

/// The default bound of `dataWithContentsOfFile`: 256 MiB.
inline constexpr std::size_t kDefaultMaxFileReadLength = std::size_t{256} << 20;

/// The most bytes `dataWithContentsOfFile` reads without an explicit bound; process-wide, may be
/// changed from any thread at any time (reads started later see the new value).
NRX_EXPORT std::size_t maxFileReadLength();
/// Sets the bound `maxFileReadLength` gives.
NRX_EXPORT void setMaxFileReadLength(std::size_t maxLength);

/// The whole content of the file at `path`; absent on failure (a missing file is ENOENT, a folder
/// EISDIR), with the error stored in `error` when it is not null. A file longer than
/// `maxFileReadLength()` bytes is refused with EFBIG without being read whole: a regular file's
/// size is checked before anything is allocated, and a file of unknown size (a pipe, a device such
/// as /dev/zero) is refused once more bytes arrive than the bound; at most the bound is held. A
/// failed allocation gives ENOMEM; no exception leaves the function.
NRX_EXPORT nrx::Ref<NSData> dataWithContentsOfFile(nrx::NSStringArg path,
                                                   nrx::Ref<NSError>* error = nullptr);
/// As above, with `maxLength` as the bound.
NRX_EXPORT nrx::Ref<NSData> dataWithContentsOfFile(nrx::NSStringArg path, std::size_t maxLength,
                                                   nrx::Ref<NSError>* error = nullptr);

/// Writes the bytes of `data` (absent counts as empty) to `path`, creating the file with mode 0666
/// less the umask when it is missing. With `atomically`, the bytes go to a new hidden file in the
/// same folder (".<name>.tmp-" and ten random characters, made with O_EXCL as mkstemp does) that is
/// flushed to storage and renamed over the target (which keeps its permission bits;
/// a symbolic link at `path` is replaced by the new file rather than followed); on failure the
/// target is untouched and the temporary file removed. Without it, the target is truncated and
/// written in place. Returns whether the bytes were written.
NRX_EXPORT bool writeDataToFile(const nrx::Ref<NSData>& data, nrx::NSStringArg path,
                                bool atomically, nrx::Ref<NSError>* error = nullptr);

/// The volume values of the file system holding `path` (what the platform's file URLs answer for
/// their volume resource keys): NSURLVolumeTotalCapacityKey, NSURLVolumeAvailableCapacityKey and
/// NSURLVolumeAvailableCapacityForImportantUsageKey. Linux has no purgeable space to count, so both
/// available capacities are the bytes an unprivileged user may still use. Absent on failure.
NRX_EXPORT nrx::Ref<NSDictionary> volumeResourceValuesForPath(nrx::NSStringArg path,
                                                              nrx::Ref<NSError>* error = nullptr);

}  // namespace nrx::platform
