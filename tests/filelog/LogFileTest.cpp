// SPDX-License-Identifier: MIT
#include <NRFoundation/Contracts.h>
#include <NRFoundation/filelog/LogFile.h>
#include <NRFoundation/platform/NSFileManager.h>
#include <gtest/gtest.h>

#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "filelog/FileLogTestPeer.h"
#include "filelog/FileLogTestSupport.h"

namespace {

// Each test gets its own scratch folder named after the running test, so paths such as "ops" or
// "records.txt" never collide between tests.
class LogFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fileLogScratchRoot() + "/logfile-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
    ASSERT_TRUE(
        NSFileManager::defaultManager()->createDirectoryAtPath(dir_, true, nullptr, nullptr));
  }
  std::string dir_;
};

TEST_F(LogFileTest, ModesCreateWith0600AndNeverTruncate) {
  // With umask 022 a file requested as 0666 would come out 0644, so a 0600 result shows the mode
  // is set explicitly; the old mask is put back after the loop.
  const mode_t oldMask = umask(022);
  struct Case {
    NRXFileMode mode;
    bool createsMissing;
  };
  // Only Read refuses to create a missing file; ReadWrite and Append create it empty.
  for (const Case& c : {Case{NRXFileModeRead, false}, Case{NRXFileModeReadWrite, true},
                        Case{NRXFileModeAppend, true}}) {
    SCOPED_TRACE(c.mode);
    const std::string missing = dir_ + "/missing-" + std::to_string(c.mode);
    auto created = NRXFile::fileWithPath(missing, c.mode);
    EXPECT_EQ(created != nullptr, c.createsMissing);
    struct stat st {};
    EXPECT_EQ(::stat(missing.c_str(), &st) == 0, c.createsMissing);
    if (c.createsMissing) {
      // Masking with 07777 drops the file-type bits and keeps only permission and special bits.
      EXPECT_EQ(st.st_mode & 07777, 0600u);
      EXPECT_EQ(created->size(), 0);
    }

    const std::string existing = dir_ + "/existing-" + std::to_string(c.mode);
    writeFile(existing, "hello");
    auto opened = NRXFile::fileWithPath(existing, c.mode);
    ASSERT_TRUE(opened);
    // "hello" is 5 bytes, so a size of 5 and unchanged contents show that no mode truncates an
    // existing file, ReadWrite included.
    EXPECT_EQ(opened->size(), 5);
    EXPECT_EQ(opened->mode(), c.mode);
    EXPECT_EQ(readFile(existing), "hello");
  }
  umask(oldMask);

  // An undefined mode value is refused before anything is made on disk.
  EXPECT_EQ(NRXFile::fileWithPath(dir_ + "/odd", static_cast<NRXFileMode>(7)), nullptr);
  EXPECT_FALSE(NSFileManager::defaultManager()->fileExistsAtPath(dir_ + "/odd"));
  // Both an empty path and a null path give nullptr.
  EXPECT_EQ(NRXFile::fileWithPath("", NRXFileModeAppend), nullptr);
  EXPECT_EQ(NRXFile::fileWithPath(nullptr, NRXFileModeAppend), nullptr);
}

TEST_F(LogFileTest, FileOperations) {
  const std::string path = dir_ + "/ops";
  auto append = NRXFile::fileWithPath(path, NRXFileModeAppend);
  ASSERT_TRUE(append);
  EXPECT_EQ(append->write("abc", 3), 3);
  EXPECT_EQ(append->seek(0), 0);
  // seek reports offset 0, yet "def" lands after "abc", as writes on an append descriptor do.
  EXPECT_EQ(append->write("def", 3), 3);  // append mode: still at the end
  EXPECT_EQ(readFile(path), "abcdef");
  EXPECT_EQ(append->size(), 6);
  EXPECT_EQ(append->synchronize(), 0);
  char buffer[8];
  EXPECT_EQ(append->read(buffer, sizeof buffer), -1);  // write-only descriptor

  auto rw = NRXFile::fileWithPath(path, NRXFileModeReadWrite);
  ASSERT_TRUE(rw);
  // From offset 2 of "abcdef" one read returns the remaining 4 bytes "cdef"; the next read returns
  // 0 at end of file.
  EXPECT_EQ(rw->seek(2), 2);
  EXPECT_EQ(rw->read(buffer, sizeof buffer), 4);
  EXPECT_EQ(std::string(buffer, 4), "cdef");
  EXPECT_EQ(rw->read(buffer, sizeof buffer), 0);
  EXPECT_EQ(rw->truncate(1), 0);
  EXPECT_EQ(rw->size(), 1);

  // setPath only changes the name the object reports; the size is still 1 because the open
  // descriptor is unchanged.
  rw->setPath("renamed");
  EXPECT_EQ(rw->path()->utf8(), "renamed");
  EXPECT_EQ(rw->size(), 1);  // same descriptor
}

