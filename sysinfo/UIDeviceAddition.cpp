// SPDX-License-Identifier: MIT
#include <NRFoundation/platform/NSBundle.h>
#include <NRFoundation/platform/NSDictionary.h>
#include <NRFoundation/platform/NSError.h>
#include <NRFoundation/platform/NSFileManager.h>
#include <NRFoundation/sysinfo/Device.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "object/Make.h"
#include "object/NeverDestroyed.h"
#include "platform/device/Device.h"

namespace device = nrx::platform::device;

UIDevice::UIDevice() = default;
UIDevice::UIDevice(nrx::Passkey) {}
UIDevice::~UIDevice() = default;

// Every caller shares one device object that is never destroyed, so the values the object caches
// with call_once are worked out once per process.
nrx::Ref<UIDevice> UIDevice::currentDevice() {
  static const nrx::NeverDestroyed<nrx::Ref<UIDevice>> device(nrx::make<UIDevice>());
  return device.get();
}

int UIDevice::sysctlCall(const int* name, unsigned namelen, void* oldp,
                         std::size_t* oldlenp) const {
  // Both wrappers pass no new value (null, 0), so every sysctl call in this class only reads.
  return device::sysctl(name, namelen, oldp, oldlenp, nullptr, 0);
}

int UIDevice::sysctlByNameCall(const char* name, void* oldp, std::size_t* oldlenp) const {
  return device::sysctlbyname(name, oldp, oldlenp, nullptr, 0);
}

nrx::Ref<NSString> UIDevice::_nrx_getSysInfoByName(const char* typeSpecifier) const {
  std::size_t size = 0;
  // The first call passes no buffer and only learns the size. A failure or a zero size gives null.
  if (sysctlByNameCall(typeSpecifier, nullptr, &size) != 0 || size == 0) return nullptr;
  std::vector<char> buffer(size + 1, '\0');  // one spare NUL: the reply need not end in one
  if (sysctlByNameCall(typeSpecifier, buffer.data(), &size) != 0) return nullptr;
  // strnlen stops at the first NUL within the reported size. For example, the reply "abc\0" with
  // size 4 gives a string of length 3. The size can change between the two calls; the second call
  // stores the real length in size.
  return NSString::make(std::string_view(buffer.data(), ::strnlen(buffer.data(), size)));
}

nrx::Ref<NSString> UIDevice::platform() const {
  return _nrx_getSysInfoByName("hw.machine");
}

std::uint64_t UIDevice::getSysInfo(std::uint32_t typeSpecifier) const {
  const int name[2] = {device::kCtlHw, static_cast<int>(typeSpecifier)};
  // Room for a 64-bit entry; the answer says how wide the entry really is.
  union {
    std::int32_t narrow;
    std::uint64_t wide;
    unsigned char bytes[8];
  } value{};
  std::size_t size = sizeof value;
  // A failed call returns 0, which looks the same as a real value of 0.
  if (sysctlCall(name, 2, value.bytes, &size) != 0) return 0;
  // A 4-byte reply is sign-extended: -1 becomes 0xFFFFFFFFFFFFFFFF. An 8-byte reply is returned as
  // it is, and a reply of any other width gives 0.
  if (size == sizeof(std::int32_t)) {
    std::int32_t narrow;
    std::memcpy(&narrow, value.bytes, sizeof narrow);
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(narrow));
  }
  if (size == sizeof(std::uint64_t)) {
    std::uint64_t wide;
    std::memcpy(&wide, value.bytes, sizeof wide);
    return wide;
  }
  return 0;
}

std::uint64_t UIDevice::cpuFrequency() const {
  return getSysInfo(device::kHwCpuFreq);
}
std::uint64_t UIDevice::busFrequency() const {
  return getSysInfo(device::kHwBusFreq);
}
std::uint64_t UIDevice::totalMemory() const {
  return getSysInfo(device::kHwPhysMem);
}
std::uint64_t UIDevice::maxSocketBufferSize() const {
  return getSysInfo(device::kHwMaxSocketBuffer);
}

namespace {

nrx::Ref<NSNumber> fileSystemAttribute(const char* key) {
  nrx::Ref<NSError> error;
  const nrx::Ref<NSDictionary> attributes =
      NSFileManager::defaultManager()->attributesOfFileSystemForPath(NSHomeDirectory(), &error);
  // The attributes come from the file system that holds the home directory. An error, or a missing
  // dictionary, gives null.
  if (error || !attributes) return nullptr;
  return nrx_cast<NSNumber>(attributes->objectForKey(NSSTR(key)));
}

}  // namespace

nrx::Ref<NSNumber> UIDevice::totalDiskSpace() const {
  return fileSystemAttribute(NSFileSystemSize);
}

nrx::Ref<NSNumber> UIDevice::freeDiskSpace() const {
  return fileSystemAttribute(NSFileSystemFreeSize);
}

