// SPDX-License-Identifier: MIT
// `nrx log`: tools for a host's developers to write, list, read and follow socket logs.
//
//   nrx log write NAME TEXT... [--prefix P] [--bundle ID]   append one stamped line to log NAME
//   nrx log list [--bundle ID | --folder DIR]               the logs of a folder with their sizes
//   nrx log show NAME [--bundle ID | --folder DIR] [--limit BYTES]
//                                                           the rotated archive (inflated, at most
//                                                           BYTES, by default the library's gunzip
//                                                           bound of 256 MiB), then the log
//   nrx log follow NAME [--bundle ID | --folder DIR]        print the log and then what is appended
//                                                           to it
//
// Logs live in the application group's shared container, one folder per bundle identifier; --bundle
// picks the host's folder (by default nrx's own), --folder names a folder directly.
#include <NRFoundation/Contracts.h>
#include <NRFoundation/FileLog.h>
#include <NRFoundation/Platform.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tours.h"

namespace {

struct Options {
  std::vector<std::string> positional;
  std::string prefix;
  bool hasPrefix = false;
  std::string bundle;
  std::string folder;
  std::string limit;  // show: the most bytes an archive may inflate to
};

bool parse(int argc, char** argv, Options* options) {
  for (int i = 0; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&](std::string* out) {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "nrx log: %s needs a value\n", arg.c_str());
        return false;
      }
      *out = argv[++i];
      return true;
    };
    if (arg == "--prefix") {
      if (!value(&options->prefix)) return false;
      options->hasPrefix = true;
    } else if (arg == "--bundle") {
      if (!value(&options->bundle)) return false;
    } else if (arg == "--folder") {
      if (!value(&options->folder)) return false;
    } else if (arg == "--limit") {
      if (!value(&options->limit)) return false;
    } else {
      options->positional.push_back(arg);
    }
  }
  return true;
}

// Whether `name` may stand as one folder entry (a log's or a bundle's folder name): not empty, not
// "." or "..", without "/" or a NUL byte, at most `limit` bytes. Names are outside input: one that
// could leave the folder is refused rather than followed.
bool isEntryName(std::string_view name, std::size_t limit) {
  return !name.empty() && name != "." && name != ".." && name.size() <= limit &&
         name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

constexpr std::size_t kMaxLogName = 246;  // "<name>.1.txt.gz" must fit in 255 bytes
constexpr std::size_t kMaxBundle = 255;

bool checkBundle(const char* command, const Options& options) {
  if (options.bundle.empty() || isEntryName(options.bundle, kMaxBundle)) return true;
  std::fprintf(stderr, "nrx log %s: --bundle must be one folder name, not '%s'\n", command,
               options.bundle.c_str());
  return false;
}

// The folder of the logs the options point at; absent when there is no shared container.
Ref<NSString> folderFor(const Options& options) {
  if (!options.folder.empty()) return NSSTR(options.folder);
  Ref<NSString> root = NRXSocketLogManager::appGroupSocketLogPath();
  if (!root) return nullptr;
  std::string bundle = options.bundle;
  if (bundle.empty()) bundle = std::string(NSBundle::mainBundle()->bundleIdentifier()->utf8());
  return root->stringByAppendingPathComponent(bundle);
}

// A name may be given as "name", "name.txt" or a path to the file (a path the user names is read
// as given). Empty when there is no shared container.
std::string logPath(const Options& options, const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  Ref<NSString> folder = folderFor(options);
  if (!folder) return {};
  std::string file = name.size() > 4 && name.ends_with(".txt") ? name : name + ".txt";
  return std::string(folder->stringByAppendingPathComponent(file)->utf8());
}

void writeAll(const std::uint8_t* bytes, std::size_t length) {
  while (length > 0) {
    ssize_t n = ::write(STDOUT_FILENO, bytes, length);
    if (n <= 0) return;
    bytes += n;
    length -= static_cast<std::size_t>(n);
  }
}

int commandWrite(const Options& options) {
  if (options.positional.size() < 2) {
    std::fprintf(stderr, "usage: nrx log write NAME TEXT... [--prefix P] [--bundle ID]\n");
    return 2;
  }
  if (!options.folder.empty()) {
    std::fprintf(stderr, "nrx log write: logs are written to the shared folder; use --bundle\n");
    return 2;
  }
  const std::string& name = options.positional[0];
  if (!isEntryName(name, kMaxLogName)) {
    std::fprintf(stderr,
                 "nrx log write: '%s' is no log name (one folder entry of at most %zu bytes, "
                 "not \".\" or \"..\")\n",
                 name.c_str(), kMaxLogName);
    return 2;
  }
  if (!checkBundle("write", options)) return 2;
  if (!options.bundle.empty()) NSBundle::setMainBundleIdentifier(options.bundle);
  std::string text;
  for (std::size_t i = 1; i < options.positional.size(); ++i) {
    if (i > 1) text += ' ';
    text += options.positional[i];
  }
  if (text.empty()) {
    std::fprintf(stderr, "nrx log write: the text is empty; a socket log writes no empty line\n");
    return 1;
  }
  if (!NRXSocketLogManager::groupShared()) {
    std::fprintf(stderr, "nrx log write: no shared folder for the application group\n");
    return 1;
  }
  auto log = NRXSocketLog::initWithFileName(
      name, options.hasPrefix ? NSStringArg(options.prefix) : NSStringArg(nullptr));
  if (!log) {
    std::fprintf(stderr, "nrx log write: '%s' is no log name\n", name.c_str());
    return 2;
  }
  // A failed append is reported as a weak check: catch it to tell the user.
  NRXEnableAssertion();
  std::atomic<bool> failed{false};
  NRXAssertionHandler::shared()->setObserver([&](const Ref<NSString>& description) {
    std::fprintf(stderr, "nrx log write: %s\n", description->UTF8String());
    failed = true;
  });
  log->write(text);
  log->synchronize();
  Ref<NRXLogFile> file;
  log->queue()->runSync([&] { file = log->file(); });
  NRXAssertionHandler::shared()->setObserver(nullptr);
  if (!file) {
    std::fprintf(stderr, "nrx log write: %s cannot be opened for appending\n",
                 log->path()->UTF8String());
    return 1;
  }
  if (failed) return 1;
  std::printf("%s\n", log->path()->UTF8String());
  return 0;
}

int commandList(const Options& options) {
  if (!checkBundle("list", options)) return 2;
  Ref<NSString> folder = folderFor(options);
  if (!folder) {
    std::fprintf(stderr, "nrx log list: no shared folder for the application group\n");
    return 1;
  }
  Ref<NSError> error;
  Ref<NSArray> names = NSFileManager::defaultManager()->contentsOfDirectoryAtPath(folder, &error);
  if (!names) {
    std::fprintf(stderr, "nrx log list: %s: %s\n", folder->UTF8String(),
                 error ? error->localizedDescription()->UTF8String() : "cannot be read");
    return 1;
  }
  std::printf("%s\n", folder->UTF8String());
  for (const Ref<NSObject>& item : *names) {
    auto name = nrx_cast<NSString>(item);
    if (!name || name->hasPrefix(".")) continue;
    struct stat st {};
    std::string path(folder->stringByAppendingPathComponent(name)->utf8());
    if (::stat(path.c_str(), &st) != 0) continue;
    // A planted file's name may hold a line feed or other control characters: each is shown as
    // \xNN, so that one entry is always one line.
    std::string shownName;
    for (const char c : name->utf8()) {
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
        char escaped[5];
        std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned char>(c));
        shownName += escaped;
      } else {
        shownName += c;
      }
    }
    std::printf("%12lld  %s\n", static_cast<long long>(st.st_size), shownName.c_str());
  }
  return 0;
}

