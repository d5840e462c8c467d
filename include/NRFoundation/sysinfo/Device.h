// UIDevice: the device the process runs on, with the read-only facts of the groups `Addition`
// (hardware, memory, disk, processor use, network addresses) as members.
//
// Every fact is asked of the system afresh on each call; nothing is cached and no call changes the
// device. On Linux the facts come from:
//   platform()            uname's machine field ("x86_64", "aarch64"), the "hw.machine" entry
//   cpuFrequency()        cpufreq's cpuinfo_max_freq, else "cpu MHz" of /proc/cpuinfo, in Hz
//   busFrequency()        Linux reports none: 0 (the value for an entry the system does not answer)
//   totalMemory()         physical memory (sysinfo(2), the MemTotal of /proc/meminfo), in bytes
//   maxSocketBufferSize() the kernel's largest socket receive buffer (net.core.rmem_max), in bytes
//   totalDiskSpace() ...  statvfs of the home folder; freeDiskSpace_v2 is the space an unprivileged
//                         user may still use there, falling back to freeDiskSpace
//   availableMemory()     MemFree, in mebibytes
//   nrx_availableMemory() MemAvailable: what the kernel could hand out, in bytes
//   nrx_usedMemory()      the process's footprint: anonymous resident memory plus swapped-out
//                         memory (RssAnon + VmSwap of /proc/self/status), in bytes
//   nrx_cpuUsed()         processors the process uses now, summed over its threads: each thread's
//                         processor clock compared with its reading at the previous call, over the
//                         time since (a first call, or one after more than a second, measures a
//                         fresh 10 ms window and blocks that long; calls under 5 ms apart answer
//                         the last measurement again). One thread spinning gives about 1.0.
//   getMacAddress(), getIPAddress()
//                         the platform's interface names resolved on Linux: "en0" is an interface
//                         named en0, else the interface of the IPv4 default route unless it is
//                         cellular, else the first up Ethernet-type (wired or wireless) interface;
//                         "pdp_ip0" is an interface named pdp_ip0, else the first cellular one
//                         (wwan*, rmnet*, ppp*). An interface with only IPv6 addresses has none.
//
// Thread safety: every member may be called from any thread at any time.
#pragma once

#include <NRFoundation/platform/Export.h>
#include <NRFoundation/platform/NSNumber.h>
#include <NRFoundation/platform/NSObject.h>
#include <NRFoundation/platform/NSString.h>

#include <cstddef>
#include <cstdint>

class NRX_EXPORT UIDevice : public NSObject {
  NRX_OBJECT_WITH_METHODS(UIDevice, NSObject)

 protected:
  struct Token {};

 public:
  explicit UIDevice(Token);
  ~UIDevice() override;

  /// The device object of this process: the same object on every call.
  static nrx::Ref<UIDevice> currentDevice();

  // ---- Addition: hardware
  // ------------------------------------------------------------------------

  /// The hardware model identifier ("hw.machine").
  nrx::Ref<NSString> platform() const;
  /// A text entry of the system information by name, read as UTF-8 up to its first NUL; absent when
  /// the system has no such entry.
  nrx::Ref<NSString> _nrx_getSysInfoByName(const char* typeSpecifier) const;
  /// An integer entry of the hardware group (CTL_HW, `typeSpecifier`): a 64-bit entry as it is, a
  /// 32-bit one as a signed value widened to 64 bits (so -1 reads 18446744073709551615). 0 when
  /// the system does not answer the entry.
  std::uint64_t getSysInfo(std::uint32_t typeSpecifier) const;
  /// Hz.
  std::uint64_t cpuFrequency() const;
  /// Hz; 0 on Linux, which does not report it.
  std::uint64_t busFrequency() const;
  /// Bytes of physical memory.
  std::uint64_t totalMemory() const;
  /// The kernel's largest socket receive buffer, in bytes.
  std::uint64_t maxSocketBufferSize() const;
  /// Always true.
  bool is64bitHardware() const { return true; }

  // ---- Addition: disk and memory
  // -----------------------------------------------------------------

  /// Bytes of the file system holding the home folder; absent when it cannot be queried.
  nrx::Ref<NSNumber> totalDiskSpace() const;
  /// Free bytes of that file system (what an unprivileged user may still use); absent on failure.
  nrx::Ref<NSNumber> freeDiskSpace() const;
  /// Bytes available for important use on that volume; `freeDiskSpace` when the volume values
  /// cannot be had.
  nrx::Ref<NSNumber> freeDiskSpace_v2() const;
  /// Free physical memory in mebibytes; 9223372036854775808.0 when it cannot be read.
  double availableMemory() const;
  /// Bytes the system could hand out; 0 when it cannot be read.
  std::uint64_t nrx_availableMemory() const;
  /// The process's physical footprint in bytes; 0 when it cannot be read.
  std::uint64_t nrx_usedMemory() const;
  /// Processors the process is using now (1.0 = one fully busy); 0.0 when the threads cannot be
  /// listed.
  double nrx_cpuUsed() const;

  // ---- Addition: network
  // -------------------------------------------------------------------------

  /// The hardware address of "en0" as "%02X:%02X:%02X:%02X:%02X:%02X", or one of the failure texts
  /// "if_nametoindex failure", "sysctl mgmtInfoBase failure", "buffer allocation failure",
  /// "sysctl msgBuffer failure".
  nrx::Ref<NSString> getMacAddress() const;
  /// The IPv4 address of "en0", else of "pdp_ip0", else "0.0.0.0".
  nrx::Ref<NSString> getIPAddress() const;

  static void registerMethods(Class cls);

 protected:
  /// The system information calls every fact goes through (the platform's sysctl and
  /// sysctlbyname: 0 or -1 with errno).
  virtual int sysctlCall(const int* name, unsigned namelen, void* oldp, std::size_t* oldlenp) const;
  virtual int sysctlByNameCall(const char* name, void* oldp, std::size_t* oldlenp) const;
};
