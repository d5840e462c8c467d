// SPDX-License-Identifier: MIT
// A host chooses the socket-log root: the setting wins over NRX_SOCKETLOG_ROOT, which wins over
// the default, and once the root is in use it no longer changes. The root is fixed once per
// process, so each case runs in a fresh child process.
#include <NRFoundation/FileLog.h>
#include <NRFoundation/platform/NSBundle.h>
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "filelog/FileLogTestSupport.h"

namespace {

constexpr int kReadyFd = 3;

// Runs SocketLogRootChild.Writes in a child with `env` and gives its exit status.
int runChild(const std::vector<std::string>& env) {
  int ready[2];
  if (pipe(ready) != 0) return -1;
  const pid_t pid = spawnTestChild("SocketLogRootChild.Writes", env, ready[1]);
  ::close(ready[1]);
  ::close(ready[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

// Runs only inside a child started by SocketLogRoot.SettingThenEnvironmentThenDefault.
TEST(SocketLogRootChild, Writes) {
  const char* setting = std::getenv("NRX_TEST_ROOT_SETTING");
  if (setting == nullptr) GTEST_SKIP() << "runs only as a child of SocketLogRoot tests";
  NSBundle::setMainBundleIdentifier("root.test");
  if (*setting != '\0') {
    ASSERT_FALSE(NRXSocketLogManager::setSocketLogRootPath("relative/path"));
    ASSERT_TRUE(NRXSocketLogManager::setSocketLogRootPath(setting));
  }
  NRXSocketLog::writeToFile("log", "a line");
  NRXSocketLog::synchronizeAll();
  // In use now: the root stays where the first line went.
  EXPECT_FALSE(NRXSocketLogManager::setSocketLogRootPath(fileLogScratchRoot() + "/elsewhere"));
  EXPECT_FALSE(NRXSocketLogManager::setSocketLogRootPath(nullptr));
}

TEST(SocketLogRoot, SettingThenEnvironmentThenDefault) {
  const std::string base = fileLogScratchRoot() + "/root-test";
  const std::string setting = base + "/setting", env = base + "/env";
  ASSERT_EQ(runChild({"NRX_TEST_ROOT_SETTING=" + setting, "NRX_SOCKETLOG_ROOT=" + env}), 0);
  EXPECT_EQ(readFile(setting + "/root.test/log.txt").substr(26), "a line\n");
  EXPECT_EQ(readFile(env + "/root.test/log.txt"), "");

  ASSERT_EQ(runChild({"NRX_TEST_ROOT_SETTING=", "NRX_SOCKETLOG_ROOT=" + env}), 0);
  EXPECT_EQ(readFile(env + "/root.test/log.txt").substr(26), "a line\n");

  // Without either: the application group's folder, as before.
  ASSERT_EQ(runChild({"NRX_TEST_ROOT_SETTING="}), 0);
  const std::string byDefault =
      std::string(NRXSocketLogManager::appGroupRootPath()->utf8()) + "/socketlog/root.test/log.txt";
  EXPECT_EQ(readFile(byDefault).substr(26), "a line\n");
}
