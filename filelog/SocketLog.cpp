// SPDX-License-Identifier: MIT
#include <NRFoundation/filelog/SocketLog.h>
#include <NRFoundation/filelog/SocketLogManager.h>

#include <time.h>

#include "filelog/FileSystem.h"
#include "filelog/Internal.h"
#include "object/text/Utf.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

struct NRXSocketLog::Private {};

// The lines written to the socket logs of one queue and not yet appended. Writers add their line
// under the mutex; the first line that finds no drain queued enqueues one (still under the mutex,
// so "a drain is queued" is never claimed before it is true), and the drain takes everything
// pending at once and appends it on the queue in few system writes (NRXLogFile::Internal::writeRecords).
// Every line therefore reaches the file no later than a task enqueued after its write returned, and
// lines of one path keep the order in which they were added.
struct nrx::filelog::PendingLines {
  struct Run {
    Ref<NRXSocketLog> log;  // held until its lines are appended
    std::size_t begin;      // where the run's first record starts in `bytes`
    std::size_t records;    // consecutive records written through `log`
  };

  explicit PendingLines(Ref<NRXDispatchQueue> q) : queue(std::move(q)) {}

  // Takes every pending record and appends it; runs on the queue.
  void drain();

  const Ref<NRXDispatchQueue> queue;  // held, so that a registry key is never reused while we live
  std::mutex mutex;                   // guards what follows
  std::string bytes;                  // the records, back to back
  std::vector<std::size_t> ends;      // where each record ends, counted from its run's begin
  std::vector<Run> runs;
  bool drainQueued = false;
  int waiting = 0;                  // writers waiting for room
  std::condition_variable drained;  // a drain has taken the pending records
};

namespace {

// Buffers larger than this are freed after a drain rather than kept for the next batch.
constexpr std::size_t kKeptBufferBytes = 256 * 1024;

// The pending lines of every queue, by queue; entries expire with the last holder of their lines.
struct PendingRegistry {
  std::mutex mutex;
  std::unordered_map<const NRXDispatchQueue*, std::weak_ptr<nrx::filelog::PendingLines>> map;
};

PendingRegistry& pendingRegistry() {
  static PendingRegistry* const registry = new PendingRegistry;  // never destroyed
  return *registry;
}

// How long a process that exits waits for the lines still pending while no rotation runs.
constexpr auto kExitPatience = std::chrono::seconds(2);

// Runs when the process exits normally (return from main, exit()) or through quick_exit: waits
// until every line written before is in its file. The queues keep running meanwhile, so each gets
// a task of its own behind whatever it holds already; the lines of a queue that the exiting thread
// itself runs are appended at once. A queue that rotates its log's old file before it can append
// (compressing a large file takes seconds) is waited for without a cap for as long as a rotation of
// this process runs, and the patience starts again once none does: a line accepted before exit is
// never given up on because a rotation was slow. Only a queue that makes no progress at all (a
// stalled disk) is given up on, after the patience.
void appendPendingLinesAtExit() {
  struct Waiter {
    std::mutex mutex;
    std::condition_variable done;
    int left = 0;
  };
  std::vector<std::shared_ptr<nrx::filelog::PendingLines>> live;
  {
    PendingRegistry& registry = pendingRegistry();
    std::lock_guard lock(registry.mutex);
    for (const auto& entry : registry.map) {
      if (auto pending = entry.second.lock()) live.push_back(std::move(pending));
    }
  }
  auto waiter = std::make_shared<Waiter>();  // shared with tasks that may run after we stop waiting
  // Every live queue gets its task, also one that looks idle: its drain may be running right now.
  for (const auto& pending : live) {
    if (pending->queue->isCurrentQueue()) {
      pending->drain();
      continue;
    }
    {
      std::lock_guard lock(waiter->mutex);
      ++waiter->left;
    }
    pending->queue->runAsync([waiter] {
      std::lock_guard lock(waiter->mutex);
      if (--waiter->left == 0) waiter->done.notify_all();
    });
  }
  std::unique_lock lock(waiter->mutex);
  auto deadline = std::chrono::steady_clock::now() + kExitPatience;
  while (!waiter->done.wait_for(lock, std::chrono::milliseconds(50),
                                [&] { return waiter->left == 0; })) {
    const auto now = std::chrono::steady_clock::now();
    if (nrx::filelog::rotationsInProgress().load(std::memory_order_relaxed) > 0) {
      deadline = now + kExitPatience;
    } else if (now >= deadline) {
      break;
    }
  }
}

// The pending lines of a queue, shared by every socket log of that queue (so of that path).
std::shared_ptr<nrx::filelog::PendingLines> pendingLinesOf(const Ref<NRXDispatchQueue>& queue) {
  static const bool kAtExit =
      (std::atexit(appendPendingLinesAtExit), std::at_quick_exit(appendPendingLinesAtExit), true);
  (void)kAtExit;
  PendingRegistry& registry = pendingRegistry();
  std::lock_guard lock(registry.mutex);
  std::weak_ptr<nrx::filelog::PendingLines>& slot = registry.map[queue.get()];
  if (auto live = slot.lock()) return live;
  auto made = std::make_shared<nrx::filelog::PendingLines>(queue);
  slot = made;
  std::erase_if(registry.map, [](const auto& entry) { return entry.second.expired(); });
  return made;
}

// The shared time-stamp formatter: "yyyy-MM-dd HH:mm:ss.SSS" in the process's local time, with
// milliseconds cut toward the past as the platform's formatter does. The time zone is read once,
// when the formatter is first used; formatting keeps no shared state (localtime_r), so any number
// of threads may stamp at once. Each thread remembers the text of the last second it formatted:
// local time changes only on whole seconds, so most stamps only fill in the milliseconds.
class StampFormatter {
 public:
  static const StampFormatter& shared() {
    static const StampFormatter formatter;
    return formatter;
  }