TEST_F(LogFileTest, AppendsExactBytesInOrderThroughItsQueue) {
  const std::string path = dir_ + "/a/b/c/log.txt";  // missing folders are created
  // Given no queue, the log file makes its own serial queue, named with "_NRXLogFile-" followed by
  // the file name.
  auto logFile = NRXLogFile::initWithPath(path, nullptr);
  ASSERT_TRUE(logFile);
  EXPECT_TRUE(logFile->queue()->serial());
  EXPECT_TRUE(logFile->queue()->name()->hasSuffix("_NRXLogFile-log.txt"))
      << logFile->queue()->name()->utf8();

  // Empty and null writes add nothing, so the file is exactly "abc".
  logFile->write("");
  logFile->write(nullptr);
  logFile->write("abc");
  logFile->synchronize();
  EXPECT_EQ(readFile(path), "abc");

  std::string expected = "abc";
  // 500 queued writes must land whole and in call order; synchronize returns only once all of them
  // are in the file.
  for (int i = 0; i < 500; ++i) {
    const std::string text = std::to_string(i) + ",";
    expected += text;
    logFile->write(text);
  }
  logFile->synchronize();
  EXPECT_EQ(readFile(path), expected);

  // A write from the queue itself is appended before it returns; synchronize there does not wait.
  logFile->queue()->runSync([&] {
    // On its own queue a write is appended at once, and synchronize returns instead of waiting on
    // the queue it is running on.
    logFile->write("!");
    logFile->synchronize();
    EXPECT_EQ(readFile(path).back(), '!');
  });

  auto queue = NRXDispatchQueue::serialQueueWithDesc("given", nullptr);
  // A queue that is passed in is used as it is rather than replaced.
  auto withQueue = NRXLogFile::initWithPath(dir_ + "/q.txt", queue);
  ASSERT_TRUE(withQueue);
  EXPECT_EQ(withQueue->queue(), queue);
}

TEST_F(LogFileTest, UnopenablePathsGiveAbsent) {
  EXPECT_EQ(NRXLogFile::initWithPath(dir_, nullptr), nullptr);  // a folder
  EXPECT_EQ(NRXLogFile::initWithPath("", nullptr), nullptr);
  writeFile(dir_ + "/plain", "x");
  // A path below a plain file cannot have its folders made, so opening fails.
  EXPECT_EQ(NRXLogFile::initWithPath(dir_ + "/plain/below.txt", nullptr), nullptr);
}

TEST_F(LogFileTest, HoldsASharedAdvisoryLockWhileOpen) {
  const std::string path = dir_ + "/locked.txt";
  auto logFile = NRXLogFile::initWithPath(path, nullptr);
  ASSERT_TRUE(logFile);
  const int probe = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(probe, 0);
  // The log file holds a shared flock: an exclusive try from another descriptor fails, while a
  // shared one succeeds.
  EXPECT_EQ(flock(probe, LOCK_EX | LOCK_NB), -1);
  EXPECT_EQ(flock(probe, LOCK_SH | LOCK_NB), 0);  // other writers share it
  flock(probe, LOCK_UN);
  // Dropping the only reference closes the descriptor, which releases the lock.
  logFile.reset();
  EXPECT_EQ(flock(probe, LOCK_EX | LOCK_NB), 0);  // released with the last holder
  ::close(probe);
}

