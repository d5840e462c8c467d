// SPDX-License-Identifier: MIT
#include "filelog/FileSystem.h"

#include "object/text/Utf.h"

#include <NRFoundation/Contracts.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

namespace nrx::filelog {

bool isEntryName(std::string_view name, std::size_t reserved) {
  if (name.empty() || name == "." || name == "..") return false;
  // The needle is built with an explicit length of 2 so that the NUL byte is searched for too; a
  // plain "/\0" literal would stop at the NUL and look only for "/".
  if (name.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos) return false;
  // The first test keeps `kMaxEntryName - reserved` from wrapping around as an unsigned value;
  // with `reserved` 9 (".1.txt.gz") a name may be at most 246 bytes.
  return reserved < kMaxEntryName && name.size() <= kMaxEntryName - reserved;
}

namespace {

// `text` with every control character and every byte of invalid UTF-8 written as \xNN, so that a
// report about it stays one line and shows what was given.
std::string printable(std::string_view text) {
  std::string out;
  static constexpr char kHex[] = "0123456789ABCDEF";
  const auto escape = [&](unsigned char c) {
    out += "\\x";
    out += kHex[c >> 4];
    out += kHex[c & 15];
  };
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    // Control bytes are escaped before any length is worked out, so DEL (0x7F), though ASCII,
    // never passes through as one byte.
    if (c < 0x20 || c == 0x7F) {
      escape(c);
      ++i;
      continue;
    }
    // The lead byte gives the sequence length: 0xxxxxxx is 1, 110xxxxx 2, 1110xxxx 3, 11110xxx 4;
    // continuation bytes and 0xF8 and above give 0. Example: 0xC3 >> 5 is 6, so 2 bytes.
    std::size_t length = c < 0x80         ? 1
                         : (c >> 5) == 6  ? 2
                         : (c >> 4) == 14 ? 3
                         : (c >> 3) == 30 ? 4
                                          : 0;
    // On a bad or cut-off sequence only the lead byte is escaped and the scan goes on at the next
    // byte, so "\xC3(" comes out as \xC3 followed by "(".
    if (length == 0 || i + length > text.size() ||
        !nrx::platform::utf::isValidUTF8(text.substr(i, length))) {
      escape(c);
      ++i;
      continue;
    }
    out.append(text.substr(i, length));
    i += length;
  }
  return out;
}

bool endsLikeATemporary(std::string_view name) {
  for (std::string_view ending : {".tmp", ".lock", ".part", ".swp", "~"}) {
    if (name.ends_with(ending)) return true;
  }
  // ".tmp-" followed by a suffix without a dot: what mkstemp-style writers leave behind.
  const std::size_t tmp = name.rfind(".tmp-");
  // Example: "log.tmp-a1B2" counts as temporary, while "log.tmp-x.txt" does not, because a dot
  // follows the suffix's start.
  return tmp != std::string_view::npos && name.find('.', tmp + 1) == std::string_view::npos;
}

}  // namespace

const char* logNameFault(NSStringArg name) {
  static constexpr std::string_view kLongestSuffix = ".1.txt.gz";
  if (name.isAbsent() || name.utf8().empty()) return "it is empty";
  const std::string_view text = name.utf8();
  // Checked on the bytes given, before any repaired form could be used to build a path.
  if (!nrx::platform::utf::isValidUTF8(text)) return "it is not valid UTF-8";
  // This catches a string object that yields no UTF-8 form even though the bytes handed over
  // passed the check above.
  if (auto string = name.string(); string && string->UTF8String() == nullptr) {
    return "it has no UTF-8 form";
  }
  // Bytes of a multibyte UTF-8 sequence are all 0x80 or above, so in text already known to be
  // valid these bytes can only be the control characters themselves.
  for (const char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return "it holds a control character";
  }
  // `front()` is safe here because an empty name was refused first.
  if (text.front() == '.') return "it starts with \".\"";
  if (endsLikeATemporary(text)) return "it ends like a temporary file";
  if (!isEntryName(text, kLongestSuffix.size())) {
    return "it must be one folder entry whose archive name fits in 255 bytes";
  }
  return nullptr;
}

