// SPDX-License-Identifier: MIT
// The platform's interface names resolved to this machine's interfaces.
#include <ifaddrs.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netpacket/packet.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/device/Device.h"

namespace nrx::platform::device {

namespace {

struct Link {
  std::string name;
  unsigned index = 0;
  bool up = false;
  bool loopback = false;
  bool ethernet = false;  // wired or wireless: Wi-Fi links are Ethernet-type on Linux
};

std::vector<Link> listLinks(const ifaddrs* given) {
  std::vector<Link> links;
  ifaddrs* owned = nullptr;
  // A `given` list is only borrowed; only a list fetched here goes to the owner, whose deleter is
  // not called while it holds null.
  if (given == nullptr && ::getifaddrs(&owned) != 0) return links;
  const std::unique_ptr<ifaddrs, void (*)(ifaddrs*)> owner(owned, ::freeifaddrs);
  const ifaddrs* list = given != nullptr ? given : owned;
  for (const ifaddrs* at = list; at != nullptr; at = at->ifa_next) {
    // Only AF_PACKET entries carry the interface index and hardware type; the interface's IP
    // address entries are skipped.
    if (at->ifa_addr == nullptr || at->ifa_addr->sa_family != AF_PACKET || !at->ifa_name) continue;
    const auto* ll = reinterpret_cast<const sockaddr_ll*>(at->ifa_addr);
    Link link;
    link.name = at->ifa_name;
    link.index = static_cast<unsigned>(ll->sll_ifindex);
    link.up = (at->ifa_flags & IFF_UP) != 0;
    link.loopback = (at->ifa_flags & IFF_LOOPBACK) != 0 || ll->sll_hatype == ARPHRD_LOOPBACK;
    link.ethernet = ll->sll_hatype == ARPHRD_ETHER;
    links.push_back(std::move(link));
  }
  // Sorting by index gives "first" in the searches below the meaning of lowest index.
  std::sort(links.begin(), links.end(),
            [](const Link& a, const Link& b) { return a.index < b.index; });
  return links;
}

// The interface of the IPv4 default route with the lowest metric, from /proc/net/route.
std::string defaultRouteInterface() {
  const std::string table = readSmallFile("/proc/net/route");
  std::string best;
  long bestMetric = 0;
  std::size_t at = table.find('\n');  // skip the heading
  while (at != std::string::npos && at + 1 < table.size()) {
    const std::size_t begin = at + 1;
    at = table.find('\n', begin);
    const std::string line =
        table.substr(begin, at == std::string::npos ? std::string::npos : at - begin);
    char name[IF_NAMESIZE + 1] = {};
    unsigned long destination = 1, gateway = 0, mask = 1;
    unsigned flags = 0;
    int refs = 0, use = 0;
    long metric = 0;
    // %16s keeps the name within its buffer; a line missing any of the eight fields is skipped.
    if (std::sscanf(line.c_str(), "%16s %lx %lx %x %d %d %ld %lx", name, &destination, &gateway,
                    &flags, &refs, &use, &metric, &mask) != 8) {
      continue;
    }
    if (destination != 0 || mask != 0 || (flags & 0x1) == 0)
      continue;  // default routes that are up
    // The lowest metric wins; on a tie the earlier line stays.
    if (best.empty() || metric < bestMetric) {
      best = name;
      bestMetric = metric;
    }
  }
  return best;
}

// Hardware-backed interfaces have a device entry under /sys/class/net; an interface without one is
// treated as virtual below.
bool hasDevice(const std::string& name) {
  const std::string path = "/sys/class/net/" + name + "/device";
  return ::access(path.c_str(), F_OK) == 0;
}

std::string primaryInterface(const std::vector<Link>& links) {
  const auto usable = [](const Link& link) {
    return !link.loopback && !isCellularInterfaceName(link.name);
  };
  const std::string routed = defaultRouteInterface();
  for (const Link& link : links) {
    // The routed interface is taken even when down or not Ethernet-type, as long as it is neither
    // loopback nor cellular.
    if (link.name == routed && usable(link)) return link.name;
  }
  const Link* virtualCandidate = nullptr;
  for (const Link& link : links) {
    if (!link.up || !link.ethernet || !usable(link)) continue;
    if (hasDevice(link.name)) return link.name;
    // The first virtual candidate is kept and answered only when no hardware-backed one follows.
    if (virtualCandidate == nullptr) virtualCandidate = &link;
  }
  return virtualCandidate ? virtualCandidate->name : std::string();
}

std::string cellularInterface(const std::vector<Link>& links) {
  const Link* down = nullptr;
  for (const Link& link : links) {
    if (!isCellularInterfaceName(link.name)) continue;
    // Up links win at once; the first down one is the fallback.
    if (link.up) return link.name;
    if (down == nullptr) down = &link;
  }
  return down ? down->name : std::string();
}

}  // namespace

bool isCellularInterfaceName(std::string_view name) {
  // A prefix match, so "ppp0" and "rmnet_data0" both count.
  for (std::string_view prefix : {"wwan", "rmnet", "ppp", "pdp_ip"}) {
    if (name.starts_with(prefix)) return true;
  }
  return false;
}

std::string resolveInterfaceName(std::string_view platformName, const ifaddrs* list) {
  const std::vector<Link> links = listLinks(list);
  for (const Link& link : links) {
    if (link.name == platformName) return link.name;  // a literal name always wins
  }
  // Reached only when no link has the requested name; names other than these two then resolve to
  // empty.
  if (platformName == "en0") return primaryInterface(links);
  if (platformName == "pdp_ip0") return cellularInterface(links);
  return {};
}

}  // namespace nrx::platform::device
