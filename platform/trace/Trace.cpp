// SPDX-License-Identifier: MIT
// The trace recorder: signposts and queue work as a Trace Event Format file.
//
// One `Session` per trace. Events are serialised on the emitting thread, one JSON object per line
// ending in ",\n", into that thread's staging buffer (platform/staging), and reach the file whole.
// The file is "[\n", the events, and at the end a metadata event followed by "]\n". A killed
// process leaves the file without its last line, which the viewers accept.
//
// Intervals: a begin is kept in its thread's list of open intervals and nothing is written; the
// matching end (the innermost open interval with the same name and identifier) writes one complete
// ("X") event. An end that matches an interval that is not the innermost one of its thread, or one
// opened on another thread, writes an async pair ("b"/"e") instead, so the thread tracks stay
// properly nested. Open intervals are bounded per thread; a begin past the bound is written at once
// as an async begin and its end as an async end. Intervals still open when the trace stops are
// written as complete events up to the stop, with "unfinished": true.
//
// Kill safety: the drain pads with spaces so that no event straddles a 4 KiB page of the file. A
// write that a kill interrupts stops at a page boundary of the file (the kernel copies page by page
// and checks for a fatal signal in between), so every event in the file is whole.
//
// Sessions are never freed: an emitter that read the session pointer just before the trace stopped
// may still use it. A finished session keeps only its counters and its list of threads.

#include "platform/trace/Trace.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <unordered_set>
#include <vector>

#include "platform/oslog/OSLogInternal.h"
#include "platform/staging/ThreadStaging.h"

namespace nrx::platform::trace {
namespace {

constexpr std::size_t kStageCapacity = 64 * 1024;
constexpr std::size_t kPage = 4096;
// Texts in an event are cut at this many bytes of JSON, so that an event with all its texts stays
// well under a page and never has to straddle one.
constexpr std::size_t kFieldCap = 480;
constexpr std::size_t kMaxEvent = 3072;
constexpr std::size_t kMaxOpenPerThread = 256;
constexpr std::size_t kMaxActivitiesRemembered = 65536;
// Queue tracks get thread ids far above any kernel thread id.
constexpr std::uint64_t kQueueTrackBase = 0x40000000;

// ---- JSON text

// Writes into a buffer the caller sized for the worst case.
class Out {
 public:
  explicit Out(char* at) : start_(at), at_(at) {}
  std::size_t size() const { return static_cast<std::size_t>(at_ - start_); }

  Out& raw(std::string_view text) {
    std::memcpy(at_, text.data(), text.size());
    at_ += text.size();
    return *this;
  }
  Out& number(std::uint64_t value) {
    at_ = std::to_chars(at_, at_ + 20, value).ptr;
    return *this;
  }
  Out& hex(std::uint64_t value) {
    raw("\"0x");
    at_ = std::to_chars(at_, at_ + 16, value, 16).ptr;
    return raw("\"");
  }
  // Microseconds with three decimals, from nanoseconds.
  Out& micros(std::uint64_t ns) {
    number(ns / 1000);
    char frac[4] = {'.', '0', '0', '0'};
    std::uint64_t rest = ns % 1000;
    for (int i = 3; i > 0; --i, rest /= 10) frac[i] = static_cast<char>('0' + rest % 10);
    return raw(std::string_view(frac, 4));
  }
  // A JSON string: quotes, escapes, invalid UTF-8 as U+FFFD, cut at kFieldCap bytes of output
  // (at a character boundary, marked with an ellipsis).
  Out& string(std::string_view text);