bool checkLogName(NSStringArg name) {
  const char* fault = logNameFault(name);
  // The name goes through `printable` so a report about a name holding line feeds or broken UTF-8
  // stays on one line.
  NRX_WEAK_ASSERT(fault == nullptr, "Invalid socket log name %s: %s", printable(name.utf8()),
                  fault == nullptr ? "" : fault);
  return fault == nullptr;
}

void reportNotRegular(const std::string& path) {
  NRX_WEAK_ASSERT(false, "%s is not a regular file; the socket log leaves it alone",
                  printable(path));
}

OpenResult openRegularFile(const char* path, int flags, unsigned mode, int* fd) {
  int opened;
  do {
    // O_NONBLOCK keeps the open of a planted FIFO from waiting for a peer, and O_NOFOLLOW refuses
    // a symbolic link in the last component; the loop retries only EINTR.
    opened = ::open(path, flags | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, static_cast<mode_t>(mode));
  } while (opened < 0 && errno == EINTR);
  if (opened < 0) {
    if (errno == ENOENT) return OpenResult::kMissing;
    // O_NOFOLLOW on a symbolic link; ENXIO: a FIFO without a reader opened for writing.
    if (errno == ELOOP || errno == ENXIO || errno == EISDIR) return OpenResult::kNotRegular;
    return OpenResult::kFailed;
  }
  struct stat st {};
  if (fstat(opened, &st) != 0) {
    // errno is saved across close so the caller sees why fstat failed, not a later error.
    const int error = errno;
    ::close(opened);
    errno = error;
    return OpenResult::kFailed;
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(opened);
    return OpenResult::kNotRegular;
  }
  const int status = fcntl(opened, F_GETFL);
  // Later writes should block as usual; if F_GETFL fails the descriptor stays non-blocking.
  if (status >= 0) (void)fcntl(opened, F_SETFL, status & ~O_NONBLOCK);
  *fd = opened;
  return OpenResult::kOpened;
}

std::atomic<int>& rotationsInProgress() {
  // A function-local static gives one counter per process, initialized on first use even when
  // threads race to it.
  static std::atomic<int> running{0};
  return running;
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
  // lstat reports a symbolic link's own inode, which differs from that of the opened file, so a
  // link at `path` gives false.
  if (fstat(fd, &opened) != 0 || lstat(path, &named) != 0) return false;
  return opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

bool mayEndInsideALine(int reader, std::int64_t size) {
  if (size == 0) return false;
  if (reader < 0 || size < 0) return true;
  char last = 0;
  ssize_t n;
  do {
    n = ::pread(reader, &last, 1, size - 1);
  } while (n < 0 && errno == EINTR);
  // A short read, for instance because the file shrank below `size`, is treated as ending inside a
  // line.
  return n != 1 || last != '\n';
}

int reopenForReading(int fd) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  for (;;) {
    // The open makes a new open file description, with its own offset and read-only access,
    // separate from `fd`'s.
    const int reader = ::open(self.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (reader >= 0 || errno != EINTR) return reader;
  }
}

namespace {

bool setAppendLock(int fd, short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;  // start 0, length 0: the whole file, however long it grows
  for (;;) {
    // F_OFD_SETLK does not wait. The lock belongs to the open file description, so two descriptors
    // from separate open calls in one process exclude each other too.
    if (::fcntl(fd, F_OFD_SETLK, &lock) == 0) return true;
    if (errno != EINTR) return false;
  }
}

}  // namespace

AppendLock::AppendLock(int fd, int patienceMs) : fd_(fd) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(patienceMs);
  // Holders keep the lock for a few writes only: yield first, then sleep a little longer each time.
  for (int attempt = 0;; ++attempt) {
    if (setAppendLock(fd_, F_WRLCK)) {
      held_ = true;
      return;
    }
    // EAGAIN or EACCES means another holder has it; any other error ends at once with `held_`
    // false.
    if (errno != EAGAIN && errno != EACCES) return;  // no such locks here (EINVAL, ENOLCK)
    if (Clock::now() >= deadline) return;
    if (attempt < 8) {
      sched_yield();
    } else {
      // After eight yields the sleeps run 20, 40, 80, 160, 320 and 640 µs, then stay at 1000 µs
      // (20 << 6 = 1280 is capped), until the deadline passes.
      const int micros = std::min(1000, 20 << std::min(attempt - 8, 6));
      std::this_thread::sleep_for(std::chrono::microseconds(micros));
    }
  }
}

