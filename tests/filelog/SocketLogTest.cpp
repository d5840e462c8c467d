// SPDX-License-Identifier: MIT
#include <NRFoundation/Contracts.h>
#include <NRFoundation/Settings.h>
#include <NRFoundation/filelog/Gzip.h>
#include <NRFoundation/filelog/SocketLog.h>
#include <NRFoundation/filelog/SocketLogManager.h>
#include <NRFoundation/platform/NSFileManager.h>
#include <gtest/gtest.h>

#include <time.h>

#include <atomic>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "filelog/FileLogTestPeer.h"
#include "filelog/FileLogTestSupport.h"

namespace {

bool exists(const std::string& path) {
  return NSFileManager::defaultManager()->fileExistsAtPath(path);
}

// Splits at "\n" without making an empty last entry: "a\nb\n" gives {"a", "b"}, and "a\nb" also
// gives {"a", "b"}.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      out.push_back(text.substr(start));  // a torn last line shows up as one without "\n"
      break;
    }
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// A seed of exactly `size` bytes of distinct numbered lines.
std::string seed(std::size_t size) {
  std::string s;
  // Appends numbered lines until the size is reached, then truncates, so the last line may be cut
  // off; 1048577 gives a file one byte over 1 MiB.
  for (int i = 0; s.size() < size; ++i) s += "seed line " + std::to_string(i) + "\n";
  s.resize(size);
  return s;
}

std::string folder() {
  return std::string(NRXSocketLogManager::groupShared()->folderPath()->utf8());
}

TEST(SocketLogManager, SharedFolderIsInTheApplicationGroupContainer) {
  // XDG_DATA_HOME points into the scratch root, and the bundle identifier names the last folder.
  const std::string expected = fileLogScratchRoot() + "/data/" + NRXApplicationGroupIdentifier +
                               "/socketlog/com.nerio.filelog-tests";
  auto manager = NRXSocketLogManager::groupShared();
  ASSERT_TRUE(manager);
  // Each call must return the same manager object.
  EXPECT_EQ(manager, NRXSocketLogManager::groupShared());
  EXPECT_EQ(manager->folderPath()->utf8(), expected);
  bool isDirectory = false;
  EXPECT_TRUE(NSFileManager::defaultManager()->fileExistsAtPath(expected, &isDirectory));
  EXPECT_TRUE(isDirectory);
  EXPECT_EQ(NRXSocketLogManager::appGroupSocketLogPath()->utf8(),
            fileLogScratchRoot() + "/data/" + NRXApplicationGroupIdentifier + "/socketlog");
}

TEST(SocketLogManager, MakesItsFolderChainOrReportsWhyNot) {
  const std::string root = fileLogScratchRoot() + "/managers";
  auto made = NRXSocketLogManager::initWithFolderPath(root + "/a/b/c");
  ASSERT_TRUE(made);
  EXPECT_TRUE(exists(root + "/a/b/c"));
  // An empty folder path yields no manager.
  EXPECT_EQ(NRXSocketLogManager::initWithFolderPath(""), nullptr);

  // Enabling assertions makes the failed folder creation reach the observer; the mutex keeps
  // reports consistent if the observer runs on another thread.
  NRXEnableAssertion();
  std::vector<std::string> reports;
  std::mutex mutex;
  NRXAssertionHandler::shared()->setObserver([&](const Ref<NSString>& d) {
    std::lock_guard lock(mutex);
    reports.emplace_back(d->utf8());
  });
  // A plain file at root/file makes creating a folder below it fail.
  writeFile(root + "/file", "x");
  EXPECT_EQ(NRXSocketLogManager::initWithFolderPath(root + "/file/below"), nullptr);
  // The observer is cleared before the count is checked so that later reports cannot add to it.
  NRXAssertionHandler::shared()->setObserver(nullptr);
  ASSERT_EQ(reports.size(), 1u);
  // rfind at position 0 checks that the report starts with this prefix.
  EXPECT_EQ(reports[0].rfind("Create folder failed w/e ", 0), 0u) << reports[0];
}

