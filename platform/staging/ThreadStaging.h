// SPDX-License-Identifier: MIT
// Per-thread staging of records on their way to one destination (a file).
//
// A `Staging` collects whole records (a trace event, a stamped log line) in one bounded buffer per
// writing thread, so that the writers of a busy destination share nothing but their own buffer's
// uncontended lock. A buffer goes to the destination, whole, through the `Drain` function:
//
//   - when the next record does not fit (on the thread that appends, so a writer that produces
//     faster than the destination takes is slowed down instead of growing memory),
//   - when the owner calls `drainAll` (a timer, a flush, the end of a trace),
//   - when its thread exits,
//   - on `close`, after which no record is taken.
//
// No record is ever dropped here: a record either lands in a buffer or `append` says false (the
// staging is closed, or memory for a first buffer could not be had). What the destination does with
// a buffer it cannot write is the drain's business; it is told how many records the buffer holds.
//
// Memory: at most one buffer of `capacity` bytes per thread that has appended, plus its record
// index; a record larger than the capacity is drained on its own, in place, without a copy.
//
// Invariants: every buffer (`Stage`) is owned by the staging's list and by its thread's table;
// the stage's mutex guards its bytes and its `closed` flag; the list's mutex is never held while a
// stage's mutex is taken, and a drain runs under the stage's mutex only, so drains of different
// threads run side by side and the destination serialises them itself.
//
// Thread safety: every member may be called from any thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>
#include <vector>

namespace nrx::platform::staging {

/// Whole records handed to a destination: `bytes` holds them back to back, `ends[i]` is the offset
/// just past record i.
struct Batch {
  std::string_view bytes;
  std::span<const std::uint32_t> ends;
};

class Staging;

/// One thread's buffer for one staging.
struct Stage {
  std::mutex mutex;
  std::unique_ptr<char[]> data;
  std::size_t size = 0;
  std::vector<std::uint32_t> ends;
  bool closed = false;
  std::uint64_t threadID = 0;
};

class Staging : public std::enable_shared_from_this<Staging> {
 public:
  using Drain = std::function<void(const Batch&)>;

  /// `capacity` bytes per thread (at least 256). `drain` is called with whole buffers, possibly
  /// from several threads at once, and must not throw.
  static std::shared_ptr<Staging> make(std::size_t capacity, Drain drain);
  ~Staging();

  Staging(const Staging&) = delete;
  Staging& operator=(const Staging&) = delete;

  /// Appends one record of at most `maxSize` bytes to the calling thread's buffer: `fill(char*)`
  /// writes it there and returns its length (at most `maxSize`). Drains the buffer first when the
  /// record would not fit. Returns false, without calling `fill`, when the staging is closed or no
  /// buffer could be made.
  template <class Fill>
  bool append(std::size_t maxSize, Fill&& fill) {
    Stage* stage = stageForThisThread();
    if (stage == nullptr) return false;
    std::lock_guard lock(stage->mutex);
    if (stage->closed) return false;
    if (capacity_ - stage->size < maxSize) drainLocked(*stage);
    if (maxSize > capacity_) {
      // A record larger than a buffer is drained on its own.
      std::unique_ptr<char[]> big(new (std::nothrow) char[maxSize]);
      if (!big) return false;
      const std::uint32_t end = static_cast<std::uint32_t>(fill(big.get()));
      drain_(Batch{std::string_view(big.get(), end), std::span<const std::uint32_t>(&end, 1)});
      return true;
    }
    const std::size_t length = fill(stage->data.get() + stage->size);
    stage->size += length;
    stage->ends.push_back(static_cast<std::uint32_t>(stage->size));
    return true;
  }

  /// Drains every thread's non-empty buffer now.
  void drainAll();
  /// Drains every buffer and refuses records from now on. Appends under way finish first.
  void close();
  bool isClosed() const noexcept { return closed_.load(std::memory_order_acquire); }

  /// Bytes staged and not yet drained, summed over the threads (takes every stage's lock).
  std::size_t pendingBytes();
  std::size_t capacity() const noexcept { return capacity_; }

 private:
  Staging(std::size_t capacity, Drain drain);
  Stage* stageForThisThread();
  Stage* makeStage();
  void drainLocked(Stage& stage);
  std::vector<std::shared_ptr<Stage>> snapshot();
  friend struct ThreadTable;
  /// Called when a thread with a stage of this staging exits.
  void retire(const std::shared_ptr<Stage>& stage);

  const std::size_t capacity_;
  const Drain drain_;
  const std::uint64_t serial_;
  std::atomic<bool> closed_{false};
  std::mutex listMutex_;
  std::vector<std::shared_ptr<Stage>> stages_;
};

}  // namespace nrx::platform::staging