 private:
  char* start_;
  char* at_;
};

// Length of the valid UTF-8 sequence at the start of `s`, or 0.
std::size_t utf8Sequence(std::string_view s) {
  const auto b0 = static_cast<unsigned char>(s[0]);
  std::size_t need;
  char32_t min;
  if (b0 < 0x80) return 1;
  if ((b0 & 0xE0) == 0xC0) {
    need = 2, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    need = 3, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    need = 4, min = 0x10000;
  } else {
    return 0;
  }
  if (s.size() < need) return 0;
  char32_t cp = b0 & (0x7F >> need);
  for (std::size_t i = 1; i < need; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return need;
}

Out& Out::string(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  raw("\"");
  const char* limit = at_ + kFieldCap;
  // Printable ASCII goes over as it is, in runs.
  std::size_t plain = 0;
  const std::size_t most = std::min(text.size(), kFieldCap - 4);
  while (plain < most) {
    const auto c = static_cast<unsigned char>(text[plain]);
    if (c < 0x20 || c >= 0x7F || c == '"' || c == '\\') break;
    ++plain;
  }
  raw(text.substr(0, plain));
  text.remove_prefix(plain);
  while (!text.empty()) {
    const auto c = static_cast<unsigned char>(text[0]);
    std::size_t take = 1;
    char piece[8];
    std::size_t pieceSize = 0;
    if (c == '"' || c == '\\') {
      piece[0] = '\\', piece[1] = static_cast<char>(c), pieceSize = 2;
    } else if (c < 0x20 || c == 0x7F) {
      std::copy_n("\\u00", 4, piece);
      piece[4] = kHex[c >> 4], piece[5] = kHex[c & 15], pieceSize = 6;
    } else if (c < 0x80) {
      piece[0] = static_cast<char>(c), pieceSize = 1;
    } else if (const std::size_t n = utf8Sequence(text); n != 0) {
      std::memcpy(piece, text.data(), n), pieceSize = n, take = n;
    } else {
      std::copy_n("\\ufffd", 6, piece), pieceSize = 6;
    }
    if (at_ + pieceSize > limit) {
      raw("\xE2\x80\xA6");  // U+2026
      break;
    }
    raw(std::string_view(piece, pieceSize));
    text.remove_prefix(take);
  }
  return raw("\"");
}

std::string threadName() {
  char name[64] = {};
  if (pthread_getname_np(pthread_self(), name, sizeof name) != 0) return {};
  return name;
}

std::uint64_t mix(std::uint64_t value) {
  value ^= value >> 30;
  value *= 0xBF58476D1CE4E5B9ull;
  value ^= value >> 27;
  value *= 0x94D049BB133111EBull;
  return value ^ (value >> 31);
}

// The async id of an interval: the same for its begin and its end, wherever they are written.
std::uint64_t asyncID(std::string_view category, std::string_view name, os_signpost_id_t id) {
  std::uint64_t h = 1469598103934665603ull;
  for (char c : category) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  h = (h ^ 0xFF) * 1099511628211ull;
  for (char c : name) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  return mix(h ^ id);
}

// ---- Sessions

struct OpenInterval {
  std::string name;
  os_log_t log;  // handles live for the process
  std::string message;
  os_signpost_id_t id;
  std::uint64_t beginNs;
  os_activity_id_t activity;
  bool flowStarts;
};

// The open intervals of one thread. Its own thread pushes and pops; another thread ending an
// interval begun here takes it out under the mutex.
struct ThreadIntervals {
  std::mutex mutex;
  std::vector<OpenInterval> open;
  std::uint64_t tid = 0;
};

class Session {
 public:
  Session(int fd, std::string path, std::uint64_t serial)
      : fd_(fd),
        path_(std::move(path)),
        serial_(serial),
        pid_(static_cast<std::uint64_t>(::getpid())) {
    staging_ = staging::Staging::make(kStageCapacity,
                                      [this](const staging::Batch& batch) { drain(batch); });
  }

  std::uint64_t serial() const { return serial_; }
  std::uint64_t pid() const { return pid_; }
  std::shared_ptr<staging::Staging>& staging() { return staging_; }

  // Appends one record built by `build(Out&)` to the calling thread's buffer; counts it lost when
  // no buffer takes it (out of memory).
  template <class Build>
  void stage(Build&& build) {
    const bool taken = staging_->append(kMaxEvent, [&](char* at) {
      Out out(at);
      build(out);
      return out.size();
    });
    if (!taken && !staging_->isClosed()) lost_.fetch_add(1, std::memory_order_relaxed);
  }

  // The calling thread's open intervals, registered (and its name written) on first use.
  ThreadIntervals& threadIntervals();

  // Whether this is the first event seen under `activity` (a flow starts) or a later one (a step).
  bool firstUnderActivity(os_activity_id_t activity) {
    std::lock_guard lock(activityMutex_);
    if (activitiesSeen_.size() >= kMaxActivitiesRemembered) activitiesSeen_.clear();
    return activitiesSeen_.insert(activity).second;
  }

  // Whether the track of `queue` still needs its name written.
  bool firstForQueue(std::uint64_t track) {
    std::lock_guard lock(queueMutex_);
    return queuesNamed_.insert(track).second;
  }

  std::vector<std::shared_ptr<ThreadIntervals>> threads() {
    std::lock_guard lock(threadsMutex_);
    return threads_;
  }
  void forgetThread(const std::shared_ptr<ThreadIntervals>& intervals) {
    std::lock_guard lock(threadsMutex_);
    std::erase(threads_, intervals);
  }

  // Writes records built in memory (the header and the end of the file), bypassing the stages.
  void writeDirect(const std::string& bytes, const std::vector<std::uint32_t>& ends) {
    drain(staging::Batch{bytes, ends});
  }

  TraceSummary finish();

 private:
  void drain(const staging::Batch& batch);
  bool writeChunk(iovec* iov, int count, std::uint64_t chunkStart,
                  const std::vector<std::uint64_t>& recordEnds, std::size_t firstRecord,
                  std::size_t recordCount);

  int fd_;
  const std::string path_;
  const std::uint64_t serial_;
  const std::uint64_t pid_;
  std::shared_ptr<staging::Staging> staging_;

  std::mutex fileMutex_;
  std::uint64_t offset_ = 0;  // bytes of whole records in the file
  std::atomic<std::uint64_t> written_{0};
  std::atomic<std::uint64_t> lost_{0};

  std::mutex threadsMutex_;
  std::vector<std::shared_ptr<ThreadIntervals>> threads_;
  std::mutex activityMutex_;
  std::unordered_set<os_activity_id_t> activitiesSeen_;
  std::mutex queueMutex_;
  std::unordered_set<std::uint64_t> queuesNamed_;
};

// Writes `count` iovecs that start at file offset `chunkStart`. On a refusal, the records that did
// not make it whole count as lost and the file is cut back to the last whole record.
bool Session::writeChunk(iovec* iov, int count, std::uint64_t chunkStart,
                         const std::vector<std::uint64_t>& recordEnds, std::size_t firstRecord,
                         std::size_t recordCount) {
  std::uint64_t done = 0;
  while (count > 0) {
    const ssize_t n = ::writev(fd_, iov, count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Whole records written before the refusal stay; the rest are lost.
      std::uint64_t keep = chunkStart;
      std::size_t kept = 0;
      for (std::size_t i = 0; i < recordCount; ++i) {
        if (recordEnds[firstRecord + i] <= chunkStart + done) {
          keep = recordEnds[firstRecord + i];
          ++kept;
        }
      }
      if (keep < chunkStart + done) (void)::ftruncate(fd_, static_cast<off_t>(keep));
      offset_ = keep;
      written_.fetch_add(kept, std::memory_order_relaxed);
      lost_.fetch_add(recordCount - kept, std::memory_order_relaxed);
      return false;
    }
    done += static_cast<std::uint64_t>(n);
    auto left = static_cast<std::size_t>(n);
    while (count > 0 && left >= iov->iov_len) {
      left -= iov->iov_len;
      ++iov;
      --count;
    }
    if (count > 0) {
      iov->iov_base = static_cast<char*>(iov->iov_base) + left;
      iov->iov_len -= left;
    }
  }
  offset_ = chunkStart + done;
  written_.fetch_add(recordCount, std::memory_order_relaxed);
  return true;
}

// Lays the records out so that none straddles a page of the file, with spaces (and a line feed)
// filling the rest of a page when the next record would cross it, and writes them with as few
// writev calls as the iovec limit allows.
void Session::drain(const staging::Batch& batch) {
  static const std::string kSpaces = std::string(kPage - 1, ' ') + "\n";
  constexpr int kMaxIov = 256;
  std::lock_guard lock(fileMutex_);
  if (fd_ < 0) {
    lost_.fetch_add(batch.ends.size(), std::memory_order_relaxed);
    return;
  }
  iovec iov[kMaxIov];
  int count = 0;
  std::uint64_t at = offset_;
  std::uint64_t chunkStart = offset_;
  std::vector<std::uint64_t> recordEnds;  // file offsets just past each record of the chunk
  recordEnds.reserve(batch.ends.size());
  std::size_t chunkFirst = 0;
  std::uint32_t start = 0;
  auto flush = [&] {
    if (count == 0) return;
    const std::size_t records = recordEnds.size() - chunkFirst;
    if (!writeChunk(iov, count, chunkStart, recordEnds, chunkFirst, records)) {
      // Later records are laid out from where the file now ends.
      at = offset_;
    }
    count = 0;
    chunkStart = at;
    chunkFirst = recordEnds.size();
  };
  for (const std::uint32_t end : batch.ends) {
    const std::uint64_t length = end - start;
    const std::uint64_t room = kPage - at % kPage;
    if (count + 2 > kMaxIov) flush();
    if (length > room && length <= kPage) {
      iov[count++] = {const_cast<char*>(kSpaces.data() + kPage - room), room};
      at += room;
    }
    char* bytes = const_cast<char*>(batch.bytes.data()) + start;
    if (count > 0 &&
        static_cast<char*>(iov[count - 1].iov_base) + iov[count - 1].iov_len == bytes) {
      iov[count - 1].iov_len += length;
    } else {
      iov[count++] = {bytes, length};
    }
    at += length;
    recordEnds.push_back(at);
    start = end;
  }
  flush();
}

ThreadIntervals& Session::threadIntervals() {
  struct Local {
    std::uint64_t serial = 0;
    std::shared_ptr<ThreadIntervals> intervals;
    Session* session = nullptr;
    ~Local() {
      // A thread that ends with nothing open leaves nothing behind.
      if (session != nullptr && intervals != nullptr) {
        std::unique_lock lock(intervals->mutex);
        const bool empty = intervals->open.empty();
        lock.unlock();
        if (empty) session->forgetThread(intervals);
      }
    }
  };
  thread_local Local local;
  if (local.serial == serial_) return *local.intervals;
  if (local.session != nullptr && local.intervals != nullptr) {
    std::unique_lock lock(local.intervals->mutex);
    const bool empty = local.intervals->open.empty();
    lock.unlock();
    if (empty) local.session->forgetThread(local.intervals);
  }
  auto intervals = std::make_shared<ThreadIntervals>();
  intervals->tid = oslog::currentThreadID();
  intervals->open.reserve(8);
  {
    std::lock_guard lock(threadsMutex_);
    threads_.push_back(intervals);
  }
  local.serial = serial_;
  local.intervals = intervals;
  local.session = this;
  const std::string name = threadName();
  const std::uint64_t tid = intervals->tid;
  stage([&](Out& out) {
    out.raw("{\"ph\":\"M\",\"name\":\"thread_name\",\"pid\":").number(pid_);
    out.raw(",\"tid\":").number(tid).raw(",\"args\":{\"name\":");
    out.string(name.empty() ? std::string_view("thread") : std::string_view(name)).raw("}},\n");
  });
  return *intervals;
}

// ---- The current session

std::mutex& controlMutex() {
  static std::mutex* mutex = new std::mutex;
  return *mutex;
}
std::atomic<Session*> current{nullptr};
std::atomic<std::uint64_t> nextSerial{1};

// The event category of a handle, "subsystem,category", made once per thread for the handle it
// used last.
std::string_view categoryOf(os_log_t log) {
  thread_local os_log_t last = nullptr;
  thread_local std::string category;
  if (log != last) {
    category.assign(log->subsystem_);
    category += ',';
    category += log->category_;
    last = log;
  }
  return category;
}

// The common head of an event: phase, name, category, time, process and thread.
void head(Out& out, std::string_view phase, std::string_view name, std::string_view category,
          std::uint64_t ns, std::uint64_t pid, std::uint64_t tid) {
  out.raw("{\"ph\":\"").raw(phase).raw("\",\"name\":").string(name);
  out.raw(",\"cat\":").string(category).raw(",\"ts\":").micros(ns);
  out.raw(",\"pid\":").number(pid).raw(",\"tid\":").number(tid);
}

void flowEvent(Out& out, os_activity_id_t activity, bool starts, std::uint64_t ns,
               std::uint64_t pid, std::uint64_t tid) {
  head(out, starts ? "s" : "t", "activity", "activity", ns, pid, tid);
  out.raw(",\"id\":").hex(activity).raw(",\"bp\":\"e\"},\n");
}

void writeComplete(Session& session, const OpenInterval& open, std::uint64_t endNs,
                   std::uint64_t tid, std::string_view endMessage, bool unfinished) {
  session.stage([&](Out& out) {
    head(out, "X", open.name, categoryOf(open.log), open.beginNs, session.pid(), tid);
    out.raw(",\"dur\":").micros(endNs - open.beginNs).raw(",\"args\":{\"id\":").hex(open.id);
    if (!open.message.empty()) out.raw(",\"message\":").string(open.message);
    if (!endMessage.empty()) out.raw(",\"end_message\":").string(endMessage);
    if (unfinished) out.raw(",\"unfinished\":true");
    out.raw("}},\n");
    if (open.activity != 0) {
      flowEvent(out, open.activity, open.flowStarts, open.beginNs, session.pid(), tid);
    }
  });
}

// Async ids of pairs written together; the top bit keeps them apart from derived ones.
std::atomic<std::uint64_t> nextPairID{1};

void writeAsync(Session& session, std::string_view phase, std::string_view name,
                std::string_view category, os_signpost_id_t id, std::uint64_t ns, std::uint64_t tid,
                std::string_view message, std::uint64_t pairID = 0) {
  session.stage([&](Out& out) {
    head(out, phase, name, category, ns, session.pid(), tid);
    out.raw(",\"id\":").hex(pairID != 0 ? pairID : asyncID(category, name, id) & ~(1ull << 63));
    out.raw(",\"args\":{\"id\":").hex(id);
    if (!message.empty()) out.raw(",\"message\":").string(message);
    out.raw("}},\n");
  });
}

void begin(Session& session, os_log_t log, os_signpost_id_t id, std::string_view name,
           std::string_view message, std::uint64_t ns) {
  ThreadIntervals& mine = session.threadIntervals();
  const os_activity_id_t activity = oslog::currentActivityID();
  const bool flowStarts = activity != 0 && session.firstUnderActivity(activity);
  {
    std::lock_guard lock(mine.mutex);
    if (mine.open.size() < kMaxOpenPerThread) {
      mine.open.push_back(
          {std::string(name), log, std::string(message), id, ns, activity, flowStarts});
      return;
    }
  }
  // Too many open on this thread: the begin goes out now, as an async begin.
  writeAsync(session, "b", name, categoryOf(log), id, ns, mine.tid, message);
}

void end(Session& session, os_log_t log, os_signpost_id_t id, std::string_view name,
         std::string_view message, std::uint64_t ns) {
  ThreadIntervals& mine = session.threadIntervals();
  auto matches = [&](const OpenInterval& open) {
    return open.id == id && open.log == log && open.name == name;
  };
  std::optional<OpenInterval> found;
  std::uint64_t beginTid = mine.tid;
  bool innermost = false;
  {
    std::lock_guard lock(mine.mutex);
    for (std::size_t i = mine.open.size(); i-- > 0;) {
      if (!matches(mine.open[i])) continue;
      innermost = i + 1 == mine.open.size();
      found = std::move(mine.open[i]);
      mine.open.erase(mine.open.begin() + static_cast<std::ptrdiff_t>(i));
      break;
    }
  }
  if (!found) {
    for (const auto& other : session.threads()) {
      if (other.get() == &mine) continue;
      std::lock_guard lock(other->mutex);
      for (std::size_t i = other->open.size(); i-- > 0;) {
        if (!matches(other->open[i])) continue;
        found = std::move(other->open[i]);
        other->open.erase(other->open.begin() + static_cast<std::ptrdiff_t>(i));
        beginTid = other->tid;
        break;
      }
      if (found) break;
    }
  }
  if (found && innermost) {
    writeComplete(session, *found, ns, mine.tid, message, false);
    return;
  }
  if (found) {
    // Begun on another thread, or out of order on this one: a pair of its own.
    const std::uint64_t pair = nextPairID.fetch_add(1, std::memory_order_relaxed) | (1ull << 63);
    writeAsync(session, "b", found->name, categoryOf(log), id, found->beginNs, beginTid,
               found->message, pair);
    writeAsync(session, "e", name, categoryOf(log), id, ns, mine.tid, message, pair);
    return;
  }
  // Begun past the bound (written as an async begin then), or before the trace started.
  writeAsync(session, "e", name, categoryOf(log), id, ns, mine.tid, message);
}

void instant(Session& session, os_log_t log, os_signpost_id_t id, std::string_view name,
             std::string_view message, std::uint64_t ns) {
  const std::uint64_t tid = session.threadIntervals().tid;
  const os_activity_id_t activity = oslog::currentActivityID();
  const bool flowStarts = activity != 0 && session.firstUnderActivity(activity);
  const std::string_view category = categoryOf(log);
  session.stage([&](Out& out) {
    head(out, "i", name, category, ns, session.pid(), tid);
    out.raw(",\"s\":\"t\",\"args\":{\"id\":").hex(id);
    if (!message.empty()) out.raw(",\"message\":").string(message);
    out.raw("}},\n");
    if (activity != 0) flowEvent(out, activity, flowStarts, ns, session.pid(), tid);
  });
}

TraceSummary Session::finish() {
  staging_->close();
  const std::uint64_t stopNs = now();
  std::string bytes;
  std::vector<std::uint32_t> ends;
  auto add = [&](auto&& build) {
    const std::size_t at = bytes.size();
    bytes.resize(at + kMaxEvent);
    Out out(bytes.data() + at);
    build(out);
    bytes.resize(at + out.size());
    ends.push_back(static_cast<std::uint32_t>(bytes.size()));
  };
  for (const auto& thread : threads()) {
    std::lock_guard lock(thread->mutex);
    for (const OpenInterval& open : thread->open) {
      add([&](Out& out) {
        head(out, "X", open.name, categoryOf(open.log), open.beginNs, pid_, thread->tid);
        out.raw(",\"dur\":").micros(stopNs - open.beginNs).raw(",\"args\":{\"id\":").hex(open.id);
        if (!open.message.empty()) out.raw(",\"message\":").string(open.message);
        out.raw(",\"unfinished\":true}},\n");
      });
    }
    thread->open.clear();
  }
  if (!ends.empty()) writeDirect(bytes, ends);
  bytes.clear();
  ends.clear();
  // The last line closes the array; it carries the counts.
  const std::uint64_t written = written_.load();
  const std::uint64_t lost = lost_.load();
  add([&](Out& out) {
    out.raw("{\"ph\":\"M\",\"name\":\"trace_stats\",\"pid\":").number(pid_);
    out.raw(",\"tid\":").number(pid_).raw(",\"args\":{\"events\":").number(written);
    out.raw(",\"lost_events\":").number(lost).raw("}}\n]\n");
  });
  writeDirect(bytes, ends);
  TraceSummary summary;
  summary.path = path_;
  summary.events = written_.load();
  summary.lostEvents = lost_.load();
  std::lock_guard lock(fileMutex_);
  ::close(fd_);
  fd_ = -1;
  return summary;
}

std::string expandPath(std::string_view path) {
  // "%p" stands for the process id, so that the processes of a tree started with the variable
  // set write a file each.
  std::string out;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] == '%' && i + 1 < path.size() && path[i + 1] == 'p') {
      out += std::to_string(::getpid());
      ++i;
    } else {
      out += path[i];
    }
  }
  return out;
}

