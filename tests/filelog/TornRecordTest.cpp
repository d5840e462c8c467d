// SPDX-License-Identifier: MIT
// A record never continues a torn one: whatever a killed writer, a full disk or a file-size limit
// left at the end of a log, the next record starts on a line of its own.
#include <NRFoundation/Contracts.h>
#include <NRFoundation/filelog/LogFile.h>
#include <NRFoundation/filelog/SocketLog.h>
#include <NRFoundation/filelog/SocketLogManager.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <string>
#include <vector>

#include "filelog/FileLogTestPeer.h"
#include "filelog/FileLogTestSupport.h"

namespace {

TEST(TornRecords, AtOpenTheNextRecordStartsOnItsOwnLine) {
  struct Case {
    const char* name;
    std::string left;  // what an earlier writer left in the file
    std::string kept;  // what stands before the new record afterwards
  };
  const Case cases[] = {
      {"torn-none", "", ""},
      {"torn-whole", "[stamp] a whole line\n", "[stamp] a whole line\n"},
      {"torn-cut", "[stamp] a line cut by a ki", "[stamp] a line cut by a ki\n"},
  };
  const std::string folder(NRXSocketLogManager::groupShared()->folderPath()->utf8());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = folder + "/" + c.name + ".txt";
    writeFile(path, c.left);
    auto log = NRXSocketLog::initWithFileName(c.name);
    log->write("next");
    log->write("and more");
    log->synchronize();
    const std::string text = readFile(path);
    ASSERT_EQ(text.substr(0, c.kept.size()), c.kept);
    const std::string added = text.substr(c.kept.size());
    ASSERT_EQ(added.size(), 2 * 26 + 14u) << added;
    EXPECT_EQ(added.substr(26, 5), "next\n");
    EXPECT_EQ(added.substr(31 + 26), "and more\n");
  }
}

TEST(TornRecords, AfterAShortWriteTheNextRecordStartsOnItsOwnLine) {
  const std::string path = fileLogScratchRoot() + "/torn-short.txt";
  const std::string seed = "a first whole line\n";
  writeFile(path, seed);
  auto logFile = NRXLogFile::initWithPath(path, nullptr);
  ASSERT_TRUE(logFile);
  NRXEnableAssertion();
  std::vector<std::string> reports;
  NRXAssertionHandler::shared()->setObserver(
      [&](const Ref<NSString>& description) { reports.emplace_back(description->utf8()); });
  // A file-size limit 10 bytes past the end cuts the next write short and fails the one after it,
  // as a disk that fills up does (the process ignores SIGXFSZ, which would otherwise end it).
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit limited = saved;
  limited.rlim_cur = seed.size() + 10;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
  const std::string records = "a record that does not fit\nnor does this\n";
  const std::vector<std::size_t> ends{27, records.size()};
  NRXFileLogTestPeer::writeRecords(logFile, records, ends);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
  NRXAssertionHandler::shared()->setObserver(nullptr);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0], "Write file " + path + ", failed w/e File too large");
  EXPECT_EQ(readFile(path), seed + records.substr(0, 10));

  const std::string next = "the next record\n";
  const std::vector<std::size_t> nextEnds{next.size()};
  NRXFileLogTestPeer::writeRecords(logFile, next, nextEnds);
  EXPECT_EQ(readFile(path), seed + records.substr(0, 10) + "\n" + next);
}

// Another process appends to the same file between two of our batches and is killed inside its
// line: our next batch must see that end, though our own last batch ended whole.
TEST(TornRecords, AfterAnotherWritersTornLineTheNextRecordStartsOnItsOwnLine) {
  const std::string path = fileLogScratchRoot() + "/torn-other.txt";
  writeFile(path, "");
  auto logFile = NRXLogFile::initWithPath(path, nullptr);
  ASSERT_TRUE(logFile);
  const std::string first = "ours, whole\n";
  NRXFileLogTestPeer::writeRecords(logFile, first, std::vector<std::size_t>{first.size()});
  const int other = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(other, 0);
  const std::string cut = "theirs, cut by a ki";
  ASSERT_EQ(::write(other, cut.data(), cut.size()), static_cast<ssize_t>(cut.size()));
  ::close(other);
  const std::string next = "ours again\n";
  NRXFileLogTestPeer::writeRecords(logFile, next, std::vector<std::size_t>{next.size()});
  EXPECT_EQ(readFile(path), first + cut + "\n" + next);
}

// A writer that holds the append lock and does not let go (stopped, traced) delays the others once,
// for a bounded time; their records still go in whole and in order.
TEST(TornRecords, AHeldAppendLockDelaysTheOthersOnceAndBriefly) {
  const std::string path = fileLogScratchRoot() + "/torn-held.txt";
  writeFile(path, "");
  auto logFile = NRXLogFile::initWithPath(path, nullptr);
  ASSERT_TRUE(logFile);
  const int holder = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  ASSERT_EQ(::fcntl(holder, F_OFD_SETLK, &lock), 0);
  using Clock = std::chrono::steady_clock;
  std::string expected;
  std::vector<Clock::duration> took;
  for (const char* record : {"one\n", "two\n", "three\n"}) {
    const std::string text = record;
    const auto start = Clock::now();
    NRXFileLogTestPeer::writeRecords(logFile, text, std::vector<std::size_t>{text.size()});
    took.push_back(Clock::now() - start);
    expected += text;
  }
  ::close(holder);
  EXPECT_EQ(readFile(path), expected);
  EXPECT_GE(took[0], std::chrono::milliseconds(200));  // it did wait for the holder
  EXPECT_LT(took[0], std::chrono::seconds(5));
  // Generous bounds: the point is that the later batches do not wait the full patience again.
  EXPECT_LT(took[1], std::chrono::milliseconds(200));
  EXPECT_LT(took[2], std::chrono::milliseconds(200));
}

}  // namespace