TEST(SocketLogManager, OneQueuePerPathWhileHeld) {
  auto manager = NRXSocketLogManager::initWithFolderPath(fileLogScratchRoot() + "/queues");
  manager->synchronize();  // no live queue: returns at once
  auto a = manager->queueForPath("/x/a.txt", "a");
  // The same path gives back the same queue whatever the label; the first call's label names it.
  EXPECT_EQ(manager->queueForPath("/x/a.txt", "other label"), a);
  EXPECT_TRUE(a->serial());
  EXPECT_EQ(a->name()->utf8(), "NRXSocketLog-a");
  auto b = manager->queueForPath("/x/b.txt", "a");
  EXPECT_NE(a, b);
  WeakRef<NRXDispatchQueue> weakA = a;
  a.reset();
  // Once the last strong reference goes, the queue is freed, and the next request for the path
  // makes a new one.
  EXPECT_TRUE(weakA.expired());  // the manager holds its queues weakly
  EXPECT_TRUE(manager->queueForPath("/x/a.txt", "a"));
  manager->synchronize();
}

// Rotation through a manager of our own, standing for one process; a second manager stands for a
// later process.
class Rotation : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test gets a folder named after itself, so archives and the once-per-name state of one
    // test never meet another's.
    dir_ = fileLogScratchRoot() + "/rotation-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
    manager_ = NRXSocketLogManager::initWithFolderPath(dir_);
    ASSERT_TRUE(manager_);
  }
  std::string current(const std::string& name) const { return dir_ + "/" + name + ".txt"; }
  std::string archive(const std::string& name) const { return dir_ + "/" + name + ".1.txt.gz"; }
  std::string inflatedArchive(const std::string& name) const {
    auto data = nrx::platform::dataWithContentsOfFile(archive(name));
    // Returns marker strings instead of failing, so a mismatch prints something readable in the
    // comparison.
    if (!data || !nrx_isGzippedData(data)) return "<not gzip>";
    auto plain = nrx_gunzippedData(data);
    if (!plain) return "<damaged>";
    return std::string(reinterpret_cast<const char*>(plain->bytes()), plain->length());
  }
  std::string dir_;
  Ref<NRXSocketLogManager> manager_;
};

TEST_F(Rotation, OnlyAboveOneMebibyteAndOncePerNamePerManager) {
  // 1048577 is one byte over the 1 MiB limit and rotates; 1048576 is exactly at it and stays.
  const std::string over = seed(1048577);
  const std::string exact = seed(1048576);
  writeFile(current("over"), over);
  writeFile(current("exact"), exact);
  manager_->renewFileLogIfNeedWithName("over");
  manager_->renewFileLogIfNeedWithName("exact");
  // An empty name must be ignored without touching any file.
  manager_->renewFileLogIfNeedWithName("");
  EXPECT_FALSE(exists(current("over")));
  EXPECT_EQ(inflatedArchive("over"), over);
  EXPECT_EQ(readFile(current("exact")), exact);
  EXPECT_FALSE(exists(archive("exact")));

  // Examined once: a file that grows past the limit later stays until the next process.
  writeFile(current("exact"), exact + "more");
  manager_->renewFileLogIfNeedWithName("exact");
  EXPECT_FALSE(exists(archive("exact")));

  // A later process rotates again and replaces the archive.
  const std::string newer = seed(1048600) + "newer";
  writeFile(current("over"), newer);
  // A fresh manager on the same folder has not yet examined "over", so it rotates again and
  // overwrites the archive.
  auto later = NRXSocketLogManager::initWithFolderPath(dir_);
  later->renewFileLogIfNeedWithName("over");
  EXPECT_EQ(inflatedArchive("over"), newer);
  EXPECT_FALSE(exists(current("over")));
}

TEST_F(Rotation, RemovesArchiveTemporariesOfAKilledRotation) {
  // Only a temporary for this name whose suffix has this shape is removed; one for another name
  // and one with a differently shaped suffix are left.
  const std::string stale = dir_ + "/.left.1.txt.gz.tmp-AbCdE12345";
  const std::string otherName = dir_ + "/.other.1.txt.gz.tmp-AbCdE12345";
  const std::string notOurs = dir_ + "/.left.1.txt.gz.tmp-short";
  for (const std::string& path : {stale, otherName, notOurs}) writeFile(path, "partial");
  writeFile(current("left"), seed(1048577));
  manager_->renewFileLogIfNeedWithName("left");
  EXPECT_TRUE(exists(archive("left")));
  EXPECT_FALSE(exists(stale));
  EXPECT_TRUE(exists(otherName));  // another name's rotation may still be writing it
  EXPECT_TRUE(exists(notOurs));
}