void stopAtExit() {
  stopTrace();
}

// A trace named by the environment starts when the library is loaded.
__attribute__((constructor)) void startFromEnvironment() {
  const char* path = std::getenv(kTraceEnvironmentVariable);
  if (path != nullptr && *path != '\0') {
    std::string error;
    if (!startTrace(path, &error)) {
      std::string line = "NRFoundation: no trace: " + error + "\n";
      (void)!::write(STDERR_FILENO, line.data(), line.size());
    }
  }
}

}  // namespace

std::uint64_t now() noexcept {
  timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000000000ull +
         static_cast<std::uint64_t>(ts.tv_nsec);
}

void recordSignpost(os_log_t log, os_signpost_type_t type, os_signpost_id_t id,
                    std::string_view name, std::string_view message) noexcept {
  Session* session = current.load(std::memory_order_acquire);
  if (session == nullptr) return;
  const std::uint64_t ns = now();
  try {
    switch (type) {
      case OS_SIGNPOST_INTERVAL_BEGIN:
        begin(*session, log, id, name, message, ns);
        break;
      case OS_SIGNPOST_INTERVAL_END:
        end(*session, log, id, name, message, ns);
        break;
      default:
        instant(*session, log, id, name, message, ns);
        break;
    }
  } catch (...) {
    // Out of memory while keeping an interval: the signpost is not recorded. Never thrown at the
    // emitter.
  }
}

