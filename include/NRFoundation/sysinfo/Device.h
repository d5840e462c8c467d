// SPDX-License-Identifier: MIT
// UIDevice: the device the process runs on, with the read-only facts of the groups `Addition`
// (hardware, memory, disk, processor use, network addresses) and `NRXiOS` (model names and the
// platform string) as members.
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
// Model names. The model code (uname's machine field) maps through a fixed table of 105 codes to a
// version number, and the version to a display name and a short name. For a code the table does
// not know, the display name comes from the device's private product-name operation (reached by
// selector through the runtime; on Linux it answers the DMI product name, or the device-tree model
// on boards), else from `model`, else it is "Unknown Device"; the short name is then the display
// name shortened (blanks removed, "iPhone" -> "iP" at the front, "Max" -> "M" unless "ProMax",
// "Plus" -> "+", "Mini" -> "Mi", "DualSIM" -> "DS", "Gen"/"generation"/"Touch"/ordinal suffixes/
// "inch" removed, ")(" -> "_", brackets and "-" removed), else "UNK". The display name, the short
// name and the compromise judgement are worked out once per device object (the shared
// `currentDevice` is the one a host has, so once per process) and never change afterwards.
//
// Compromise judgement on Linux (`nrx_isDeviceJailbroken`, at its first call): true when the
// dynamic linker is told to preload or audit libraries (LD_PRELOAD or LD_AUDIT in the environment,
// or a non-empty /etc/ld.so.preload), or when a tracer (a debugger, strace) is attached.
//
// Thread safety: every member may be called from any thread at any time.
#pragma once

#include <NRFoundation/object/Export.h>
#include <NRFoundation/object/NSNumber.h>
#include <NRFoundation/object/NSObject.h>
#include <NRFoundation/object/NSString.h>

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

class NSDictionary;

/// The device: its facts (memory, disk, processor, network) and model names; see the top of
/// this header.
class NRX_EXPORT UIDevice : public NSObject {
  NRX_OBJECT_WITH_METHODS(UIDevice, NSObject)

 public:
  /// Only the library holds the key (see Passkey.h); the device is `currentDevice`.
  explicit UIDevice(nrx::Passkey);
  ~UIDevice() override;

  /// The device object of this process: the same object on every call.
  static nrx::Ref<UIDevice> currentDevice();

  // ---- Addition: hardware -----------------------------------------------------------------------

  /// The hardware model identifier ("hw.machine").
  nrx::Ref<NSString> platform() const;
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

  // ---- Addition: disk and memory ----------------------------------------------------------------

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

  // ---- Addition: network ------------------------------------------------------------------------

  /// The hardware address of "en0" as "%02X:%02X:%02X:%02X:%02X:%02X", or one of the failure texts
  /// "if_nametoindex failure", "sysctl mgmtInfoBase failure", "buffer allocation failure",
  /// "sysctl msgBuffer failure".
  nrx::Ref<NSString> getMacAddress() const;
  /// The IPv4 address of "en0", else of "pdp_ip0", else "0.0.0.0".
  nrx::Ref<NSString> getIPAddress() const;

  // ---- The device object ------------------------------------------------------------------------

  /// The generic model text: "Linux".
  virtual nrx::Ref<NSString> model() const;
  /// The operating system's version (VERSION_ID of os-release, "12" on Debian 12); absent when it
  /// has none.
  virtual nrx::Ref<NSString> systemVersion() const;

  // ---- NRXiOS: model names and platform string --------------------------------------------------

  /// The model table, model code to version number (a number object); the same immutable object on
  /// every call.
  nrx::Ref<NSDictionary> nrx_deviceNamesByCode() const;
  /// The version number of this device's model code; 0 when the table does not know the code.
  std::int64_t nrx_deviceVersion() const;
  /// The display name, worked out on the first call; never absent.
  nrx::Ref<NSString> nrx_modelName() const;
  /// Same as nrx_modelName.
  nrx::Ref<NSString> nrx_deviceNameString() const { return nrx_modelName(); }
  /// What the device's private product-name operation answers, when it is a string; else absent.
  nrx::Ref<NSString> _nrx_unsafeModelName() const;
  /// The short name, worked out on the first call; never absent.
  nrx::Ref<NSString> nrx_shortedModelName() const;
  /// Same as nrx_shortedModelName.
  nrx::Ref<NSString> nrx_deviceShortNameString() const { return nrx_shortedModelName(); }
  /// Whether the device is judged compromised (see the top of this header); worked out on the first
  /// call.
  bool nrx_isDeviceJailbroken() const;
  /// "<short name>_@<system version>_@JB" when judged compromised, "..._@NJ" otherwise; a missing
  /// short name or version is written as one blank.
  nrx::Ref<NSString> nrx_nerioPlatformString() const;

  /// Registers the private product-name operation, which is reachable by selector only; the
  /// runtime calls it once, when the class record is made.
  static void registerMethods(Class cls);
  /// The library's own way in to the internal steps below; defined only inside the library.
  struct Internal;

 private:
  // The internal steps of the facts and model names above.
  /// A text entry of the system information by name, read as UTF-8 up to its first NUL; absent when
  /// the system has no such entry.
  nrx::Ref<NSString> _nrx_getSysInfoByName(const char* typeSpecifier) const;
  /// The display name of `nrx_deviceVersion` from the table; absent when the table has none.
  nrx::Ref<NSString> _nrx_legacyDeviceName() const;
  /// The short name of `nrx_deviceVersion` from the table; absent for 57 and unknown versions.
  nrx::Ref<NSString> _nrx_legacyDeviceShortName() const;
  /// The shortening rules applied to `nrx_modelName`.
  nrx::Ref<NSString> _nrx_shortedModelName() const;
  /// `object` when it is a string of length above 0; else absent.
  static nrx::Ref<NSString> _nrx_validNonEmptyStringOrNil(const nrx::Ref<NSObject>& object);

 protected:
  /// For subclasses, which may answer the system calls themselves.
  UIDevice();
  /// The model code: uname's machine field.
  virtual std::string machineField() const;
  /// What the private product-name operation answers for `key`: the product name for its one key,
  /// absent otherwise and where the machine names no product.
  virtual nrx::Ref<NSObject> productInfoForKey(const nrx::Ref<NSString>& key) const;
  /// The compromise judgement itself, asked once.
  virtual bool judgeCompromised() const;

  /// The system information calls every fact goes through (the platform's sysctl and
  /// sysctlbyname: 0 or -1 with errno).
  ///@{
  virtual int sysctlCall(const int* name, unsigned namelen, void* oldp, std::size_t* oldlenp) const;
  virtual int sysctlByNameCall(const char* name, void* oldp, std::size_t* oldlenp) const;
  ///@}

 private:
  mutable std::once_flag modelNameOnce_, shortNameOnce_, compromisedOnce_;
  mutable nrx::Ref<NSString> modelName_, shortName_;
  mutable bool compromised_ = false;
};
