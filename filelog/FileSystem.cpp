#include "filelog/FileSystem.h"

#include <NRFoundation/Contracts.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

namespace nrx::filelog {

bool isEntryName(std::string_view name, std::size_t reserved) {
  if (name.empty() || name == "." || name == "..") return false;
  if (name.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos) return false;
  return reserved < kMaxEntryName && name.size() <= kMaxEntryName - reserved;
}

bool checkLogName(NSStringArg name) {
  static constexpr std::string_view kLongestSuffix = ".1.txt.gz";
  const bool valid = !name.isAbsent() && isEntryName(name.utf8(), kLongestSuffix.size());
  NRX_WEAK_ASSERT(valid, "Invalid socket log name %@", name.string());
  return valid;
}

std::string errorText(int error) {
  char buffer[256];
  // GNU strerror_r returns the message, which may or may not live in `buffer`.
  return std::string(strerror_r(error, buffer, sizeof buffer));
}

bool lockFile(int fd, int operation) {
  for (;;) {
    if (flock(fd, operation) == 0) return true;
    if (errno != EINTR) return false;
  }
}

bool isFileAtPath(int fd, const char* path) {
  struct stat opened {};
  struct stat named {};
  if (fstat(fd, &opened) != 0 || stat(path, &named) != 0) return false;
  return opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

bool mayEndInsideALine(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return true;
  if (!S_ISREG(st.st_mode) || st.st_size == 0) return false;
  // The descriptor may be write-only: read through a second one opened on the same file.
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  const int reader = ::open(self.c_str(), O_RDONLY | O_CLOEXEC);
  if (reader < 0) return true;
  char last = 0;
  ssize_t n;
  do {
    n = ::pread(reader, &last, 1, st.st_size - 1);
  } while (n < 0 && errno == EINTR);
  ::close(reader);
  return n != 1 || last != '\n';
}

namespace {

constexpr std::size_t kChunk = 64 * 1024;
constexpr int kGzipWindowBits = 31;  // 32 KiB window + gzip wrapper

bool writeAll(int fd, const unsigned char* bytes, std::size_t length) {
  while (length > 0) {
    const ssize_t n = ::write(fd, bytes, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    bytes += n;
    length -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

bool gzipFile(int in, int out) {
  z_stream stream{};
  if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, kGzipWindowBits, 8,
                   Z_DEFAULT_STRATEGY) != Z_OK) {
    errno = ENOMEM;
    return false;
  }
  struct End {
    z_stream* s;
    ~End() { deflateEnd(s); }
  } end{&stream};
  std::vector<unsigned char> input(kChunk);
  std::vector<unsigned char> output(kChunk);
  off_t offset = 0;
  for (bool last = false; !last;) {
    ssize_t n;
    do {
      n = ::pread(in, input.data(), input.size(), offset);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return false;
    offset += n;
    last = n == 0;
    stream.next_in = input.data();
    stream.avail_in = static_cast<uInt>(n);
    int rc;
    do {
      stream.next_out = output.data();
      stream.avail_out = static_cast<uInt>(output.size());
      rc = deflate(&stream, last ? Z_FINISH : Z_NO_FLUSH);
      if (rc == Z_STREAM_ERROR) {
        errno = EIO;
        return false;
      }
      if (!writeAll(out, output.data(), output.size() - stream.avail_out)) return false;
    } while (stream.avail_out == 0);
    if (last && rc != Z_STREAM_END) {
      errno = EIO;
      return false;
    }
  }
  return true;
}

}  // namespace nrx::filelog
