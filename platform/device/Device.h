// SPDX-License-Identifier: MIT
// The device facility: the system information, virtual-memory statistics, thread list and network
// interfaces of the platform, as look-alikes answered from Linux.
//
// - `sysctl` / `sysctlbyname` answer a small set of entries (see kHw... and the names below) in the
//   platform's way: given a buffer and its size, copy the value and report its size; given no
//   buffer, report the size only; ENOMEM when the buffer is too small, ENOENT for an unknown entry.
//   Integer entries report their true width (4 or 8 bytes), so a caller can tell a 32-bit value
//   from a 64-bit one. The route entry {kCtlNet, kPfRoute, 0, kAfLink, kNetRtIfList, index} answers
//   the interface message of the platform (if_msghdr, 112 bytes, then a link-level address) for the
//   interface with that index, carrying its name and hardware address.
// - `hostVmStatistics` and `taskVmFootprint` read /proc/meminfo and /proc/self/status.
// - `threadUsages` lists the process's threads with the share of a processor each used recently.
// - `resolveInterfaceName` maps the platform's interface names "en0" (primary wired or wireless)
//   and "pdp_ip0" (cellular) to this machine's interfaces.
//
// Thread safety: every function may be called from any thread at any time.
#pragma once

#include <NRFoundation/platform/Export.h>

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct ifaddrs;

namespace nrx::platform::device {

// ---- System information ------------------------------------------------------------------------

inline constexpr int kCtlNet = 4;
inline constexpr int kCtlHw = 6;

// Entries of the hardware group. kHwMaxSocketBuffer is this library's own: the kernel's largest
// socket receive buffer (net.core.rmem_max), in bytes.
inline constexpr int kHwMachine = 1;   // "hw.machine": uname's machine field
inline constexpr int kHwModel = 2;     // "hw.model": the product name, when the machine has one
inline constexpr int kHwNcpu = 3;      // "hw.ncpu": processors online (32-bit)
inline constexpr int kHwPhysMem = 5;   // "hw.physmem": physical memory in bytes (64-bit)
inline constexpr int kHwPageSize = 7;  // "hw.pagesize": bytes (32-bit)
inline constexpr int kHwBusFreq = 14;  // "hw.busfrequency": Hz; Linux reports none (ENOENT)
inline constexpr int kHwCpuFreq = 15;  // "hw.cpufrequency": Hz (64-bit)
inline constexpr int kHwMemSize = 24;  // "hw.memsize": same as hw.physmem
inline constexpr int kHwMaxSocketBuffer = 100;  // "hw.maxsocketbuffer": bytes (64-bit)

// The route entry's selector parts.
inline constexpr int kPfRoute = 17;
inline constexpr int kAfLink = 18;
inline constexpr int kNetRtIfList = 3;
// Layout of the route reply: the message header, then the link-level address, whose byte 5 holds
// the name length and whose data (name, then hardware address) starts at its byte 8.
inline constexpr std::size_t kIfMsgHeaderSize = 112;
inline constexpr std::size_t kSockaddrDlDataOffset = 8;

/// The platform's sysctl: `name` has `namelen` parts. Returns 0, or -1 with errno set. Writing
/// (`newp`) is refused with EPERM.
NRX_EXPORT int sysctl(const int* name, unsigned namelen, void* oldp, std::size_t* oldlenp,
                      const void* newp, std::size_t newlen);
/// The platform's sysctlbyname, for the names listed with the kHw... entries ("kern.osversion" is
/// the operating system's VERSION_ID too).
NRX_EXPORT int sysctlbyname(const char* name, void* oldp, std::size_t* oldlenp, const void* newp,
                            std::size_t newlen);

// ---- Memory -------------------------------------------------------------------------------------

/// Host virtual-memory statistics, in pages of `pageSize` bytes. `external` counts the file-backed
/// pages the kernel could reclaim at once (MemAvailable less MemFree); Linux has no purgeable or
/// speculative pages, so those read 0.
struct VmStatistics {
  std::uint64_t pageSize = 0;
  std::uint64_t freeCount = 0;
  std::uint64_t externalCount = 0;
  std::uint64_t purgeableCount = 0;
  std::uint64_t speculativeCount = 0;
};
NRX_EXPORT std::optional<VmStatistics> hostVmStatistics();

/// The process's physical footprint in bytes: its anonymous resident memory plus what it has in
/// swap (RssAnon + VmSwap of /proc/self/status), the memory only it holds and the system cannot
/// reclaim without writing it out.
NRX_EXPORT std::optional<std::uint64_t> taskVmFootprint();

// ---- Threads ------------------------------------------------------------------------------------

inline constexpr int kThUsageScale = 1000;  // cpuUsage of a thread that runs all the time
inline constexpr int kThFlagsIdle = 0x2;

struct ThreadBasicInfo {
  pid_t tid = 0;
  int cpuUsage = 0;  // 0..kThUsageScale (may exceed it slightly through clock granularity)
  int flags = 0;     // kThFlagsIdle when the thread used no processor time in the window
};

/// The process's threads with the share of a processor each used recently. Linux keeps no such
/// figure, so it is measured: each thread's processor clock is read and compared with its reading
/// at the previous call, over the time since then. A first call, or one more than a second after
/// the previous one, takes a fresh 10 ms window (and so blocks that long). A call less than 5 ms
/// after the previous measurement answers that measurement again, so calls in a tight loop neither
/// divide by a tiny window nor all block. Empty when the thread list cannot be read.
NRX_EXPORT std::vector<ThreadBasicInfo> threadUsages();

// ---- Network interfaces -------------------------------------------------------------------------

/// This machine's interface for a platform interface name: "en0" is an interface literally named
/// en0, else the interface of the IPv4 default route when it is neither loopback nor cellular,
/// else the first up, non-loopback, non-cellular Ethernet-type interface (one backed by a device
/// before a virtual one). "pdp_ip0" is an interface literally named pdp_ip0, else the first
/// cellular one (named wwan*, rmnet* or ppp*; an up one first). Any other name is itself when it
/// exists. Empty when nothing fits. `list`, when given, is a getifaddrs list to resolve from
/// instead of asking the system for one.
NRX_EXPORT std::string resolveInterfaceName(std::string_view platformName,
                                            const ::ifaddrs* list = nullptr);

/// Whether a Linux interface name is a cellular one (wwan*, rmnet*, ppp*, pdp_ip*).
NRX_EXPORT bool isCellularInterfaceName(std::string_view name);

// ---- Small readers ------------------------------------------------------------------------------

/// The content of a small file (up to `limit` bytes); empty when it cannot be read.
std::string readSmallFile(const char* path, std::size_t limit = 64 * 1024);
/// The value of `key` in a "Key:   value unit" file such as /proc/meminfo, as a number; nullopt
/// when absent.
std::optional<std::uint64_t> findNumberField(std::string_view text, std::string_view key);

}  // namespace nrx::platform::device