TEST_F(LogFileTest, OpenerFollowsAFileRotatedWhileItWaited) {
  const std::string path = dir_ + "/rotating.txt";
  writeFile(path, "old");
  // Stand in for a rotation in another process: hold the file exclusively, then move it away.
  const int rotator = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // The exclusive lock makes the opener block in initWithPath until it is released.
  ASSERT_EQ(flock(rotator, LOCK_EX), 0);
  std::atomic<bool> opened{false};
  Ref<NRXLogFile> logFile;
  std::thread opener([&] {
    logFile = NRXLogFile::initWithPath(path, nullptr);
    opened = true;
  });
  // 100 ms gives the opener time to reach the lock before the file is moved.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(opened.load());  // waits for the rotation to finish
  ASSERT_EQ(::rename(path.c_str(), (path + ".moved").c_str()), 0);
  ::close(rotator);
  opener.join();
  ASSERT_TRUE(logFile);
  logFile->write("new");
  logFile->synchronize();
  // Only "new" at the path shows the opener reopened the fresh path after the rename instead of
  // writing into the moved file.
  EXPECT_EQ(readFile(path), "new");
  EXPECT_EQ(readFile(path + ".moved"), "old");
}

TEST_F(LogFileTest, FailedWriteIsReportedAndDropped) {
  NRXEnableAssertion();
  // Reports arrive from the log's queue thread, so the vector is guarded by a mutex.
  std::mutex mutex;
  std::vector<std::string> reports;
  NRXAssertionHandler::shared()->setObserver([&](const Ref<NSString>& description) {
    std::lock_guard lock(mutex);
    reports.emplace_back(description->utf8());
  });
  auto logFile = NRXLogFile::initWithPath("/dev/full", nullptr);
  ASSERT_TRUE(logFile);
  logFile->write("lost");
  logFile->write("lost too");
  logFile->synchronize();
  NRXAssertionHandler::shared()->setObserver(nullptr);
  std::lock_guard lock(mutex);
  // /dev/full fails every write with ENOSPC; two separate write calls give two reports, and each
  // write is dropped.
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0], "Write file /dev/full, failed w/e No space left on device");
}

// A write that a kill cuts short at a page boundary of the file must cut between records, so a
// write crosses a boundary only inside its first record (as that record alone would), and then
// takes the records that end by the next boundary: about one write per page.
TEST(LogFileAppendPlan, WholeRecordsUpToEachPageBoundary) {
  using Ends = std::vector<std::size_t>;
  struct Case {
    const char* name;
    std::int64_t offset;
    Ends ends;
    // ends holds each record's end as a byte count from the first record; writes holds the end of
    // each planned write.
    Ends writes;
  };
  // The expected values follow one rule: a write stops at the last record ending at or before the
  // first page boundary strictly after its first record's end. For offset 95, ends {3,10,14,20}
  // are 98,105,109,115 in the file; the first record ends at 98, so the first write stops before
  // 105 and is {3}; the next starts at 105, its boundary is 200, so it runs to 115, giving 20.
  const Case cases[] = {
      {"all fit before the boundary", 0, {10, 20, 30}, {30}},
      {"a record ending on the boundary", 90, {5, 10, 15}, {10, 15}},
      {"a straddler opens the write that fills the next page", 95, {3, 10, 14, 20}, {3, 20}},
      {"a boundary between records is no cut", 95, {5, 12, 20, 30, 110}, {30, 110}},
      {"a straddler never follows other records", 40, {50, 65, 70, 100}, {50, 100}},
      {"one record larger than a page, then the rest of its page", 0, {250, 260, 400}, {260, 400}},
      {"offset on a boundary", 200, {50, 100, 150}, {100, 150}},
      {"offset unknown: a write per record", -1, {1, 2, 3}, {1, 2, 3}},
      {"nothing to write", 0, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The page size is 100 here; an offset of -1 gives one write per record.
    EXPECT_EQ(NRXFileLogTestPeer::planAppends(c.offset, 100, c.ends), c.writes);
  }
}

TEST_F(LogFileTest, WritesRecordsInOrderAroundPageBoundaries) {
  const std::string path = dir_ + "/records.txt";
  // The seed is 4066 bytes, so the records start 30 bytes before the 4096-byte boundary and some
  // of them cross it.
  const std::string seed = std::string(4096 - 31, 's') + "\n";
  writeFile(path, seed);
  auto logFile = NRXLogFile::initWithPath(path, nullptr);
  ASSERT_TRUE(logFile);
  std::string bytes;
  std::vector<std::size_t> ends;
  for (int i = 0; i < 200; ++i) {
    // Every seventh record holds two lines, so records and lines do not always coincide.
    bytes += "record " + std::to_string(i) + (i % 7 == 0 ? "\nsecond line\n" : "\n");
    ends.push_back(bytes.size());
  }
  NRXFileLogTestPeer::writeRecords(logFile, bytes, ends);
  EXPECT_EQ(readFile(path), seed + bytes);
}

TEST_F(LogFileTest, FailedRecordsAreReportedOnceAndDropped) {
  NRXEnableAssertion();
  std::vector<std::string> reports;
  NRXAssertionHandler::shared()->setObserver(
      [&](const Ref<NSString>& description) { reports.emplace_back(description->utf8()); });
  auto logFile = NRXLogFile::initWithPath("/dev/full", nullptr);
  ASSERT_TRUE(logFile);
  const std::vector<std::size_t> ends{2, 4, 6};
  NRXFileLogTestPeer::writeRecords(logFile, "a\nb\nc\n", ends);
  NRXAssertionHandler::shared()->setObserver(nullptr);
  // Unlike the two write calls above, one writeRecords call over three records that all fail is
  // reported just once.
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0], "Write file /dev/full, failed w/e No space left on device");
}

