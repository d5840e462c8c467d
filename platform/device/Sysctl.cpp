// SPDX-License-Identifier: MIT
// System information entries answered from Linux: uname, sysinfo, /proc, /sys and os-release.
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netpacket/packet.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <variant>

#include "platform/device/Device.h"

namespace nrx::platform::device {

// Reads in 4 KiB chunks until end of file, a read error or `limit`, retrying reads interrupted by
// a signal. The last chunk can pass `limit`, so the text is cut back after the loop. Empty when
// the file cannot be opened.
std::string readSmallFile(const char* path, std::size_t limit) {
  std::string text;
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[4096];
  while (text.size() < limit) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (text.size() > limit) text.resize(limit);
  return text;
}

// Scans line by line for "key:" at a line start, so "MemFree" does not match "MemFreeX:". The
// first matching line decides: "MemFree:   8000 kB" gives 8000, and a non-digit after the blanks
// gives nullopt without searching further.
std::optional<std::uint64_t> findNumberField(std::string_view text, std::string_view key) {
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(at, end - at);
    if (line.size() > key.size() && line.starts_with(key) && line[key.size()] == ':') {
      std::size_t i = key.size() + 1;
      while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
      if (i == line.size() || line[i] < '0' || line[i] > '9') return std::nullopt;
      std::uint64_t value = 0;
      for (; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) {
        // Refuses any digit that could overflow; the bound is slightly conservative, so values
        // just below UINT64_MAX also give nullopt.
        if (value > (UINT64_MAX - 9) / 10) return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(line[i] - '0');
      }
      return value;
    }
    // On the last line end is text.size(), so at passes the size and the loop ends.
    at = end + 1;
  }
  return std::nullopt;
}

namespace {

using Bytes = std::vector<unsigned char>;
using Value = std::variant<std::int32_t, std::uint64_t, std::string, Bytes>;

// Strips trailing newlines, spaces and NULs, which sysfs and device-tree files can end with.
std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\0')) {
    text.pop_back();
  }
  return text;
}

// The cpufreq files give kHz, e.g. 3600000 becomes 3600000000 Hz; the text must be all digits and
// nonzero.
std::optional<std::uint64_t> cpuFrequencyHz() {
  for (const char* path : {"/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq",
                           "/sys/devices/system/cpu/cpu0/cpufreq/base_frequency"}) {
    const std::string text = trimmed(readSmallFile(path, 64));
    char* end = nullptr;
    const unsigned long long khz = std::strtoull(text.c_str(), &end, 10);
    if (!text.empty() && *end == '\0' && khz > 0) return khz * 1000ULL;
  }
  // x86 without cpufreq: "cpu MHz : 2600.000" of the first processor.
  const std::string info = readSmallFile("/proc/cpuinfo", 16 * 1024);
  // Only the first "cpu MHz" line is read, the first processor's.
  const std::size_t at = info.find("cpu MHz");
  if (at == std::string::npos) return std::nullopt;
  const std::size_t colon = info.find(':', at);
  if (colon == std::string::npos) return std::nullopt;
  const double mhz = std::strtod(info.c_str() + colon + 1, nullptr);
  // !(mhz > 0) also rejects NaN; readings above 1e7 MHz are refused.
  if (!(mhz > 0) || mhz > 1e7) return std::nullopt;
  // "2600.000" MHz gives 2600000000 Hz.
  return static_cast<std::uint64_t>(std::llround(mhz * 1e6));
}

std::optional<std::string> productName() {
  // The DMI product name is preferred; the device-tree model is used when that is absent or empty.
  for (const char* path : {"/sys/class/dmi/id/product_name", "/proc/device-tree/model"}) {
    std::string text = trimmed(readSmallFile(path, 256));
    if (!text.empty()) return text;
  }
  return std::nullopt;
}

std::optional<std::string> osVersion() {
  for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
    const std::string text = readSmallFile(path, 16 * 1024);
    std::size_t at = 0;
    while (at < text.size()) {
      std::size_t end = text.find('\n', at);
      if (end == std::string::npos) end = text.size();
      std::string_view line(text.data() + at, end - at);
      if (line.starts_with("VERSION_ID=")) {
        line.remove_prefix(11);
        // Matching outer quotes are dropped: VERSION_ID="12" gives 12. An empty value moves on to
        // later lines.
        if (line.size() >= 2 && (line.front() == '"' || line.front() == '\'') &&
            line.back() == line.front()) {
          line = line.substr(1, line.size() - 2);
        }
        if (!line.empty()) return std::string(line);
      }
      at = end + 1;
    }
    // A file that has content but no usable VERSION_ID ends the search; the second path is tried
    // only when the first reads empty.
    if (!text.empty()) return std::nullopt;
  }
  return std::nullopt;
}

