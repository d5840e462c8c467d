// SPDX-License-Identifier: MIT
// Several processes of one program share a socket-log folder: a process's first open may find a
// file larger than 1 MiB that another process still appends to. This test runs three overlapping
// writer processes (this very test binary, re-executed with a filter and an environment variable)
// over a seeded file and checks that nothing is lost, duplicated or torn.
#include <NRFoundation/filelog/Gzip.h>
#include <NRFoundation/filelog/SocketLog.h>
#include <NRFoundation/filelog/SocketLogManager.h>
#include <NRFoundation/platform/NSFileManager.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "filelog/FileLogTestPeer.h"
#include "filelog/FileLogTestSupport.h"

namespace {

constexpr int kProcesses = 3;
constexpr int kThreads = 8;
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr int kLinesPerThread = 2000;
#else
constexpr int kLinesPerThread = 20000;
#endif
constexpr const char* kName = "crossprocess";
constexpr int kReadyFd = 3;    // the child writes one byte here once it appends to a file > 1 MiB
constexpr int kReleaseFd = 4;  // the child keeps its log file open until this reaches its end
// Pads lines so that even the scaled-down run takes each process past 1 MiB.
const std::string kPadding(60, '.');

std::string seedContent() {
  std::string s;
  for (int i = 0; s.size() <= 1048576 + 4096; ++i) s += "seed " + std::to_string(i) + "\n";
  return s;
}

// "[yyyy-MM-dd HH:mm:ss.SSS] [p<P>t<T>] <I> <padding>", nothing more, nothing less.
bool parseLine(const std::string& line, int* p, int* t, int* i) {
  static const std::string kStampShape = "dddd-dd-dd dd:dd:dd.ddd";
  if (line.size() < 26 || line[0] != '[' || line.compare(24, 2, "] ") != 0) return false;
  for (std::size_t k = 0; k < kStampShape.size(); ++k) {
    const char c = line[1 + k];
    if (kStampShape[k] == 'd' ? !std::isdigit(static_cast<unsigned char>(c))
                              : c != kStampShape[k]) {
      return false;
    }
  }
  std::size_t pos = 26;
  auto expect = [&](const std::string& text) {
    if (line.compare(pos, text.size(), text) != 0) return false;
    pos += text.size();
    return true;
  };
  auto number = [&](int* out) {
    const std::size_t begin = pos;
    while (pos < line.size() && std::isdigit(static_cast<unsigned char>(line[pos]))) ++pos;
    if (pos == begin || pos - begin > 9) return false;
    *out = std::stoi(line.substr(begin, pos - begin));
    return true;
  };
  return expect("[p") && number(p) && expect("t") && number(t) && expect("] ") && number(i) &&
         expect(" " + kPadding) && pos == line.size();
}

// Whether `line`, ending at byte `end` of its file, is the start of a record that a killed writer
// left behind. The kernel stops a write only at a page boundary of the file, and only a write that
// holds a single record crosses one: so the fragment ends at a boundary, holds no second record, and
// the next writer put a line feed after it.
bool isCutRecord(const std::string& line, std::size_t end) {
  static const auto kPage = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  if (end % kPage != 0 || line.empty() || line[0] != '[') return false;
  const std::size_t second = line.find('[', 1);
  return second == std::string::npos || (second == 26 && line.find('[', 27) == std::string::npos);
}

// Whether some process holds an exclusive flock on inode `inode` (read from /proc/locks, which
// does not disturb the lock holders the way a probing lock would).
bool exclusivelyLocked(ino_t inode) {
  std::ifstream locks("/proc/locks");
  const std::string needle = ":" + std::to_string(inode) + " ";
  for (std::string line; std::getline(locks, line);) {
    if (line.find("FLOCK") != std::string::npos && line.find("WRITE") != std::string::npos &&
        line.find(needle) != std::string::npos) {
      return true;
    }
  }
  return false;
}

// Whether the hidden file into which a rotation writes the archive exists.
bool temporaryArchiveExists(const std::string& folder, const std::string& name) {
  return NSFileManager::defaultManager()->fileExistsAtPath(folder + "/." + name + ".1.gz");
}

template <class F>
void waitFor(F condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!condition() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

std::string currentPath() {
  return std::string(NRXSocketLogManager::groupShared()->folderPath()->utf8()) + "/" + kName +
         ".txt";
}

pid_t spawnSelf(const std::string& test, const std::string& childEnv, int readyWrite,
                int releaseRead) {
  return spawnTestChild(test, {childEnv}, readyWrite, releaseRead);
}

}  // namespace

// The writer: runs only inside a child process started by CrossProcess.NothingLostNoneTorn.
TEST(CrossProcessChild, Writer) {
  const char* id = std::getenv("NRX_FILELOG_CHILD");
  if (id == nullptr) GTEST_SKIP() << "runs only as a child of CrossProcess.NothingLostNoneTorn";
  // Holds the log file from before the first line until the parent lets go.
  auto holder = NRXSocketLog::initWithFileName(kName);
  ASSERT_TRUE(holder);
  holder->synchronize();

  const std::string path = currentPath();
  std::vector<std::thread> threads;
  bool signalled = false;
  auto signalReady = [&] {
    if (signalled) return;
    signalled = true;
    const char byte = 'r';
    (void)!::write(kReadyFd, &byte, 1);
    ::close(kReadyFd);
  };
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      auto log =
          NRXSocketLog::initWithFileName(kName, "p" + std::string(id) + "t" + std::to_string(t));
      for (int i = 0; i < kLinesPerThread; ++i) {
        log->write(std::to_string(i) + " " + kPadding);
        if (t == 0 && !signalled && i % 100 == 99) {
          log->synchronize();
          struct stat st {};
          if (::stat(path.c_str(), &st) == 0 && st.st_size > 1048576 + 65536) signalReady();
        }
      }
      log->synchronize();
    });
  }
  for (auto& thread : threads) thread.join();
  signalReady();
  char byte;
  while (::read(kReleaseFd, &byte, 1) > 0) {
  }
  holder->synchronize();
}

