// SPDX-License-Identifier: MIT
// Memory-pressure levels from Linux pressure-stall information (PSI).
//
// A PSI file (/proc/pressure/memory, or a cgroup's memory.pressure) has a "some" line (share of
// time in which at least one task stalled on memory) and a "full" line (share in which all non-idle
// tasks stalled), each with averages over 10, 60 and 300 seconds. The level follows the 10-second
// averages with hysteresis, so that a stall hovering at a threshold does not flap between levels:
//
//   rises to critical   when full >= 10 % or some >= 40 %
//   rises to warning    when some >= 10 %
//   leaves critical     when full < 5 % and some < 30 % (to warning, or to normal when some < 5 %)
//   leaves warning      when some < 5 %
//
// The rules are header-only and free of state, so they can be checked on their own.
#pragma once

#include <NRFoundation/platform/Dispatch.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace nrx::platform::dispatch_detail {

// How the process's memory pressure is being watched: "trigger on PATH, reading PATH" (event
// driven), "sampling every second: PATH" (no trigger accepted), "none: ..." (no pressure file), or
// empty before the first memory-pressure source has been activated.
NRX_EXPORT std::string memoryPressureWatchDescription();

struct PressureSample {
  double someAvg10 = 0;
  double fullAvg10 = 0;
};

// Reads the avg10 values of the "some" and "full" lines; nullopt when there is no "some" line with
// an avg10 value. A missing "full" line reads as 0.
inline std::optional<PressureSample> parsePressure(std::string_view text) {
  PressureSample sample;
  bool haveSome = false;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    const bool some = line.starts_with("some ");
    const bool full = line.starts_with("full ");
    if (!some && !full) continue;
    const std::size_t at = line.find("avg10=");
    if (at == std::string_view::npos) continue;
    const std::string number(line.substr(at + 6, line.find(' ', at) - (at + 6)));
    char* parsedEnd = nullptr;
    const double value = std::strtod(number.c_str(), &parsedEnd);
    if (parsedEnd == number.c_str() || *parsedEnd != '\0' || !(value >= 0)) continue;
    if (some) {
      sample.someAvg10 = value;
      haveSome = true;
    } else {
      sample.fullAvg10 = value;
    }
  }
  if (!haveSome) return std::nullopt;
  return sample;
}

// The level (one of the DISPATCH_MEMORYPRESSURE_* flags) after `current` given a new sample.
inline unsigned long nextPressureLevel(unsigned long current, const PressureSample& s) {
  if (s.fullAvg10 >= 10 || s.someAvg10 >= 40) return DISPATCH_MEMORYPRESSURE_CRITICAL;
  if (current == DISPATCH_MEMORYPRESSURE_CRITICAL && (s.fullAvg10 >= 5 || s.someAvg10 >= 30)) {
    return DISPATCH_MEMORYPRESSURE_CRITICAL;
  }
  if (s.someAvg10 >= 10) return DISPATCH_MEMORYPRESSURE_WARN;
  if (current != DISPATCH_MEMORYPRESSURE_NORMAL && s.someAvg10 >= 5) {
    return DISPATCH_MEMORYPRESSURE_WARN;
  }
  return DISPATCH_MEMORYPRESSURE_NORMAL;
}

}  // namespace nrx::platform::dispatch_detail
