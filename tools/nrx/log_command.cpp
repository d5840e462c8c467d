// SPDX-License-Identifier: MIT
// `nrx log`: tools for a host's developers to write, list, read and follow socket logs. The help
// text below says what each command does.
//
// Logs live in the socket-log folder (NRXSocketLogManager::appGroupSocketLogPath), one folder per
// bundle identifier; --bundle picks the host's folder (by default nrx's own), --folder names a
// folder directly.
#include <NRFoundation/Contracts.h>
#include <NRFoundation/FileLog.h>
#include <NRFoundation/Platform.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "cli.h"
#include "tours.h"

namespace {

using namespace nrx::cli;

constexpr std::string_view kHelp =
    "usage: nrx log write NAME [FILE|-]... [--text TEXT] [--prefix P] [--bundle ID]\n"
    "       nrx log list [--bundle ID | --folder DIR]\n"
    "       nrx log show NAME|FILE|- [--since T] [--until T] [--grep TEXT] [--bundle ID | --folder "
    "DIR]\n"
    "       nrx log follow NAME [-n N] [--since T] [--until T] [--grep TEXT] [--bundle ID | "
    "--folder DIR]\n"
    "\n"
    "Write, list, show and follow socket logs: the time-stamped text logs NRXSocketLog writes "
    "into\n"
    "the socket-log folder, one folder per bundle identifier.\n"
    "\n"
    "commands:\n"
    "  write   append each line of each FILE (\"-\" or no FILE: standard input), or TEXT, to the\n"
    "          log NAME as stamped lines; print the log's path\n"
    "  list    the logs of the folder with their sizes in bytes\n"
    "  show    the log's rotated archive (inflated), then the log; a FILE (a path with a \"/\") "
    "or\n"
    "          \"-\" (standard input) is read as a log's text\n"
    "  follow  the last lines of the log, then every line appended to it, as tail -f does, until\n"
    "          interrupted; a rotated or recreated log is followed from its start\n"
    "\n"
    "options:\n"
    "  -t, --text TEXT   write TEXT as one line instead of reading files\n"
    "  -p, --prefix P    write the lines with the prefix \"[P]\"\n"
    "  -b, --bundle ID   the logs of the bundle identifier ID (by default nrx's own)\n"
    "  -f, --folder DIR  the logs in DIR\n"
    "  -n, --lines N     follow: start with the last N lines (default 10; 0: only new lines)\n"
    "  -S, --since T     show, follow: only records stamped at or after T\n"
    "  -U, --until T     show, follow: only records stamped at or before T\n"
    "  -g, --grep TEXT   show, follow: only lines containing TEXT (a plain string)\n"
    "  -l, --limit BYTES show: the most bytes the archive may inflate to (by default the\n"
    "                    library's gunzip bound of 256 MiB)\n"
    "  -h, --help        show this help and exit\n"
    "\n"
    "Times T: \"YYYY-MM-DD [HH:MM[:SS[.mmm]]]\", \"HH:MM[:SS]\" (today), \"now\", \"today\",\n"
    "\"yesterday\", or an age: \"-30s\", \"-5m\", \"-2h\", \"-1d\". Local time, as the stamps "
    "are.\n"
    "The socket-log folder is $NRX_SOCKETLOG_ROOT/<bundle id> when that is set, else\n"
    "$XDG_DATA_HOME/group.com.nerio.app/socketlog/<bundle id>.\n"
    "\n"
    "exit status: 0 success, 1 a log could not be read or written, 2 a usage error\n";

constexpr std::array<OptionSpec, 9> kOptions = {{
    {"--text", "-t", true},
    {"--prefix", "-p", true},
    {"--bundle", "-b", true},
    {"--folder", "-f", true},
    {"--lines", "-n", true},
    {"--since", "-S", true},
    {"--until", "-U", true},
    {"--grep", "-g", true},
    {"--limit", "-l", true},
}};

struct Options {
  std::vector<std::string> positional;
  std::string prefix;
  bool hasPrefix = false;
  std::string bundle;
  std::string folder;
  std::optional<std::string> text;
  std::size_t lines = 10;
  std::string since, until;  // stamps "yyyy-MM-dd HH:mm:ss.SSS"; empty: no bound
  std::string grep;
  bool hasGrep = false;
  std::string limit;  // show: the most bytes an archive may inflate to
};

// A time as a stamp of the logs' pattern, "yyyy-MM-dd HH:mm:ss.SSS" in local time; nothing when
// `text` is no time nrx reads.
std::optional<std::string> stampOf(const std::string& text) {
  using Clock = std::chrono::system_clock;
  const auto stamp = [](Clock::time_point when) {
    const std::time_t seconds = Clock::to_time_t(when);
    std::tm local{};
    localtime_r(&seconds, &local);
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count() %
        1000;
    char buffer[48];
    const std::size_t n = std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &local);
    std::snprintf(buffer + n, sizeof buffer - n, ".%03d",
                  static_cast<int>(millis < 0 ? 0 : millis));
    return std::string(buffer);
  };
  const auto now = Clock::now();
  const auto midnight = [&](int daysAgo) {
    return stamp(now - std::chrono::hours(24 * daysAgo)).substr(0, 10) + " 00:00:00.000";
  };
  if (text == "now") return stamp(now);
  if (text == "today") return midnight(0);
  if (text == "yesterday") return midnight(1);
  if (text.size() >= 3 && text[0] == '-' && std::isdigit(static_cast<unsigned char>(text[1]))) {
    char* end = nullptr;
    errno = 0;
    const long long amount = std::strtoll(text.c_str() + 1, &end, 10);
    const std::string_view unit = end;
    const long long perUnit = unit == "s"   ? 1
                              : unit == "m" ? 60
                              : unit == "h" ? 3600
                              : unit == "d" ? 86400
                                            : 0;
    if (perUnit == 0 || errno != 0 || amount > 100LL * 366 * 86400 / perUnit) return std::nullopt;
    return stamp(now - std::chrono::seconds(amount * perUnit));
  }
  // Dates and clock times: the shape is checked character by character, then what was left out is
  // filled in (a date alone is its midnight).
  const auto shaped = [](const std::string& t, std::string_view shape) {
    if (t.size() != shape.size()) return false;
    for (std::size_t i = 0; i < t.size(); ++i) {
      const bool ok =
          shape[i] == '9' ? std::isdigit(static_cast<unsigned char>(t[i])) != 0 : t[i] == shape[i];
      if (!ok) return false;
    }
    return true;
  };
  std::string t = text;
  if (t.size() > 10 && t[10] == 'T') t[10] = ' ';
  if (shaped(t, "99:99") || shaped(t, "99:99:99")) t = stamp(now).substr(0, 10) + " " + t;
  static constexpr std::string_view kFull = "9999-99-99 99:99:99.999";
  static constexpr std::string_view kZero = "0000-00-00 00:00:00.000";
  for (std::size_t length : {std::size_t{10}, std::size_t{16}, std::size_t{19}, std::size_t{23}}) {
    if (shaped(t, kFull.substr(0, length))) return t + std::string(kZero.substr(length));
  }
  return std::nullopt;
}

