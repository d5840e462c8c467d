// SPDX-License-Identifier: MIT
// Internals shared by the files of the unified log facility.
#pragma once

#include <NRFoundation/platform/OSLog.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

namespace nrx::platform {

// A log handle. The subsystem and category views point at text owned by the handle registry (or at
// literals for the default handle); handles, and so the views, live for the whole process.
// `disabledTypes_` holds one bit per record type (bit index from logTypeIndex); a set bit means
// disabled. It is read without a lock on every record, so it is atomic.
struct os_log_s {
  constexpr os_log_s(std::string_view subsystem, std::string_view category) noexcept
      : subsystem_(subsystem), category_(category) {}

  const std::string_view subsystem_;
  const std::string_view category_;
  std::atomic<std::uint32_t> disabledTypes_{0};
};

// An activity: an identifier, its parent's and a description. The two special values
// (OS_ACTIVITY_NONE, OS_ACTIVITY_CURRENT) are recognised by address, never read.
struct os_activity_s {
  os_activity_id_t id_ = 0;
  os_activity_id_t parent_ = 0;
  std::string description_;
};

namespace oslog {

// The five types map to bit indexes 0..4; unknown values count as OS_LOG_TYPE_DEFAULT.
os_log_type_t normalizeType(os_log_type_t type) noexcept;
unsigned logTypeIndex(os_log_type_t type) noexcept;

// Kernel id of the calling thread, cached per thread.
std::uint64_t currentThreadID() noexcept;

// The calling thread's current activity.
os_activity_id_t currentActivityID() noexcept;

// Absolute path of the running executable, resolved once.
const std::string& executablePath();

// Writes a fault record on OS_LOG_DEFAULT attributed to this library.
void reportMisuse(std::string_view text) noexcept;

}  // namespace oslog
}  // namespace nrx::platform