TEST_F(Rotation, LeavesAFileThatIsStillOpenAlone) {
  const std::string content = seed(1048577);
  writeFile(current("held"), content);
  // While any NRXLogFile holds the path open, rotation must leave the file alone.
  auto holder = NRXLogFile::initWithPath(current("held"), nullptr);  // e.g. in another process
  ASSERT_TRUE(holder);
  manager_->renewFileLogIfNeedWithName("held");
  EXPECT_EQ(readFile(current("held")), content);
  EXPECT_FALSE(exists(archive("held")));
  holder.reset();
  manager_->renewFileLogIfNeedWithName("held");  // the name counts as examined
  EXPECT_FALSE(exists(archive("held")));
}

TEST(SocketLog, NamesPathsAndAbsentCases) {
  EXPECT_EQ(NRXSocketLog::initWithFileName(""), nullptr);
  EXPECT_EQ(NRXSocketLog::initWithFileName(nullptr), nullptr);
  auto log = NRXSocketLog::initWithFileName("abc");
  ASSERT_TRUE(log);
  EXPECT_EQ(log->path()->utf8(), folder() + "/abc.txt");
  EXPECT_EQ(log->fileName()->utf8(), "abc");
  // Without a prefix the accessor returns null, not an empty string.
  EXPECT_EQ(log->prefix(), nullptr);
  EXPECT_EQ(log->queue()->name()->utf8(), "NRXSocketLog-abc");
}

TEST(SocketLog, LineFormatInLocalTime) {
  struct Case {
    const char* name;
    const char* prefix;
    std::string expectedMiddle;
  };
  // A null prefix adds nothing, "p" adds "[p] ", and an empty prefix still adds "[] ", so null and
  // empty differ.
  const Case cases[] = {
      {"format-none", nullptr, ""}, {"format-p", "p", "[p] "}, {"format-empty", "", "[] "}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto log = NRXSocketLog::initWithFileName(c.name, c.prefix);
    ASSERT_TRUE(log);
    // time() reads the coarse clock, which may lag the one the stamp is taken from by a tick.
    const auto realSeconds = [] {
      timespec now{};
      clock_gettime(CLOCK_REALTIME, &now);
      return now.tv_sec;
    };
    const time_t before = realSeconds();
    log->write("x");
    log->writeWithFormat("%d-%@", 7, NSSTR("y"));
    log->synchronize();
    const time_t after = realSeconds();
    const auto got = lines(readFile(log->path()->utf8().data()));
    ASSERT_EQ(got.size(), 2u);
    // Group 7 is everything after the stamp, including any prefix.
    const std::regex shape(R"(\[(\d{4})-(\d\d)-(\d\d) (\d\d):(\d\d):(\d\d)\.\d{3}\] (.*))");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(got[0], m, shape)) << got[0];
    EXPECT_EQ(m[7].str(), c.expectedMiddle + "x");
    EXPECT_EQ(got[0].find(']'), 24u);  // "[" + 23 characters
    ASSERT_TRUE(std::regex_match(got[1], m, shape)) << got[1];
    EXPECT_EQ(m[7].str(), c.expectedMiddle + "7-y");

    // The stamp is local time (the suite runs at UTC+05:30, so UTC would differ).
    struct tm local {};
    localtime_r(&before, &local);
    char lo[20], hi[20];
    strftime(lo, sizeof lo, "%Y-%m-%d %H:%M:%S", &local);
    localtime_r(&after, &local);
    strftime(hi, sizeof hi, "%Y-%m-%d %H:%M:%S", &local);
    // Characters 1 to 19 are the date and time without milliseconds; the fixed-width, zero-padded
    // fields make string order the same as time order, e.g. "2024-01-02 03:04:05".
    const std::string stamp = got[0].substr(1, 19);
    EXPECT_LE(std::string(lo), stamp);
    EXPECT_LE(stamp, std::string(hi));
  }
  // 23 characters is "yyyy-MM-dd HH:mm:ss.SSS", the 26-character line prefix less its brackets and
  // space.
  EXPECT_EQ(NRXFileLogTestPeer::currentDateInStr()->length(), 23u);
}

TEST(SocketLog, EmptyTextWritesNothingAndMakesNoFile) {
  auto log = NRXSocketLog::initWithFileName("empty-text");
  log->write("");
  log->write(nullptr);
  // An empty block run synchronously waits for anything queued before it, so the check below sees
  // the final state.
  log->queue()->runSync([] {});
  EXPECT_FALSE(exists(log->path()->utf8().data()));
}