// Opens `path` for reading without following a symbolic link at it or waiting on a FIFO, and only
// when it is a regular file. -1 with errno set otherwise (ENOENT: nothing there; EINVAL: something
// that is not a regular file).
int openRegular(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ELOOP) errno = EINVAL;
    return -1;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    errno = EINVAL;
    return -1;
  }
  return fd;
}

// Copies the regular file open as `fd` to standard output a chunk at a time.
void copyToOutput(int fd) {
  std::vector<std::uint8_t> buffer(65536);
  for (ssize_t n; (n = ::read(fd, buffer.data(), buffer.size())) > 0;) {
    writeAll(buffer.data(), static_cast<std::size_t>(n));
  }
}

int commandShow(const Options& options) {
  if (options.positional.size() != 1) {
    std::fprintf(stderr, "usage: nrx log show NAME [--bundle ID | --folder DIR] [--limit BYTES]\n");
    return 2;
  }
  if (!checkBundle("show", options)) return 2;
  if (!options.limit.empty()) {
    char* end = nullptr;
    errno = 0;
    const unsigned long long limit = std::strtoull(options.limit.c_str(), &end, 10);
    if (end == options.limit.c_str() || *end != '\0' || errno != 0 || options.limit[0] == '-') {
      std::fprintf(stderr, "nrx log show: --limit takes a number of bytes\n");
      return 2;
    }
    nrx::setGunzipLimit(static_cast<std::size_t>(limit));
  }
  const std::string& name = options.positional[0];
  if (name.find('/') == std::string::npos && !isEntryName(name, kMaxLogName + 4)) {
    std::fprintf(stderr, "nrx log show: '%s' is no log name\n", name.c_str());
    return 2;
  }
  std::string path = logPath(options, name);
  if (path.empty()) {
    std::fprintf(stderr, "nrx log show: no shared folder for the application group\n");
    return 1;
  }
  std::string archive = path.substr(0, path.size() - 4) + ".1.txt.gz";
  bool shown = false;
  bool damaged = false;
  if (const int fd = openRegular(archive); fd >= 0) {
    // The archive is read whole, so it is bounded like what it inflates to; the library refuses
    // (and reports) content beyond its gunzip bound.
    struct stat st {};
    Ref<NSData> text;
    std::string why = "is damaged";
    if (::fstat(fd, &st) == 0 && static_cast<std::uint64_t>(st.st_size) > nrx::gunzipLimit()) {
      why = "is larger than the gunzip bound of " + std::to_string(nrx::gunzipLimit()) + " bytes";
    } else {
      std::vector<std::uint8_t> packed(static_cast<std::size_t>(st.st_size));
      std::size_t got = 0;
      for (ssize_t n;
           got < packed.size() && (n = ::read(fd, packed.data() + got, packed.size() - got)) > 0;) {
        got += static_cast<std::size_t>(n);
      }
      packed.resize(got);
      NRXEnableAssertion();
      NRXAssertionHandler::shared()->setObserver([&](const Ref<NSString>& description) {
        why = std::string("cannot be shown: ") + description->UTF8String();
      });
      text = nrx_gunzippedData(NSData::dataWithVector(std::move(packed)));
      NRXAssertionHandler::shared()->setObserver(nullptr);
    }
    ::close(fd);
    if (!text) {
      std::fprintf(stderr, "nrx log show: %s %s\n", archive.c_str(), why.c_str());
      damaged = true;
    } else {
      writeAll(text->span().data(), text->length());
      shown = true;
    }
  } else if (errno != ENOENT) {
    std::fprintf(stderr, "nrx log show: %s is not a regular file\n", archive.c_str());
    damaged = true;
  }
  if (const int fd = openRegular(path); fd >= 0) {
    copyToOutput(fd);
    ::close(fd);
    shown = true;
  } else if (errno != ENOENT) {
    std::fprintf(stderr, "nrx log show: %s is not a regular file\n", path.c_str());
    return 1;
  }
  if (damaged) return 1;
  if (!shown) {
    std::fprintf(stderr, "nrx log show: %s: no such log\n", path.c_str());
    return 1;
  }
  return 0;
}

