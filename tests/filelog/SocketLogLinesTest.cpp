// SPDX-License-Identifier: MIT
// Which lines reach a socket log's file: texts without a UTF-8 form are dropped, invalid UTF-8 is
// repaired, and lines written before a normal exit are in the file.
#include <NRFoundation/filelog/Gzip.h>
#include <NRFoundation/filelog/SocketLog.h>
#include <NRFoundation/filelog/SocketLogManager.h>
#include <NRFoundation/platform/NSFileManager.h>
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "filelog/FileLogTestPeer.h"
#include "filelog/FileLogTestSupport.h"

namespace {

// Builds the path of the named log inside the group-shared manager's folder, so "at-exit" gives
// "<folder>/at-exit.txt"; the tests read that file directly instead of going through a log object.
std::string pathOf(const std::string& name) {
  return std::string(NRXSocketLogManager::groupShared()->folderPath()->utf8()) + "/" + name +
         ".txt";
}

TEST(SocketLogLines, TextWithoutUTF8IsDroppedAndInvalidUTF8Repaired) {
  auto log = NRXSocketLog::initWithFileName("utf8");
  // 0xD800 is a high surrogate with no low surrogate after it, so this text has no UTF-8 form and
  // is dropped whole rather than repaired.
  const char16_t lone[] = {u'a', 0xD800, u'b'};
  log->write(NSString::stringWithCharacters(lone, 3));  // no UTF-8 form: dropped
  // The literal is split because 'b' is a hex digit and would otherwise be taken into the \xFF
  // escape; the lone 0xFF byte is expected to come out as U+FFFD (EF BF BD).
  log->write(
      std::string("bad\xFF"
                  "byte"));
  // An already valid U+FFFD must pass through unchanged, which tells a repaired byte apart from
  // one that was kept.
  log->write(NSSTR("kept \xEF\xBF\xBD as it is"));
  log->synchronize();
  const std::string text = readFile(pathOf("utf8"));
  const std::string expected[] = {
      "bad\xEF\xBF\xBD"
      "byte\n",
      "kept \xEF\xBF\xBD as it is\n"};
  // Each line carries a 26-character stamp, so two lines take 2 * 26 bytes plus both texts; the
  // dropped text adds nothing.
  ASSERT_EQ(text.size(), 2 * 26 + expected[0].size() + expected[1].size()) << text;
  EXPECT_EQ(text.substr(26, expected[0].size()), expected[0]);
  EXPECT_EQ(text.substr(2 * 26 + expected[0].size()), expected[1]);
}

// A child that writes one line and returns from main at once.
TEST(ExitChild, WritesALineAndReturns) {
  const char* id = std::getenv("NRX_FILELOG_EXIT_ID");
  // In a normal run this test is skipped; only spawned children get NRX_FILELOG_EXIT_ID.
  if (id == nullptr) GTEST_SKIP() << "runs only as a child of SocketLogLines.WrittenBeforeExit...";
  // No synchronize follows, so the line has to reach the file during the process's normal exit.
  NRXSocketLog::writeToFile("at-exit", std::string("line ") + id);
}

TEST(SocketLogLines, WrittenBeforeANormalExitAreInTheFile) {
  if (std::getenv("NRX_FILELOG_EXIT_ID") != nullptr) GTEST_SKIP();
  constexpr int kRuns = 20;
  std::vector<pid_t> children;
  for (int i = 0; i < kRuns; ++i) {
    // All 20 children run at once against one file; -1 hands no ready pipe to the child.
    children.push_back(spawnTestChild("ExitChild.WritesALineAndReturns",
                                      {"NRX_FILELOG_EXIT_ID=" + std::to_string(i)}, -1));
    ASSERT_GT(children.back(), 0);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  }
  // A multiset counts duplicates, and the order between processes is not fixed, so each id is
  // checked for exactly one occurrence and the total for 20.
  std::multiset<std::string> lines;
  const std::string text = readFile(pathOf("at-exit"));
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = text.find('\n', start);
    // Every line must end in "\n"; a torn last line fails here.
    ASSERT_NE(end, std::string::npos);
    lines.insert(text.substr(start + 26, end - start - 26));
    start = end + 1;
  }
  for (int i = 0; i < kRuns; ++i) EXPECT_EQ(lines.count("line " + std::to_string(i)), 1u) << i;
  EXPECT_EQ(lines.size(), static_cast<std::size_t>(kRuns));
}

// A child that writes 400 lines and ends at once: by returning from main while the name's first
// rotation is slower than the exit's patience (NRX_FILELOG_END=slow-rotation), or through
// std::quick_exit (NRX_FILELOG_END=quick-exit).
TEST(ExitChild, Writes400LinesAndEnds) {
  const char* end = std::getenv("NRX_FILELOG_END");
  if (end == nullptr)
    GTEST_SKIP() << "runs only as a child of SocketLogLines.AcceptedBeforeExit...";
  const std::string how(end);
  if (how == "slow-rotation") {
    NRXFileLogTestPeer::setRotationStepHook([](int step) {
      // Only rotation step 1 is slowed; the other steps run at normal speed.
      if (step == 1) std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    });
  }
  for (int i = 0; i < 400; ++i) NRXSocketLog::writeToFile(how, "line " + std::to_string(i));
  // std::quick_exit skips static destructors and atexit handlers, so the 400 lines have to reach
  // the file by some other path.
  if (how == "quick-exit") std::quick_exit(0);
}

TEST(SocketLogLines, AcceptedBeforeExitReachTheFileEvenBehindASlowRotation) {
  if (std::getenv("NRX_FILELOG_END") != nullptr) GTEST_SKIP();
  const std::string old = [] {
    std::string s;
    // The loop stops once the text passes 1048576 bytes, so the seeded file is just over 1 MiB and
    // the child's first write has to rotate it.
    for (int i = 0; s.size() <= 1048576; ++i) s += "old line " + std::to_string(i) + "\n";
    return s;
  }();
  // Only the slow-rotation name is seeded; quick-exit starts without a file and so never rotates.
  writeFile(pathOf("slow-rotation"), old);
  for (const std::string how : {"slow-rotation", "quick-exit"}) {
    SCOPED_TRACE(how);
    const pid_t pid =
        spawnTestChild("ExitChild.Writes400LinesAndEnds", {"NRX_FILELOG_END=" + how}, -1);
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    const std::string text = readFile(pathOf(how));
    std::vector<std::string> lines;
    for (std::size_t start = 0; start < text.size();) {
      const std::size_t end = text.find('\n', start);
      ASSERT_NE(end, std::string::npos);
      lines.push_back(text.substr(start + 26, end - start - 26));
      start = end + 1;
    }
    // Exactly 400 lines in order means the rotated-away old lines are gone from the current file
    // and none of the child's lines were lost.
    ASSERT_EQ(lines.size(), 400u);
    for (int i = 0; i < 400; ++i) EXPECT_EQ(lines[i], "line " + std::to_string(i));
  }
  auto packed = nrx::platform::dataWithContentsOfFile(
      pathOf("slow-rotation").substr(0, pathOf("slow-rotation").size() - 4) + ".1.txt.gz");
  auto inflated = nrx_gunzippedData(packed);
  ASSERT_TRUE(inflated);
  // The archive must inflate to the whole old file, so the slowed rotation still completed.
  EXPECT_EQ(inflated->length(), old.size());
}

}  // namespace