// Parses the arguments after the command; false after a usage error was printed.
bool parse(int argc, char** argv, Options* options, bool* help) {
  auto args = parseArguments("log", argc, argv, {kOptions.begin(), kOptions.end()});
  if (!args) return false;
  *help = args->help;
  options->positional = args->positional;
  if (auto v = args->value("--prefix")) {
    options->prefix = *v;
    options->hasPrefix = true;
  }
  options->bundle = args->value("--bundle").value_or("");
  options->folder = args->value("--folder").value_or("");
  options->text = args->value("--text");
  options->limit = args->value("--limit").value_or("");
  if (auto v = args->value("--grep")) {
    options->grep = *v;
    options->hasGrep = true;
  }
  if (auto v = args->value("--lines")) {
    char* end = nullptr;
    errno = 0;
    const unsigned long long n = std::strtoull(v->c_str(), &end, 10);
    if (v->empty() || !std::isdigit(static_cast<unsigned char>((*v)[0])) || *end != '\0' ||
        errno != 0 || n > 1000000) {
      usageError("log", "-n takes a number of lines from 0 to 1000000, not '" + *v + "'");
      return false;
    }
    options->lines = static_cast<std::size_t>(n);
  }
  const std::pair<const char*, std::string*> bounds[] = {{"--since", &options->since},
                                                         {"--until", &options->until}};
  for (const auto& [name, out] : bounds) {
    if (auto v = args->value(name)) {
      auto stamp = stampOf(*v);
      if (!stamp) {
        usageError("log", std::string(name) + ": '" + *v + "' is no time (see nrx log --help)");
        return false;
      }
      *out = *stamp;
    }
  }
  if (!options->bundle.empty() && !options->folder.empty()) {
    usageError("log", "--bundle and --folder both name the folder; give one");
    return false;
  }
  return true;
}

// Which lines of a log pass the filters. A record starts with its stamp, "[yyyy-MM-dd
// HH:mm:ss.SSS] "; a line without one continues the record before it and shares its time.
class LineFilter {
 public:
  explicit LineFilter(const Options& options) : options_(options) {}

