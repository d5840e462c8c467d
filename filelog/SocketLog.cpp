#include <NRFoundation/filelog/SocketLog.h>
#include <NRFoundation/filelog/SocketLogManager.h>

#include <time.h>

#include <mutex>
#include <string>

struct NRXSocketLog::Private {};

namespace {

// The shared time-stamp formatter: "yyyy-MM-dd HH:mm:ss.SSS" in the process's local time, with
// milliseconds cut toward the past as the platform's formatter does. The time zone is read once,
// when the formatter is first used; formatting itself keeps no shared state (localtime_r), so any
// number of threads may stamp at once.
class StampFormatter {
 public:
  static const StampFormatter& shared() {
    static const StampFormatter formatter;
    return formatter;
  }

  // Writes the 23 characters of the stamp of `now` into `out` (24 bytes with the NUL).
  void format(const timespec& now, char (&out)[24]) const {
    struct tm local {};
    time_t seconds = now.tv_sec;
    localtime_r(&seconds, &local);
    const int fields[7] = {(local.tm_year + 1900) % 10000,
                           local.tm_mon + 1,
                           local.tm_mday,
                           local.tm_hour,
                           local.tm_min,
                           local.tm_sec,
                           static_cast<int>(now.tv_nsec / 1000000)};
    static constexpr int kWidths[7] = {4, 2, 2, 2, 2, 2, 3};
    static constexpr char kSeparators[7] = {'-', '-', ' ', ':', ':', '.', '\0'};
    char* p = out;
    for (int f = 0; f < 7; ++f) {
      int value = fields[f] < 0 ? 0 : fields[f];
      for (int d = kWidths[f] - 1; d >= 0; --d) {
        p[d] = static_cast<char>('0' + value % 10);
        value /= 10;
      }
      p += kWidths[f];
      *p++ = kSeparators[f];
    }
  }

 private:
  StampFormatter() { tzset(); }
};

// The stamp of the current time, read from the system clock now.
void stampNow(char (&out)[24]) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  StampFormatter::shared().format(now, out);
}

}  // namespace

NRXSocketLog::NRXSocketLog(const Private&, Ref<NSString> fileName, Ref<NSString> prefix,
                           Ref<NSString> path, Ref<NRXDispatchQueue> queue)
    : fileName_(std::move(fileName)),
      prefix_(std::move(prefix)),
      path_(std::move(path)),
      queue_(std::move(queue)) {}

Ref<NSString> NRXSocketLog::_makePathFromFileName(NSStringArg fileName) {
  auto manager = NRXSocketLogManager::groupShared();
  if (!manager) return nullptr;
  auto folder = manager->folderPath();
  if (!folder || folder->length() == 0) return nullptr;
  return NSString::stringWithFormat("%@/%@.txt", folder, fileName.string());
}

Ref<NRXSocketLog> NRXSocketLog::initWithFileName(NSStringArg fileName, NSStringArg prefix) {
  if (fileName.isAbsent() || fileName.utf8().empty()) return nullptr;
  auto path = _makePathFromFileName(fileName);
  if (!path || path->length() == 0) return nullptr;
  auto name = NSString::make(fileName.utf8());
  auto queue = NRXSocketLogManager::groupShared()->queueForPath(path, name);
  return std::make_shared<NRXSocketLog>(Private{}, std::move(name),
                                        prefix.isAbsent() ? nullptr : NSString::make(prefix.utf8()),
                                        std::move(path), std::move(queue));
}

Ref<NSString> NRXSocketLog::_currentDateInStr() {
  char stamp[24];
  stampNow(stamp);
  return NSString::make(std::string_view(stamp, 23));
}

Ref<NSString> NRXSocketLog::_preprocessLogContent(NSStringArg content) const {
  if (content.isAbsent() || content.utf8().empty()) return nullptr;
  char stamp[24];  // taken on the caller's thread, at the call
  stampNow(stamp);

  std::string line;
  line.reserve(content.utf8().size() + 32 + (prefix_ ? prefix_->lengthOfUTF8Bytes() + 3 : 0));
  line += '[';
  line.append(stamp, 23);
  line += "] ";
  if (prefix_) {
    line += '[';
    line += prefix_->utf8();
    line += "] ";
  }
  line += content.utf8();
  line += '\n';
  return NSString::make(line);
}

void NRXSocketLog::write(NSStringArg text) {
  auto line = _preprocessLogContent(text);
  if (!line || line->length() == 0) return;
  queue_->tryRunSync([self = ref<NRXSocketLog>(), line = std::move(line)] {
    if (auto logFile = self->file()) logFile->write(line);
  });
}

void NRXSocketLog::synchronize() {
  queue_->runSync([self = ref<NRXSocketLog>()] {
    if (auto logFile = self->file()) logFile->synchronize();
  });
}

void NRXSocketLog::synchronizeAll() {
  if (auto manager = NRXSocketLogManager::groupShared()) manager->synchronize();
}

Ref<NRXLogFile> NRXSocketLog::file() {
  if (!file_ && !didCreateFile_) {
    file_ = _makeLogFile();
    didCreateFile_ = true;
  }
  return file_;
}

Ref<NRXLogFile> NRXSocketLog::_makeLogFile() {
  if (!path_ || path_->length() == 0) return nullptr;
  // The creator runs under the registry's lock and takes the socket-log manager's lock inside it
  // (the rotation check); that is the only order in which the two are ever held together.
  return NRXLogFileManager::shared()->fileWithPath(path_, [this]() -> Ref<NRXLogFile> {
    if (auto manager = NRXSocketLogManager::groupShared()) {
      manager->renewFileLogIfNeedWithName(fileName_);
    }
    return NRXLogFile::initWithPath(path_, queue_);
  });
}

void NRXSocketLog::writeToFile(NSStringArg fileName, NSStringArg content) {
  writeToFile(fileName, content, nullptr);
}

void NRXSocketLog::writeToFile(NSStringArg fileName, NSStringArg content, NSStringArg prefix) {
  if (auto log = initWithFileName(fileName, prefix)) log->write(content);
}
