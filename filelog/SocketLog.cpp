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
// Each writing thread stages its lines in blocks of its own (a `Stage`), under that stage's mutex,
// which only the thread itself and the queue's drain ever take: writers on many threads share no
// lock. A block has a fixed size and holds whole records: their text from the front and, from the
// back, each record's end and stamp. The first line that finds no drain queued enqueues one (the
// `drainState`); the drain clears it before it looks at any stage, so a line whose writer saw a
// drain queued is taken by that drain or a later one. The drain takes every block at once and
// appends the lines on the queue in few system writes (NRXLogFile::Internal::writeRecords), in the
// order each thread wrote them; the lines of several threads are merged by the time they were
// stamped, so a line written after another one returned (on any thread) comes after it. Every line
// therefore reaches the file no later than a task enqueued after its write returned.
//
// Memory is bounded by one budget per queue (`NRXSocketLog::kPendingBytesLimit`): every block
// holds its size of it from the time a writer takes it until its lines are in the file, so a line
// costs no shared write until its block is full, and a writer that finds the budget spent waits,
// without holding its stage's mutex, until a drain has appended blocks (and so released them).
// Appended blocks go back to a free list of the queue and are made only when it is empty: the
// blocks of any number of threads never take more than the budget, and a steady writer allocates
// nothing. A stage outlives its thread until the drain has taken its lines.
struct nrx::filelog::PendingLines {
  struct Run {
    Ref<NRXSocketLog> log;  // held until its lines are appended
    std::size_t records;    // consecutive records written through `log`
  };

  // A fixed-size block of staged records.
  struct Block {
    struct Entry {
      std::size_t end;     // where the record ends, counted from the block's start
      std::int64_t stamp;  // its time in nanoseconds, for the merge
    };
    explicit Block(std::size_t bytes) : capacity(bytes), data(new char[bytes]) {}
    // The bytes left for a record's text and its entry.
    std::size_t room() const { return capacity - used - records * sizeof(Entry); }
    Entry entry(std::size_t i) const {
      Entry e;
      std::memcpy(&e, data.get() + capacity - (i + 1) * sizeof(Entry), sizeof e);
      return e;
    }
    void addEntry(const Entry& e) {
      std::memcpy(data.get() + capacity - (records + 1) * sizeof(Entry), &e, sizeof e);
      ++records;
    }
    const std::size_t capacity;
    const std::unique_ptr<char[]> data;
    std::size_t used = 0;  // bytes of text
    std::size_t records = 0;
    std::vector<Run> runs;
  };
  using Blocks = std::vector<std::unique_ptr<Block>>;

  // One thread's staged lines.
  struct Stage {
    std::mutex mutex;                     // guards `blocks`
    Blocks blocks;                        // in the order written; the last one takes the next line
    std::atomic<bool> threadGone{false};  // its thread has exited: no more lines come
    std::atomic<bool> ownerGone{false};   // the pending lines it belongs to are gone
  };

  explicit PendingLines(Ref<NRXDispatchQueue> q);
  ~PendingLines();

  // Takes every staged record and appends it; runs on the queue.
  void drain();
  // The calling thread's stage, made and listed on its first line.
  Stage& stageOfThisThread();
  // A block with room for a record of `cost` bytes (text and entry), holding its size of the
  // budget; waits while the budget is spent.
  std::unique_ptr<Block> newBlock(std::size_t cost);
  // Gives a block's share of the budget back (without waking anyone) and keeps the block for the
  // next lines.
  void recycle(std::unique_ptr<Block> block);
  // Wakes the writers waiting for budget.
  void wakeWaiters();
  // Appends the records of `runs` (record i ends at byte `ends[i]` of `bytes`) to their log files.
  // Runs on `queue`.
  static void appendRuns(const Ref<NRXDispatchQueue>& queue, std::string_view bytes,
                         std::span<const std::size_t> ends, std::span<const Run> runs);

  const Ref<NRXDispatchQueue> queue;  // held, so that a registry key is never reused while we live
  const std::uint64_t serial;         // never reused, unlike an address
  // Whether a drain is queued: idle, being enqueued by a writer, or queued.
  static constexpr int kDrainIdle = 0, kDrainEnqueuing = 1, kDrainQueued = 2;
  std::atomic<int> drainState{kDrainIdle};
  std::atomic<std::size_t> reservedBytes{0};  // the budget held by blocks not yet appended
  // The stage of lines written after their thread's own stages are gone (at exit).
  const std::shared_ptr<Stage> common;
  // Buffers of the drain, which runs only on the queue.
  struct Scratch {
    std::string batch;
    std::vector<std::size_t> ends;
    std::vector<Run> runs;
  };
  Scratch drainScratch;
  std::mutex freeMutex;  // guards `freeBlocks`
  Blocks freeBlocks;     // appended blocks of the usual size, for the next lines
  std::mutex mutex;      // guards what follows
  std::vector<std::shared_ptr<Stage>> stages;
  int waiting = 0;                  // writers waiting for room
  std::condition_variable drained;  // a drain has taken the staged records
};

