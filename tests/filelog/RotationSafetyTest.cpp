// SPDX-License-Identifier: MIT
// Hostile names, kills and sizes against the socket logs' rotation: names never leave the log
// folder, a killed rotation leaves every line in one place, and rotation works in bounded memory.
#include <NRFoundation/Contracts.h>
#include <NRFoundation/filelog/Gzip.h>
#include <NRFoundation/filelog/SocketLog.h>
#include <NRFoundation/filelog/SocketLogManager.h>
#include <NRFoundation/platform/NSFileManager.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <future>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "filelog/FileLogTestPeer.h"
#include "filelog/FileLogTestSupport.h"

namespace {

bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

std::string folder() {
  return std::string(NRXSocketLogManager::groupShared()->folderPath()->utf8());
}

std::string inflate(const std::string& path) {
  auto data = nrx::platform::dataWithContentsOfFile(path);
  if (!data || !nrx_isGzippedData(data)) return "<not gzip>";
  auto plain = nrx_gunzippedData(data);
  if (!plain) return "<damaged>";
  return std::string(reinterpret_cast<const char*>(plain->bytes()), plain->length());
}

std::string seed(std::size_t size) {
  std::string s;
  for (int i = 0; s.size() < size; ++i) s += "old line " + std::to_string(i) + "\n";
  return s;
}

// Collects the weak-check reports made while it lives.
class Reports {
 public:
  Reports() {
    NRXEnableAssertion();
    NRXAssertionHandler::shared()->setObserver([this](const Ref<NSString>& d) {
      std::lock_guard lock(mutex_);
      texts_.emplace_back(d->utf8());
    });
  }
  ~Reports() { NRXAssertionHandler::shared()->setObserver(nullptr); }
  std::vector<std::string> texts() {
    std::lock_guard lock(mutex_);
    return texts_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> texts_;
};

TEST(LogNames, ThatCouldLeaveTheFolderOrNotFitAreRefused) {
  const std::string outside = fileLogScratchRoot() + "/outside";
  ASSERT_TRUE(
      NSFileManager::defaultManager()->createDirectoryAtPath(outside, true, nullptr, nullptr));
  const std::string victim = outside + "/notes.txt";
  const std::string old = seed(1048577 + 10);
  writeFile(victim, old);
  // From the log folder, "../../../outside/notes" names the victim: a rotation would compress it
  // away.
  std::string up;
  for (std::string f = folder(); f != fileLogScratchRoot(); f = f.substr(0, f.rfind('/'))) {
    up += "../";
  }
  // Besides those: names that could collide with the hidden files of another log's rotation, that
  // end like a temporary, that would forge a line in a listing, or that are not UTF-8.
  const std::string names[] = {up + "outside/notes",
                               "a/b",
                               ".",
                               "..",
                               std::string("nul\0here", 8),
                               std::string(247, 'x'),
                               std::string(250, 'y'),
                               ".b.1",
                               ".a.1.txt.gz.tmp-123456",
                               ".hidden",
                               "draft.tmp",
                               "notes.tmp-Xy12Ab",
                               "app.lock",
                               "backup~",
                               "forged\n      1234  line",
                               "tab\there",
                               "bell\x7F",
                               "bad\xFFutf8",
                               "cut\xE2\x82"};
  for (const std::string& name : names) {
    SCOPED_TRACE(name.substr(0, 40) + " (" + std::to_string(name.size()) + " bytes)");
    Reports reports;
    EXPECT_EQ(NRXSocketLog::initWithFileName(name), nullptr);
    NRXSocketLog::writeToFile(name, "text");
    NRXSocketLogManager::groupShared()->renewFileLogIfNeedWithName(name);
    EXPECT_GE(reports.texts().size(), 1u);
    for (const auto& text : reports.texts()) {
      EXPECT_EQ(text.rfind("Invalid socket log name", 0), 0u);
      EXPECT_EQ(text.find('\n'), std::string::npos) << "a report of one line";
    }
  }
  NRXSocketLog::synchronizeAll();
  EXPECT_EQ(readFile(victim), old);
  EXPECT_FALSE(exists(outside + "/notes.1.txt.gz"));
  EXPECT_FALSE(exists(folder() + "/a"));
  EXPECT_FALSE(exists(folder() + "/bad\xEF\xBF\xBDutf8.txt"));
  // A name holding such text in its middle is fine.
  auto dotted = NRXSocketLog::initWithFileName("v1.tmp.notes");
  ASSERT_TRUE(dotted);

  // The longest name whose archive's name still fits works, rotation included.
  const std::string longest(246, 'z');
  writeFile(folder() + "/" + longest + ".txt", old);
  auto log = NRXSocketLog::initWithFileName(longest);
  ASSERT_TRUE(log);
  log->write("fits");
  log->synchronize();
  EXPECT_EQ(inflate(folder() + "/" + longest + ".1.txt.gz"), old);
  EXPECT_EQ(readFile(log->path()->UTF8String()).substr(26), "fits\n");
}

// A child whose bundle identifier is NRX_FILELOG_BUNDLE: no shared manager, and no folder made.
TEST(BundleChild, HasNoSocketLogFolder) {
  if (std::getenv("NRX_FILELOG_BUNDLE") == nullptr) GTEST_SKIP() << "runs only as a child";
  NRXEnableAssertion();
  int reports = 0;
  NRXAssertionHandler::shared()->setObserver([&](const Ref<NSString>&) { ++reports; });
  EXPECT_EQ(NRXSocketLogManager::groupShared(), nullptr);
  EXPECT_EQ(NRXSocketLog::initWithFileName("x"), nullptr);
  EXPECT_EQ(reports, 1);
}

TEST(LogNames, BundleIdentifiersThatCouldLeaveTheRootAreRefused) {
  if (std::getenv("NRX_FILELOG_BUNDLE") != nullptr) GTEST_SKIP();
  const std::string root(NRXSocketLogManager::appGroupSocketLogPath()->utf8());
  for (const std::string bundle : {"../../escaped-bundle", "a/b", "..", "."}) {
    SCOPED_TRACE(bundle);
    const pid_t pid =
        spawnTestChild("BundleChild.HasNoSocketLogFolder", {"NRX_FILELOG_BUNDLE=" + bundle}, -1);
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  }
  EXPECT_FALSE(exists(root + "/a"));
  EXPECT_FALSE(exists(fileLogScratchRoot() + "/data/escaped-bundle"));
}

class RotationSafety : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fileLogScratchRoot() + "/rotation-safety-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
    manager_ = NRXSocketLogManager::initWithFolderPath(dir_);
    ASSERT_TRUE(manager_);
  }
  std::string current(const std::string& name) const { return dir_ + "/" + name + ".txt"; }
  std::string archive(const std::string& name) const { return dir_ + "/" + name + ".1.txt.gz"; }
  std::string dir_;
  Ref<NRXSocketLogManager> manager_;
};

