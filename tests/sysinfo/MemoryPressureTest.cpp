// SPDX-License-Identifier: MIT
// The memory monitor under real memory pressure: a child process of this test program runs in a
// cgroup whose memory limit is far below what it touches, and reports whether its monitor left the
// normal state while the kernel reported the stall. Needs root and a cgroup hierarchy it may
// change; skipped elsewhere, and where the kernel reports no stall worth a warning.
#include <NRFoundation/sysinfo/MemoryMonitor.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../../platform/dispatch/PressureLevel.h"
#include "sysinfo/SysinfoTestSupport.h"

namespace {

// The variable both marks a run as the child and carries the list of cgroup files it must use.
constexpr const char* kChildVariable = "NRX_TEST_PRESSURE_CHILD";
// 16u << 20 is 16 MiB and kTouchedBytes is 96 MiB, six times the limit, so most of the mapping can
// never be resident at once.
constexpr std::size_t kLimitBytes = 16u << 20;
constexpr std::size_t kTouchedBytes = 96u << 20;

// The stream state is read after the flush, so a value the kernel rejects when it is written makes
// this return false.
bool writeFile(const std::string& path, const std::string& text) {
  std::ofstream out(path);
  out << text;
  out.flush();
  return static_cast<bool>(out);
}

// A file that cannot be opened yields an empty string, which leaves the "memory" search below
// without a match.
std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool exists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

class MPTListener : public NRXMemoryMonitorDelegate<MPTListener> {
  NRX_OBJECT_WITH_METHODS(MPTListener, NRXMemoryMonitorDelegate<MPTListener>)

 public:
  // Only non-normal states are stored, so a later return to normal does not erase the evidence
  // that pressure was seen.
  void memoryMonitor(const nrx::Ref<NRXMemoryMonitor>&, NRXMemoryState state) {
    if (state != NRXMemoryStateNormal) raised.store(state);
  }
  std::atomic<std::int64_t> raised{NRXMemoryStateNormal};
};

// The child: joins the cgroups named in the variable ("procs;procs;...;pressure file"), watches its
// memory pressure, and re-reads a file-backed mapping far larger than its limit, so that the kernel
// must reclaim and fault pages back in the whole time.
TEST(MemoryPressureChild, ThrashesAndReports) {
  const char* spec = std::getenv(kChildVariable);
  if (spec == nullptr) GTEST_SKIP() << "runs only as the child of the real-pressure test";
  std::vector<std::string> parts;
  std::stringstream split(spec);
  // The spec is split on ';', and every part except the last is a cgroup.procs file.
  for (std::string part; std::getline(split, part, ';');) parts.push_back(part);
  ASSERT_GE(parts.size(), 2u);
  const std::string pressureFile = parts.back();
  parts.pop_back();
  // Writing "0" to cgroup.procs moves the writing process into that group; this happens before the
  // mapping is touched, so its pages are charged to the limited group.
  for (const std::string& procs : parts) ASSERT_TRUE(writeFile(procs, "0\n")) << procs;

  auto monitor = NRXMemoryMonitor::init();
  auto listener = std::make_shared<MPTListener>();
  monitor->addDelegate(listener);

  // On disk rather than in a memory-backed /tmp, so the kernel can write pages out and reclaim
  // them.
  int fd = -1;
  for (const char* folder : {"/var/tmp", "/tmp"}) {
    std::string name = std::string(folder) + "/nrx-pressure-XXXXXX";
    // mkstemp fills in the XXXXXX of name in place; the name is unlinked at once, so the file
    // disappears when it is closed while the mapping keeps working.
    fd = ::mkstemp(name.data());
    if (fd >= 0) {
      ::unlink(name.c_str());
      break;
    }
  }
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, kTouchedBytes), 0);
  // MAP_SHARED on a real file lets dirty pages be written back and dropped; volatile keeps each
  // read and write of a page from being optimized away.
  auto* map = static_cast<volatile unsigned char*>(
      ::mmap(nullptr, kTouchedBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
  ASSERT_NE(map, MAP_FAILED);

  double highest = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  auto nextLook = std::chrono::steady_clock::now();
  unsigned char sum = 0;
  // The loop stops after five seconds or as soon as the listener has recorded a non-normal state.
  while (std::chrono::steady_clock::now() < end && listener->raised.load() == 0) {
    // One byte per 4096-byte page means 24,576 pages are touched on each pass, each one both read
    // and written; the sum is printed later, so the work has a visible result.
    for (std::size_t at = 0; at < kTouchedBytes; at += 4096) {
      map[at] = static_cast<unsigned char>(map[at] + 1);
      sum = static_cast<unsigned char>(sum + map[at]);
    }
    // The pressure file is sampled about every 250 ms, and the highest "some avg10" value seen is
    // kept.
    if (std::chrono::steady_clock::now() >= nextLook) {
      nextLook += std::chrono::milliseconds(250);
      if (auto sample = nrx::platform::dispatch_detail::parsePressure(readFile(pressureFile))) {
        highest = std::max(highest, sample->someAvg10);
      }
    }
  }
  ::munmap(const_cast<unsigned char*>(map), kTouchedBytes);
  ::close(fd);
  // The parent finds these key lines in the child's output and parses HIGHEST_SOME_AVG10 and
  // MONITOR from them.
  std::printf("HIGHEST_SOME_AVG10 %.2f\nMONITOR %lld\nWATCH %s\nSUM %u\n", highest,
              static_cast<long long>(listener->raised.load()),
              nrx::platform::dispatch_detail::memoryPressureWatchDescription().c_str(), sum);
}

TEST(MemoryPressure, RealPressureInACgroupReachesTheMonitor) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a cgroup";
  const std::string name = "nrx-pressure-" + std::to_string(::getpid());
  std::vector<std::string> made;
  std::string spec;
  // With a unified hierarchy that lists the memory controller, a single group takes both the
  // memory.high limit and the pressure file.
  if (readFile("/sys/fs/cgroup/cgroup.controllers").find("memory") != std::string::npos) {
    const std::string group = "/sys/fs/cgroup/" + name;
    if (::mkdir(group.c_str(), 0755) != 0) GTEST_SKIP() << "cannot make a cgroup";
    made.push_back(group);
    if (!writeFile(group + "/memory.high", std::to_string(kLimitBytes))) {
      ::rmdir(group.c_str());
      GTEST_SKIP() << "cannot set memory.high";
    }
    spec = group + "/cgroup.procs;" + group + "/memory.pressure";
  } else if (exists("/sys/fs/cgroup/memory/memory.limit_in_bytes") &&
             exists("/sys/fs/cgroup/unified/cgroup.procs")) {
    const std::string limited = "/sys/fs/cgroup/memory/" + name;
    const std::string unified = "/sys/fs/cgroup/unified/" + name;
    if (::mkdir(limited.c_str(), 0755) != 0) GTEST_SKIP() << "cannot make a memory cgroup";
    made.push_back(limited);
    if (::mkdir(unified.c_str(), 0755) != 0 ||
        !writeFile(limited + "/memory.limit_in_bytes", std::to_string(kLimitBytes))) {
      ::rmdir(unified.c_str());
      ::rmdir(limited.c_str());
      GTEST_SKIP() << "cannot set up the cgroups";
    }
    made.push_back(unified);
    spec = limited + "/cgroup.procs;" + unified + "/cgroup.procs;" + unified + "/memory.pressure";
  } else {
    GTEST_SKIP() << "no cgroup hierarchy with a memory controller";
  }

  // The child runs only the MemoryPressureChild tests, with the spec placed in kChildVariable.
  const auto run = sysinfo_test::runSelf({}, "MemoryPressureChild.*", kChildVariable, spec);
  // The groups are removed in reverse order of creation after the child has exited, since rmdir on
  // a cgroup fails while it still holds processes.
  for (auto it = made.rbegin(); it != made.rend(); ++it) ::rmdir(it->c_str());
  ASSERT_TRUE(run.started);
  // An exit code of 128 + SIGKILL (137) is taken to mean the child was killed, and the test is
  // skipped rather than failed.
  if (run.exitCode == 128 + SIGKILL) GTEST_SKIP() << "the child was killed for its memory use";
  ASSERT_EQ(run.exitCode, 0) << run.output;
  double highest = 0;
  long long raised = -1;
  const std::size_t at = run.output.find("HIGHEST_SOME_AVG10 ");
  ASSERT_NE(at, std::string::npos) << run.output;
  // Parsing starts at HIGHEST_SOME_AVG10 and must fill both fields, the highest stall and the
  // monitor's state.
  ASSERT_EQ(std::sscanf(run.output.c_str() + at, "HIGHEST_SOME_AVG10 %lf\nMONITOR %lld", &highest,
                        &raised),
            2)
      << run.output;
  // The test skips only when the monitor stayed normal and the kernel never reported 15% or more;
  // at 15% or above, a monitor that stayed normal fails.
  if (raised == NRXMemoryStateNormal && highest < 15) {
    GTEST_SKIP() << "the kernel reported no memory stall worth a warning (highest some avg10 "
                 << highest << " %)";
  }
  EXPECT_NE(raised, NRXMemoryStateNormal) << run.output;
}

}  // namespace

