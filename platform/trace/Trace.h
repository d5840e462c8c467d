// SPDX-License-Identifier: MIT
// The trace recorder's entry points for the rest of the platform layer (signposts, dispatch).
#pragma once

#include <NRFoundation/platform/OSLog.h>

#include <cstdint>
#include <string_view>

namespace nrx::platform::trace {

/// Records one signpost in the trace being written (nothing when none is). Never throws.
void recordSignpost(os_log_t log, os_signpost_type_t type, os_signpost_id_t id,
                    std::string_view name, std::string_view message) noexcept;

/// Whether a trace is written: one relaxed load.
inline bool tracing() noexcept {
  return (detail::gSignpostGate.load(std::memory_order_relaxed) & detail::kSignpostTracing) != 0;
}

/// Monotonic nanoseconds, the clock of every event in a trace.
std::uint64_t now() noexcept;

/// Records one work item that `queue` has just run, from `startNs` to now, with the delay from
/// enqueue to start as an argument. A serial queue (`ownTrack`) runs one item at a time, so its
/// items go on a track of their own, named `label`; the items of a concurrent queue overlap and go
/// on the running thread's track, named `label`. Nothing when no trace is written. Never throws.
void recordQueueItem(const void* queue, std::string_view label, bool ownTrack,
                     std::uint64_t enqueuedNs, std::uint64_t startNs) noexcept;

}  // namespace nrx::platform::trace
