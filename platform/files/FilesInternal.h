// SPDX-License-Identifier: MIT
// The file operations behind NSFileManager, the byte-buffer readers and writers and the standard
// folders, written against POSIX and reporting failures as errno values. The public classes turn a
// non-zero result into an NSError of the POSIX domain.
#pragma once

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace nrx::platform::files {

/// Owns one file descriptor and closes it when it goes away.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);  // close(2) releases the descriptor even when it reports EINTR
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

/// Checks a path handed in by a caller: 0 when it can be given to the system, ENOENT for an empty
/// path (as open(2) answers), EINVAL for one holding a NUL byte, which the system would silently
/// cut short and so act on another path.
int checkPath(std::string_view path);

/// `path` without trailing slashes; "/" stays "/".
std::string_view trimTrailingSlashes(std::string_view path);

/// Creates the folder `path` with `mode` (the umask applies). With `intermediate`, missing parents
/// are made too (with `parentMode`, the umask applying) and a folder already standing at `path` is
/// success. Something that is not a folder in the way gives ENOTDIR for a parent and EEXIST for
/// `path`.
int createDirectory(std::string_view path, bool intermediate, mode_t mode,
                    mode_t parentMode = 0777);

/// Removes `path`; a folder goes with everything in it. Symbolic links are removed, never followed,
/// also inside the folder. Stops at the first entry that cannot be removed. Refuses "/" (EPERM) and
/// a path whose last component is "." or ".." (EINVAL), as rm(1) does.
int removeItem(std::string_view path);

/// Copies `src` to `dst`, which must not exist (EEXIST): regular files with their permission bits,
/// symbolic links as links, folders with their content. Other kinds of file give ENOTSUP. A copy
/// that fails part-way is removed again.
int copyItem(std::string_view src, std::string_view dst);

/// Moves `src` to `dst`, which must not exist (EEXIST). Within one file system this is one rename;
/// across file systems it is a copy followed by the removal of the source.
int moveItem(std::string_view src, std::string_view dst);

/// Reads the whole file into `out`. A file longer than `maxLength` bytes gives EFBIG, told from
/// its size before anything is allocated when the system knows the size, and otherwise (a pipe, a
/// device, a file of /proc) as soon as more bytes arrive than fit: at most `maxLength` + 1 bytes
/// are ever held. A failed allocation gives ENOMEM.
int readFile(std::string_view path, std::vector<unsigned char>& out, std::size_t maxLength);

/// Writes `bytes` to `path`, creating it with 0666 less the umask when missing. With `atomically`
/// the bytes go to a new file in the same folder, which is flushed to storage and then renamed over
/// the target, so readers see either the old content or the new content whole; an existing target's
/// permission bits are kept. Without it the target is truncated and written in place.
int writeFile(std::string_view path, std::span<const unsigned char> bytes, bool atomically);

/// The value of an environment variable when it is set and not empty.
std::optional<std::string> environment(const char* name);

/// The user's home folder: $HOME, else the password database's entry for the effective user, else
/// "/" (what login(1) uses for a user without a home).
std::string homeDirectory();

/// The user's data folder: $XDG_DATA_HOME when it is an absolute path, else ~/.local/share.
std::string dataHome();

/// The user's documents folder: $XDG_DOCUMENTS_DIR when absolute, else the XDG_DOCUMENTS_DIR line
/// of $XDG_CONFIG_HOME/user-dirs.dirs (~/.config/user-dirs.dirs), else ~/Documents.
std::string documentsDirectory();

/// The user's downloads folder, found like the documents folder (XDG_DOWNLOAD_DIR, ~/Downloads).
std::string downloadsDirectory();

/// The user's cache folder: $XDG_CACHE_HOME when absolute, else ~/.cache.
std::string cacheHome();

}  // namespace nrx::platform::files