TEST_F(LogFileTest, RegistryHandsOutOneLiveFileAndNeverKeepsItAlive) {
  auto registry = NRXLogFileManager::init();
  const std::string path = dir_ + "/registry.txt";
  int calls = 0;
  auto creator = [&] {
    ++calls;
    return NRXLogFile::initWithPath(path, nullptr);
  };
  auto first = registry->fileWithPath(path, creator);
  ASSERT_TRUE(first);
  // A second lookup, with or without a creator, returns the same live file without running the
  // creator again.
  EXPECT_EQ(registry->fileWithPath(path, creator), first);
  EXPECT_EQ(registry->fileWithPath(path, nullptr), first);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(registry->files()->count(), 1u);

  // The entry expires and the count drops to zero once the last outside reference is gone, so the
  // registry holds only a weak reference.
  WeakRef<NRXLogFile> gone = first;
  first.reset();
  EXPECT_TRUE(gone.expired());
  EXPECT_EQ(registry->files()->count(), 0u);
  EXPECT_EQ(registry->fileWithPath(path, nullptr), nullptr);
  auto second = registry->fileWithPath(path, creator);
  ASSERT_TRUE(second);
  EXPECT_EQ(calls, 2);

  // An empty path is refused before the creator is called, so the count of calls stays at 2.
  EXPECT_EQ(registry->fileWithPath("", creator), nullptr);
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(registry->fileWithPath(dir_ + "/none", [] { return Ref<NRXLogFile>(); }), nullptr);
  // A creator that returns nothing gives nullptr and adds no entry; the one entry left is
  // `second`.
  EXPECT_EQ(registry->files()->count(), 1u);
}

TEST_F(LogFileTest, RegistryRunsTheCreatorOnceUnderContention) {
  std::vector<Ref<NRXLogFileManager>> shared(8);
  std::vector<Ref<NRXLogFile>> got(8);
  std::atomic<int> calls{0};
  const std::string path = dir_ + "/contended.txt";
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    // i is captured by value so each thread fills only its own slot of shared and got.
    threads.emplace_back([&, i] {
      shared[i] = NRXLogFileManager::shared();
      got[i] = shared[i]->fileWithPath(path, [&] {
        ++calls;
        return NRXLogFile::initWithPath(path, nullptr);
      });
    });
  }
  for (auto& t : threads) t.join();
  // All eight threads racing on one path must get one manager and one file, with the creator run
  // only once.
  EXPECT_EQ(calls.load(), 1);
  for (int i = 1; i < 8; ++i) {
    EXPECT_EQ(shared[i], shared[0]);
    EXPECT_EQ(got[i], got[0]);
  }
}

}  // namespace
