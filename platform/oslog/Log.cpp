// SPDX-License-Identifier: MIT
// Log handles, the enabled-type query, the record calls and the process-wide sink slot.

#include <unistd.h>

#include <map>
#include <mutex>
#include <utility>

#include "object/NeverDestroyed.h"
#include "platform/oslog/OSLogInternal.h"

namespace nrx::platform {

constinit os_log_s _os_log_default{std::string_view{}, std::string_view{}};

namespace oslog {
namespace {

// Handles by (subsystem, category). The map owns the text the handles view; neither the map nor
// its handles are ever destroyed, so a handle stays valid even while static destructors run.
class HandleRegistry {
 public:
  static HandleRegistry& shared() {
    static nrx::NeverDestroyed<HandleRegistry> registry;
    return registry.get();
  }

  os_log_t handleFor(std::string_view subsystem, std::string_view category) {
    std::lock_guard lock(mutex_);
    auto key = std::make_pair(std::string(subsystem), std::string(category));
    auto found = handles_.find(key);
    if (found == handles_.end()) {
      found = handles_.emplace(std::move(key), nullptr).first;
      // The handle views the key strings stored in the map node, which never move.
      found->second = std::make_unique<os_log_s>(found->first.first, found->first.second);
    }
    return found->second.get();
  }

 private:
  std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, std::unique_ptr<os_log_s>> handles_;
};

// The one sink. Writers copy the pointer under the lock and write outside it, so a swap never
// waits for a slow sink and a sink being written to stays alive through its own reference.
// `present_` mirrors `sink_ != nullptr` for the lock-free enabled query.
class SinkSlot {
 public:
  static SinkSlot& shared() {
    static nrx::NeverDestroyed<SinkSlot> slot;
    return slot.get();
  }

  std::shared_ptr<LogSink> get() {
    std::lock_guard lock(mutex_);
    return sink_;
  }

  std::shared_ptr<LogSink> exchange(std::shared_ptr<LogSink> sink) {
    std::lock_guard lock(mutex_);
    present_.store(sink != nullptr, std::memory_order_relaxed);
    sink_.swap(sink);
    return sink;
  }

  bool present() const noexcept { return present_.load(std::memory_order_relaxed); }

 private:
  friend class nrx::NeverDestroyed<SinkSlot>;
  SinkSlot() : sink_(makeStderrLogSink()) {}

  std::mutex mutex_;
  std::shared_ptr<LogSink> sink_;
  std::atomic<bool> present_{true};
};

os_log_t orDefault(os_log_t log) noexcept {
  return log ? log : OS_LOG_DEFAULT;
}

bool typeEnabledOnHandle(os_log_t log, os_log_type_t type) noexcept {
  return (log->disabledTypes_.load(std::memory_order_relaxed) & (1u << logTypeIndex(type))) == 0;
}

// Builds and delivers one record. `image` is the address the record is attributed to; `fallback`
// is used when `image` is null or lies in no image (null `fallback`: the path stays empty).
void writeRecord(const void* image, const void* fallback, os_log_t log, os_log_type_t type,
                 std::string_view text) noexcept {
  log = orDefault(log);
  type = normalizeType(type);
  if (!typeEnabledOnHandle(log, type)) return;
  try {
    std::shared_ptr<LogSink> sink = SinkSlot::shared().get();
    if (!sink) return;
    LogRecord record;
    record.time = std::chrono::system_clock::now();
    record.subsystem = log->subsystem_;
    record.category = log->category_;
    record.type = type;
    record.text = text;
    record.threadID = currentThreadID();
    record.activityID = currentActivityID();
    record.imagePath = imagePathForAddress(image);
    if (record.imagePath.empty() && fallback) record.imagePath = imagePathForAddress(fallback);
    sink->write(record);
  } catch (...) {
    // A record that cannot be built or delivered is dropped: logging never throws at its caller.
  }
}

}  // namespace

os_log_type_t normalizeType(os_log_type_t type) noexcept {
  switch (type) {
    case OS_LOG_TYPE_DEFAULT:
    case OS_LOG_TYPE_INFO:
    case OS_LOG_TYPE_DEBUG:
    case OS_LOG_TYPE_ERROR:
    case OS_LOG_TYPE_FAULT:
      return type;
  }
  return OS_LOG_TYPE_DEFAULT;
}

unsigned logTypeIndex(os_log_type_t type) noexcept {
  switch (type) {
    case OS_LOG_TYPE_INFO:
      return 1;
    case OS_LOG_TYPE_DEBUG:
      return 2;
    case OS_LOG_TYPE_ERROR:
      return 3;
    case OS_LOG_TYPE_FAULT:
      return 4;
    default:
      return 0;
  }
}

std::uint64_t currentThreadID() noexcept {
  thread_local const std::uint64_t id = static_cast<std::uint64_t>(::gettid());
  return id;
}

void reportMisuse(std::string_view text) noexcept {
  writeRecord(reinterpret_cast<const void*>(&reportMisuse), nullptr, OS_LOG_DEFAULT,
              OS_LOG_TYPE_FAULT, text);
}

}  // namespace oslog

os_log_t os_log_create(const char* subsystem, const char* category) {
  return os_log_create(std::string_view(subsystem ? subsystem : ""),
                       std::string_view(category ? category : ""));
}

os_log_t os_log_create(std::string_view subsystem, std::string_view category) {
  return oslog::HandleRegistry::shared().handleFor(subsystem, category);
}

bool os_log_type_enabled(os_log_t log, os_log_type_t type) noexcept {
  return oslog::SinkSlot::shared().present() &&
         oslog::typeEnabledOnHandle(oslog::orDefault(log), oslog::normalizeType(type));
}

void setLogTypeEnabled(os_log_t log, os_log_type_t type, bool enabled) noexcept {
  const std::uint32_t bit = 1u << oslog::logTypeIndex(oslog::normalizeType(type));
  auto& mask = oslog::orDefault(log)->disabledTypes_;
  if (enabled) {
    mask.fetch_and(~bit, std::memory_order_relaxed);
  } else {
    mask.fetch_or(bit, std::memory_order_relaxed);
  }
}

// Not inlined, so that the return address below is the caller's and the fallback attribution
// names the caller's image.
[[gnu::noinline]] void _os_log_impl(const void* dso, os_log_t log, os_log_type_t type,
                                    std::string_view text) noexcept {
  oslog::writeRecord(dso, __builtin_return_address(0), log, type, text);
}

[[gnu::noinline]] void _os_log_fault_impl(const void* image_address, os_log_t log,
                                          std::string_view text) noexcept {
  if (image_address) {
    oslog::writeRecord(image_address, nullptr, log, OS_LOG_TYPE_FAULT, text);
  } else {
    oslog::writeRecord(__builtin_return_address(0), nullptr, log, OS_LOG_TYPE_FAULT, text);
  }
}

std::string_view logTypeName(os_log_type_t type) noexcept {
  switch (oslog::normalizeType(type)) {
    case OS_LOG_TYPE_INFO:
      return "Info";
    case OS_LOG_TYPE_DEBUG:
      return "Debug";
    case OS_LOG_TYPE_ERROR:
      return "Error";
    case OS_LOG_TYPE_FAULT:
      return "Fault";
    default:
      return "Default";
  }
}

std::shared_ptr<LogSink> setLogSink(std::shared_ptr<LogSink> sink) {
  return oslog::SinkSlot::shared().exchange(std::move(sink));
}

std::shared_ptr<LogSink> currentLogSink() {
  return oslog::SinkSlot::shared().get();
}

}  // namespace nrx::platform