TEST(CrossProcess, NothingLostNoneTorn) {
  if (std::getenv("NRX_FILELOG_CHILD") != nullptr) GTEST_SKIP();
  const std::string path = currentPath();
  const std::string archive =
      std::string(NRXSocketLogManager::groupShared()->folderPath()->utf8()) + "/" + kName +
      ".1.txt.gz";
  const std::string seed = seedContent();
  std::ofstream(path, std::ios::binary | std::ios::trunc) << seed;

  struct Child {
    pid_t pid = -1;
    int ready = -1;
    int release = -1;
  };
  std::vector<Child> children;
  for (int p = 0; p < kProcesses; ++p) {
    int ready[2], release[2];
    ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(release, O_CLOEXEC), 0);
    const pid_t pid = spawnSelf("CrossProcessChild.Writer",
                                "NRX_FILELOG_CHILD=" + std::to_string(p), ready[1], release[0]);
    ASSERT_GE(pid, 0);
    ::close(ready[1]);
    ::close(release[0]);
    children.push_back({pid, ready[0], release[1]});
    // The next process starts only once this one appends to a file above 1 MiB.
    char byte;
    EXPECT_EQ(::read(ready[0], &byte, 1), 1) << "child " << p << " never started writing";
    // The process before it may finish now: the newcomer has made its log file.
    if (p > 0) ::close(children[p - 1].release);
  }
  ::close(children.back().release);
  for (auto& child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child.pid, &status, 0), child.pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    ::close(child.ready);
  }

  // The seed is whole: compressed into the archive by the first process, which found nobody else
  // holding it.
  auto packed = nrx::platform::dataWithContentsOfFile(archive);
  ASSERT_TRUE(packed && nrx_isGzippedData(packed));
  auto inflated = nrx_gunzippedData(packed);
  ASSERT_TRUE(inflated);
  const std::string old(reinterpret_cast<const char*>(inflated->bytes()), inflated->length());
  EXPECT_TRUE(old == seed) << "archive holds " << old.size() << " bytes, seed " << seed.size();

  const std::string current = readFile(path);
  ASSERT_FALSE(current.empty());
  EXPECT_EQ(current.back(), '\n');
  std::set<std::tuple<int, int, int>> seen;
  std::size_t start = 0, torn = 0, duplicates = 0;
  while (start < current.size()) {
    std::size_t end = current.find('\n', start);
    if (end == std::string::npos) end = current.size();
    const std::string line = current.substr(start, end - start);
    start = end + 1;
    // A process that opens the log while another's append is still landing can see a last byte
    // that is not yet a line feed and start its own records on a new line: an empty line, never a
    // torn record.
    if (line.empty()) continue;
    int p = 0, t = 0, i = 0;
    if (!parseLine(line, &p, &t, &i)) {
      if (++torn <= 5) ADD_FAILURE() << "torn or foreign line: " << line.substr(0, 120);
      continue;
    }
    if (!seen.emplace(p, t, i).second) ++duplicates;
  }
  EXPECT_EQ(torn, 0u);
  EXPECT_EQ(duplicates, 0u);
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kProcesses * kThreads * kLinesPerThread));
}

