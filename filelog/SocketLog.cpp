// SPDX-License-Identifier: MIT
#include <NRFoundation/filelog/SocketLog.h>
#include <NRFoundation/filelog/SocketLogManager.h>

#include <time.h>

#include "filelog/FileSystem.h"
#include "filelog/Internal.h"
#include "object/Make.h"
#include "object/NeverDestroyed.h"
#include "object/text/Utf.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

// The lines written to the socket logs of one queue and not yet appended.
//
// Each writing thread stages its lines in a buffer of its own (a `Stage`), under that buffer's
// mutex, which only the thread itself and the queue's drain ever take: writers on many threads
// share no lock. The first line that finds no drain queued enqueues one (the `drainState`);
// the drain clears it before it looks at any buffer, so a line whose writer saw a drain queued
// is taken by that drain or a later one. The drain takes every buffer at once and appends the lines
// on the queue in few system writes (NRXLogFile::Internal::writeRecords), in the order each thread wrote
// them; the lines of several threads are merged by the time they were stamped, so a line written
// after another one returned (on any thread) comes after it. Every line therefore reaches the file
// no later than a task enqueued after its write returned.
//
// Memory is bounded by one budget per queue (`NRXSocketLog::kPendingBytesLimit`), which buffers
// reserve from in chunks so that a line costs no shared write; a writer that finds the budget
// spent waits, without holding its buffer's mutex, until a drain has taken the buffers (and so
// released their reservations). A buffer outlives its thread until the drain has taken its lines.
struct nrx::filelog::PendingLines {
  struct Run {
    Ref<NRXSocketLog> log;  // held until its lines are appended
    std::size_t begin;      // where the run's first record starts in the bytes
    std::size_t records;    // consecutive records written through `log`
  };

  // One thread's staged lines.
  struct Stage {
    std::mutex mutex;                  // guards what follows
    std::string bytes;                 // the records, back to back
    std::vector<std::size_t> ends;     // where each record ends, counted from its run's begin
    std::vector<std::int64_t> stamps;  // each record's time, in nanoseconds, for the merge
    std::vector<Run> runs;
    std::size_t reserved = 0;             // bytes of the budget this stage holds
    std::size_t cost = 0;                 // bytes of the budget its lines use
    std::atomic<bool> threadGone{false};  // its thread has exited: no more lines come
    std::atomic<bool> ownerGone{false};   // the pending lines it belongs to are gone
  };

  explicit PendingLines(Ref<NRXDispatchQueue> q);
  ~PendingLines();

  // Takes every staged record and appends it; runs on the queue.
  void drain();
  // The calling thread's stage, made and listed on its first line.
  Stage& stageOfThisThread();
  // Takes `bytes` of the budget; waits while it is spent unless `mayExceed`.
  void reserve(std::size_t bytes, bool mayExceed);
  // Appends the records of `runs` (record ends in `ends`, counted from their run's begin in
  // `bytes`) to their log files. Runs on `queue`.
  static void appendRuns(const Ref<NRXDispatchQueue>& queue, std::string_view bytes,
                         std::span<const std::size_t> ends, std::span<const Run> runs);

  const Ref<NRXDispatchQueue> queue;  // held, so that a registry key is never reused while we live
  const std::uint64_t serial;         // never reused, unlike an address
  // Whether a drain is queued: idle, being enqueued by a writer, or queued.
  static constexpr int kDrainIdle = 0, kDrainEnqueuing = 1, kDrainQueued = 2;
  std::atomic<int> drainState{kDrainIdle};
  std::atomic<std::size_t> reservedBytes{0};  // the budget held by stages
  // The stage of lines written after their thread's own stages are gone (at exit).
  const std::shared_ptr<Stage> common;
  std::mutex mutex;  // guards what follows
  std::vector<std::shared_ptr<Stage>> stages;
  int waiting = 0;                  // writers waiting for room
  std::condition_variable drained;  // a drain has taken the staged records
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
  static nrx::NeverDestroyed<PendingRegistry> registry;
  return registry.get();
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

// Whether `text` is plain ASCII, eight bytes at a time.
bool isASCII(std::string_view text) {
  std::uint64_t any = 0;
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    any |= word;
  }
  for (; i < text.size(); ++i) any |= static_cast<unsigned char>(text[i]);
  return (any & 0x8080808080808080ULL) == 0;
}