TEST(SocketLog, LogsOfOneNameShareQueueAndFile) {
  auto a = NRXSocketLog::initWithFileName("shared", "a");
  auto b = NRXSocketLog::initWithFileName("shared", "b");
  EXPECT_EQ(a->queue(), b->queue());
  for (int i = 0; i < 50; ++i) {
    a->write(std::to_string(2 * i));
    b->write(std::to_string(2 * i + 1));
  }
  b->synchronize();  // waits for the shared queue: a's lines are in too
  // The logs' files are read on their queue, and both logs must share one open file.
  Ref<NRXLogFile> fileA, fileB;
  a->queue()->runSync([&] {
    fileA = a->file();
    fileB = b->file();
  });
  EXPECT_TRUE(fileA);
  EXPECT_EQ(fileA, fileB);
  const auto got = lines(readFile(a->path()->utf8().data()));
  ASSERT_EQ(got.size(), 100u);
  for (int i = 0; i < 100; ++i) {
    // Lines alternate a, b because one thread writes them alternately and both logs feed one
    // serial queue.
    const std::string tail = std::string(i % 2 ? "[b] " : "[a] ") + std::to_string(i);
    EXPECT_EQ(got[i].substr(26), tail);
  }
}

TEST(SocketLog, WriteFromItsQueueAppendsAtOnceAfterEarlierLines) {
  auto log = NRXSocketLog::initWithFileName("from-queue");
  auto other = NRXSocketLog::initWithFileName("from-queue", "o");
  std::vector<std::string> seen;
  log->queue()->runSync([&] {
    // Writes made from the queue land at once, so reading the file inside this block already sees
    // them.
    other->write("queued before");  // from the queue: appended at once as well
    log->write("first line\nof a two-line record");
    seen = lines(readFile(log->path()->utf8().data()));
  });
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].substr(26), "[o] queued before");
  EXPECT_EQ(seen[1].substr(26), "first line");
  // The second line of a multi-line text gets no stamp of its own.
  EXPECT_EQ(seen[2], "of a two-line record");

  // Lines written from elsewhere wait for the queue, and are in the file once it gets to them.
  std::atomic<bool> release{false};
  // Holds the queue until release, so lines written from this thread must wait and the file still
  // has 3 lines.
  log->queue()->runAsync([&] {
    while (!release.load()) std::this_thread::yield();
  });
  for (int i = 0; i < 10; ++i) log->write("later " + std::to_string(i));
  EXPECT_EQ(lines(readFile(log->path()->utf8().data())).size(), 3u);
  release = true;
  log->synchronize();
  EXPECT_EQ(lines(readFile(log->path()->utf8().data())).size(), 13u);
}

TEST(SocketLog, HostLogFileOnItsOwnQueueGetsEveryLine) {
  auto log = NRXSocketLog::initWithFileName("host-file");
  const std::string hostPath = folder() + "/host-file-own.txt";
  auto hostFile = NRXLogFile::initWithPath(hostPath, nullptr);
  ASSERT_TRUE(hostFile);
  ASSERT_NE(hostFile->queue(), log->queue());
  // The host file is installed from the log's own queue; afterwards every line goes to hostPath.
  log->queue()->runSync([&] { log->setFile(hostFile); });
  for (int i = 0; i < 20; ++i) log->write(std::to_string(i));
  log->synchronize();
  hostFile->synchronize();
  const auto got = lines(readFile(hostPath));
  ASSERT_EQ(got.size(), 20u);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(got[i].substr(26), std::to_string(i));
  // With a host file in place, the log never creates its own path.
  EXPECT_FALSE(exists(log->path()->utf8().data()));
}