void recordQueueItem(const void* queue, std::string_view label, bool ownTrack,
                     std::uint64_t enqueuedNs, std::uint64_t startNs) noexcept {
  Session* session = current.load(std::memory_order_acquire);
  if (session == nullptr) return;
  const std::uint64_t endNs = now();
  try {
    const std::uint64_t thread = session->threadIntervals().tid;
    const std::uint64_t track =
        ownTrack ? kQueueTrackBase + (mix(reinterpret_cast<std::uintptr_t>(queue)) & 0x3FFFFFFF)
                 : thread;
    const bool named = ownTrack && session->firstForQueue(track);
    const std::string_view name = label.empty() ? std::string_view("work item") : label;
    session->stage([&](Out& out) {
      if (named) {
        out.raw("{\"ph\":\"M\",\"name\":\"thread_name\",\"pid\":").number(session->pid());
        out.raw(",\"tid\":").number(track).raw(",\"args\":{\"name\":").string(name).raw("}},\n");
      }
      head(out, "X", name, "dispatch", startNs, session->pid(), track);
      out.raw(",\"dur\":").micros(endNs - startNs);
      out.raw(",\"args\":{\"delay_us\":").micros(startNs > enqueuedNs ? startNs - enqueuedNs : 0);
      out.raw(",\"thread\":").number(thread).raw("}},\n");
    });
  } catch (...) {
    // Out of memory: the item is not recorded.
  }
}

}  // namespace nrx::platform::trace

