// SPDX-License-Identifier: MIT
// Points the suite's processes at scratch folders before anything reads them: $HOME and
// $XDG_DATA_HOME (so the application-group container and the socket logs land in a temporary
// folder), the bundle identifier (the socket-log folder's name) and a time zone east of UTC (so a
// stamp written in UTC instead of local time shows). Runs at load time, before main and before any
// thread exists, which is the only time changing the environment is safe. Child processes of the
// cross-process test inherit the parent's scratch folder through NRX_FILELOG_SCRATCH.
#include <NRFoundation/platform/NSBundle.h>

#include <stdlib.h>
#include <unistd.h>
#include <zlib.h>

#include <cstring>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "filelog/FileLogTestSupport.h"

extern char** environ;

namespace {

struct Scratch {
  Scratch() {
    if (const char* inherited = getenv("NRX_FILELOG_SCRATCH")) {
      root = inherited;
    } else {
      char tmpl[] = "/tmp/nrx-filelog-XXXXXX";
      if (mkdtemp(tmpl) == nullptr) abort();
      root = tmpl;
      owner = true;
      setenv("NRX_FILELOG_SCRATCH", root.c_str(), 1);
    }
    setenv("HOME", root.c_str(), 1);
    setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
    setenv("TZ", "NRX-05:30", 1);
    // A child process may be given another identifier (NRX_FILELOG_BUNDLE) to try it.
    const char* bundle = getenv("NRX_FILELOG_BUNDLE");
    NSBundle::setMainBundleIdentifier(bundle != nullptr ? bundle : "com.nerio.filelog-tests");
  }
  ~Scratch() {
    if (!owner) return;
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }
  std::string root;
  bool owner = false;
};

Scratch& scratch() {
  static Scratch instance;
  return instance;
}

[[maybe_unused]] const bool kPrepared = (scratch(), true);

}  // namespace

const std::string& fileLogScratchRoot() {
  return scratch().root;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void writeFile(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

pid_t spawnTestChild(const std::string& test, const std::vector<std::string>& env, int readyWrite,
                     int releaseRead) {
  std::vector<std::string> vars;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, "NRX_FILELOG_", 12) != 0 ||
        std::strncmp(*e, "NRX_FILELOG_SCRATCH=", 20) == 0) {
      vars.emplace_back(*e);
    }
  }
  vars.insert(vars.end(), env.begin(), env.end());
  std::vector<char*> envp;
  for (auto& v : vars) envp.push_back(v.data());
  envp.push_back(nullptr);
  std::string filter = "--gtest_filter=" + test;
  std::string brief = "--gtest_brief=1";
  char exe[] = "/proc/self/exe";
  char* argv[] = {exe, filter.data(), brief.data(), nullptr};
  const pid_t pid = fork();
  if (pid == 0) {
    if (readyWrite >= 0 && ::dup2(readyWrite, 3) < 0) _exit(126);
    if (releaseRead >= 0 && ::dup2(releaseRead, 4) < 0) _exit(126);
    ::execve("/proc/self/exe", argv, envp.data());
    _exit(127);
  }
  return pid;
}

// One compressed MiB, made independent of what precedes it by a full flush, repeated.
std::string gzipBomb(int mebibytes) {
  z_stream stream{};
  deflateInit2(&stream, 9, Z_DEFLATED, 31, 9, Z_DEFAULT_STRATEGY);
  std::vector<std::uint8_t> zeros(1 << 20, 0);
  std::vector<std::uint8_t> out(1 << 20);
  auto chunk = [&] {
    stream.next_in = zeros.data();
    stream.avail_in = static_cast<uInt>(zeros.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FULL_FLUSH);
    return std::string(reinterpret_cast<const char*>(out.data()), out.size() - stream.avail_out);
  };
  std::string bomb = chunk();  // with the gzip header
  const std::string repeated = chunk();
  deflateEnd(&stream);
  for (int i = 1; i < mebibytes; ++i) bomb += repeated;
  return bomb;
}