// The UTF-8 text of a line, in `out`: a text with no UTF-8 form (an NSString holding a lone
// surrogate) gives false and is dropped, as a log file drops it; invalid UTF-8 handed in as a C++
// string is repaired (each invalid byte becomes U+FFFD), as every C++ string given to the library
// is, and never written raw.
bool lineText(const NSStringArg& text, std::string& storage, std::string_view& out) {
  out = text.utf8();
  if (isASCII(out)) return true;  // most lines: nothing to check further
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

NRXSocketLog::NRXSocketLog(nrx::Passkey, Ref<NSString> fileName, Ref<NSString> prefix,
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
  auto log = nrx::make<NRXSocketLog>(std::move(name),
                                     prefix.isAbsent() ? nullptr : NSString::make(prefix.utf8()),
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

namespace {

using nrx::filelog::PendingLines;

// What a staged line costs beyond its bytes: its end and its stamp.
constexpr std::size_t kIndexBytesPerLine = sizeof(std::size_t) + sizeof(std::int64_t);

// Merged lines of several threads are appended in copies of about this size.
constexpr std::size_t kMergedBytes = 256 * 1024;

// A stage reserves this much of its queue's budget at a time, so most lines touch nothing shared.
constexpr std::size_t kReserveChunk = 16 * 1024;

std::atomic<std::uint64_t> gNextPendingSerial{1};

// The calling thread's stages, by the serial of their pending lines. When the thread exits its
// stages are marked so, and the next drain that has taken their last lines unlists them.
struct StageCache {
  struct Entry {
    std::uint64_t serial;
    std::shared_ptr<PendingLines::Stage> stage;
  };
  std::vector<Entry> entries;
  ~StageCache();
};

// Trivially destructible, so still readable while and after the thread's objects are destroyed: a
// line written after that (from a static destructor at exit) goes to its queue's common stage.
thread_local bool tStageCacheGone = false;

StageCache::~StageCache() {
  tStageCacheGone = true;
  for (const Entry& entry : entries) entry.stage->threadGone.store(true, std::memory_order_release);
}

StageCache* stageCache() {
  if (tStageCacheGone) return nullptr;
  thread_local StageCache cache;
  return &cache;
}

}  // namespace

nrx::filelog::PendingLines::PendingLines(Ref<NRXDispatchQueue> q)
    : queue(std::move(q)),
      serial(gNextPendingSerial.fetch_add(1, std::memory_order_relaxed)),
      common(std::make_shared<Stage>()) {
  stages.push_back(common);
}

nrx::filelog::PendingLines::~PendingLines() {
  for (const auto& stage : stages) stage->ownerGone.store(true, std::memory_order_release);
}

void nrx::filelog::PendingLines::appendRuns(const Ref<NRXDispatchQueue>& queue,
                                            std::string_view bytes,
                                            std::span<const std::size_t> ends,
                                            std::span<const Run> runs) {
  // Consecutive runs of socket logs that share one log file (several objects of a path, the class
  // operations) go to it in one call, so that its page rule can gather their records.
  std::vector<std::size_t> joinedEnds;
  std::size_t first = 0;  // the run's first record
  for (std::size_t r = 0; r < runs.size();) {
    const Run& run = runs[r];
    std::span<const std::size_t> runEnds(ends.data() + first, run.records);
    first += run.records;
    ++r;
    if (run.records == 0) continue;
    auto logFile = run.log->file();
    if (!logFile) continue;  // the lines are dropped, as the object drops all its lines from now on
    std::size_t size = runEnds.back();
    if (r < runs.size() && runs[r].log->file() == logFile) {
      joinedEnds.assign(runEnds.begin(), runEnds.end());
      for (; r < runs.size() && runs[r].log->file() == logFile; ++r) {
        const std::size_t shift = runs[r].begin - run.begin;
        for (std::size_t i = 0; i < runs[r].records; ++i)
          joinedEnds.push_back(shift + ends[first + i]);
        first += runs[r].records;
      }
      runEnds = joinedEnds;
      size = joinedEnds.back();
    }
    const std::string_view runBytes(bytes.data() + run.begin, size);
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
}

nrx::filelog::PendingLines::Stage& nrx::filelog::PendingLines::stageOfThisThread() {
  StageCache* cache = stageCache();
  if (cache == nullptr) return *common;
  for (const StageCache::Entry& entry : cache->entries) {
    if (entry.serial == serial) return *entry.stage;
  }
  std::erase_if(cache->entries, [](const StageCache::Entry& entry) {
    return entry.stage->ownerGone.load(std::memory_order_acquire);
  });
  auto stage = std::make_shared<Stage>();
  cache->entries.reserve(cache->entries.size() + 1);  // nothing to undo if this throws
  {
    std::lock_guard lock(mutex);
    stages.push_back(stage);
  }
  cache->entries.push_back({serial, stage});
  return *stage;
}

void nrx::filelog::PendingLines::reserve(std::size_t bytes, bool mayExceed) {
  std::size_t used = reservedBytes.load(std::memory_order_relaxed);
  // One line larger than the whole budget still goes, alone.
  const auto fits = [&] { return used == 0 || used + bytes <= NRXSocketLog::kPendingBytesLimit; };
  for (;;) {
    if (mayExceed || fits()) {
      if (reservedBytes.compare_exchange_weak(used, used + bytes)) return;
      continue;
    }
    // Every reservation is followed by a line and so by a queued drain, which releases it.
    std::unique_lock lock(mutex);
    ++waiting;
    drained.wait(lock, [&] {
      used = reservedBytes.load();
      return fits();
    });
    --waiting;
  }
}

void NRXSocketLog::write(NSStringArg text) {
  if (text.isAbsent() || text.utf8().empty()) return;
  std::string storage;
  std::string_view utf8;
  if (!lineText(text, storage, utf8)) return;
  timespec now{};  // taken on the caller's thread, at the call
  clock_gettime(CLOCK_REALTIME, &now);
  char stamp[24];
  StampFormatter::shared().format(now, stamp);
  nrx::filelog::PendingLines& pending = *pending_;
  if (queue_->isCurrentQueue()) {
    // On the queue the line is appended before write returns, after whatever was staged.
    pending.drain();
    std::string line;
    appendLine(line, stamp, prefix_, utf8);
    const std::size_t end = line.size();
    const PendingLines::Run run{ref<NRXSocketLog>(), 0, 1};
    PendingLines::appendRuns(queue_, line, std::span<const std::size_t>(&end, 1),
                             std::span<const PendingLines::Run>(&run, 1));
    return;
  }
  const std::size_t lineBytes =
      27 + utf8.size() + (prefix_ ? prefix_->utf8().size() + 3 : 0);  // "[stamp] [prefix] text\n"
  // A line takes its bytes and its place in the stage's index (its end and its stamp).
  const std::size_t lineCost = lineBytes + kIndexBytesPerLine;
  PendingLines::Stage& stage = pending.stageOfThisThread();
  std::unique_lock lock(stage.mutex);
  // Memory is bounded: a writer whose stage has used its reservation takes more of the budget,
  // waiting (without its stage's mutex, which the drain needs) while the budget is spent.
  while (stage.cost + lineCost > stage.reserved) {
    lock.unlock();
    const std::size_t chunk = std::max(kReserveChunk, lineCost);
    pending.reserve(chunk, false);
    lock.lock();
    stage.reserved += chunk;
  }
  const std::size_t bytesBefore = stage.bytes.size();
  const std::size_t endsBefore = stage.ends.size();
  try {
    if (stage.runs.empty() || stage.runs.back().log.get() != this) {
      stage.runs.push_back({ref<NRXSocketLog>(), bytesBefore, 0});
    }
    appendLine(stage.bytes, stamp, prefix_, utf8);
    stage.ends.push_back(stage.bytes.size() - stage.runs.back().begin);
    stage.stamps.push_back(static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec);
    ++stage.runs.back().records;
    stage.cost += lineCost;
  } catch (...) {  // out of memory: this line is not taken, and no part of it stays behind
    stage.bytes.resize(bytesBefore);
    stage.ends.resize(endsBefore);
    stage.stamps.resize(endsBefore);
    if (!stage.runs.empty() && stage.runs.back().records == 0) stage.runs.pop_back();
    if (stage.ends.empty() && stage.reserved > 0) {
      // No line of this stage asks for a drain, so its reservation goes back here.
      pending.reservedBytes.fetch_sub(std::exchange(stage.reserved, 0));
      lock.unlock();
      std::lock_guard wake(pending.mutex);
      pending.drained.notify_all();
    }
    throw;
  }
  lock.unlock();
  // The drain clears the state before it takes any stage, so a line that finds a drain queued is
  // taken by the drain that clears it. A writer that finds another one enqueuing a drain waits until
  // it is queued: a task the caller enqueues after this write returns must come after that drain.
  for (;;) {
    int state = pending.drainState.load(std::memory_order_acquire);
    if (state == PendingLines::kDrainQueued) break;
    if (state == PendingLines::kDrainIdle) {
      if (!pending.drainState.compare_exchange_strong(state, PendingLines::kDrainEnqueuing)) {
        continue;
      }
      try {
        queue_->runAsync([owner = pending_] { owner->drain(); });
      } catch (...) {
        pending.drainState.store(PendingLines::kDrainIdle);
        throw;
      }
      // Fails when the drain has already begun and cleared the state; it took this line then.
      int enqueuing = PendingLines::kDrainEnqueuing;
      pending.drainState.compare_exchange_strong(enqueuing, PendingLines::kDrainQueued);
      break;
    }
    std::this_thread::yield();
  }
}

void nrx::filelog::PendingLines::drain() {
  drainState.store(kDrainIdle);
  struct Taken {
    std::shared_ptr<Stage> from;
    std::string bytes;
    std::vector<std::size_t> ends;
    std::vector<std::int64_t> stamps;
    std::vector<Run> runs;
  };
  std::vector<std::shared_ptr<Stage>> listed;
  {
    std::lock_guard lock(mutex);
    listed = stages;
  }
  std::vector<Taken> taken;
  std::size_t released = 0;
  bool prune = false;
  // Every stage is locked before any is taken, so the lines taken are a consistent cut: a line
  // written after another one returned is never taken while that one is left behind.
  std::vector<std::unique_lock<std::mutex>> locks;
  locks.reserve(listed.size());
  for (const auto& stage : listed) locks.emplace_back(stage->mutex);
  for (const auto& stage : listed) {
    released += std::exchange(stage->reserved, 0);
    stage->cost = 0;
    prune = prune || stage->threadGone.load(std::memory_order_acquire);
    if (stage->ends.empty()) continue;
    Taken& t = taken.emplace_back();
    t.from = stage;
    t.bytes.swap(stage->bytes);
    t.ends.swap(stage->ends);
    t.stamps.swap(stage->stamps);
    t.runs.swap(stage->runs);
  }
  locks.clear();
  // Gives the budget back and wakes the writers that wait for it: the lines taken are no longer
  // theirs to count, as a batch on its way to the file (at most the bound again) never was.
  const auto release = [&] {
    if (released > 0) reservedBytes.fetch_sub(released);
    std::lock_guard lock(mutex);
    if (waiting > 0) drained.notify_all();
    // A stage whose thread has exited gets no more lines, and its last ones were just taken.
    if (prune) {
      std::erase_if(stages, [](const std::shared_ptr<Stage>& stage) {
        return stage->threadGone.load(std::memory_order_acquire);
      });
    }
  };
  listed.clear();
  release();
  if (taken.empty()) return;
  if (taken.size() == 1) {
    appendRuns(queue, taken[0].bytes, taken[0].ends, taken[0].runs);
  } else {
    // Several threads' lines: merged by their stamps, each thread's in the order it wrote them,
    // into a copy of bounded size that is appended whenever it is full.
    std::string batch;
    std::vector<std::size_t> batchEnds;
    std::vector<Run> batchRuns;
    batch.reserve(kMergedBytes + 4096);
    const auto flush = [&] {
      appendRuns(queue, batch, batchEnds, batchRuns);
      batch.clear();
      batchEnds.clear();
      batchRuns.clear();
    };
    struct Cursor {
      std::size_t record = 0, run = 0, inRun = 0, offset = 0;
    };
    std::vector<Cursor> cursors(taken.size());
    for (;;) {
      std::size_t best = taken.size();
      std::int64_t bestStamp = 0, nextStamp = INT64_MAX;  // the earliest head, and the one after
      for (std::size_t i = 0; i < taken.size(); ++i) {
        if (cursors[i].record == taken[i].ends.size()) continue;
        const std::int64_t head = taken[i].stamps[cursors[i].record];
        if (best == taken.size() || head < bestStamp) {
          if (best != taken.size()) nextStamp = std::min(nextStamp, bestStamp);
          best = i;
          bestStamp = head;
        } else {
          nextStamp = std::min(nextStamp, head);
        }
      }
      if (best == taken.size()) break;
      Taken& t = taken[best];
      Cursor& c = cursors[best];
      // This thread's lines up to the next other thread's head go together.
      do {
        const Run& run = t.runs[c.run];
        const std::size_t end = run.begin + t.ends[c.record];
        if (batchRuns.empty() || batchRuns.back().log != run.log) {
          batchRuns.push_back({run.log, batch.size(), 0});
        }
        batch.append(t.bytes, c.offset, end - c.offset);
        batchEnds.push_back(batch.size() - batchRuns.back().begin);
        ++batchRuns.back().records;
        c.offset = end;
        ++c.record;
        if (++c.inRun == run.records) {
          ++c.run;
          c.inRun = 0;
        }
      } while (c.record < t.ends.size() && t.stamps[c.record] <= nextStamp);
      if (batch.size() >= kMergedBytes) flush();
    }
    if (!batch.empty()) flush();
  }
  // Hands small buffers back to their stages for the next lines, when these have none yet.
  for (Taken& t : taken) {
    t.runs.clear();  // lets the socket logs go
    if (t.bytes.capacity() > kKeptBufferBytes) continue;
    t.bytes.clear();
    t.ends.clear();
    t.stamps.clear();
    std::lock_guard lock(t.from->mutex);
    if (t.from->bytes.capacity() == 0 && t.from->ends.capacity() == 0) {
      t.from->bytes.swap(t.bytes);
      t.from->ends.swap(t.ends);
      t.from->stamps.swap(t.stamps);
      t.from->runs.swap(t.runs);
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