nrx::Ref<NSNumber> UIDevice::freeDiskSpace_v2() const {
  const nrx::Ref<NSDictionary> values =
      nrx::platform::volumeResourceValuesForPath(NSHomeDirectory());
  // Falls back only when no volume values come back. If the dictionary exists but lacks the key,
  // the lookup result is returned without falling back.
  if (!values) return freeDiskSpace();
  return nrx_cast<NSNumber>(
      values->objectForKey(NSSTR(NSURLVolumeAvailableCapacityForImportantUsageKey)));
}

double UIDevice::availableMemory() const {
  const auto stats = device::hostVmStatistics();
  // When the statistics cannot be read, this returns a fixed large value rather than 0.
  if (!stats) return 9223372036854775808.0;
  // The result is in MiB: 25600 free pages of 4096 bytes make 104857600 bytes, which gives 100.0.
  return static_cast<double>(stats->freeCount * stats->pageSize) / 1024.0 / 1024.0;
}

std::uint64_t UIDevice::nrx_availableMemory() const {
  const auto stats = device::hostVmStatistics();
  if (!stats) return 0;
  const std::uint64_t gained = stats->freeCount + stats->externalCount + stats->purgeableCount;
  const std::uint64_t pages =
      gained > stats->speculativeCount ? gained - stats->speculativeCount : 0;
  return pages * stats->pageSize;
}

std::uint64_t UIDevice::nrx_usedMemory() const {
  return device::taskVmFootprint().value_or(0);
}

double UIDevice::nrx_cpuUsed() const {
  double sum = 0;
  for (const device::ThreadBasicInfo& info : device::threadUsages()) {
    if ((info.flags & device::kThFlagsIdle) != 0) continue;
    // Each usage is divided by kThUsageScale, so a thread at full scale adds 1.0. Two busy threads
    // at half scale sum to 1.0, and the total can exceed 1.
    sum += info.cpuUsage / static_cast<double>(device::kThUsageScale);
  }
  return sum;
}

nrx::Ref<NSString> UIDevice::getMacAddress() const {
  const std::string en0 = device::resolveInterfaceName("en0");
  const unsigned index = en0.empty() ? 0 : ::if_nametoindex(en0.c_str());
  // Each failure returns descriptive text in place of an address, so callers cannot tell an error
  // from an address by the result's type. An unresolved name gives index 0 and this branch.
  if (index == 0) return NSSTR("if_nametoindex failure");
  const int name[6] = {device::kCtlNet, device::kPfRoute,     0,
                       device::kAfLink, device::kNetRtIfList, static_cast<int>(index)};
  std::size_t size = 0;
  if (sysctlCall(name, 6, nullptr, &size) != 0) return NSSTR("sysctl mgmtInfoBase failure");
  // The nothrow new makes a failed allocation produce the error text below instead of throwing.
  std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[size]);
  if (!buffer) return NSSTR("buffer allocation failure");
  if (sysctlCall(name, 6, buffer.get(), &size) != 0) return NSSTR("sysctl msgBuffer failure");
  // The address follows the interface name inside the link-level address after the header. A
  // reply too short to hold six address bytes there is a failed reply.
  const std::size_t nameLength =
      size > device::kIfMsgHeaderSize + 5 ? buffer[device::kIfMsgHeaderSize + 5] : size;
  const std::size_t at = device::kIfMsgHeaderSize + device::kSockaddrDlDataOffset + nameLength;
  // Six address bytes must fit after the header, the data offset and the name. With a 3-byte name
  // the address starts at kIfMsgHeaderSize + kSockaddrDlDataOffset + 3.
  if (at + 6 > size) return NSSTR("sysctl msgBuffer failure");
  const unsigned char* mac = buffer.get() + at;
  return NSString::stringWithFormat("%02X:%02X:%02X:%02X:%02X:%02X", mac[0], mac[1], mac[2], mac[3],
                                    mac[4], mac[5]);
}

nrx::Ref<NSString> UIDevice::getIPAddress() const {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return NSSTR("0.0.0.0");
  // The deleter frees the list on every return after getifaddrs succeeds.
  const std::unique_ptr<ifaddrs, void (*)(ifaddrs*)> owner(list, ::freeifaddrs);
  const std::string wifiName = device::resolveInterfaceName("en0", list);
  const std::string cellularName = device::resolveInterfaceName("pdp_ip0", list);
  std::string wifi, cellular;
  // Only IPv4 entries are read. A later entry for the same interface overwrites an earlier one,
  // and the Wi-Fi address is preferred over the cellular one.
  for (const ifaddrs* at = list; at != nullptr; at = at->ifa_next) {
    if (at->ifa_addr == nullptr || at->ifa_addr->sa_family != AF_INET || !at->ifa_name) continue;
    char text[INET_ADDRSTRLEN] = {};
    const auto* address = reinterpret_cast<const sockaddr_in*>(at->ifa_addr);
    if (::inet_ntop(AF_INET, &address->sin_addr, text, sizeof text) == nullptr) continue;
    if (!wifiName.empty() && wifiName == at->ifa_name) {
      wifi = text;
    } else if (!cellularName.empty() && cellularName == at->ifa_name) {
      cellular = text;
    }
  }
  if (!wifi.empty()) return NSSTR(wifi);
  if (!cellular.empty()) return NSSTR(cellular);
  return NSSTR("0.0.0.0");
}