  // Writes the 23 characters of the stamp of `now` into `out` (24 bytes with the NUL).
  void format(const timespec& now, char (&out)[24]) const {
    struct Second {
      time_t seconds;
      bool valid;
      char text[20];  // "yyyy-MM-dd HH:mm:ss."
    };
    static thread_local Second last{0, false, {}};
    if (!last.valid || last.seconds != now.tv_sec) {
      formatSecond(now.tv_sec, last.text);
      last.seconds = now.tv_sec;
      last.valid = true;
    }
    std::memcpy(out, last.text, 20);
    const int milliseconds = static_cast<int>(now.tv_nsec / 1000000);
    out[20] = static_cast<char>('0' + milliseconds / 100);
    out[21] = static_cast<char>('0' + milliseconds / 10 % 10);
    out[22] = static_cast<char>('0' + milliseconds % 10);
    out[23] = '\0';
  }

 private:
  StampFormatter() { tzset(); }

  static void formatSecond(time_t seconds, char (&out)[20]) {
    struct tm local {};
    localtime_r(&seconds, &local);
    const int fields[6] = {(local.tm_year + 1900) % 10000,
                           local.tm_mon + 1,
                           local.tm_mday,
                           local.tm_hour,
                           local.tm_min,
                           local.tm_sec};
    static constexpr int kWidths[6] = {4, 2, 2, 2, 2, 2};
    static constexpr char kSeparators[6] = {'-', '-', ' ', ':', ':', '.'};
    char* p = out;
    for (int f = 0; f < 6; ++f) {
      int value = fields[f] < 0 ? 0 : fields[f];
      for (int d = kWidths[f] - 1; d >= 0; --d) {
        p[d] = static_cast<char>('0' + value % 10);
        value /= 10;
      }
      p += kWidths[f];
      *p++ = kSeparators[f];
    }
  }
};

// The UTF-8 text of a line, in `out`: a text with no UTF-8 form (an NSString holding a lone
// surrogate) gives false and is dropped, as a log file drops it; invalid UTF-8 handed in as a C++
// string is repaired (each invalid byte becomes U+FFFD), as every C++ string given to the library
// is, and never written raw.
bool lineText(const NSStringArg& text, std::string& storage, std::string_view& out) {
  out = text.utf8();
  if (!nrx::platform::utf::isValidUTF8(out)) {
    storage = nrx::platform::utf::repairUTF8(out);
    out = storage;
    return true;
  }
  // A string object shows its lone surrogates as U+FFFD in its UTF-8 view; only then look closer.
  if (out.find("\xEF\xBF\xBD") != std::string_view::npos) {
    auto string = text.string();
    if (string && string->UTF8String() == nullptr) return false;
  }
  return true;
}

// The stamp of the current time, read from the system clock now.
void stampNow(char (&out)[24]) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  StampFormatter::shared().format(now, out);
}