namespace nrx::platform {

bool startTrace(std::string_view requestedPath, std::string* error) {
  using namespace trace;
  std::lock_guard lock(controlMutex());
  if (current.load(std::memory_order_acquire) != nullptr) {
    if (error) *error = "a trace is already being written";
    return false;
  }
  const std::string path = expandPath(requestedPath);
  if (path.empty()) {
    if (error) *error = "empty path";
    return false;
  }
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    if (error) *error = path + ": " + std::generic_category().message(errno);
    return false;
  }
  try {
    // Every session stays reachable from this list for the life of the process (see the top).
    static auto* const sessions = new std::vector<std::unique_ptr<Session>>;
    sessions->push_back(
        std::make_unique<Session>(fd, path, nextSerial.fetch_add(1, std::memory_order_relaxed)));
    Session* session = sessions->back().get();
    // The head: the array, and the process's name.
    std::string exe = oslog::executablePath();
    if (const auto slash = exe.rfind('/'); slash != std::string::npos) exe.erase(0, slash + 1);
    std::string bytes = "[\n";
    std::vector<std::uint32_t> ends;
    bytes.resize(2 + kMaxEvent);
    Out out(bytes.data() + 2);
    out.raw("{\"ph\":\"M\",\"name\":\"process_name\",\"pid\":").number(session->pid());
    out.raw(",\"tid\":").number(session->pid()).raw(",\"args\":{\"name\":").string(exe);
    out.raw("}},\n");
    bytes.resize(2 + out.size());
    ends.push_back(static_cast<std::uint32_t>(bytes.size()));
    session->writeDirect(bytes, ends);
    static std::once_flag atExit;
    std::call_once(atExit, [] { std::atexit(stopAtExit); });
    current.store(session, std::memory_order_release);
    detail::gSignpostGate.fetch_or(detail::kSignpostTracing, std::memory_order_release);
    return true;
  } catch (const std::exception& e) {
    ::close(fd);
    if (error) *error = e.what();
    return false;
  }
}

TraceSummary stopTrace() {
  using namespace trace;
  std::lock_guard lock(controlMutex());
  Session* session = current.load(std::memory_order_acquire);
  if (session == nullptr) return {};
  detail::gSignpostGate.fetch_and(~detail::kSignpostTracing, std::memory_order_release);
  current.store(nullptr, std::memory_order_release);
  // The session itself stays: an emitter may still hold it, and finds its staging closed.
  return session->finish();
}

bool isTracing() noexcept {
  return trace::tracing();
}

}  // namespace nrx::platform
