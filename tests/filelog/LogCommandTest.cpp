// SPDX-License-Identifier: MIT
// `nrx log`: names that could leave the log folder are refused, and a write or follow that cannot
// work says so and fails instead of crashing, printing success or waiting forever.
#include <NRFoundation/Settings.h>
#include <NRFoundation/filelog/Gzip.h>
#include <NRFoundation/platform/NSFileManager.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "crypto/TestKey4096.h"
#include "filelog/FileLogTestSupport.h"

namespace {

struct ToolRun {
  int status = -1;  // the exit status, or -1 when the program was still running after 10 s
  std::string out;
  std::string err;
};

std::string readAll(int fd) {
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, n);
  return text;
}

// Runs `nrx ARGS...`.
ToolRun runNrx(std::vector<std::string> args) {
#ifndef NRX_TOOL_PATH
  return {};
#else
  args.insert(args.begin(), NRX_TOOL_PATH);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    ::execv(argv[0], argv.data());
    _exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  ToolRun run;
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      run.status = -1;
      run.out = readAll(out[0]);
      run.err = readAll(err[0]);
      ::close(out[0]);
      ::close(err[0]);
      return run;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  run.out = readAll(out[0]);
  run.err = readAll(err[0]);
  ::close(out[0]);
  ::close(err[0]);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
#endif
}

// Runs `nrx log ARGS...`.
ToolRun runTool(std::vector<std::string> args) {
  args.insert(args.begin(), "log");
  return runNrx(std::move(args));
}

TEST(LogCommand, RefusesWhatCannotWorkWithAClearMessage) {
#ifndef NRX_TOOL_PATH
  GTEST_SKIP() << "nrx is not built";
#endif
  const std::string root =
      fileLogScratchRoot() + "/data/" + NRXApplicationGroupIdentifier + "/socketlog";
  // A folder standing where nrx's own log "taken" would be.
  ASSERT_TRUE(NSFileManager::defaultManager()->createDirectoryAtPath(root + "/nrx/taken.txt", true,
                                                                     nullptr, nullptr));
  struct Case {
    std::vector<std::string> args;
    const char* says;
  };
  const Case cases[] = {
      {{"write", "", "--text", "text"}, "is no log name"},
      {{"write", "../../escaped", "--text", "text"}, "is no log name"},
      {{"write", "a/b", "--text", "text"}, "is no log name"},
      {{"write", std::string(250, 'n'), "--text", "text"}, "is no log name"},
      {{"write", "x", "--text", "text", "--bundle", "../../escaped"},
       "--bundle must be one folder name"},
      {{"write", "x", "--text", "text", "--bundle", ".."}, "--bundle must be one folder name"},
      {{"list", "--bundle", "a/b"}, "--bundle must be one folder name"},
      {{"write", "taken", "--text", "text"}, "cannot be opened"},
      {{"follow", "x", "--folder", fileLogScratchRoot() + "/no-such-folder"}, "no such folder"},
      {{"show", "..", "--bundle", "nrx"}, "is no log name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1].substr(0, 20));
    const ToolRun run = runTool(c.args);
    EXPECT_GT(run.status, 0);
    EXPECT_LT(run.status, 128) << "crashed or hung";
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
  }
  struct stat st {};
  EXPECT_NE(::stat((fileLogScratchRoot() + "/data/escaped.txt").c_str(), &st), 0);
  EXPECT_NE(::stat((root + "/escaped").c_str(), &st), 0);
  EXPECT_NE(::stat((root + "/nrx/a").c_str(), &st), 0);

  const ToolRun empty = runTool({"write", "fine", "--text", ""});
  EXPECT_EQ(empty.status, 1);
  EXPECT_NE(empty.err.find("the text is empty"), std::string::npos) << empty.err;

  const ToolRun ok = runTool({"write", "fine", "--text", "a line"});
  EXPECT_EQ(ok.status, 0) << ok.err;
  EXPECT_EQ(ok.out, root + "/nrx/fine.txt\n");
  EXPECT_EQ(readFile(root + "/nrx/fine.txt").substr(26), "a line\n");
}

}  // namespace

namespace {

// `nrx log show` shows the archive and then the current file, and fails (status 1, after showing
// what it can) when the archive is damaged, a gzip bomb, or not a regular file.
TEST(LogCommand, ShowFailsOnAnArchiveItCannotShow) {
#ifndef NRX_TOOL_PATH
  GTEST_SKIP() << "nrx is not built";
#endif
  const std::string folder = fileLogScratchRoot() + "/show";
  ASSERT_TRUE(
      NSFileManager::defaultManager()->createDirectoryAtPath(folder, true, nullptr, nullptr));
  const std::string old = "old line\n";
  auto packed = nrx_gzippedData(NSData::dataWithBytes(old.data(), old.size()));
  const std::string whole(reinterpret_cast<const char*>(packed->bytes()), packed->length());
  ::mkfifo((folder + "/fifo.1.txt.gz").c_str(), 0600);
  struct Case {
    std::string name;
    std::string archive;  // empty: none, or the FIFO made above
    int status;
    const char* out;
    const char* says;
  };
  const Case cases[] = {
      {"good", whole, 0, "old line\ncurrent\n", ""},
      {"truncated", whole.substr(0, whole.size() - 6), 1, "current\n", "is damaged"},
      {"bomb", gzipBomb(16), 1, "current\n", "would exceed 8388608 bytes"},
      {"fifo", "", 1, "current\n", "is not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.archive.empty()) writeFile(folder + "/" + c.name + ".1.txt.gz", c.archive);
    writeFile(folder + "/" + c.name + ".txt", "current\n");
    const ToolRun run = runTool({"show", c.name, "--folder", folder, "--limit", "8388608"});
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_EQ(run.out, c.out);
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
  }
}

}  // namespace

namespace {

// A planted file whose name holds a line feed cannot forge a line of `nrx log list`.
TEST(LogCommand, ListShowsOneLinePerFile) {
#ifndef NRX_TOOL_PATH
  GTEST_SKIP() << "nrx is not built";
#endif
  const std::string folder = fileLogScratchRoot() + "/list";
  ASSERT_TRUE(
      NSFileManager::defaultManager()->createDirectoryAtPath(folder, true, nullptr, nullptr));
  writeFile(folder + "/real.txt", "x\n");
  writeFile(folder + "/planted\n           9  forged.txt", "y\n");
  const ToolRun run = runTool({"list", "--folder", folder});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 3) << run.out;
  EXPECT_NE(run.out.find("planted\\x0A"), std::string::npos) << run.out;
}

// A failed RSA operation is reported as the tool's one line, with the library's detail in it.
TEST(RsaCommand, AFailureIsOneLine) {
#ifndef NRX_TOOL_PATH
  GTEST_SKIP() << "nrx is not built";
#endif
  const std::string key = fileLogScratchRoot() + "/rsa-key.pem";
  writeFile(key, kTestKey4096Pem);
  const ToolRun run =
      runNrx({"rsa", "decrypt", "--key", key, "--text", std::string(682, 'Q') + "=="});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err.rfind("nrx: --text: cannot be decrypted", 0), 0u) << run.err;
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
}

}  // namespace