// "[stamp] [prefix] text\n" (the prefix pair only with a prefix) appended to `out`.
void appendLine(std::string& out, const char (&stamp)[24], const Ref<NSString>& prefix,
                std::string_view text) {
  out += '[';
  out.append(stamp, 23);
  out += "] ";
  if (prefix) {
    out += '[';
    out += prefix->utf8();
    out += "] ";
  }
  out += text;
  out += '\n';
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
  if (!nrx::filelog::checkLogName(fileName)) return nullptr;
  auto path = _makePathFromFileName(fileName);
  if (!path || path->length() == 0) return nullptr;
  auto name = NSString::make(fileName.utf8());
  auto queue = NRXSocketLogManager::groupShared()->queueForPath(path, name);
  auto log = std::make_shared<NRXSocketLog>(
      Private{}, std::move(name), prefix.isAbsent() ? nullptr : NSString::make(prefix.utf8()),
      std::move(path), queue);
  log->pending_ = pendingLinesOf(queue);
  return log;
}

Ref<NSString> NRXSocketLog::_currentDateInStr() {
  char stamp[24];
  stampNow(stamp);
  return NSString::make(std::string_view(stamp, 23));
}

Ref<NSString> NRXSocketLog::_preprocessLogContent(NSStringArg content) const {
  if (content.isAbsent() || content.utf8().empty()) return nullptr;
  std::string storage;
  std::string_view text;
  if (!lineText(content, storage, text)) return nullptr;
  char stamp[24];  // taken on the caller's thread, at the call
  stampNow(stamp);
  std::string line;
  appendLine(line, stamp, prefix_, text);
  return NSString::make(line);
}

void NRXSocketLog::write(NSStringArg text) {
  if (text.isAbsent() || text.utf8().empty()) return;
  std::string storage;
  std::string_view utf8;
  if (!lineText(text, storage, utf8)) return;
  char stamp[24];  // taken on the caller's thread, at the call
  stampNow(stamp);
  nrx::filelog::PendingLines& pending = *pending_;
  // On the queue the line is appended before write returns, after whatever was pending.
  const bool onQueue = queue_->isCurrentQueue();
  {
    std::unique_lock lock(pending.mutex);
    // Memory is bounded: a writer that finds the pending lines at the limit waits until the queue
    // has taken them (a drain is always queued while lines are pending). A write from the queue
    // itself never waits: it appends at once, below.
    if (!onQueue && pending.bytes.size() >= kPendingBytesLimit) {
      ++pending.waiting;
      pending.drained.wait(lock, [&] { return pending.bytes.size() < kPendingBytesLimit; });
      --pending.waiting;
    }
    const std::size_t bytesBefore = pending.bytes.size();
    // One allocation of the whole bound once the lines pile up, instead of doubling past it.
    if (bytesBefore >= kKeptBufferBytes && pending.bytes.capacity() < kPendingBytesLimit) {
      pending.bytes.reserve(kPendingBytesLimit + kKeptBufferBytes);
    }
    const std::size_t endsBefore = pending.ends.size();
    try {
      if (pending.runs.empty() || pending.runs.back().log.get() != this) {
        pending.runs.push_back({ref<NRXSocketLog>(), bytesBefore, 0});
      }
      appendLine(pending.bytes, stamp, prefix_, utf8);
      pending.ends.push_back(pending.bytes.size() - pending.runs.back().begin);
      ++pending.runs.back().records;
    } catch (...) {  // out of memory: this line is not taken, and no part of it stays behind
      pending.bytes.resize(bytesBefore);
      pending.ends.resize(endsBefore);
      if (!pending.runs.empty() && pending.runs.back().records == 0) pending.runs.pop_back();
      throw;
    }
    if (!onQueue && !pending.drainQueued) {
      queue_->runAsync([owner = pending_] { owner->drain(); });
      pending.drainQueued = true;
    }
  }
  if (onQueue) pending.drain();
}

