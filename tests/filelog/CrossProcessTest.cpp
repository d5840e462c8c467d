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

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

extern char** environ;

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

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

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

std::string currentPath() {
  return std::string(NRXSocketLogManager::groupShared()->folderPath()->utf8()) + "/" + kName +
         ".txt";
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

  // Everything a child needs is prepared before fork: only dup2 and execve run in the child.
  std::vector<std::string> envText;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, "NRX_FILELOG_CHILD=", 18) != 0) envText.emplace_back(*e);
  }
  std::string filter = "--gtest_filter=CrossProcessChild.Writer";
  std::string brief = "--gtest_brief=1";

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
    std::vector<std::string> env = envText;
    env.push_back("NRX_FILELOG_CHILD=" + std::to_string(p));
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    char exe[] = "/proc/self/exe";
    char* argv[] = {exe, filter.data(), brief.data(), nullptr};

    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      if (::dup2(ready[1], kReadyFd) < 0 || ::dup2(release[0], kReleaseFd) < 0) _exit(126);
      ::execve("/proc/self/exe", argv, envp.data());
      _exit(127);
    }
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