TEST_F(RotationSafety, FolderAtTheArchivePathGivesWayAndFilesAre0600) {
  const mode_t oldMask = umask(022);
  const std::string old = seed(1048600);
  writeFile(current("boxed"), old);
  ASSERT_TRUE(NSFileManager::defaultManager()->createDirectoryAtPath(archive("boxed") + "/inner",
                                                                     true, nullptr, nullptr));
  manager_->renewFileLogIfNeedWithName("boxed");
  umask(oldMask);
  EXPECT_EQ(inflate(archive("boxed")), old);
  EXPECT_FALSE(exists(current("boxed")));
  struct stat st {};
  ASSERT_EQ(::stat(archive("boxed").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_FALSE(exists(dir_ + "/.boxed.1.txt"));
  EXPECT_FALSE(exists(dir_ + "/.boxed.1.gz"));
}

// An archive that cannot be written whole (here: the file-size limit stops it) never replaces the
// one in place; the old file waits aside, and the next rotation, in a later process, finishes it.
TEST_F(RotationSafety, AnArchiveThatCannotBeWrittenWholeReplacesNothing) {
  std::string incompressible(1048576 + 4096, '\0');
  std::mt19937 random(7);
  for (char& c : incompressible) c = static_cast<char>('!' + random() % 90);
  writeFile(current("full"), incompressible);
  const std::string older = "an older generation\n";
  auto packedOlder = nrx_gzippedData(NSData::dataWithBytes(older.data(), older.size()));
  writeFile(archive("full"), std::string(reinterpret_cast<const char*>(packedOlder->bytes()),
                                         packedOlder->length()));
  Reports reports;
  struct rlimit limit {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &limit), 0);
  const struct rlimit lowered = {512 * 1024, limit.rlim_max};
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &lowered), 0);
  manager_->renewFileLogIfNeedWithName("full");
  ::setrlimit(RLIMIT_FSIZE, &limit);
  std::signal(SIGXFSZ, oldHandler);
  EXPECT_EQ(inflate(archive("full")), older);
  EXPECT_EQ(readFile(dir_ + "/.full.1.txt"), incompressible);
  EXPECT_FALSE(exists(dir_ + "/.full.1.gz"));
  ASSERT_EQ(reports.texts().size(), 1u);
  EXPECT_EQ(reports.texts()[0].rfind("Rotating socket log full failed w/e File too large", 0), 0u)
      << reports.texts()[0];

  NRXSocketLogManager::initWithFolderPath(dir_)->renewFileLogIfNeedWithName("full");
  EXPECT_EQ(inflate(archive("full")), incompressible);
  EXPECT_FALSE(exists(dir_ + "/.full.1.txt"));
}

