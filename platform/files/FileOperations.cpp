// SPDX-License-Identifier: MIT
// POSIX file operations behind NSFileManager and the byte-buffer readers and writers.
//
// Every operation reports the first failure as an errno value and holds its descriptors and folder
// streams in RAII owners, so no early return leaks one. Folder trees are walked with the *at(2)
// calls relative to an open folder and with O_NOFOLLOW, so a symbolic link inside a tree is handled
// as a link and a tree that changes under us is never left through a link planted in it.
#include "platform/files/FilesInternal.h"

#include <dirent.h>
#include <sys/random.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>

namespace nrx::platform::files {

namespace {

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirPtr = std::unique_ptr<DIR, DirCloser>;

/// Opens a folder stream on an owned descriptor; the stream takes the descriptor over.
DirPtr openDirectory(UniqueFd fd) {
  DIR* dir = ::fdopendir(fd.get());
  if (dir != nullptr) fd.release();
  return DirPtr(dir);
}

bool isDotOrDotDot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

/// The folder part of `path` (no trailing slashes): "" when the path has no slash, "/" for a path
/// right under the root.
std::string_view parentOf(std::string_view path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {};
  if (slash == 0) return "/";
  std::string_view parent = trimTrailingSlashes(path.substr(0, slash));
  return parent;
}

std::string_view lastComponent(std::string_view path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool isExistingDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int writeAll(int fd, const unsigned char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return 0;
}

int copyData(int in, int out) {
  unsigned char buffer[64 * 1024];
  for (;;) {
    ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return 0;
    if (int e = writeAll(out, buffer, static_cast<std::size_t>(n))) return e;
  }
}

/// Closes a descriptor that was written to, reporting a failure of the last write-back.
int closeWritten(UniqueFd& fd) {
  int raw = fd.release();
  return ::close(raw) == 0 || errno == EINTR ? 0 : errno;
}

// The parent-relative creation of missing folders; `path` has no trailing slashes.
int makeDirectories(const std::string& path, mode_t mode, mode_t parentMode, bool isTarget) {
  auto existing = [&]() { return isExistingDirectory(path) ? 0 : (isTarget ? EEXIST : ENOTDIR); };
  if (::mkdir(path.c_str(), mode) == 0) return 0;
  int e = errno;
  if (e == EEXIST) return existing();
  if (e != ENOENT) return e;
  std::string_view parent = parentOf(path);
  if (parent.empty() || parent == "/" || parent == path) return e;
  if (int pe = makeDirectories(std::string(parent), parentMode, parentMode, false)) return pe;
  if (::mkdir(path.c_str(), mode) == 0) return 0;
  e = errno;
  return e == EEXIST ? existing() : e;
}

// Empties the folder open at `fd` (which this call owns), depth first.
int removeContents(UniqueFd fd) {
  DirPtr dir = openDirectory(std::move(fd));
  if (!dir) return errno;
  int dfd = ::dirfd(dir.get());
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) return errno;
    const char* name = entry->d_name;
    if (isDotOrDotDot(name)) continue;
    bool isDirectory = entry->d_type == DT_DIR;
    if (entry->d_type == DT_UNKNOWN) {
      struct stat st {};
      if (::fstatat(dfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) continue;  // removed by someone else meanwhile
        return errno;
      }
      isDirectory = S_ISDIR(st.st_mode);
    }
    if (!isDirectory) {
      if (::unlinkat(dfd, name, 0) == 0 || errno == ENOENT) continue;
      if (errno != EISDIR) return errno;
      // A folder took the entry's place after it was read; empty it like any other.
    }
    UniqueFd child(::openat(dfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!child) return errno;
    if (int e = removeContents(std::move(child))) return e;
    if (::unlinkat(dfd, name, AT_REMOVEDIR) != 0 && errno != ENOENT) return errno;
  }
}

// Copies the entry `sname` of folder `sdir` (described by `st`) to the new entry `dname` of `ddir`.
// `created` tells whether the destination entry was made, so a failed copy can be taken back.
int copyEntry(int sdir, const char* sname, const struct stat& st, int ddir, const char* dname,
              bool& created) {
  if (S_ISREG(st.st_mode)) {
    UniqueFd in(::openat(sdir, sname, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!in) return errno;
    UniqueFd out(::openat(ddir, dname, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!out) return errno;
    created = true;
    if (int e = copyData(in.get(), out.get())) return e;
    if (::fchmod(out.get(), st.st_mode & 0777) != 0) return errno;
    return closeWritten(out);
  }
  if (S_ISLNK(st.st_mode)) {
    std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 0) + 1, '\0');
    for (;;) {
      ssize_t n = ::readlinkat(sdir, sname, target.data(), target.size());
      if (n < 0) return errno;
      if (static_cast<std::size_t>(n) < target.size()) {
        target.resize(static_cast<std::size_t>(n));
        break;
      }
      target.resize(target.size() * 2);
    }
    if (::symlinkat(target.c_str(), ddir, dname) != 0) return errno;
    created = true;
    return 0;
  }
  if (!S_ISDIR(st.st_mode)) return ENOTSUP;

  if (::mkdirat(ddir, dname, 0700) != 0) return errno;
  created = true;
  UniqueFd in(::openat(sdir, sname, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!in) return errno;
  UniqueFd out(::openat(ddir, dname, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!out) return errno;
  DirPtr dir = openDirectory(std::move(in));
  if (!dir) return errno;
  int dfd = ::dirfd(dir.get());
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) {
      if (errno != 0) return errno;
      break;
    }
    if (isDotOrDotDot(entry->d_name)) continue;
    struct stat child {};
    if (::fstatat(dfd, entry->d_name, &child, AT_SYMLINK_NOFOLLOW) != 0) return errno;
    bool childCreated = false;
    if (int e = copyEntry(dfd, entry->d_name, child, out.get(), entry->d_name, childCreated)) {
      return e;
    }
  }
  // The folder's own permissions come last, so a read-only folder can still be filled.
  return ::fchmod(out.get(), st.st_mode & 0777) == 0 ? 0 : errno;
}

/// Whether the folder `dst` would be made inside the folder `src` (copying a folder into itself
/// would never end).
bool isInside(std::string_view src, std::string_view dst) {
  std::string parent(parentOf(trimTrailingSlashes(dst)));
  if (parent.empty()) parent = ".";
  std::unique_ptr<char, decltype(&std::free)> realSrc(::realpath(std::string(src).c_str(), nullptr),
                                                      &std::free);
  std::unique_ptr<char, decltype(&std::free)> realParent(::realpath(parent.c_str(), nullptr),
                                                         &std::free);
  if (!realSrc || !realParent) return false;
  std::string_view s = realSrc.get();
  std::string_view p = realParent.get();
  if (s == "/") return true;
  return p == s || (p.size() > s.size() && p.substr(0, s.size()) == s && p[s.size()] == '/');
}

/// A short random text for names of temporary files.
std::string randomSuffix() {
  static std::atomic<std::uint64_t> counter{0};
  std::uint64_t bits = 0;
  if (::getrandom(&bits, sizeof bits, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bits)) {
    bits = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
           (static_cast<std::uint64_t>(::getpid()) << 32);
  }
  bits += counter.fetch_add(0x9E3779B97F4A7C15ull, std::memory_order_relaxed);
  static constexpr char kAlphabet[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string out;
  for (int i = 0; i < 10; ++i) {
    out += kAlphabet[bits % 62];
    bits /= 62;
  }
  return out;
}

/// Removes a temporary file unless it was committed by renaming it onto its target.
class TemporaryFile {
 public:
  explicit TemporaryFile(std::string path) : path_(std::move(path)) {}
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile() {
    if (!committed_) ::unlink(path_.c_str());
  }
  const std::string& path() const { return path_; }
  void commit() { committed_ = true; }

 private:
  std::string path_;
  bool committed_ = false;
};

int writeAtomically(const std::string& path, std::span<const unsigned char> bytes) {
  std::string_view name = lastComponent(path);
  if (name.empty() || name == "." || name == "..") return EISDIR;
  std::string folder(path.substr(0, path.size() - name.size()));
  if (folder.empty()) folder = ".";

  struct stat existing {};
  bool exists = ::stat(path.c_str(), &existing) == 0;
  if (exists && S_ISDIR(existing.st_mode)) return EISDIR;

  // A hidden name beside the target; kept short enough for any target name.
  std::string prefix = folder;
  if (prefix.back() != '/') prefix += '/';
  prefix += '.';
  prefix.append(name.substr(0, 200));
  prefix += ".tmp-";
  UniqueFd fd;
  std::unique_ptr<TemporaryFile> temporary;
  for (int attempt = 0; attempt < 100 && !fd; ++attempt) {
    std::string candidate = prefix + randomSuffix();
    fd.reset(::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (fd) {
      temporary = std::make_unique<TemporaryFile>(std::move(candidate));
    } else if (errno != EEXIST) {
      return errno;
    }
  }
  if (!fd) return EEXIST;

  if (int e = writeAll(fd.get(), bytes.data(), bytes.size())) return e;
  if (exists && S_ISREG(existing.st_mode) && ::fchmod(fd.get(), existing.st_mode & 07777) != 0) {
    return errno;
  }
  if (::fsync(fd.get()) != 0) return errno;
  if (int e = closeWritten(fd)) return e;
  if (::rename(temporary->path().c_str(), path.c_str()) != 0) return errno;
  temporary->commit();

  // Make the rename itself durable; the new content is in place either way.
  UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir) ::fsync(dir.get());
  return 0;
}

}  // namespace

std::string_view trimTrailingSlashes(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return path;
}

int checkPath(std::string_view path) {
  if (path.empty()) return ENOENT;
  if (path.find('\0') != std::string_view::npos) return EINVAL;
  return 0;
}

int createDirectory(std::string_view path, bool intermediate, mode_t mode, mode_t parentMode) {
  if (int e = checkPath(path)) return e;
  std::string target(trimTrailingSlashes(path));
  if (!intermediate) return ::mkdir(target.c_str(), mode) == 0 ? 0 : errno;
  return makeDirectories(target, mode, parentMode, true);
}

int removeItem(std::string_view path) {
  if (int e = checkPath(path)) return e;
  std::string target(trimTrailingSlashes(path));
  if (target == "/") return EPERM;
  std::string_view last = lastComponent(target);
  if (last == "." || last == "..") return EINVAL;

  struct stat st {};
  if (::lstat(target.c_str(), &st) != 0) return errno;
  if (!S_ISDIR(st.st_mode)) return ::unlink(target.c_str()) == 0 ? 0 : errno;
  UniqueFd dir(::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir) return errno;
  if (int e = removeContents(std::move(dir))) return e;
  return ::rmdir(target.c_str()) == 0 ? 0 : errno;
}

int copyItem(std::string_view src, std::string_view dst) {
  if (int e = checkPath(src)) return e;
  if (int e = checkPath(dst)) return e;
  std::string from(trimTrailingSlashes(src));
  std::string to(trimTrailingSlashes(dst));
  struct stat st {};
  if (::lstat(from.c_str(), &st) != 0) return errno;
  if (S_ISDIR(st.st_mode) && isInside(from, to)) return EINVAL;
  bool created = false;
  int e = copyEntry(AT_FDCWD, from.c_str(), st, AT_FDCWD, to.c_str(), created);
  if (e != 0 && created) removeItem(to);
  return e;
}

int moveItem(std::string_view src, std::string_view dst) {
  if (int e = checkPath(src)) return e;
  if (int e = checkPath(dst)) return e;
  std::string from(trimTrailingSlashes(src));
  std::string to(trimTrailingSlashes(dst));
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  int e = errno;
  if (e == EINVAL || e == ENOSYS || e == ENOTSUP) {
    // A file system that cannot refuse to replace: check first, then rename (a target that appears
    // in between is replaced; there is no closer emulation).
    struct stat st {};
    if (::lstat(to.c_str(), &st) == 0) return EEXIST;
    if (errno != ENOENT) return errno;
    if (::rename(from.c_str(), to.c_str()) == 0) return 0;
    e = errno;
  }
  if (e != EXDEV) return e;
  if (int c = copyItem(from, to)) return c;
  // The copy is complete; should the source resist removal, both stay and nothing is lost.
  return removeItem(from);
}

int readFile(std::string_view path, std::vector<unsigned char>& out, std::size_t maxLength) {
  out.clear();
  if (int e = checkPath(path)) return e;
  UniqueFd fd(::open(std::string(path).c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return errno;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return errno;
  if (S_ISDIR(st.st_mode)) return EISDIR;
  const std::size_t limit = maxLength == SIZE_MAX ? maxLength : maxLength + 1;
  if (S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) > maxLength) return EFBIG;
  try {
    // The size is only a hint: files of /proc report 0, and a file may grow while it is read. A
    // regular file of known size is read into one buffer a byte longer than the size, so that its
    // end is seen without growing it. Anything else is read in blocks, which are joined at the
    // end: a refused input never holds more than the bound, nor copies what it has read.
    std::vector<std::vector<unsigned char>> blocks;
    std::size_t next = S_ISREG(st.st_mode) && st.st_size > 0
                           ? static_cast<std::size_t>(st.st_size) + 1
                           : std::size_t{64} * 1024;
    std::size_t total = 0;
    for (;;) {
      if (blocks.empty() || blocks.back().size() == blocks.back().capacity()) {
        if (total >= limit) {
          out = {};
          return EFBIG;
        }
        blocks.emplace_back();
        blocks.back().reserve(std::min(next, limit - total));
        next = std::size_t{1} << 20;
      }
      std::vector<unsigned char>& block = blocks.back();
      const std::size_t used = block.size();
      block.resize(block.capacity());
      ssize_t n = ::read(fd.get(), block.data() + used, block.size() - used);
      block.resize(used + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
      if (n < 0) {
        if (errno == EINTR) continue;
        int e = errno;
        out = {};
        return e;
      }
      if (n == 0) break;
      total += static_cast<std::size_t>(n);
    }
    if (total > maxLength) {
      out = {};
      return EFBIG;
    }
    if (blocks.size() == 1) {
      out = std::move(blocks.front());
    } else {
      out.reserve(total);
      for (auto& block : blocks) {
        out.insert(out.end(), block.begin(), block.end());
        block = {};
      }
    }
  } catch (const std::bad_alloc&) {
    out = {};
    return ENOMEM;
  }
  return 0;
}

int writeFile(std::string_view path, std::span<const unsigned char> bytes, bool atomically) {
  if (int e = checkPath(path)) return e;
  std::string target(path);
  if (atomically) return writeAtomically(target, bytes);
  UniqueFd fd(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd) return errno;
  if (int e = writeAll(fd.get(), bytes.data(), bytes.size())) return e;
  return closeWritten(fd);
}

}  // namespace nrx::platform::files
