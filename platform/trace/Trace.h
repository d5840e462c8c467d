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

/// Records one work item run by a queue as an interval on the queue's own track: `queue` tells
/// queues apart (its address), `label` names the track, the delay from enqueue to start is an
/// argument. Nothing when no trace is written. Never throws.
void recordQueueItem(const void* queue, std::string_view label, std::uint64_t enqueuedNs,
                     std::uint64_t startNs, std::uint64_t endNs) noexcept;

}  // namespace nrx::platform::trace
