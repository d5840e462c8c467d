// SPDX-License-Identifier: MIT
// Per-thread staging buffers: each thread keeps a small table from staging to its own buffer.

#include "platform/staging/ThreadStaging.h"

#include <unistd.h>

#include <algorithm>
#include <new>

namespace nrx::platform::staging {

namespace {
std::atomic<std::uint64_t> nextSerial{1};
}  // namespace

// The calling thread's buffers, one per staging it has appended to. The last one used is cached,
// so a thread that writes to one destination finds its buffer with one comparison. Entries of
// stagings that are gone are pruned when a new one is added; at thread exit every live staging
// gets its buffer drained.
struct ThreadTable {
  struct Entry {
    std::uint64_t serial;
    std::weak_ptr<Staging> owner;
    std::shared_ptr<Stage> stage;
  };

  std::uint64_t lastSerial = 0;
  Stage* lastStage = nullptr;
  std::vector<Entry> entries;

  ~ThreadTable() {
    for (Entry& entry : entries) {
      if (auto owner = entry.owner.lock()) owner->retire(entry.stage);
    }
  }

  static ThreadTable& current() {
    thread_local ThreadTable table;
    return table;
  }
};

std::shared_ptr<Staging> Staging::make(std::size_t capacity, Drain drain) {
  return std::shared_ptr<Staging>(
      new Staging(std::max<std::size_t>(capacity, 256), std::move(drain)));
}

Staging::Staging(std::size_t capacity, Drain drain)
    : capacity_(capacity),
      drain_(std::move(drain)),
      serial_(nextSerial.fetch_add(1, std::memory_order_relaxed)) {}

Staging::~Staging() {
  close();
}

Stage* Staging::stageForThisThread() {
  ThreadTable& table = ThreadTable::current();
  if (table.lastSerial == serial_) return table.lastStage;
  for (const ThreadTable::Entry& entry : table.entries) {
    if (entry.serial == serial_) {
      table.lastSerial = serial_;
      table.lastStage = entry.stage.get();
      return entry.stage.get();
    }
  }
  return makeStage();
}

Stage* Staging::makeStage() {
  if (isClosed()) return nullptr;
  try {
    auto stage = std::make_shared<Stage>();
    stage->data.reset(new char[capacity_]);
    stage->ends.reserve(64);
    stage->threadID = static_cast<std::uint64_t>(::gettid());
    ThreadTable& table = ThreadTable::current();
    std::erase_if(table.entries, [](const ThreadTable::Entry& e) { return e.owner.expired(); });
    table.entries.push_back({serial_, weak_from_this(), stage});
    {
      std::lock_guard lock(listMutex_);
      stages_.push_back(stage);
    }
    table.lastSerial = serial_;
    table.lastStage = stage.get();
    return stage.get();
  } catch (...) {
    return nullptr;
  }
}

void Staging::drainLocked(Stage& stage) {
  if (stage.size == 0) return;
  drain_(Batch{std::string_view(stage.data.get(), stage.size),
               std::span<const std::uint32_t>(stage.ends.data(), stage.ends.size())});
  stage.size = 0;
  stage.ends.clear();
}

std::vector<std::shared_ptr<Stage>> Staging::snapshot() {
  std::lock_guard lock(listMutex_);
  return stages_;
}

void Staging::drainAll() {
  for (const auto& stage : snapshot()) {
    std::lock_guard lock(stage->mutex);
    drainLocked(*stage);
  }
}

void Staging::close() {
  closed_.store(true, std::memory_order_release);
  for (const auto& stage : snapshot()) {
    std::lock_guard lock(stage->mutex);
    drainLocked(*stage);
    stage->closed = true;
    stage->data.reset();
    stage->ends = {};
  }
}

std::size_t Staging::pendingBytes() {
  std::size_t total = 0;
  for (const auto& stage : snapshot()) {
    std::lock_guard lock(stage->mutex);
    total += stage->size;
  }
  return total;
}

void Staging::retire(const std::shared_ptr<Stage>& stage) {
  {
    std::lock_guard lock(stage->mutex);
    drainLocked(*stage);
    stage->closed = true;
    stage->data.reset();
    stage->ends = {};
  }
  std::lock_guard lock(listMutex_);
  std::erase(stages_, stage);
}

}  // namespace nrx::platform::staging
