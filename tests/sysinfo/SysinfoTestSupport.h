// SPDX-License-Identifier: MIT
// Helpers of the system-information tests: running this test program again as a child (in a
// cgroup or a network namespace) and reading what it printed.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace sysinfo_test {

struct ChildRun {
  bool started = false;
  int exitCode = -1;
  std::string output;  // standard output and standard error together
};

// Runs `prefix...` followed by this test program with "--gtest_filter=<filter>" and the variable
// `variable` set to `value`, and waits for it.
inline ChildRun runSelf(const std::vector<std::string>& prefix, const std::string& filter,
                        const std::string& variable, const std::string& value) {
  ChildRun run;
  char self[4096];
  const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) return run;
  self[length] = '\0';
  std::vector<std::string> args = prefix;
  args.push_back(self);
  args.push_back("--gtest_filter=" + filter);
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<std::string> env;
  for (char** at = environ; *at != nullptr; ++at) env.emplace_back(*at);
  env.push_back(variable + "=" + value);
  std::vector<char*> envp;
  for (std::string& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);

  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return run;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
  pid_t pid = 0;
  const int failed = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFds[1]);
  if (failed == 0) {
    run.started = true;
    char buffer[4096];
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) != 0;) {
      if (n < 0) break;
      run.output.append(buffer, static_cast<std::size_t>(n));
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  ::close(pipeFds[0]);
  return run;
}

}  // namespace sysinfo_test