void nrx::filelog::PendingLines::drain() {
  std::string batch;
  std::vector<std::size_t> batchEnds;
  std::vector<Run> batchRuns;
  {
    std::lock_guard lock(mutex);
    batch.swap(bytes);
    batchEnds.swap(ends);
    batchRuns.swap(runs);
    drainQueued = false;
    if (waiting > 0) drained.notify_all();
  }
  if (batch.empty()) return;
  std::size_t first = 0;  // the run's first record
  for (const Run& run : batchRuns) {
    const std::span<const std::size_t> runEnds(batchEnds.data() + first, run.records);
    first += run.records;
    auto logFile = run.log->file();
    if (!logFile) continue;  // the lines are dropped, as the object drops all its lines from now on
    const std::string_view runBytes(batch.data() + run.begin, runEnds.back());
    if (logFile->queue() == queue || logFile->queue()->isCurrentQueue()) {
      NRXLogFile::Internal::writeRecords(*logFile, runBytes, runEnds);
    } else {
      // A log file the host made with a queue of its own appends there, later.
      logFile->queue()->tryRunSync(
          [logFile, records = std::string(runBytes),
           recordEnds = std::vector<std::size_t>(runEnds.begin(), runEnds.end())] {
            NRXLogFile::Internal::writeRecords(*logFile, records, recordEnds);
          });
    }
  }
  batchRuns.clear();  // lets the socket logs go
  // Hands the buffers back for the next batch when nothing new has arrived meanwhile.
  if (batch.capacity() <= kKeptBufferBytes) {
    batch.clear();
    batchEnds.clear();
    std::lock_guard lock(mutex);
    if (bytes.capacity() == 0 && ends.capacity() == 0 && runs.capacity() == 0) {
      bytes.swap(batch);
      ends.swap(batchEnds);
      runs.swap(batchRuns);
    }
  }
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
  // The rotation check runs before the registry is asked, outside its lock: compressing a large
  // old file must not hold up the other logs of the process that need a log file meanwhile. It acts
  // once per name and process, before any log file of the name is opened, so doing it here rather
  // than in the creator changes nothing else.
  if (auto manager = NRXSocketLogManager::groupShared()) {
    manager->renewFileLogIfNeedWithName(fileName_);
  }
  // The file is opened outside the registry's lock too: the open may wait for another process's
  // rotation to let go of the file, and other logs must not wait with it. Only this path's queue
  // makes its log file, so nobody races us for the entry; a log file the host made for the path
  // meanwhile wins, and ours closes again.
  const auto registry = NRXLogFileManager::shared();
  if (auto live = registry->fileWithPath(path_, nullptr)) return live;
  auto made = NRXLogFile::Internal::initWithRegularFileAtPath(path_, queue_);
  if (!made) return nullptr;
  return registry->fileWithPath(path_, [&made]() -> Ref<NRXLogFile> { return made; });
}

void NRXSocketLog::writeToFile(NSStringArg fileName, NSStringArg content) {
  writeToFile(fileName, content, nullptr);
}

void NRXSocketLog::writeToFile(NSStringArg fileName, NSStringArg content, NSStringArg prefix) {
  if (auto log = initWithFileName(fileName, prefix)) log->write(content);
}