namespace {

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
    // Initial-exec: read with one load from the thread pointer, not through __tls_get_addr.
    __attribute__((tls_model("initial-exec"))) static thread_local Second last{0, false, {}};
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

// The bytes of "[stamp] [prefix] text\n" (the prefix pair only with a prefix).
std::size_t lineSize(const Ref<NSString>& prefix, std::string_view text) {
  return 27 + text.size() + (prefix ? prefix->utf8().size() + 3 : 0);
}

// Writes "[stamp] [prefix] text\n" at `out`, which has room for lineSize(prefix, text) bytes.
void putLine(char* out, const char (&stamp)[24], const Ref<NSString>& prefix,
             std::string_view text) {
  *out++ = '[';
  std::memcpy(out, stamp, 23);
  out += 23;
  *out++ = ']';
  *out++ = ' ';
  if (prefix) {
    const std::string_view p = prefix->utf8();
    *out++ = '[';
    std::memcpy(out, p.data(), p.size());
    out += p.size();
    *out++ = ']';
    *out++ = ' ';
  }
  std::memcpy(out, text.data(), text.size());
  out[text.size()] = '\n';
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
  std::string line(lineSize(prefix_, text), '\0');
  putLine(line.data(), stamp, prefix_, text);
  return NSString::make(line);
}

namespace {

using nrx::filelog::PendingLines;

// The size of a block of staged lines, and so of each share of its queue's budget a stage takes.
constexpr std::size_t kBlockBytes = 32 * 1024;

// The most blocks of the usual size in use at once: staged or on their way to the file, they hold
// the budget.
constexpr std::size_t kMaxBlocks = NRXSocketLog::kPendingBytesLimit / kBlockBytes;

// Merged lines of several threads are appended in copies of about this size.
constexpr std::size_t kMergedBytes = 256 * 1024;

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
__attribute__((tls_model("initial-exec"))) thread_local bool tStageCacheGone = false;

// The stage this thread used last, by the serial of its pending lines (0: none), found with one
// load where most lines of a thread go to one queue. The stage cache's entry keeps it alive; an
// entry is let go only once its pending lines are gone, whose serial is then never asked for again,
// and this is cleared before any entry goes and when the cache is destroyed.
struct LastStage {
  std::uint64_t serial;
  PendingLines::Stage* stage;
};
__attribute__((tls_model("initial-exec"))) thread_local LastStage tLastStage{0, nullptr};

StageCache::~StageCache() {
  tLastStage = {0, nullptr};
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
  std::vector<std::size_t> runEnds;
  std::size_t first = 0;  // the run's first record
  for (std::size_t r = 0; r < runs.size();) {
    auto logFile = runs[r].log->file();
    std::size_t last = first + runs[r].records;
    for (++r; r < runs.size() && runs[r].log->file() == logFile; ++r) last += runs[r].records;
    const std::size_t begin = first == 0 ? 0 : ends[first - 1];
    const std::size_t records = last - first;
    first = last;
    // Without a log file the lines are dropped, as the object drops all its lines from now on.
    if (!logFile || records == 0) continue;
    runEnds.resize(records);
    for (std::size_t i = 0; i < records; ++i) runEnds[i] = ends[last - records + i] - begin;
    const std::string_view runBytes(bytes.data() + begin, runEnds.back());
    if (logFile->queue() == queue || logFile->queue()->isCurrentQueue()) {
      NRXLogFile::Internal::writeRecords(*logFile, runBytes, runEnds);
    } else {
      // A log file the host made with a queue of its own appends there, later.
      logFile->queue()->tryRunSync(
          [logFile, records = std::string(runBytes), recordEnds = runEnds] {
            NRXLogFile::Internal::writeRecords(*logFile, records, recordEnds);
          });
    }
  }
}

nrx::filelog::PendingLines::Stage& nrx::filelog::PendingLines::stageOfThisThread() {
  if (tLastStage.serial == serial) return *tLastStage.stage;
  StageCache* cache = stageCache();
  if (cache == nullptr) return *common;
  for (const StageCache::Entry& entry : cache->entries) {
    if (entry.serial == serial) {
      tLastStage = {serial, entry.stage.get()};
      return *entry.stage;
    }
  }
  tLastStage = {0, nullptr};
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
  tLastStage = {serial, stage.get()};
  return *stage;
}

std::unique_ptr<nrx::filelog::PendingLines::Block> nrx::filelog::PendingLines::newBlock(
    std::size_t cost) {
  const std::size_t bytes = std::max(kBlockBytes, (cost + 15) / 16 * 16);
  std::size_t used = reservedBytes.load(std::memory_order_relaxed);
  // One line larger than the whole budget still goes, alone.
  const auto fits = [&] { return used == 0 || used + bytes <= NRXSocketLog::kPendingBytesLimit; };
  for (;;) {
    if (fits()) {
      if (reservedBytes.compare_exchange_weak(used, used + bytes)) break;
      continue;
    }
    // Every block staged holds a line and so a queued drain, which releases it.
    std::unique_lock lock(mutex);
    ++waiting;
    drained.wait(lock, [&] {
      used = reservedBytes.load();
      return fits();
    });
    --waiting;
  }
  try {
    if (bytes == kBlockBytes) {
      std::lock_guard lock(freeMutex);
      if (!freeBlocks.empty()) {
        auto block = std::move(freeBlocks.back());
        freeBlocks.pop_back();
        return block;
      }
    }
    auto block = std::make_unique<Block>(bytes);
    block->runs.reserve(4);
    return block;
  } catch (...) {  // out of memory: the share goes back
    reservedBytes.fetch_sub(bytes);
    wakeWaiters();
    throw;
  }
}

void nrx::filelog::PendingLines::recycle(std::unique_ptr<Block> block) {
  reservedBytes.fetch_sub(block->capacity);
  block->used = 0;
  block->records = 0;
  block->runs.clear();  // lets the socket logs go
  if (block->capacity != kBlockBytes) return;
  std::lock_guard lock(freeMutex);
  // Never more than the blocks of a full budget: all are kept, so a steady writer makes none.
  if (freeBlocks.size() >= kMaxBlocks) return;
  try {
    freeBlocks.push_back(std::move(block));
  } catch (...) {  // out of memory: the block is let go instead
  }
}

void nrx::filelog::PendingLines::wakeWaiters() {
  std::lock_guard lock(mutex);
  if (waiting > 0) drained.notify_all();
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
  const std::size_t lineBytes = lineSize(prefix_, utf8);
  if (queue_->isCurrentQueue()) {
    // On the queue the line is appended before write returns, after whatever was staged.
    pending.drain();
    std::string line(lineBytes, '\0');
    putLine(line.data(), stamp, prefix_, utf8);
    const PendingLines::Run run{ref<NRXSocketLog>(), 1};
    PendingLines::appendRuns(queue_, line, std::span<const std::size_t>(&lineBytes, 1),
                             std::span<const PendingLines::Run>(&run, 1));
    return;
  }
  // A line takes its bytes and its entry (its end and its stamp) in a block.
  const std::size_t lineCost = lineBytes + sizeof(PendingLines::Block::Entry);
  PendingLines::Stage& stage = pending.stageOfThisThread();
  std::unique_lock lock(stage.mutex);
  if (stage.blocks.empty() || stage.blocks.back()->room() < lineCost) {
    // Memory is bounded: a new block takes its share of the budget, waiting (without the stage's
    // mutex, which the drain needs) while the budget is spent.
    lock.unlock();
    auto block = pending.newBlock(lineCost);
    lock.lock();
    try {
      stage.blocks.push_back(std::move(block));
    } catch (...) {  // out of memory: the block goes back unused
      lock.unlock();
      pending.recycle(std::move(block));
      pending.wakeWaiters();
      throw;
    }
  }
  PendingLines::Block& block = *stage.blocks.back();
  try {
    if (block.runs.empty() || block.runs.back().log.get() != this) {
      block.runs.push_back({ref<NRXSocketLog>(), 0});
    }
  } catch (...) {  // out of memory: this line is not taken, and a block it was to open goes back
    if (block.records == 0) {
      auto unused = std::move(stage.blocks.back());
      stage.blocks.pop_back();
      lock.unlock();
      pending.recycle(std::move(unused));
      pending.wakeWaiters();
    }
    throw;
  }
  putLine(block.data.get() + block.used, stamp, prefix_, utf8);
  block.used += lineBytes;
  block.addEntry({block.used, static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec});
  ++block.runs.back().records;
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
  std::vector<std::shared_ptr<Stage>> listed;
  {
    std::lock_guard lock(mutex);
    listed = stages;
  }
  // The blocks taken, each stage's in the order written.
  std::vector<Blocks> taken;
  bool prune = false;
  {
    // Every stage is locked before any is taken, so the lines taken are a consistent cut: a line
    // written after another one returned is never taken while that one is left behind.
    std::vector<std::unique_lock<std::mutex>> locks;
    locks.reserve(listed.size());
    for (const auto& stage : listed) locks.emplace_back(stage->mutex);
    for (const auto& stage : listed) {
      prune = prune || stage->threadGone.load(std::memory_order_acquire);
      if (stage->blocks.empty()) continue;
      taken.emplace_back().swap(stage->blocks);
    }
  }
  if (prune) {
    // A stage whose thread has exited gets no more lines, and its last ones were just taken.
    std::lock_guard lock(mutex);
    std::erase_if(stages, [](const std::shared_ptr<Stage>& stage) {
      return stage->threadGone.load(std::memory_order_acquire);
    });
  }
  listed.clear();
  if (taken.empty()) return;
  // A block's share of the budget goes back once its lines are in the file (or dropped, when an
  // append throws): the lines staged and those on their way there never take more than the bound
  // together.
  struct GiveBack {
    PendingLines& pending;
    std::vector<Blocks>& taken;
    ~GiveBack() {
      for (Blocks& blocks : taken) {
        for (auto& block : blocks) {
          if (block) pending.recycle(std::move(block));
        }
      }
      pending.wakeWaiters();
    }
  } giveBack{*this, taken};
  // The drain's buffers are kept from one drain to the next, so that whichever worker thread runs it
  // reuses them rather than leaving a batch's worth in its own allocator arena. A drain nested in
  // another (a line written from the queue while an append reports a failure) finds them taken and
  // makes its own.
  Scratch scratch = std::exchange(drainScratch, Scratch{});
  std::vector<std::size_t>& ends = scratch.ends;
  if (taken.size() == 1) {
    // One thread's lines: each block is appended as it stands.
    for (auto& block : taken[0]) {
      ends.resize(block->records);
      for (std::size_t i = 0; i < block->records; ++i) ends[i] = block->entry(i).end;
      appendRuns(queue, std::string_view(block->data.get(), block->used), ends, block->runs);
      recycle(std::move(block));
      wakeWaiters();
    }

  } else {
    // Several threads' lines: merged by their stamps, each thread's in the order it wrote them,
    // into a copy of bounded size that is appended whenever it is full.
    std::string& batch = scratch.batch;
    std::vector<Run>& batchRuns = scratch.runs;
    ends.clear();
    batch.reserve(kMergedBytes + kBlockBytes);
    const auto flush = [&] {
      appendRuns(queue, batch, ends, batchRuns);
      batch.clear();
      ends.clear();
      batchRuns.clear();
    };
    // Where each thread's merge stands: its block, record, and run within the block.
    struct Cursor {
      std::size_t block = 0, record = 0, run = 0, inRun = 0;
    };
    std::vector<Cursor> cursors(taken.size());
    const auto skipEmpty = [&](std::size_t i) {
      Cursor& c = cursors[i];
      while (c.block < taken[i].size() && c.record == taken[i][c.block]->records) {
        c = Cursor{c.block + 1, 0, 0, 0};
      }
    };
    for (std::size_t i = 0; i < taken.size(); ++i) skipEmpty(i);
    for (;;) {
      std::size_t best = taken.size();
      std::int64_t bestStamp = 0, nextStamp = INT64_MAX;  // the earliest head, and the one after
      for (std::size_t i = 0; i < taken.size(); ++i) {
        if (cursors[i].block == taken[i].size()) continue;
        const std::int64_t head = taken[i][cursors[i].block]->entry(cursors[i].record).stamp;
        if (best == taken.size() || head < bestStamp) {
          if (best != taken.size()) nextStamp = std::min(nextStamp, bestStamp);
          best = i;
          bestStamp = head;
        } else {
          nextStamp = std::min(nextStamp, head);
        }
      }
      if (best == taken.size()) break;
      Cursor& c = cursors[best];
      // This thread's lines up to the next other thread's head go together, copied a span at a
      // time: the records of one run in one block that are stamped no later than that head.
      for (;;) {
        const Block& block = *taken[best][c.block];
        const Run& run = block.runs[c.run];
        const std::size_t runEnd = c.record + (run.records - c.inRun);  // past the run's last
        std::size_t next = c.record + 1;
        while (next < runEnd && block.entry(next).stamp <= nextStamp) ++next;
        const std::size_t start = c.record == 0 ? 0 : block.entry(c.record - 1).end;
        const std::size_t at = batch.size();
        if (batchRuns.empty() || batchRuns.back().log != run.log) batchRuns.push_back({run.log, 0});
        batch.append(block.data.get() + start, block.entry(next - 1).end - start);
        for (std::size_t i = c.record; i < next; ++i) {
          ends.push_back(at + (block.entry(i).end - start));
        }
        batchRuns.back().records += next - c.record;
        c.inRun += next - c.record;
        c.record = next;
        if (c.inRun == run.records) {
          ++c.run;
          c.inRun = 0;
        }
        if (batch.size() >= kMergedBytes) flush();
        skipEmpty(best);
        if (c.block == taken[best].size()) break;
        if (taken[best][c.block]->entry(c.record).stamp > nextStamp) break;
      }
    }
    if (!batch.empty()) flush();
  }
  drainScratch = std::move(scratch);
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