// The alternative chosen fixes the width sysctl reports: int32 for processors and page size,
// uint64 for memory, frequency and socket buffer, strings with their terminator.
std::optional<Value> hardwareEntry(int entry) {
  switch (entry) {
    case kHwMachine: {
      utsname names{};
      if (::uname(&names) != 0) return std::nullopt;
      return Value(std::string(names.machine));
    }
    case kHwModel:
      if (auto name = productName()) return Value(std::move(*name));
      return std::nullopt;
    case kHwNcpu: {
      const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
      if (n <= 0) return std::nullopt;
      return Value(static_cast<std::int32_t>(n));
    }
    case kHwPhysMem:
    case kHwMemSize: {
      struct sysinfo info {};
      if (::sysinfo(&info) != 0) return std::nullopt;
      // totalram counts units of mem_unit bytes.
      return Value(static_cast<std::uint64_t>(info.totalram) * info.mem_unit);
    }
    case kHwPageSize:
      return Value(static_cast<std::int32_t>(::sysconf(_SC_PAGESIZE)));
    case kHwCpuFreq:
      if (auto hz = cpuFrequencyHz()) return Value(*hz);
      return std::nullopt;
    case kHwMaxSocketBuffer: {
      const std::string text = trimmed(readSmallFile("/proc/sys/net/core/rmem_max", 64));
      char* end = nullptr;
      const unsigned long long bytes = std::strtoull(text.c_str(), &end, 10);
      // The whole trimmed text must be a decimal number.
      if (text.empty() || *end != '\0') return std::nullopt;
      return Value(static_cast<std::uint64_t>(bytes));
    }
    default:
      return std::nullopt;  // hw.busfrequency among them: Linux does not report it
  }
}

// The route reply for interface `index`: if_msghdr, then sockaddr_dl with the name and address.
std::optional<Value> interfaceListEntry(unsigned index) {
  char name[IF_NAMESIZE] = {};
  // An index with no interface gives nullopt, which the caller reports as ENOENT.
  if (index == 0 || ::if_indextoname(index, name) == nullptr) return std::nullopt;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return std::nullopt;
  const std::unique_ptr<ifaddrs, void (*)(ifaddrs*)> owner(list, ::freeifaddrs);
  Bytes address;
  // No AF_PACKET entry for the index leaves the address empty and sdl_alen 0; with several, the
  // last one's address stays.
  for (const ifaddrs* at = list; at != nullptr; at = at->ifa_next) {
    if (at->ifa_addr == nullptr || at->ifa_addr->sa_family != AF_PACKET) continue;
    const auto* link = reinterpret_cast<const sockaddr_ll*>(at->ifa_addr);
    if (static_cast<unsigned>(link->sll_ifindex) != index) continue;
    // sll_halen is clamped to the 8-byte sll_addr array.
    const std::size_t length = std::min<std::size_t>(link->sll_halen, sizeof link->sll_addr);
    address.assign(link->sll_addr, link->sll_addr + length);
  }
  const std::size_t nameLength = std::strlen(name);
  // sdl_len is at least 20. For "eth0" with a 6-byte address: 8 + 4 + 6 = 18, raised to 20, so the
  // reply is 132 bytes.
  const std::size_t dlLength =
      std::max<std::size_t>(20, kSockaddrDlDataOffset + nameLength + address.size());
  Bytes reply(kIfMsgHeaderSize + dlLength, 0);
  // Only ifm_msglen is set in the header, in host byte order; the rest stays zero.
  const std::uint16_t msglen = static_cast<std::uint16_t>(reply.size());
  std::memcpy(reply.data(), &msglen, sizeof msglen);  // ifm_msglen
  unsigned char* dl = reply.data() + kIfMsgHeaderSize;
  dl[0] = static_cast<unsigned char>(dlLength);  // sdl_len
  dl[1] = static_cast<unsigned char>(kAfLink);   // sdl_family
  const std::uint16_t shortIndex = static_cast<std::uint16_t>(index);
  std::memcpy(dl + 2, &shortIndex, sizeof shortIndex);  // sdl_index
  dl[5] = static_cast<unsigned char>(nameLength);       // sdl_nlen
  dl[6] = static_cast<unsigned char>(address.size());   // sdl_alen
  // sdl_data holds the name by its length (sdl_nlen), with no terminator.
  // NOLINTNEXTLINE(bugprone-not-null-terminated-result)
  std::memcpy(dl + kSockaddrDlDataOffset, name, nameLength);
  if (!address.empty()) {
    std::memcpy(dl + kSockaddrDlDataOffset + nameLength, address.data(), address.size());
  }
  return Value(std::move(reply));
}