// A writer that runs until it is killed: four threads of numbered lines on the log named by
// NRX_FILELOG_KILL. Descriptor 3 gets one byte when it starts and one once lines reach the file.
TEST(CrossProcessChild, KilledWriter) {
  const char* name = std::getenv("NRX_FILELOG_KILL");
  if (name == nullptr) GTEST_SKIP() << "runs only as a child of CrossProcess.KilledWriter...";
  const char started = 's';
  (void)!::write(kReadyFd, &started, 1);
  std::vector<std::thread> threads;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      auto log = NRXSocketLog::initWithFileName(name, "p9t" + std::to_string(t));
      for (int i = 0; std::chrono::steady_clock::now() < deadline; ++i) {
        log->write(std::to_string(i) + " " + kPadding);
        if (t == 0 && i == 100) {
          log->synchronize();
          const char byte = 'r';
          (void)!::write(kReadyFd, &byte, 1);
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
}

TEST(CrossProcess, KilledWriterLeavesWholeLinesAndNoPartialArchive) {
  if (std::getenv("NRX_FILELOG_CHILD") != nullptr || std::getenv("NRX_FILELOG_KILL") != nullptr) {
    GTEST_SKIP();
  }
  const std::string folder(NRXSocketLogManager::groupShared()->folderPath()->utf8());
  std::string seed;
  for (int i = 0; seed.size() < 6 * 1048576; ++i) seed += "old line " + std::to_string(i) + "\n";
  // Kill at several moments: right after start-up, while the rotation holds the file exclusively
  // (compressing 6 MiB), while the archive is being written, and under load once lines flow.
  enum class KillAt { kStart, kRotating, kWritingArchive, kLinesFlowing };
  const KillAt moments[] = {KillAt::kStart, KillAt::kRotating, KillAt::kWritingArchive,
                            KillAt::kLinesFlowing};
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    const std::string name = "killed" + std::to_string(round);
    const std::string current = folder + "/" + name + ".txt";
    const std::string archive = folder + "/" + name + ".1.txt.gz";
    // Nothing of an earlier run (--gtest_repeat) is left to be taken for this round's work.
    for (const std::string& stale : {archive, folder + "/." + name + ".1.txt"})
      ::unlink(stale.c_str());
    std::ofstream(current, std::ios::binary | std::ios::trunc) << seed;
    struct stat seeded {};
    ASSERT_EQ(::stat(current.c_str(), &seeded), 0);
    int ready[2];
    ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
    const pid_t pid =
        spawnSelf("CrossProcessChild.KilledWriter", "NRX_FILELOG_KILL=" + name, ready[1], -1);
    ASSERT_GE(pid, 0);
    ::close(ready[1]);
    char byte;
    EXPECT_EQ(::read(ready[0], &byte, 1), 1);  // started
    const auto rotated = [&] { return NSFileManager::defaultManager()->fileExistsAtPath(archive); };
    switch (moments[round]) {
      case KillAt::kStart:
        break;
      case KillAt::kRotating:
        waitFor([&] { return exclusivelyLocked(seeded.st_ino) || rotated(); });
        break;
      case KillAt::kWritingArchive:
        waitFor([&] { return temporaryArchiveExists(folder, name) || rotated(); });
        break;
      case KillAt::kLinesFlowing:
        EXPECT_EQ(::read(ready[0], &byte, 1), 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        break;
    }
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ::close(ready[0]);

    // The old lines are in the archive, the current file or (killed mid-rotation) aside, where the
    // next rotation finishes them; never in both the archive and the current file.
    bool archived = false;
    if (NSFileManager::defaultManager()->fileExistsAtPath(archive)) {
      auto packed = nrx::platform::dataWithContentsOfFile(archive);
      ASSERT_TRUE(packed && nrx_isGzippedData(packed)) << "plain or empty archive";
      auto inflated = nrx_gunzippedData(packed);
      ASSERT_TRUE(inflated) << "partial archive under its final name";
      EXPECT_TRUE(std::string(reinterpret_cast<const char*>(inflated->bytes()),
                              inflated->length()) == seed);
      archived = true;
    }
    std::string text = readFile(current);
    const bool stillCurrent = text.compare(0, seed.size(), seed) == 0;
    if (stillCurrent) text.erase(0, seed.size());
    const bool aside = readFile(folder + "/." + name + ".1.txt") == seed;
    EXPECT_TRUE(archived || stillCurrent || aside) << "the old lines are gone";
    EXPECT_FALSE(archived && stillCurrent) << "the old lines are both archived and current";
    if (!text.empty() && text.back() != '\n') {
      // The one record a kill may cut: written alone across a page boundary, and cut there.
      const std::size_t last = text.rfind('\n') + 1;  // 0 when there is no line feed
      const std::size_t fileEnd = (stillCurrent ? seed.size() : 0) + text.size();
      EXPECT_TRUE(isCutRecord(text.substr(last), fileEnd))
          << "torn last line: " << text.substr(last, 120);
      text.erase(last);
    }
    std::map<int, int> next;
    std::size_t start = 0;
    while (start < text.size()) {
      std::size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      int p = 0, t = 0, i = 0;
      const std::string line = text.substr(start, end - start);
      start = end + 1;
      ASSERT_TRUE(parseLine(line, &p, &t, &i)) << "torn line: " << line.substr(0, 120);
      EXPECT_EQ(i, next[t]++) << "a line of thread " << t << " is missing";
    }
  }
}

namespace {

// The storm: several writer processes of one log, started and killed at random moments (inside a
// rotation too), each rotating the log when it opens it. Every process links each archive it is
// about to replace into a capture folder, named by its inode, so that the test sees every archive
// that ever landed, also the ones a later rotation replaced by design.
constexpr const char* kStormName = "storm";
constexpr int kStormThreads = 2;
constexpr int kStormSyncEvery = 16;  // lines between a thread's synchronize-and-acknowledge
constexpr int kSeedId = 9999;        // the process id of the seeded lines

std::string gCaptureDir;  // where this process links archives before replacing them
std::string gArchivePath;

// Links the archive in place (if any) into the capture folder as "<inode>.gz". A rotation calls it
// before it replaces the archive; a process killed right after it leaves the same archive for the
// next one, whose link then finds it captured already.
void captureArchive(int step) {
  if (step != 2) return;  // packed: the new archive is about to replace the one in place
  struct stat st {};
  if (::lstat(gArchivePath.c_str(), &st) != 0) return;
  const std::string link = gCaptureDir + "/" + std::to_string(st.st_ino) + ".gz";
  (void)::link(gArchivePath.c_str(), link.c_str());
}

std::string stormFolder() {
  return std::string(NRXSocketLogManager::groupShared()->folderPath()->utf8());
}

}  // namespace

// A storm writer: lines from two threads until killed; after every kStormSyncEvery lines a thread
// synchronizes and then acknowledges its last line ("<thread> <line>\n") in the file named by
// NRX_FILELOG_STORM_ACKS. Descriptor 3 gets one byte at start.
TEST(CrossProcessChild, StormWriter) {
  const char* id = std::getenv("NRX_FILELOG_STORM_ID");
  const char* acks = std::getenv("NRX_FILELOG_STORM_ACKS");
  const char* capture = std::getenv("NRX_FILELOG_STORM_CAPTURE");
  if (id == nullptr || acks == nullptr || capture == nullptr) {
    GTEST_SKIP() << "runs only as a child of CrossProcess.StormOfKilledWriters...";
  }
  gCaptureDir = capture;
  gArchivePath = stormFolder() + "/" + kStormName + ".1.txt.gz";
  NRXFileLogTestPeer::setRotationStepHook(captureArchive);
  const int ackFd = ::open(acks, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(ackFd, 0);
  const char started = 's';
  (void)!::write(kReadyFd, &started, 1);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  std::vector<std::thread> threads;
  for (int t = 0; t < kStormThreads; ++t) {
    threads.emplace_back([&, t] {
      auto log = NRXSocketLog::initWithFileName(kStormName,
                                                "p" + std::string(id) + "t" + std::to_string(t));
      for (int i = 0; std::chrono::steady_clock::now() < deadline; ++i) {
        log->write(std::to_string(i) + " " + kPadding);
        if (i % kStormSyncEvery == kStormSyncEvery - 1) {
          log->synchronize();
          const std::string ack = std::to_string(t) + " " + std::to_string(i) + "\n";
          (void)!::write(ackFd, ack.data(), ack.size());
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
}

TEST(CrossProcess, StormOfKilledWritersLosesNoSynchronizedLine) {
  if (std::getenv("NRX_FILELOG_STORM_ID") != nullptr) GTEST_SKIP();
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
  constexpr int kRounds = 6;
#else
  constexpr int kRounds = 12;
#endif
  constexpr int kPerRound = 3;
  const std::string folder = stormFolder();
  const std::string current = folder + "/" + kStormName + ".txt";
  const std::string archive = folder + "/" + kStormName + ".1.txt.gz";
  const std::string work = fileLogScratchRoot() + "/storm";
  const std::string capture = work + "/captured";
  // Nothing of an earlier run (--gtest_repeat) is left to be counted again.
  std::error_code ignored;
  std::filesystem::remove_all(work, ignored);
  for (const std::string& stale : {archive, folder + "/." + kStormName + ".1.txt"}) {
    ::unlink(stale.c_str());
  }
  ASSERT_TRUE(
      NSFileManager::defaultManager()->createDirectoryAtPath(capture, true, nullptr, nullptr));
  // Well past the threshold, so that the first process of the storm rotates at once.
  std::string seed;
  int seedLines = 0;
  for (; seed.size() < 3 * 1048576; ++seedLines) {
    seed += "[2024-01-01 00:00:00.000] [p" + std::to_string(kSeedId) + "t0] " +
            std::to_string(seedLines) + " " + kPadding + "\n";
  }
  writeFile(current, seed);

  const unsigned seedValue = std::random_device{}();
  SCOPED_TRACE("random seed " + std::to_string(seedValue));
  std::mt19937 random(seedValue);
  int killedEarly = 0;
  for (int round = 0; round < kRounds; ++round) {
    struct Child {
      pid_t pid;
      int ready;
      std::chrono::steady_clock::time_point killAt;
    };
    std::vector<Child> children;
    for (int k = 0; k < kPerRound; ++k) {
      const int id = round * kPerRound + k;
      int ready[2];
      ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
      const pid_t pid =
          spawnTestChild("CrossProcessChild.StormWriter",
                         {"NRX_FILELOG_STORM_ID=" + std::to_string(id),
                          "NRX_FILELOG_STORM_ACKS=" + work + "/acks-" + std::to_string(id),
                          "NRX_FILELOG_STORM_CAPTURE=" + capture},
                         ready[1]);
      ASSERT_GT(pid, 0);
      ::close(ready[1]);
      char byte;
      EXPECT_EQ(::read(ready[0], &byte, 1), 1) << "child " << id << " never started";
      ::close(ready[0]);
      // Some die at once, most inside their first rotation or while lines flow.
      const int lifeMs = std::uniform_int_distribution<int>(0, 150)(random);
      if (lifeMs < 30) ++killedEarly;
      children.push_back(
          {pid, -1, std::chrono::steady_clock::now() + std::chrono::milliseconds(lifeMs)});
      std::this_thread::sleep_for(
          std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 20)(random)));
    }
    std::sort(children.begin(), children.end(),
              [](const Child& a, const Child& b) { return a.killAt < b.killAt; });
    for (const Child& child : children) {
      std::this_thread::sleep_until(child.killAt);
      ::kill(child.pid, SIGKILL);
      int status = 0;
      ASSERT_EQ(::waitpid(child.pid, &status, 0), child.pid);
    }
  }

  // A process that comes later finishes whatever rotation a killed one left half-done.
  gCaptureDir = capture;
  gArchivePath = archive;
  NRXFileLogTestPeer::setRotationStepHook(captureArchive);
  NRXSocketLogManager::initWithFolderPath(folder)->renewFileLogIfNeedWithName(kStormName);
  NRXFileLogTestPeer::setRotationStepHook(nullptr);
  captureArchive(2);
  EXPECT_FALSE(
      NSFileManager::defaultManager()->fileExistsAtPath(folder + "/." + kStormName + ".1.txt"))
      << "a half-done rotation was left unfinished";

  // Every line in the current file and in every archive that ever landed.
  std::map<std::tuple<int, int, int>, int> count;
  std::size_t torn = 0, cut = 0;
  auto scan = [&](const std::string& text, const std::string& where) {
    std::size_t start = 0;
    while (start < text.size()) {
      std::size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      const std::string line = text.substr(start, end - start);
      start = end + 1;
      if (line.empty()) continue;
      int p = 0, t = 0, i = 0;
      if (!parseLine(line, &p, &t, &i) && isCutRecord(line, end)) {
        ++cut;
        continue;
      }
      if (!parseLine(line, &p, &t, &i)) {
        if (++torn <= 5) ADD_FAILURE() << "torn line in " << where << ": " << line.substr(0, 120);
        continue;
      }
      ++count[{p, t, i}];
    }
  };
  int archives = 0;
  for (const auto& entry : std::filesystem::directory_iterator(capture)) {
    auto packed = nrx::platform::dataWithContentsOfFile(entry.path().string());
    ASSERT_TRUE(packed && nrx_isGzippedData(packed)) << entry.path() << " is no gzip archive";
    auto inflated = nrx_gunzippedData(packed);
    ASSERT_TRUE(inflated) << entry.path() << " does not inflate whole";
    scan(std::string(reinterpret_cast<const char*>(inflated->bytes()), inflated->length()),
         entry.path().filename().string());
    ++archives;
  }
  scan(readFile(current), "the current file");
  EXPECT_GE(archives, 1);

  // Each synchronized line (and each seeded one) exactly once; no line twice.
  std::map<std::pair<int, int>, int> acked;
  acked[{kSeedId, 0}] = seedLines - 1;
  for (int id = 0; id < kRounds * kPerRound; ++id) {
    std::istringstream in(readFile(work + "/acks-" + std::to_string(id)));
    for (int t, i; in >> t >> i;) acked[{id, t}] = std::max(acked[{id, t}], i);
  }
  std::size_t lost = 0, duplicated = 0, synchronized = 0;
  for (const auto& [writer, last] : acked) {
    for (int i = 0; i <= last; ++i) {
      ++synchronized;
      const auto found = count.find({writer.first, writer.second, i});
      if (found == count.end()) ++lost;
    }
  }
  for (const auto& [line, n] : count) duplicated += n > 1 ? 1 : 0;
  EXPECT_EQ(lost, 0u) << "of " << synchronized << " synchronized lines, in " << archives
                      << " archives; " << killedEarly << " writers killed within 30 ms";
  EXPECT_EQ(duplicated, 0u);
  // At most one cut record per writer, and only from the killed ones.
  EXPECT_LE(cut, static_cast<std::size_t>(kRounds * kPerRound));
  RecordProperty("archives", archives);
  RecordProperty("cut_records", static_cast<int>(cut));
  RecordProperty("synchronized", static_cast<int>(synchronized));
}
