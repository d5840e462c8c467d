// SPDX-License-Identifier: MIT
// The built-in sinks: lines on standard error, the systemd journal, and the capturing sink.

#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "platform/oslog/OSLogInternal.h"

#ifdef NRX_HAVE_SYSTEMD
#include <systemd/sd-journal.h>
#endif

namespace nrx::platform {

LogSink::~LogSink() = default;

namespace oslog {
namespace {

// "2024-05-01 13:45:12.345678+0200 Error [subsystem:category] text\n", local time.
std::string formatLine(const LogRecord& record) {
  using namespace std::chrono;
  const auto sinceEpoch = floor<microseconds>(record.time.time_since_epoch());
  const auto secs = floor<seconds>(sinceEpoch);
  const std::time_t wallSeconds = static_cast<std::time_t>(secs.count());
  std::tm local{};
  localtime_r(&wallSeconds, &local);
  char date[32];
  std::strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S", &local);
  char zone[16];
  std::strftime(zone, sizeof zone, "%z", &local);
  char micros[8];
  std::snprintf(micros, sizeof micros, ".%06d", static_cast<int>((sinceEpoch - secs).count()));

  std::string line;
  line.reserve(64 + record.subsystem.size() + record.category.size() + record.text.size());
  line.append(date).append(micros).append(zone).append(" ");
  line.append(logTypeName(record.type)).append(" ");
  if (!record.subsystem.empty() || !record.category.empty()) {
    line.append("[").append(record.subsystem).append(":").append(record.category).append("] ");
  }
  line.append(record.text).append("\n");
  return line;
}

// Writes all of `data` to `fd`, retrying after interruptions and short writes. A line shorter than
// the pipe buffer goes out in one system call, so lines of concurrent writers do not interleave.
void writeAll(int fd, std::string_view data) noexcept {
  while (!data.empty()) {
    const ssize_t written = ::write(fd, data.data(), data.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data.remove_prefix(static_cast<std::size_t>(written));
  }
}

class StderrLogSink final : public LogSink {
 public:
  void write(const LogRecord& record) override { writeAll(STDERR_FILENO, formatLine(record)); }
};

#ifdef NRX_HAVE_SYSTEMD
int journalPriority(os_log_type_t type) {
  switch (type) {
    case OS_LOG_TYPE_FAULT:
      return 2;  // LOG_CRIT
    case OS_LOG_TYPE_ERROR:
      return 3;  // LOG_ERR
    case OS_LOG_TYPE_INFO:
      return 6;  // LOG_INFO
    case OS_LOG_TYPE_DEBUG:
      return 7;  // LOG_DEBUG
    default:
      return 5;  // LOG_NOTICE
  }
}

// Sends records with sd_journal_sendv, which carries any bytes in a field (line feeds included)
// without reading anything as a format. sd_journal_sendv reports success when no journal listens,
// so whether one runs is checked when the sink is made; without one, records go to standard error.
class JournalLogSink final : public LogSink {
 public:
  JournalLogSink() : journalRuns_(::access("/run/systemd/journal/socket", F_OK) == 0) {}

  void write(const LogRecord& record) override {
    if (!journalRuns_) {
      fallback_.write(record);
      return;
    }
    std::string fields[9];
    std::size_t count = 0;
    fields[count++] = "MESSAGE=" + record.text;
    fields[count++] = "PRIORITY=" + std::to_string(journalPriority(record.type));
    fields[count++] = "OS_LOG_TYPE=" + std::string(logTypeName(record.type));
    if (!record.subsystem.empty()) fields[count++] = "SUBSYSTEM=" + record.subsystem;
    if (!record.category.empty()) fields[count++] = "CATEGORY=" + record.category;
    fields[count++] = "TID=" + std::to_string(record.threadID);
    if (!record.imagePath.empty()) fields[count++] = "IMAGE_PATH=" + record.imagePath;
    if (record.activityID != 0)
      fields[count++] = "ACTIVITY_ID=" + std::to_string(record.activityID);
    iovec vectors[9];
    for (std::size_t i = 0; i < count; ++i) {
      vectors[i].iov_base = fields[i].data();
      vectors[i].iov_len = fields[i].size();
    }
    if (sd_journal_sendv(vectors, static_cast<int>(count)) < 0) fallback_.write(record);
  }

 private:
  const bool journalRuns_;
  StderrLogSink fallback_;
};
#endif

}  // namespace
}  // namespace oslog

std::shared_ptr<LogSink> makeStderrLogSink() {
  return std::make_shared<oslog::StderrLogSink>();
}

std::shared_ptr<LogSink> makeJournalLogSink() {
#ifdef NRX_HAVE_SYSTEMD
  return std::make_shared<oslog::JournalLogSink>();
#else
  return nullptr;
#endif
}

void CapturingLogSink::write(const LogRecord& record) {
  {
    std::lock_guard lock(mutex_);
    records_.push_back(record);
  }
  arrived_.notify_all();
}

std::vector<LogRecord> CapturingLogSink::records() const {
  std::lock_guard lock(mutex_);
  return records_;
}

std::size_t CapturingLogSink::count() const {
  std::lock_guard lock(mutex_);
  return records_.size();
}

void CapturingLogSink::clear() {
  std::lock_guard lock(mutex_);
  records_.clear();
}

bool CapturingLogSink::waitForCount(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return arrived_.wait_for(lock, timeout, [&] { return records_.size() >= count; });
}

}  // namespace nrx::platform
