// SPDX-License-Identifier: MIT
// Device facts checked against independent tools of this machine (uname, free, df, getconf, ip),
// the reading of system information entries, processor use with spinning threads, and interface
// resolution inside a network namespace of dummy interfaces.
#include <NRFoundation/sysinfo/Device.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <time.h>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "sysinfo/SysinfoTestSupport.h"

namespace {

// The standard output of a fixed command line; empty when it cannot be run.
std::string commandOutput(const char* command) {
  // Compares what the shared device object reports with the output of shell commands run through
  // popen. The system-information paths run through FakeDevice, a subclass whose overridden
  // sysctlCall answers from a per-case function, so width, failure and hardware-address cases need
  // no real hardware. The namespace test needs root: it runs this same binary again under unshare
  // -n with an environment variable set, and only that child builds links with ip and checks which
  // address wins. Tests skip where a tool or kernel feature is absent.
  std::string text;
  // pclose is the deleter, so the pipe is closed on every return path; a failed popen leaves the
  // pointer null and the result empty.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command, "r"), ::pclose);
  if (!pipe) return text;
  char buffer[4096];
  // Reads in 4 KiB chunks until fread returns 0, at the end of output or on an error.
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0;) {
    text.append(buffer, n);
  }
  return text;
}

std::uint64_t commandNumber(const char* command) {
  // strtoull parses the leading digits and ignores the trailing newline; empty or non-numeric
  // output gives 0.
  return std::strtoull(commandOutput(command).c_str(), nullptr, 10);
}

std::string home() {
  // An unset or empty HOME falls back to "/" so df still has a path to measure.
  const char* value = std::getenv("HOME");
  return value != nullptr && *value != '\0' ? value : "/";
}

// Asks df for one column, in bytes, of the filesystem holding the home folder; tail keeps the
// value line below the header.
std::uint64_t dfColumn(const char* column) {
  const std::string command =
      std::string("df -B1 --output=") + column + " '" + home() + "' | tail -n 1";
  return commandNumber(command.c_str());
}

void expectNear(std::uint64_t ours, std::uint64_t theirs, std::uint64_t tolerance,
                const char* what) {
  // The larger minus the smaller, because subtracting the other way round would wrap the unsigned
  // result.
  const std::uint64_t difference = ours > theirs ? ours - theirs : theirs - ours;
  EXPECT_LE(difference, tolerance) << what << ": ours " << ours << ", theirs " << theirs;
}

TEST(Device, HardwareMatchesUnameNprocAndFree) {
  auto device = UIDevice::currentDevice();
  // currentDevice returns the same instance on every call.
  ASSERT_EQ(device, UIDevice::currentDevice());
  const std::string machine = commandOutput("uname -m");
  ASSERT_FALSE(machine.empty());
  // uname ends its output with a newline, which is cut off before comparing.
  EXPECT_EQ(device->platform()->utf8(), machine.substr(0, machine.find('\n')));
  EXPECT_EQ(device->getSysInfo(3), commandNumber("getconf _NPROCESSORS_ONLN"));  // 32-bit
  // Machines with more than 2 GiB: the full 64-bit value, not a 32-bit remainder.
  expectNear(device->totalMemory(), commandNumber("free -b | awk '/^Mem:/ {print $2}'"), 1 << 20,
             "total memory");
  // The socket buffer limit must equal rmem_max exactly; the bus frequency is reported as 0 and
  // the hardware as 64-bit.
  EXPECT_EQ(device->maxSocketBufferSize(), commandNumber("cat /proc/sys/net/core/rmem_max"));
  EXPECT_EQ(device->busFrequency(), 0u);
  EXPECT_TRUE(device->is64bitHardware());

  // Takes the cpufreq maximum, given in kHz and divided down to MHz, or else the first cpu MHz
  // line of /proc/cpuinfo rounded to whole MHz; head keeps whichever printed first.
  const std::uint64_t mhz = commandNumber(
      "(cat /sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq 2>/dev/null | "
      "awk '{print int($1/1000)}'; awk -F: '/^cpu MHz/ {print int($2+0.5); exit}' /proc/cpuinfo) "
      "| head -n 1");
  // 0 means neither source gave a number.
  if (mhz == 0) GTEST_SKIP() << "this machine reports no processor frequency";
  // Scaled to hertz, with a 1 MHz tolerance to absorb the rounding to whole MHz.
  expectNear(device->cpuFrequency(), mhz * 1000000, 1000000, "processor frequency");
}