// Peak resident memory, as /proc/self/status reports it, in KiB; `reset` first clears the peak.
long peakKiB(bool reset) {
  if (reset) std::ofstream("/proc/self/clear_refs") << "5";
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

TEST_F(RotationSafety, FiftyMebibytesRotateInBoundedMemory) {
  const std::string path = current("big");
  {
    std::ofstream out(path, std::ios::binary);
    const std::string block = seed(64 * 1024);
    for (std::size_t written = 0; written < 50u * 1048576; written += block.size()) out << block;
  }
  struct stat before {};
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  const long start = peakKiB(true);
  if (start < 0 || peakKiB(false) > start + 1024) GTEST_SKIP() << "the peak cannot be reset here";
  manager_->renewFileLogIfNeedWithName("big");
  const long peak = peakKiB(false);
  EXPECT_LT(peak - start, 8 * 1024) << "peak grew by " << (peak - start) << " KiB";
  ASSERT_FALSE(exists(path));
  // The archive holds the whole file: compare its inflated length without holding it twice.
  EXPECT_EQ(inflate(archive("big")).size(), static_cast<std::size_t>(before.st_size));
}

// A child that rotates the log named by NRX_FILELOG_STOP_NAME and stops for good after the step
// NRX_FILELOG_STOP_STEP, telling its parent through descriptor 3.
int gStopStep = 0;
TEST(RotationChild, StopsAfterAStep) {
  const char* name = std::getenv("NRX_FILELOG_STOP_NAME");
  const char* step = std::getenv("NRX_FILELOG_STOP_STEP");
  if (name == nullptr || step == nullptr)
    GTEST_SKIP() << "runs only as a child of KillDuringRotation";
  gStopStep = std::atoi(step);
  NRXFileLogTestPeer::setRotationStepHook([](int reached) {
    if (reached != gStopStep) return;
    const char byte = 's';
    (void)!::write(3, &byte, 1);
    for (;;) ::pause();
  });
  NRXSocketLog::initWithFileName(name)->synchronize();
}

TEST(KillDuringRotation, EveryLineEndsUpInExactlyOnePlace) {
  if (std::getenv("NRX_FILELOG_STOP_NAME") != nullptr) GTEST_SKIP();
  const std::string old = seed(1048577 + 100);
  for (int step = 1; step <= 3; ++step) {
    SCOPED_TRACE(step);
    const std::string name = "killed-at-step-" + std::to_string(step);
    const std::string current = folder() + "/" + name + ".txt";
    const std::string archive = folder() + "/" + name + ".1.txt.gz";
    writeFile(archive, "an older generation");
    writeFile(current, old);
    int ready[2];
    ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
    const pid_t pid = spawnTestChild(
        "RotationChild.StopsAfterAStep",
        {"NRX_FILELOG_STOP_NAME=" + name, "NRX_FILELOG_STOP_STEP=" + std::to_string(step)},
        ready[1]);
    ASSERT_GT(pid, 0);
    ::close(ready[1]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1) << "the child never reached the step";
    ::close(ready[0]);
    // Meanwhile this process opens the log and appends, as another process would.
    auto log = NRXSocketLog::initWithFileName(name);
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    log->write("after the kill");  // this process's rotation finishes what the child left
    log->synchronize();
    EXPECT_EQ(inflate(archive), old);
    EXPECT_EQ(readFile(current).substr(26), "after the kill\n");
    EXPECT_FALSE(exists(folder() + "/." + name + ".1.txt"));
    EXPECT_FALSE(exists(folder() + "/." + name + ".1.gz"));
  }
}

}  // namespace