  bool filters() const {
    return !options_.since.empty() || !options_.until.empty() || options_.hasGrep;
  }
  bool keep(std::string_view line) {
    if (line.size() >= 25 && line[0] == '[' && line[24] == ']') {
      const std::string_view stamp = line.substr(1, 23);
      inRange_ = (options_.since.empty() || stamp >= options_.since) &&
                 (options_.until.empty() || stamp <= options_.until);
    }
    return inRange_ && (!options_.hasGrep || line.find(options_.grep) != std::string_view::npos);
  }

 private:
  const Options& options_;
  bool inRange_ = true;
};

// The lines of `text` (each with its line break, the last one maybe without) that pass `filter`.
std::string filtered(std::string_view text, LineFilter& filter) {
  if (!filter.filters()) return std::string(text);
  std::string out;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    end = end == std::string_view::npos ? text.size() : end + 1;
    const std::string_view line = text.substr(0, end);
    if (filter.keep(line.substr(0, line.size() - (line.back() == '\n' ? 1 : 0)))) out += line;
    text.remove_prefix(end);
  }
  return out;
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

bool checkBundle(const Options& options) {
  if (options.bundle.empty() || isEntryName(options.bundle, kMaxBundle)) return true;
  usageError("log", "--bundle must be one folder name, not '" + options.bundle + "'");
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

// The most bytes of one line that `write` takes from a file; a longer line is cut into lines of
// this size, so that a file without line breaks cannot fill the memory.
constexpr std::size_t kMaxLine = std::size_t{1} << 20;

// Calls `line` with each line of `path` ("-": standard input), without its line break; an empty
// line is skipped, as logger(1) skips it. False, with a message, when the input cannot be read.
template <class F>
bool forEachLine(const std::string& path, F&& line) {
  FILE* file = path == "-" ? stdin : std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    return readInput(path).has_value();  // says why, in the words every command uses
  }
  std::string pending;
  char buffer[65536];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
    std::string_view chunk(buffer, n);
    while (!chunk.empty()) {
      const std::size_t end = chunk.find('\n');
      const std::size_t take =
          std::min(end == std::string_view::npos ? chunk.size() : end, kMaxLine - pending.size());
      pending.append(chunk.substr(0, take));
      chunk.remove_prefix(take);
      const bool lineEnds = !chunk.empty() && chunk[0] == '\n';
      if (lineEnds) chunk.remove_prefix(1);
      if (lineEnds || pending.size() == kMaxLine) {
        if (!pending.empty()) line(pending);
        pending.clear();
      }
    }
  }
  const bool failed = std::ferror(file) != 0;
  if (file != stdin) std::fclose(file);
  if (failed) {
    failure(displayName(path) + ": cannot be read");
    return false;
  }
  if (!pending.empty()) line(pending);
  return true;
}

int commandWrite(const Options& options) {
  if (options.positional.empty()) return usageError("log", "write needs NAME, the log's name");
  if (!options.folder.empty()) {
    return usageError("log",
                      "logs are written to the socket-log folder; use --bundle, not --folder");
  }
  const std::string& name = options.positional[0];
  if (!isEntryName(name, kMaxLogName)) {
    return usageError("log", "'" + name + "' is no log name (one folder entry of at most " +
                                 std::to_string(kMaxLogName) + " bytes, not \".\" or \"..\")");
  }
  std::vector<std::string> files(options.positional.begin() + 1, options.positional.end());
  if (options.text && !files.empty()) return usageError("log", "give FILEs or --text, not both");
  if (!options.text && files.empty()) files.emplace_back("-");
  if (!checkBundle(options)) return kUsage;
  if (!options.bundle.empty()) NSBundle::setMainBundleIdentifier(options.bundle);
  if (!NRXSocketLogManager::groupShared()) {
    return failure("no socket-log folder (no data folder, or it cannot be created)");
  }
  auto log = NRXSocketLog::initWithFileName(
      name, options.hasPrefix ? NSStringArg(options.prefix) : NSStringArg(nullptr));
  if (!log) return usageError("log", "'" + name + "' is no log name");
  // A failed append is reported as a weak check: catch it to tell the user.
  NRXEnableAssertion();
  std::atomic<bool> failed{false};
  NRXAssertionHandler::shared()->setObserver([&](const Ref<NSString>& description) {
    std::fprintf(stderr, "nrx: %s\n", description->UTF8String());
    failed = true;
  });
  bool readAll = true;
  if (options.text) {
    // The library writes no empty line; saying so beats printing the path of a log left as it was.
    if (options.text->empty()) {
      NRXAssertionHandler::shared()->setObserver(nullptr);
      return failure("the text is empty; a socket log writes no empty line");
    }
    log->write(*options.text);
  } else {
    for (const std::string& file : files) {
      readAll = forEachLine(file, [&](const std::string& line) { log->write(line); }) && readAll;
    }
  }
  log->synchronize();
  Ref<NRXLogFile> file;
  log->queue()->runSync([&] { file = log->file(); });
  NRXAssertionHandler::shared()->setObserver(nullptr);
  if (!file) return failure(std::string(log->path()->utf8()) + ": cannot be opened for appending");
  if (failed || !readAll) return kFailure;
  std::printf("%s\n", log->path()->UTF8String());
  return kSuccess;
}