TEST(Device, MemoryAndDiskMatchFreeAndDf) {
  auto device = UIDevice::currentDevice();
  constexpr std::uint64_t kDrift = 512ull << 20;  // other processes come and go meanwhile
  // nrx_availableMemory is held against free's available column, in bytes.
  expectNear(device->nrx_availableMemory(), commandNumber("free -b | awk '/^Mem:/ {print $7}'"),
             kDrift, "available memory");
  // availableMemory is in MiB, so it is scaled by 1048576 and held against free's free column
  // instead.
  expectNear(static_cast<std::uint64_t>(device->availableMemory() * 1048576.0),
             commandNumber("free -b | awk '/^Mem:/ {print $4}'"), kDrift, "free memory");

  ASSERT_NE(device->totalDiskSpace(), nullptr);
  // The total size is compared exactly with df.
  EXPECT_EQ(device->totalDiskSpace()->unsignedLongLongValue(), dfColumn("size"));
  constexpr std::uint64_t kDiskDrift = 256ull << 20;
  expectNear(device->freeDiskSpace()->unsignedLongLongValue(), dfColumn("avail"), kDiskDrift,
             "free disk space");
  // freeDiskSpace_v2 need only agree with freeDiskSpace within the same drift.
  expectNear(device->freeDiskSpace_v2()->unsignedLongLongValue(),
             device->freeDiskSpace()->unsignedLongLongValue(), kDiskDrift, "important use");
}

TEST(Device, UsedMemoryFollowsWhatTheProcessTouches) {
  auto device = UIDevice::currentDevice();
  // 64 MiB, large enough to stand out above the process's ordinary movement.
  constexpr std::size_t kBytes = 64u << 20;
  const std::uint64_t before = device->nrx_usedMemory();
  ASSERT_GT(before, 0u);
  std::unique_ptr<char[]> block(new char[kBytes]);
  // Writing every byte makes the pages resident; allocating alone need not raise the used figure.
  std::memset(block.get(), 1, kBytes);
  const std::uint64_t during = device->nrx_usedMemory();
  // Allows the increase to fall up to 4 MiB short of the block's size.
  EXPECT_GE(during, before + kBytes - (4u << 20));
  // Reading a byte back after the measurement uses the block, so the writes cannot be dropped as
  // dead.
  EXPECT_EQ(block[kBytes - 1], 1);
}

// A device whose system information calls answer what a case says.
class FakeDevice : public UIDevice {
 public:
  using Answer =
      std::function<int(const int* name, unsigned length, void* oldp, std::size_t* size)>;
  // The base is built as usual; only its system information calls are redirected.
  explicit FakeDevice(Answer answer) : UIDevice(), answer_(std::move(answer)) {}

 protected:
  // Every query goes to the case's function, with the same arguments and return value.
  int sysctlCall(const int* name, unsigned length, void* oldp, std::size_t* size) const override {
    return answer_(name, length, oldp, size);
  }

 private:
  Answer answer_;
};

template <class T>
FakeDevice::Answer integerAnswer(T value) {
  // Behaves like the system call: with too small a buffer it fails with ENOMEM, and otherwise it
  // copies the value and reports its size, which is how the 4-byte and 8-byte cases differ.
  return [value](const int*, unsigned, void* oldp, std::size_t* size) {
    if (*size < sizeof value) {
      errno = ENOMEM;
      return -1;
    }
    std::memcpy(oldp, &value, sizeof value);
    *size = sizeof value;
    return 0;
  };
}