std::atomic<bool> gStop{false};

int commandFollow(const Options& options) {
  if (options.positional.size() != 1) {
    std::fprintf(stderr, "usage: nrx log follow NAME [--bundle ID | --folder DIR]\n");
    return 2;
  }
  if (!checkBundle("follow", options)) return 2;
  const std::string& name = options.positional[0];
  if (name.find('/') == std::string::npos && !isEntryName(name, kMaxLogName + 4)) {
    std::fprintf(stderr, "nrx log follow: '%s' is no log name\n", name.c_str());
    return 2;
  }
  std::string path = logPath(options, name);
  if (path.empty()) {
    std::fprintf(stderr, "nrx log follow: no shared folder for the application group\n");
    return 1;
  }
  // The log may appear later, but not without its folder: following a folder that does not exist
  // would wait forever for nothing.
  const std::string folder = path.substr(0, path.rfind('/') == 0 ? 1 : path.rfind('/'));
  struct stat folderStat {};
  if (::stat(folder.c_str(), &folderStat) != 0 || !S_ISDIR(folderStat.st_mode)) {
    std::fprintf(stderr, "nrx log follow: %s: no such folder\n", folder.c_str());
    return 1;
  }
  std::signal(SIGINT, [](int) { gStop = true; });
  std::signal(SIGTERM, [](int) { gStop = true; });
  FILE* file = nullptr;
  ino_t inode = 0;
  std::vector<char> buffer(65536);
  while (!gStop) {
    struct stat st {};
    bool exists = ::stat(path.c_str(), &st) == 0;
    // A rotated or recreated log is a new file: start reading it from its beginning.
    if (file && (!exists || st.st_ino != inode)) {
      std::fclose(file);
      file = nullptr;
    }
    if (!file && exists) {
      file = std::fopen(path.c_str(), "rb");
      inode = st.st_ino;
    }
    bool progressed = false;
    if (file) {
      std::size_t n;
      while ((n = std::fread(buffer.data(), 1, buffer.size(), file)) > 0) {
        writeAll(reinterpret_cast<const std::uint8_t*>(buffer.data()), n);
        progressed = true;
      }
      std::clearerr(file);
    }
    if (!progressed) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  if (file) std::fclose(file);
  return 0;
}

}  // namespace

int logCommand(int argc, char** argv) {
  Options options;
  if (argc < 1 || !parse(argc - 1, argv + 1, &options)) {
    std::fprintf(stderr, "usage: nrx log write|list|show|follow ...\n");
    return 2;
  }
  std::string sub = argv[0];
  if (sub == "write") return commandWrite(options);
  if (sub == "list") return commandList(options);
  if (sub == "show") return commandShow(options);
  if (sub == "follow") return commandFollow(options);
  std::fprintf(stderr, "nrx log: unknown command '%s' (write, list, show, follow)\n", sub.c_str());
  return 2;
}