// A string counts its terminator: "x86_64" reports 7 bytes. Integers report their own width, 4 or
// 8.
int copyOut(const Value& value, void* oldp, std::size_t* oldlenp) {
  const void* data = nullptr;
  std::size_t size = 0;
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::string>) {
          data = v.c_str();
          size = v.size() + 1;
        } else if constexpr (std::is_same_v<T, Bytes>) {
          data = v.data();
          size = v.size();
        } else {
          data = &v;
          size = sizeof v;
        }
      },
      value);
  if (oldp == nullptr) {
    *oldlenp = size;
    return 0;
  }
  // A too-small buffer is left untouched and *oldlenp keeps the caller's size.
  if (*oldlenp < size) {
    errno = ENOMEM;
    return -1;
  }
  std::memcpy(oldp, data, size);
  *oldlenp = size;
  return 0;
}

// Checks run in this order, so a write attempt is EPERM even for an unknown entry, and a missing
// length pointer is EINVAL before ENOENT.
int answer(const std::optional<Value>& value, void* oldp, std::size_t* oldlenp, const void* newp) {
  if (newp != nullptr) {
    errno = EPERM;
    return -1;
  }
  if (oldlenp == nullptr) {
    errno = EINVAL;
    return -1;
  }
  if (!value) {
    errno = ENOENT;
    return -1;
  }
  return copyOut(*value, oldp, oldlenp);
}

}  // namespace

int sysctl(const int* name, unsigned namelen, void* oldp, std::size_t* oldlenp, const void* newp,
           std::size_t /*newlen*/) {
  if (name == nullptr || namelen < 2) {
    errno = EINVAL;
    return -1;
  }
  std::optional<Value> value;
  // Any other selector leaves value empty, which answer turns into ENOENT.
  if (name[0] == kCtlHw && namelen == 2) {
    value = hardwareEntry(name[1]);
  } else if (name[0] == kCtlNet && namelen == 6 && name[1] == kPfRoute && name[2] == 0 &&
             name[3] == kAfLink && name[4] == kNetRtIfList && name[5] > 0) {
    value = interfaceListEntry(static_cast<unsigned>(name[5]));
  }
  return answer(value, oldp, oldlenp, newp);
}

int sysctlbyname(const char* name, void* oldp, std::size_t* oldlenp, const void* newp,
                 std::size_t newlen) {
  // hw.busfrequency is listed too; hardwareEntry has no case for it, so it ends in ENOENT like an
  // unlisted name.
  static constexpr struct {
    const char* name;
    int entry;
  } kNames[] = {
      {"hw.machine", kHwMachine},
      {"hw.model", kHwModel},
      {"hw.ncpu", kHwNcpu},
      {"hw.physmem", kHwPhysMem},
      {"hw.memsize", kHwMemSize},
      {"hw.pagesize", kHwPageSize},
      {"hw.busfrequency", kHwBusFreq},
      {"hw.cpufrequency", kHwCpuFreq},
      {"hw.maxsocketbuffer", kHwMaxSocketBuffer},
  };
  if (name == nullptr) {
    errno = EINVAL;
    return -1;
  }
  // kern.osversion is not a hardware entry, so it is answered here directly.
  if (std::strcmp(name, "kern.osversion") == 0) {
    std::optional<Value> value;
    if (auto version = osVersion()) value = Value(std::move(*version));
    return answer(value, oldp, oldlenp, newp);
  }
  for (const auto& known : kNames) {
    if (std::strcmp(name, known.name) == 0) {
      const int mib[2] = {kCtlHw, known.entry};
      // Going through sysctl gives named and numbered requests the same checks and errors.
      return sysctl(mib, 2, oldp, oldlenp, newp, newlen);
    }
  }
  // An unknown name is ENOENT even when `newp` is given.
  errno = ENOENT;
  return -1;
}

std::optional<VmStatistics> hostVmStatistics() {
  const std::string text = readSmallFile("/proc/meminfo", 16 * 1024);
  const auto freeKb = findNumberField(text, "MemFree");
  const auto availableKb = findNumberField(text, "MemAvailable");
  // MemFree is required; MemAvailable is optional.
  if (!freeKb) return std::nullopt;
  VmStatistics stats;
  stats.pageSize = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  if (stats.pageSize == 0) return std::nullopt;
  // kB to pages: MemFree 8000 kB with 4096-byte pages gives 8000 * 1024 / 4096 = 2000.
  stats.freeCount = *freeKb * 1024 / stats.pageSize;
  // A missing MemAvailable, or one not above MemFree, leaves externalCount at 0 rather than
  // wrapping.
  if (availableKb && *availableKb > *freeKb) {
    stats.externalCount = (*availableKb - *freeKb) * 1024 / stats.pageSize;
  }
  return stats;
}

std::optional<std::uint64_t> taskVmFootprint() {
  const std::string text = readSmallFile("/proc/self/status", 16 * 1024);
  const auto anonKb = findNumberField(text, "RssAnon");
  if (!anonKb) return std::nullopt;
  // A missing VmSwap counts as 0; the kB sum becomes bytes.
  return (*anonKb + findNumberField(text, "VmSwap").value_or(0)) * 1024;
}

}  // namespace nrx::platform::device