namespace {

bool kernelTakesATrigger(const std::string& path) {
  // Each spec asks for a 'some' stall threshold and window in microseconds, 100 ms in 1 s and then
  // 200 ms in 2 s; the written length includes the terminating NUL, and the first write that
  // succeeds returns true.
  for (const char* spec : {"some 100000 1000000", "some 200000 2000000"}) {
    // Each attempt opens the file anew and closes it afterward, so no trigger outlives the probe.
    const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    const bool taken = ::write(fd, spec, std::strlen(spec) + 1) > 0;
    ::close(fd);
    if (taken) return true;
  }
  return false;
}

TEST(MemoryPressureWatch, IsEventDrivenWhereTheKernelTakesATrigger) {
  auto monitor = NRXMemoryMonitor::init();
  std::string watch;
  // The watch description is polled up to 500 times, 10 ms apart, so the monitor gets up to five
  // seconds to set up its watch.
  for (int i = 0; i < 500 && watch.empty(); ++i) {
    watch = nrx::platform::dispatch_detail::memoryPressureWatchDescription();
    if (watch.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_FALSE(watch.empty());
  if (watch.starts_with("none")) GTEST_SKIP() << watch;
  // The watched file is the text after the last space of the description.
  const std::size_t at = watch.rfind(' ');
  const std::string file = watch.substr(at + 1);
  // When the kernel accepts a trigger on that file or on the system-wide /proc/pressure/memory,
  // the watch must be event-driven; otherwise it must fall back to sampling once a second.
  if (kernelTakesATrigger(file) || kernelTakesATrigger("/proc/pressure/memory")) {
    EXPECT_TRUE(watch.starts_with("trigger on ")) << watch;
  } else {
    EXPECT_EQ(watch, "sampling every second: " + file);
  }
}

}  // namespace