// The readings widen by the size the answer reports: a 4-byte -1 sign-extends to UINT64_MAX,
// 8-byte values pass whole, and a failing call reads 0.
TEST(Device, IntegerEntriesKeepTheirWidth) {
  struct Case {
    const char* name;
    FakeDevice::Answer answer;
    std::uint64_t expected;
  };
  const Case cases[] = {
      {"32-bit -1 widens with its sign", integerAnswer<std::int32_t>(-1), 18446744073709551615ull},
      {"32-bit positive", integerAnswer<std::int32_t>(2147483647), 2147483647},
      {"64-bit 24 GiB", integerAnswer<std::uint64_t>(24ull << 30), 24ull << 30},
      {"64-bit 2.6 GHz", integerAnswer<std::uint64_t>(2600000000ull), 2600000000ull},
      {"failed query", [](const int*, unsigned, void*, std::size_t*) { return -1; }, 0},
  };
  for (const Case& c : cases) {
    // A fresh FakeDevice for each case, so each answer is the only one it sees.
    auto device = std::make_shared<FakeDevice>(c.answer);
    EXPECT_EQ(device->getSysInfo(15), c.expected) << c.name;
    EXPECT_EQ(device->totalMemory(), c.expected) << c.name;
  }
}

// getMacAddress reports failures as texts; the fake answers fail the size query and the data query
// separately.
TEST(Device, HardwareAddressFailuresAreReportedAsTexts) {
  // Skips on machines where even the real device reports the name-lookup failure text.
  if (UIDevice::currentDevice()->getMacAddress()->isEqualToString("if_nametoindex failure")) {
    GTEST_SKIP() << "this machine has no wired or wireless interface";
  }
  // A reply of the route entry: header, then the link-level address naming "eth9" and the address.
  const auto reply = [](std::vector<unsigned char> address) {
    std::vector<unsigned char> bytes(112 + 8, 0);
    bytes[112 + 5] = 4;
    for (char c : std::string("eth9")) bytes.push_back(static_cast<unsigned char>(c));
    // The address bytes directly follow the name, so a shorter address gives a shorter reply.
    bytes.insert(bytes.end(), address.begin(), address.end());
    return bytes;
  };
  // Builds an answer that can fail the size-only call, made with a null buffer, or the data call,
  // independently of each other.
  const auto answering = [](std::vector<unsigned char> bytes, bool failSize, bool failData) {
    return [bytes, failSize, failData](const int*, unsigned, void* oldp, std::size_t* size) {
      if (oldp == nullptr ? failSize : failData) return -1;
      // Copies no more than the caller's buffer holds and reports the full reply size either way.
      if (oldp != nullptr) std::memcpy(oldp, bytes.data(), std::min(*size, bytes.size()));
      *size = bytes.size();
      return 0;
    };
  };
  const auto good = reply({0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F});
  struct Case {
    FakeDevice::Answer answer;
    const char* expected;
  };
  // A two-byte address yields the same text as a failed data call.
  const Case cases[] = {
      {answering(good, false, false), "0A:1B:2C:3D:4E:5F"},
      {answering(good, true, false), "sysctl mgmtInfoBase failure"},
      {answering(good, false, true), "sysctl msgBuffer failure"},
      {answering(reply({0x0A, 0x1B}), false, false), "sysctl msgBuffer failure"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(std::make_shared<FakeDevice>(c.answer)->getMacAddress()->utf8(), c.expected);
  }
}

// The reported IPv4 address must belong to a non-loopback link listed by ip -j addr, and unless
// that link is cellular by its name prefix, the hardware address must be that link's, upper-cased.
TEST(Device, AddressesAgreeWithIpAddr) {
  auto device = UIDevice::currentDevice();
  const std::string ip(device->getIPAddress()->utf8());
  const std::string mac(device->getMacAddress()->utf8());
  const std::string listing = commandOutput("ip -j addr 2>/dev/null");
  // An empty listing means ip is missing or has no JSON output.
  if (listing.empty()) GTEST_SKIP() << "ip -j addr is not available";
  const auto links = nlohmann::json::parse(listing);
  if (ip == "0.0.0.0") {
    SUCCEED() << "no IPv4 address on the primary or cellular interface";
    return;
  }
  bool found = false;
  for (const auto& link : links) {
    for (const auto& address : link.value("addr_info", nlohmann::json::array())) {
      // Only IPv4 entries whose local address is the reported one are examined.
      if (address.value("family", "") != "inet" || address.value("local", "") != ip) continue;
      found = true;
      // The flags array is dumped to text and searched, so any flag containing LOOPBACK counts.
      EXPECT_EQ(link.value("flags", nlohmann::json::array()).dump().find("LOOPBACK"),
                std::string::npos);
      std::string expected = link.value("address", "");
      // ip prints lower-case hex while the device prints upper-case, as in 0A:1B:2C:3D:4E:5F.
      for (char& c : expected) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      const std::string name = link.value("ifname", "");
      // Cellular links are known by these name prefixes, and for them the hardware address is not
      // compared.
      const bool cellular = name.starts_with("wwan") || name.starts_with("rmnet") ||
                            name.starts_with("ppp") || name.starts_with("pdp_ip");
      if (!cellular) EXPECT_EQ(mac, expected) << name;
    }
  }
  EXPECT_TRUE(found) << ip << " is not an address of this machine";
}

// Processor seconds used so far by all threads of this process.
double processCpuSeconds() {
  timespec ts{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Processor use with 0, 1 and 2 threads spinning for 300 ms beside idle ones, measured since the
// call before. On an idle machine the spinners count about 1.0 each; on a busy one they get less,
// so the figure is held against the process's own processor clock over the same window.
TEST(Device, CpuUsedCountsBusyThreadsOnly) {
  auto device = UIDevice::currentDevice();
  const unsigned processors = std::thread::hardware_concurrency();
  for (int spinners : {0, 1, 2}) {
    // Skips a spinner count the machine cannot run in parallel.
    if (static_cast<unsigned>(spinners) > processors) continue;
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < spinners; ++i) {
      threads.emplace_back([&stop] {
        // volatile keeps the counting loop from being optimised away, so the thread really stays
        // busy.
        volatile std::uint64_t n = 0;
        while (!stop.load(std::memory_order_relaxed)) n = n + 1;
      });
    }
    for (int i = 0; i < 3; ++i) {
      // Three idle threads that wake every 50 ms; they must add next to nothing.
      threads.emplace_back([&stop] {
        while (!stop.load()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      });
    }
    // A short pause lets the threads start before the window opens.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    device->nrx_cpuUsed();  // starts the window
    const double cpuBefore = processCpuSeconds();
    const auto wallBefore = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const double used = device->nrx_cpuUsed();
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
    // Processor time over wall time gives the average number of busy processors: 0.6 s of
    // processor time in 0.3 s is 2.0.
    const double reference = (processCpuSeconds() - cpuBefore) / wall;
    // Threads stop only after both measurements, so the whole window sees them running.
    stop.store(true);
    for (auto& thread : threads) thread.join();
    // The tolerance grows with the load: with a reference of 2.0 the reading may differ by 0.5.
    EXPECT_NEAR(used, reference, 0.1 + 0.2 * reference) << spinners << " spinning";
    if (spinners == 0) EXPECT_LT(used, 0.2);
    // Each spinner must add at least 0.05, a low floor that a loaded machine can still meet.
    if (spinners > 0) EXPECT_GT(used, 0.05 * spinners) << "busy threads count";
  }
}

// ---- Interfaces inside a network namespace ------------------------------------------------------

constexpr const char* kNetnsVariable = "NRX_TEST_NETNS_CHILD";

// Runs `ip` with fixed arguments; true when it succeeded.
bool ip(const std::string& arguments) {
  // Output is discarded; only the exit status counts.
  const std::string command = "ip " + arguments + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

// Adds an interface that stands for a device: a dummy link, or a bridge where the kernel has no
// dummy links.
bool addLink(const std::string& name) {
  // Creates the link as dummy or else as bridge, then brings it up; a failure at either step gives
  // false.
  return (ip("link add " + name + " type dummy") || ip("link add " + name + " type bridge")) &&
         ip("link set " + name + " up");
}

// The child, run in a new network namespace: builds the interfaces of each situation and checks
// what the device reports.
TEST(DeviceNetnsChild, ResolvesInterfaces) {
  // Only the parent test below sets the variable, so an ordinary run skips this.
  if (std::getenv(kNetnsVariable) == nullptr) {
    GTEST_SKIP() << "runs only as the child of the network-namespace test";
  }
  auto device = UIDevice::currentDevice();
  // A fresh namespace has only loopback, which counts as no address.
  EXPECT_EQ(device->getIPAddress()->utf8(), "0.0.0.0") << "no interfaces but loopback";
  EXPECT_EQ(device->getMacAddress()->utf8(), "if_nametoindex failure");

  // A failure of the first link skips instead of failing, because the kernel may offer neither
  // link type.
  if (!addLink("en0")) GTEST_SKIP() << "this kernel makes neither dummy nor bridge links";
  ASSERT_TRUE(addLink("eth0") && addLink("wwan0"));
  // This fixed address on en0 is what getMacAddress must then print upper-cased.
  ASSERT_TRUE(ip("link set en0 address 0a:1b:2c:3d:4e:5f"));
  ASSERT_TRUE(ip("addr add 10.1.0.1/24 dev en0") && ip("addr add 10.3.0.1/24 dev eth0") &&
              ip("addr add 10.2.0.1/24 dev wwan0"));
  EXPECT_EQ(device->getIPAddress()->utf8(), "10.1.0.1") << "Wi-Fi wins over cellular";
  EXPECT_EQ(device->getMacAddress()->utf8(), "0A:1B:2C:3D:4E:5F");

  // With en0 gone, the wired eth0 is next in line.
  ASSERT_TRUE(ip("link del en0"));
  EXPECT_EQ(device->getIPAddress()->utf8(), "10.3.0.1") << "the first wired interface is en0";

  // pdp_ip0 is added while eth0 still exists, and then eth0 is removed so only cellular links
  // carry addresses.
  ASSERT_TRUE(addLink("pdp_ip0") && ip("addr add 10.4.0.1/24 dev pdp_ip0"));
  ASSERT_TRUE(ip("link del eth0"));
  EXPECT_EQ(device->getIPAddress()->utf8(), "10.4.0.1") << "pdp_ip0 wins among cellular ones";
  EXPECT_EQ(device->getMacAddress()->utf8(), "if_nametoindex failure") << "cellular only";

  ASSERT_TRUE(ip("link del pdp_ip0"));
  EXPECT_EQ(device->getIPAddress()->utf8(), "10.2.0.1") << "cellular alone";

  // Once every IPv4 address is replaced by IPv6 ones, no IPv4 address is left, while en0 gives a
  // hardware address again; nodad skips duplicate address detection so the addresses count at
  // once.
  ASSERT_TRUE(ip("addr flush dev wwan0") && ip("-6 addr add fd00::2/64 dev wwan0 nodad"));
  ASSERT_TRUE(addLink("en0") && ip("-6 addr add fd00::1/64 dev en0 nodad"));
  EXPECT_EQ(device->getIPAddress()->utf8(), "0.0.0.0") << "IPv6 only counts as no address";
  // 17 characters is six two-digit hex bytes joined by five colons.
  EXPECT_EQ(device->getMacAddress()->length(), 17u) << device->getMacAddress()->utf8();
}

TEST(Device, InterfacesResolveInANetworkNamespace) {
  // Root is checked first, then whether unshare may create a network namespace here.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for a network namespace";
  if (std::system("unshare -n true >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "network namespaces are not permitted here";
  }
  // Reruns this binary under unshare -n, filtered to the child test and with the variable set, so
  // the child does not skip.
  const auto run =
      sysinfo_test::runSelf({"unshare", "-n"}, "DeviceNetnsChild.*", kNetnsVariable, "1");
  ASSERT_TRUE(run.started);
  // A skip inside the child is passed up as a skip here, with the child's output.
  if (run.output.find("[  SKIPPED ]") != std::string::npos) GTEST_SKIP() << run.output;
  // A nonzero exit means an expectation in the child failed; its output is attached.
  EXPECT_EQ(run.exitCode, 0) << run.output;
}

}  // namespace