TEST(SocketLog, LogFileClosesWithItsLastHolder) {
  auto log = NRXSocketLog::initWithFileName("closing");
  log->write("one");
  log->synchronize();
  WeakRef<NRXLogFile> file;
  log->queue()->runSync([&] { file = log->file(); });
  EXPECT_FALSE(file.expired());
  WeakRef<NRXDispatchQueue> queue = log->queue();
  log.reset();
  // Released work may still finish on a worker; wait for it through the manager.
  NRXSocketLog::synchronizeAll();
  // Polls up to 500 × 10 ms = 5 s for the file and queue to be freed once their last holder is
  // gone.
  for (int i = 0; i < 500 && (!file.expired() || !queue.expired()); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(file.expired());
  EXPECT_TRUE(queue.expired());
}

TEST(SocketLog, ClassOperationsWriteWithoutAnObject) {
  NRXSocketLog::writeToFile("class-op", "first");
  NRXSocketLog::writeToFile("class-op", "second", "pre");
  NRXSocketLog::writeToFileFormat("class-op", "third %d", 3);
  // An empty name writes nothing, which is why exactly 3 lines are expected.
  NRXSocketLog::writeToFile("", "nothing");
  NRXSocketLog::synchronizeAll();
  // Short-lived logs may have let go of the queue before synchronizeAll saw it; a fresh log of the
  // name waits for whatever is still queued on it.
  NRXSocketLog::initWithFileName("class-op")->synchronize();
  const auto got = lines(readFile(folder() + "/class-op.txt"));
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].substr(26), "first");
  EXPECT_EQ(got[1].substr(26), "[pre] second");
  EXPECT_EQ(got[2].substr(26), "third 3");
}

TEST(SocketLog, UnopenableFileDropsLinesUntilANewObject) {
  const std::string path = folder() + "/taken.txt";
  // A directory in place of the log file makes opening fail.
  ASSERT_TRUE(NSFileManager::defaultManager()->createDirectoryAtPath(path, true, nullptr, nullptr));
  auto log = NRXSocketLog::initWithFileName("taken");
  log->write("dropped");
  log->synchronize();
  ASSERT_TRUE(NSFileManager::defaultManager()->removeItemAtPath(path, nullptr));
  log->write("still dropped");  // this object tried once and does not try again
  log->synchronize();
  // The object's single failed attempt means nothing recreates the file after the directory is
  // removed.
  EXPECT_FALSE(exists(path));
  auto fresh = NRXSocketLog::initWithFileName("taken");
  fresh->write("kept");
  fresh->synchronize();
  const auto got = lines(readFile(path));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].substr(26), "kept");
}

TEST(SocketLog, RotatesBeforeTheFirstLineOfTheProcess) {
  const std::string old = seed(1048577);
  writeFile(folder() + "/rotated.txt", old);
  auto log = NRXSocketLog::initWithFileName("rotated");
  log->write("after");
  log->synchronize();
  const auto got = lines(readFile(folder() + "/rotated.txt"));
  // The old content went into the archive before the first write, so the current file holds only
  // the new line.
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].substr(26), "after");
  auto archive =
      nrx_gunzippedData(nrx::platform::dataWithContentsOfFile(folder() + "/rotated.1.txt.gz"));
  ASSERT_TRUE(archive);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(archive->bytes()), archive->length()), old);
}

TEST(SocketLog, ManyThreadsLoseAndTearNothing) {
  constexpr int kThreads = 8;
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
  constexpr int kLines = 500;
#else
  constexpr int kLines = 3000;
#endif
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      auto log = NRXSocketLog::initWithFileName("threads", "t" + std::to_string(t));
      for (int i = 0; i < kLines; ++i) {
        // Every tenth line goes through the class operation under the same prefix, so both write
        // paths interleave in each thread's order.
        if (i % 10 == 0) {
          NRXSocketLog::writeToFile("threads", std::to_string(i), "t" + std::to_string(t));
        } else {
          log->write(std::to_string(i));
        }
        // synchronizeAll is called from all eight threads at once while the others keep writing.
        if (i % 500 == 0) NRXSocketLog::synchronizeAll();
      }
      log->synchronize();
    });
  }
  for (auto& thread : threads) thread.join();
  NRXSocketLog::initWithFileName("threads")->synchronize();
  const auto got = lines(readFile(folder() + "/threads.txt"));
  ASSERT_EQ(got.size(), static_cast<std::size_t>(kThreads * kLines));
  // A missing thread entry starts at 0, so each thread's numbers must appear as 0, 1, 2, … with no
  // gap or repeat.
  std::map<int, int> next;  // per thread, lines arrive in the order they were written
  const std::regex shape(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\] \[t(\d+)\] (\d+))");
  for (const auto& line : got) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, shape)) << line;
    const int t = std::stoi(m[1].str());
    EXPECT_EQ(std::stoi(m[2].str()), next[t]++) << line;
  }
}

}  // namespace