namespace {

// Files planted in the log folder are never followed or waited on: a symbolic link at a log's path
// (to a file outside, dangling, or to a large file that a rotation would archive) is left alone and
// reported, and the log writes nothing.
TEST(PlantedFiles, SymbolicLinksAreNeitherFollowedNorArchived) {
  const std::string outside = fileLogScratchRoot() + "/planted-outside";
  ASSERT_TRUE(
      NSFileManager::defaultManager()->createDirectoryAtPath(outside, true, nullptr, nullptr));
  const std::string big = seed(1048577 + 10);
  writeFile(outside + "/target.txt", "outside\n");
  writeFile(outside + "/big.txt", big);
  ASSERT_EQ(::symlink((outside + "/target.txt").c_str(), (folder() + "/linked.txt").c_str()), 0);
  ASSERT_EQ(::symlink((outside + "/missing.txt").c_str(), (folder() + "/dangling.txt").c_str()), 0);
  ASSERT_EQ(::symlink((outside + "/big.txt").c_str(), (folder() + "/linkedbig.txt").c_str()), 0);
  for (const std::string name : {"linked", "dangling", "linkedbig"}) {
    SCOPED_TRACE(name);
    Reports reports;
    auto log = NRXSocketLog::initWithFileName(name);
    ASSERT_TRUE(log);
    log->write("planted?");
    log->synchronize();
    EXPECT_EQ(log->file(), nullptr);
    ASSERT_FALSE(reports.texts().empty());
    EXPECT_NE(reports.texts().back().find(name + ".txt is not a regular file"), std::string::npos)
        << reports.texts().back();
  }
  EXPECT_EQ(readFile(outside + "/target.txt"), "outside\n");
  EXPECT_FALSE(exists(outside + "/missing.txt"));
  EXPECT_EQ(readFile(outside + "/big.txt"), big);
  EXPECT_FALSE(exists(folder() + "/linkedbig.1.txt.gz"));
}

// A child that writes to logs whose path or aside path is a FIFO, and to a plain log; it must
// finish, and the plain log must get its line.
TEST(PlantedChild, WritesPastFIFOs) {
  if (std::getenv("NRX_FILELOG_FIFO") == nullptr) GTEST_SKIP() << "runs only as a child";
  for (const std::string name : {"fifo", "fifo-aside", "plain-beside-fifos"}) {
    auto log = NRXSocketLog::initWithFileName(name);
    ASSERT_TRUE(log);
    log->write("line");
    log->synchronize();
  }
  NRXSocketLog::synchronizeAll();
  EXPECT_EQ(readFile(folder() + "/plain-beside-fifos.txt").substr(26), "line\n");
  EXPECT_EQ(readFile(folder() + "/fifo-aside.txt").substr(0, 9), "old line ");
}

TEST(PlantedFiles, AFIFOAtALogsPathsHangsNothing) {
  if (std::getenv("NRX_FILELOG_FIFO") != nullptr) GTEST_SKIP();
  ASSERT_EQ(::mkfifo((folder() + "/fifo.txt").c_str(), 0600), 0);
  writeFile(folder() + "/fifo-aside.txt", seed(1048577 + 10));
  ASSERT_EQ(::mkfifo((folder() + "/.fifo-aside.1.txt").c_str(), 0600), 0);
  const pid_t pid = spawnTestChild("PlantedChild.WritesPastFIFOs", {"NRX_FILELOG_FIFO=1"}, -1);
  ASSERT_GT(pid, 0);
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      FAIL() << "the writer hangs on a FIFO";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

// While one log's file is held by another process's rotation (its exclusive lock), the log's
// queue waits for it, but the other logs of the process go on making their files and writing.
TEST(PlantedFiles, AWaitingOpenHoldsUpNoOtherLog) {
  const std::string held = folder() + "/held.txt";
  const int fd = ::open(held.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  auto waiting = NRXSocketLog::initWithFileName("held");
  waiting->write("after the lock");
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // its queue waits in the open now
  auto other = NRXSocketLog::initWithFileName("not-held");
  auto written = std::async(std::launch::async, [&] {
    other->write("free");
    other->synchronize();
  });
  EXPECT_EQ(written.wait_for(std::chrono::seconds(3)), std::future_status::ready)
      << "another log waits for the held one";
  ::flock(fd, LOCK_UN);
  ::close(fd);
  written.wait();
  waiting->synchronize();
  EXPECT_EQ(readFile(folder() + "/not-held.txt").substr(26), "free\n");
  EXPECT_EQ(readFile(held).substr(26), "after the lock\n");
}

}  // namespace