AppendLock::~AppendLock() {
  // Only a lock this object took is released, so a failed wait never drops another holder's lock.
  if (held_) (void)setAppendLock(fd_, F_UNLCK);
}

namespace {

constexpr std::size_t kChunk = 64 * 1024;
// 15 window bits (2^15 bytes) plus 16, which asks zlib for the gzip header and trailer instead of
// the zlib ones.
constexpr int kGzipWindowBits = 31;  // 32 KiB window + gzip wrapper

bool writeAll(int fd, const unsigned char* bytes, std::size_t length) {
  while (length > 0) {
    const ssize_t n = ::write(fd, bytes, length);
    if (n < 0 && errno == EINTR) continue;
    // A write of zero bytes would loop forever, so it is treated as an I/O error.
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
      // pread at a running offset leaves `in`'s file position untouched; the read that returns 0
      // bytes sets `last` and drives Z_FINISH.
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
    // After Z_FINISH the stream must have ended; anything else means the output is incomplete.
    if (last && rc != Z_STREAM_END) {
      errno = EIO;
      return false;
    }
  }
  return true;
}

bool gzipHolds(int gz, int plain) {
  z_stream stream{};
  if (inflateInit2(&stream, kGzipWindowBits) != Z_OK) return false;
  struct End {
    z_stream* s;
    ~End() { inflateEnd(s); }
  } end{&stream};
  std::vector<unsigned char> input(kChunk);
  std::vector<unsigned char> output(kChunk);
  std::vector<unsigned char> expected(kChunk);
  off_t inOffset = 0;
  off_t plainOffset = 0;
  const auto readAt = [](int fd, unsigned char* into, std::size_t length, off_t offset) {
    ssize_t n;
    do {
      n = ::pread(fd, into, length, offset);
    } while (n < 0 && errno == EINTR);
    return n;
  };
  for (int rc = Z_OK; rc != Z_STREAM_END;) {
    if (stream.avail_in == 0) {
      const ssize_t n = readAt(gz, input.data(), input.size(), inOffset);
      if (n <= 0) return false;  // truncated (or unreadable) before the end of the stream
      inOffset += n;
      stream.next_in = input.data();
      stream.avail_in = static_cast<uInt>(n);
    }
    stream.next_out = output.data();
    stream.avail_out = static_cast<uInt>(output.size());
    rc = inflate(&stream, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END) return false;
    const std::size_t produced = output.size() - stream.avail_out;
    std::size_t compared = 0;
    // pread may return fewer bytes than asked, so the inflated chunk is compared against the plain
    // file piece by piece.
    while (compared < produced) {
      const ssize_t n = readAt(plain, expected.data(), produced - compared, plainOffset);
      if (n <= 0) return false;  // the archive holds more than the plain file
      if (std::memcmp(expected.data(), output.data() + compared, static_cast<std::size_t>(n)) !=
          0) {
        return false;
      }
      compared += static_cast<std::size_t>(n);
      plainOffset += n;
    }
  }
  unsigned char more;
  // Reaching the end of the gzip stream is not enough: a plain file that is longer than what was
  // inflated gives false.
  return readAt(plain, &more, 1, plainOffset) == 0;  // and the plain file holds nothing more
}

}  // namespace nrx::filelog