int commandList(const Options& options) {
  if (!options.positional.empty()) return usageError("log", "list takes no NAME");
  if (!checkBundle(options)) return kUsage;
  Ref<NSString> folder = folderFor(options);
  if (!folder) return failure("no socket-log folder (no data folder)");
  Ref<NSError> error;
  Ref<NSArray> names = NSFileManager::defaultManager()->contentsOfDirectoryAtPath(folder, &error);
  if (!names) {
    struct stat st {};
    return failure(std::string(folder->utf8()) + (::stat(folder->UTF8String(), &st) != 0
                                                      ? ": no such folder"
                                                      : ": cannot be read"));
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
  return kSuccess;
}

// The log's path for show and follow, or a usage error or failure already printed.
std::optional<std::string> pathForReading(const Options& options, int* status) {
  if (options.positional.size() != 1) {
    *status = usageError("log", "one NAME is needed");
    return std::nullopt;
  }
  if (options.text || options.hasPrefix) {
    *status = usageError("log", "--text and --prefix are for write");
    return std::nullopt;
  }
  if (!checkBundle(options)) {
    *status = kUsage;
    return std::nullopt;
  }
  const std::string& name = options.positional[0];
  if (name.find('/') == std::string::npos && name != "-" && !isEntryName(name, kMaxLogName + 4)) {
    *status = usageError("log", "'" + name + "' is no log name");
    return std::nullopt;
  }
  std::string path = name == "-" ? name : logPath(options, name);
  if (path.empty()) {
    *status = failure("no socket-log folder (no data folder)");
    return std::nullopt;
  }
  return path;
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

// Copies the lines of the regular file open as `fd` that pass `filter` to standard output, a chunk
// at a time.
void copyFiltered(int fd, LineFilter& filter) {
  std::vector<char> buffer(65536);
  std::string partial;
  for (ssize_t n; (n = ::read(fd, buffer.data(), buffer.size())) > 0;) {
    if (!filter.filters()) {
      writeOut({buffer.data(), static_cast<std::size_t>(n)});
      continue;
    }
    partial.append(buffer.data(), static_cast<std::size_t>(n));
    const std::size_t end = partial.rfind('\n');
    if (end != std::string::npos) {
      writeOut(filtered(std::string_view(partial).substr(0, end + 1), filter));
      partial.erase(0, end + 1);
    }
  }
  if (!partial.empty()) writeOut(filtered(partial, filter));
}

int commandShow(const Options& options) {
  int status = kSuccess;
  const std::optional<std::string> path = pathForReading(options, &status);
  if (!path) return status;
  if (!options.limit.empty()) {
    char* end = nullptr;
    errno = 0;
    const unsigned long long limit = std::strtoull(options.limit.c_str(), &end, 10);
    if (end == options.limit.c_str() || *end != '\0' || errno != 0 || options.limit[0] == '-') {
      return usageError("log", "--limit takes a number of bytes, not '" + options.limit + "'");
    }
    nrx::setGunzipLimit(static_cast<std::size_t>(limit));
  }
  LineFilter filter(options);
  if (*path == "-") {
    std::optional<std::string> text = readInput("-");
    if (!text) return kFailure;
    return writeOut(filtered(*text, filter)) ? kSuccess
                                             : failure("cannot write to standard output");
  }
  const std::string archive = path->substr(0, path->size() - 4) + ".1.txt.gz";
  bool shown = false;
  if (const int fd = openRegular(archive); fd >= 0) {
    // The archive is read whole, so it is bounded like what it inflates to; the library refuses
    // (and reports) content beyond its gunzip bound.
    struct stat st {};
    Ref<NSData> text;
    std::string why = "is damaged (not a whole gzip file)";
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
      status = failure(archive + " " + why);
    } else {
      writeOut(filtered({static_cast<const char*>(text->bytes()), text->length()}, filter));
      shown = true;
    }
  } else if (errno != ENOENT) {
    status = failure(archive + " is not a regular file");
  }
  if (const int fd = openRegular(*path); fd >= 0) {
    copyFiltered(fd, filter);
    ::close(fd);
    shown = true;
  } else if (errno != ENOENT) {
    return failure(*path + " is not a regular file");
  }
  if (!shown && status == kSuccess) return failure(*path + ": no such log");
  return status;
}

std::atomic<bool> gStop{false};

// The last `count` lines of `text` that pass `filter`.
std::string lastLines(std::string_view text, std::size_t count, LineFilter& filter) {
  std::deque<std::string_view> kept;
  while (!text.empty() && count > 0) {
    std::size_t end = text.find('\n');
    end = end == std::string_view::npos ? text.size() : end + 1;
    const std::string_view line = text.substr(0, end);
    if (filter.keep(line.substr(0, line.size() - (line.back() == '\n' ? 1 : 0)))) {
      kept.push_back(line);
      if (kept.size() > count) kept.pop_front();
    }
    text.remove_prefix(end);
  }
  std::string out;
  for (const auto line : kept) out += line;
  return out;
}

int commandFollow(const Options& options) {
  int status = kSuccess;
  const std::optional<std::string> path = pathForReading(options, &status);
  if (!path) return status;
  if (*path == "-") return usageError("log", "follow reads a log, not standard input");
  // The log may appear later, but not without its folder: following a folder that does not exist
  // would wait forever for nothing.
  const std::size_t slash = path->rfind('/');
  const std::string folder =
      slash == std::string::npos ? "." : path->substr(0, slash == 0 ? 1 : slash);
  struct stat folderStat {};
  if (::stat(folder.c_str(), &folderStat) != 0 || !S_ISDIR(folderStat.st_mode)) {
    return failure(folder + ": no such folder");
  }
  std::signal(SIGINT, [](int) { gStop = true; });
  std::signal(SIGTERM, [](int) { gStop = true; });
  LineFilter filter(options);
  FILE* file = nullptr;
  ino_t inode = 0;
  bool first = true;
  std::string partial;  // the start of a line whose end has not been written yet
  std::vector<char> buffer(65536);
  while (!gStop) {
    struct stat st {};
    const bool exists = ::stat(path->c_str(), &st) == 0;
    // A rotated or recreated log is a new file: read it from its beginning.
    if (file && (!exists || st.st_ino != inode)) {
      std::fclose(file);
      file = nullptr;
    }
    if (!file && exists) {
      file = std::fopen(path->c_str(), "rb");
      inode = st.st_ino;
      if (file && first) {
        // As tail -f: the last lines first. Only the end of a large log is read for them.
        const long kTail = 8L << 20;
        long start = st.st_size > kTail ? st.st_size - kTail : 0;
        std::fseek(file, start, SEEK_SET);
        std::string text;
        std::size_t n;
        while ((n = std::fread(buffer.data(), 1, buffer.size(), file)) > 0)
          text.append(buffer.data(), n);
        std::clearerr(file);
        if (start > 0) text.erase(0, text.find('\n') + 1);  // a cut line is no line
        if (!text.empty() && text.back() != '\n') {
          partial = text.substr(text.rfind('\n') + 1);
          text.resize(text.size() - partial.size());
        }
        writeOut(lastLines(text, options.lines, filter));
      }
    }
    first = false;
    bool progressed = false;
    if (file) {
      std::size_t n;
      while ((n = std::fread(buffer.data(), 1, buffer.size(), file)) > 0) {
        partial.append(buffer.data(), n);
        const std::size_t end = partial.rfind('\n');
        if (end != std::string::npos) {
          writeOut(filtered(std::string_view(partial).substr(0, end + 1), filter));
          partial.erase(0, end + 1);
        } else if (partial.size() > kMaxLine) {
          writeOut(filtered(partial, filter));
          partial.clear();
        }
        progressed = true;
      }
      std::clearerr(file);
    }
    if (!progressed) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  if (file) std::fclose(file);
  return kSuccess;
}

}  // namespace

int logCommand(int argc, char** argv) {
  if (argc < 1) return usageError("log", "a command is needed: write, list, show or follow");
  const std::string_view sub = argv[0];
  if (sub == "-h" || sub == "--help") return printHelp(kHelp);
  Options options;
  bool help = false;
  if (!parse(argc - 1, argv + 1, &options, &help)) return kUsage;
  if (help) return printHelp(kHelp);
  if (sub == "write") return commandWrite(options);
  if (sub == "list") return commandList(options);
  if (sub == "show") return commandShow(options);
  if (sub == "follow") return commandFollow(options);
  return usageError("log",
                    "unknown command '" + std::string(sub) + "' (write, list, show, follow)");
}
