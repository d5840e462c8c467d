// SPDX-License-Identifier: MIT
// nrx behaves like the command-line tools around it: every command answers --help on standard
// output with exit 0; 0 success, 1 failure, 2 misuse (an unknown option included); a positional
// argument is a file or "-"; messages read "nrx: FILE: why"; digests check with sha256sum -c;
// JSON keeps key order; socket logs are written from standard input and filtered by time and text.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/ScratchFolder.h"

namespace {

// Holds the tool's exit code, or 128 plus the signal number when a signal ended it; it stays -1
// when the pipes could not be made and nothing ran.
struct ToolRun {
  int status = -1;
  std::string out, err;
};

// Runs nrx with `args`, `input` on its standard input and XDG_DATA_HOME set to `data` (when not
// empty). After `stopAfterMs` (when not 0) the program gets SIGTERM, as an interrupted `follow`.
ToolRun nrx(std::vector<std::string> args, const std::string& input = "",
            const std::string& data = "", int stopAfterMs = 0,
            const std::string& socketLogRoot = "") {
  // execv does not search PATH, so the first argument must be the tool's full path.
  args.insert(args.begin(), NRX_TOOL_PATH);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // All three pipes are close-on-exec, so only the copies placed on 0, 1 and 2 by dup2 survive
  // exec. Otherwise the child would keep a write end of its own output pipe, and the parent's read
  // would never see end of file.
  int in[2], out[2], err[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
    return {};
  const pid_t pid = fork();
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    // setenv runs only in the child, so the test process's own environment stays as it was.
    if (!data.empty()) ::setenv("XDG_DATA_HOME", data.c_str(), 1);
    ::unsetenv("NRX_SOCKETLOG_ROOT");
    // The variable is always cleared first, so a value in the test's own environment cannot reach
    // the tool; it is set only when the caller passes a root.
    if (!socketLogRoot.empty()) ::setenv("NRX_SOCKETLOG_ROOT", socketLogRoot.c_str(), 1);
    ::execv(argv[0], argv.data());
    // Reached only when exec fails; 127 is the shell's code for a program that cannot run, and
    // _exit skips the atexit handlers and stdio buffers copied from the parent.
    _exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  // The whole input goes out in one call before any output is read, and closing the write end
  // right after gives the child end of file on standard input, which commands reading "-" wait
  // for.
  if (!input.empty()) (void)!::write(in[1], input.data(), input.size());
  ::close(in[1]);
  ToolRun run;
  const auto start = std::chrono::steady_clock::now();
  // The 20-second limit ends a run that hangs, such as a follow that ignores SIGTERM.
  const auto deadline = start + std::chrono::seconds(20);
  bool stopped = false;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  // Counts the streams not yet at end of file; the loop ends once the child has closed both.
  int open = 2;
  while (open > 0) {
    const auto now = std::chrono::steady_clock::now();
    // SIGTERM is sent once, the first time a round finds stopAfterMs exceeded, for example 700 ms
    // for follow; reading goes on until the child closes its output.
    if (stopAfterMs > 0 && !stopped && now - start > std::chrono::milliseconds(stopAfterMs)) {
      ::kill(pid, SIGTERM);
      stopped = true;
    }
    // Past the deadline the child is killed and reading stops; waitpid below still reaps it, and
    // the status becomes 128 + 9 = 137.
    if (now > deadline) {
      ::kill(pid, SIGKILL);
      break;
    }
    // The 50 ms timeout lets the timing checks above run even while the child prints nothing; an
    // error return from poll also just starts the next round.
    if (::poll(fds, 2, 50) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      // POLLHUP is accepted as well, since a closed write end may report only a hangup; a retired
      // entry has fd -1, which poll ignores.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      char buffer[4096];
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      // End of file and a read error both retire the stream.
      if (n <= 0) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      } else {
        (i == 0 ? run.out : run.err).append(buffer, static_cast<std::size_t>(n));
      }
    }
  }
  // Closes the streams still open when the deadline cut the loop short.
  for (auto& fd : fds) {
    if (fd.fd >= 0) ::close(fd.fd);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child ended by SIGTERM it did not handle reports 128 + 15 = 143.
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

// Each test gets its own scratch folder: file writes content into it and returns the path, and
// read returns a file's bytes.
class Cli : public ::testing::Test {
 protected:
  std::string file(const std::string& name, const std::string& content) {
    const std::string path = dir_ + "/" + name;
    // Binary mode keeps bytes such as NUL and 0xff unchanged; the temporary stream is flushed and
    // closed at the end of the statement, before the path is returned.
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  static std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // scratch_ is declared before dir_, so it is built first and dir_ can take its root.
  nrx::testing::ScratchFolder scratch_{"cli-test"};
  const std::string dir_ = scratch_.root().string();
};

TEST_F(Cli, EveryCommandAnswersHelpOnStandardOutput) {
  // The first entry is the bare program: nrx --help.
  const std::vector<std::vector<std::string>> commands = {{},
                                                          {"tour"},
                                                          {"log"},
                                                          {"log", "write"},
                                                          {"log", "follow"},
                                                          {"device"},
                                                          {"hash"},
                                                          {"rsa"},
                                                          {"rsa", "decrypt"},
                                                          {"random"},
                                                          {"json"},
                                                          {"json", "validate"},
                                                          {"archive"},
                                                          {"archive", "create"},
                                                          {"trace"},
                                                          {"trace", "summary"}};
  for (const auto& command : commands) {
    for (const char* flag : {"--help", "-h"}) {
      auto args = command;
      args.push_back(flag);
      SCOPED_TRACE(::testing::PrintToString(args));
      const ToolRun run = nrx(args);
      EXPECT_EQ(run.status, 0);
      // rfind with position 0 equals 0 only when the output begins with "usage: nrx".
      EXPECT_EQ(run.out.rfind("usage: nrx", 0), 0u) << run.out;
      EXPECT_NE(run.out.find("exit status"), std::string::npos);
      EXPECT_EQ(run.err, "");
    }
  }
  // The help command must print exactly what the command's own --help prints.
  EXPECT_EQ(nrx({"help", "hash"}).out, nrx({"hash", "--help"}).out);
  const ToolRun version = nrx({"-V"});
  EXPECT_EQ(version.status, 0);
  // The version line begins with "nrx", the project version and a space.
  EXPECT_EQ(version.out.rfind("nrx " NRX_PROJECT_VERSION " ", 0), 0u) << version.out;
}

TEST_F(Cli, MisuseIsExitTwoWithAPointerToTheHelp) {
  // The bare program with no command is misuse, unlike nrx --help.
  const std::vector<std::vector<std::string>> misuses = {
      {},
      {"frobnicate"},
      {"tour", "--fast"},
      {"log", "show", "x", "--colour"},
      {"log", "burn"},
      {"log", "follow", "x", "-n", "ten"},
      {"log", "show", "x", "--since", "teatime"},
      {"device", "--xml"},
      {"hash", "-x"},
      {"hash", "-a", "crc32"},
      {"rsa", "encrypt"},  // no --key
      {"rsa", "sign", "--key", "k"},
      {"random", "0"},
      {"random"},
      {"json", "validate", "--sort-keys"},
      {"json", "pretty", "--strict"},
      {"json", "pretty", "a.json", "b.json"},
      {"archive", "create"},
      {"archive", "create", "out.archive", "in.json", "--text", "{}"},
  };
  for (const auto& args : misuses) {
    SCOPED_TRACE(::testing::PrintToString(args));
    const ToolRun run = nrx(args);
    EXPECT_EQ(run.status, 2);
    // Misuse writes nothing to standard output, and its message names the program on standard
    // error.
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("nrx"), std::string::npos);
  }
  // The message names the unknown option and points to that command's help.
  EXPECT_NE(nrx({"hash", "--bogus"}).err.find("unknown option '--bogus'"), std::string::npos);
  EXPECT_NE(nrx({"hash", "--bogus"}).err.find("Try 'nrx hash --help'."), std::string::npos);
}

TEST_F(Cli, HashPrintsSha256sumLinesThatSha256sumChecks) {
  // The content holds a NUL and a 0xff byte to show that files are hashed as raw bytes; the length
  // is passed because the literal's NUL would end a C string.
  const std::string zero = file("zero.bin", std::string("a\0b\xff", 4));
  // As with sha256sum, a name holding a backslash makes the line start with a backslash and
  // doubles the one in the name, which the expected text shows.
  const std::string odd = file("back\\slash name", "x");
  // "-" digests standard input, here "hi\n", and its line names "-".
  const ToolRun run = nrx({"hash", zero, odd, "-"}, "hi\n");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "a37cc3026aae4d519e0b19c298fa913b4dccfdf0658cbccbb7deaa0226d5acdb  " + zero +
                         "\n" +
                         "\\2d711642b726b04401627ca9fbac32f5c8530fb1903cc4db02258717921a4881  " +
                         dir_ + "/back\\\\slash name\n" +
                         "98ea6e4f216f2fb4b69fff9b3a44842c38686ca685f3f55dc48c5d3fb1107be4  -\n");
  const std::string sums = file("sums", nrx({"hash", zero, odd}).out);
  // The system tool checks nrx's output; --quiet prints only failures, and the quotes guard the
  // path from the shell.
  EXPECT_EQ(std::system(("sha256sum --quiet -c '" + sums + "'").c_str()), 0);
  const std::string md5 = file("md5s", nrx({"hash", "-a", "md5", zero}).out);
  EXPECT_EQ(std::system(("md5sum --quiet -c '" + md5 + "'").c_str()), 0);
  // Both the --algorithm=NAME form and --text, which digests the argument itself, are checked.
  EXPECT_EQ(nrx({"hash", "--algorithm=sha1", "--text", "abc"}).out,
            "a9993e364706816aba3e25717850c26c9cd0d89d\n");

  // A missing file fails the run, names the file, and the others are still digested.
  const ToolRun missing = nrx({"hash", dir_ + "/nope", zero});
  // A missing file gives exit status 1, yet the file after it is still digested, as the next check
  // shows.
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "nrx: " + dir_ + "/nope: no such file\n");
  EXPECT_NE(missing.out.find(zero), std::string::npos);
  // A folder is refused with its own reason.
  EXPECT_EQ(nrx({"hash", dir_}).err, "nrx: " + dir_ + ": is a folder\n");
}

TEST_F(Cli, JsonValidatesAnyTextAndSaysWhereAndWhy) {
  // Positions are a 1-based line and column, placed before the reason and appended to "nrx: " and
  // the path.
  struct Case {
    std::string text;
    int status;
    std::string err;  // after "nrx: in.json"
  };
  // Columns worked out: in `{"b": 1,\n "a": tru}` the second line is space, quote, a, quote,
  // colon, space, t, so tru starts at 2:7; in "[1, 2,]" column 7 is the closing bracket after the
  // comma; in "{} {}" column 4 is the second brace; 600 opening brackets fail at column 513, the
  // first level past 512.
  const Case cases[] = {
      {"{\"a\": [1, 2.5e3, true, null]}", 0, ""},
      {"\"a scalar\"", 0, ""},
      {"  42 ", 0, ""},
      {"{\"b\": 1,\n \"a\": tru}", 1, ":2:7: invalid literal\n"},
      {"[1, 2,]", 1, ":1:7: trailing comma\n"},
      {"{\"a\" 1}", 1, ":1:6: unexpected '1', expected ':' after a key\n"},
      {"[01]", 1, ":1:2: invalid number: a leading zero\n"},
      {"\"abc", 1, ":1:1: unterminated string\n"},
      {"[\"\xff\"]", 1, ":1:3: invalid UTF-8\n"},
      {"{} {}", 1, ":1:4: text after the end of the document\n"},
      {"", 1, ":1:1: empty document: no JSON value\n"},
      {std::string(600, '[') + std::string(600, ']'), 1, ":1:513: nested deeper than 512 levels\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 30));
    const std::string in = file("in.json", c.text);
    const ToolRun run = nrx({"json", "validate", in});
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out, "");
    // An accepted text prints nothing at all.
    EXPECT_EQ(run.err, c.status == 0 ? "" : "nrx: " + in + c.err);
  }
  // The library's rule: an object or an array at the top level.
  EXPECT_EQ(nrx({"json", "validate", "--containers-only", "-"}, "\"a scalar\"").status, 1);
  // -c is the short form of --containers-only.
  EXPECT_EQ(nrx({"json", "validate", "-c", "-"}, "[1]").status, 0);
  // What only the library refuses is placed at the byte where its reader stopped.
  EXPECT_EQ(nrx({"json", "validate", "-c", "-"}, "[1, 2e999]").err,
            "nrx: standard input:1:5: refused by NRXJSON: number out of range\n");
  // A missing file is reported in the same "nrx: FILE: why" form.
  EXPECT_EQ(nrx({"json", "validate", dir_ + "/none.json"}).err,
            "nrx: " + dir_ + "/none.json: no such file\n");
}

TEST_F(Cli, JsonPrettyAndMinifyKeepKeyOrderUnlessAskedToSort) {
  const std::string doc = R"({"b": 1, "a": {"d": [1, 2.50, "\u00e9"], "c": null}, "b": 2})";
  // Minify keeps key order, both "b" keys, the number's text 2.50 and the escape as written.
  EXPECT_EQ(nrx({"json", "minify"}, doc).out,
            "{\"b\":1,\"a\":{\"d\":[1,2.50,\"\\u00e9\"],\"c\":null},\"b\":2}\n");
  // -S sorts the keys at every level; the two "b" keys keep their order, 1 before 2.
  EXPECT_EQ(nrx({"json", "minify", "-S", "-"}, doc).out,
            "{\"a\":{\"c\":null,\"d\":[1,2.50,\"\\u00e9\"]},\"b\":1,\"b\":2}\n");
  // Pretty indents by two spaces and keeps empty containers on one line, as {} and [].
  EXPECT_EQ(nrx({"json", "pretty", "--sort-keys"}, R"({"z": [], "y": {}, "x": [1]})").out,
            "{\n  \"x\": [\n    1\n  ],\n  \"y\": {},\n  \"z\": []\n}\n");
}

TEST_F(Cli, ArchivesAreMadeFromFilesOrTextAndDumpedFromFilesOrStandardInput) {
  const std::string in = file("in.json", R"({"name": "Ada", "list": [1, "two"]})");
  const std::string out = dir_ + "/out.archive";
  ASSERT_EQ(nrx({"archive", "create", out, in}).status, 0);
  const ToolRun dump = nrx({"archive", "dump", out});
  ASSERT_EQ(dump.status, 0) << dump.err;
  EXPECT_NE(dump.out.find("\"Ada\""), std::string::npos);
  // A dump read from standard input must match the dump of the same bytes read from the file.
  EXPECT_EQ(nrx({"archive", "dump", "-"}, read(out)).out, dump.out);
  // Creating from --text must give an archive that dumps the same way as one created from the
  // file.
  ASSERT_EQ(
      nrx({"archive", "create", out, "--text", R"({"name": "Ada", "list": [1, "two"]})"}).status,
      0);
  EXPECT_EQ(nrx({"archive", "dump", out}).out, dump.out);

  // Plain JSON is not accepted as an archive; only the start of the message is checked.
  const ToolRun bad = nrx({"archive", "dump", in});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.err.rfind("nrx: " + in + ": not a keyed archive", 0), 0u) << bad.err;
  // For "[1," column 4 is just past the last character, where more text was expected.
  EXPECT_EQ(nrx({"archive", "create", out, "-"}, "[1,").err,
            "nrx: standard input:1:4: unexpected end of the document\n");

  // An archive whose "$top" holds no root object is read, and dumps as null.
  const std::string rootless(
      "bplist00\xd4\x01\x02\x03\x04\x05\x06\x08\x09Y$archiverX$objectsT$topX$version"
      "\x5f\x10\x0fNSKeyedArchiver\xa1\x07U$null\xd0\x12\x00\x01\x86\xa0\x08\x11\x1b\x24"
      "\x29\x32\x44\x46\x4c\x4d\x00\x00\x00\x00\x00\x00\x01\x01\x00\x00\x00\x00\x00\x00"
      "\x00\x0a\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x52",
      124);
  // The bytes arrive on standard input; the literal's length is given because they contain NULs.
  const ToolRun empty = nrx({"archive", "dump", "-"}, rootless);
  EXPECT_EQ(empty.status, 0) << empty.err;
  EXPECT_EQ(empty.out, "null\n");
}

TEST_F(Cli, RsaEncryptsFilesAndStandardInputWithOpensslKeys) {
  const std::string priv = dir_ + "/private.pem", pub = dir_ + "/public.pem";
  // Makes a 2048-bit key pair with openssl and discards its messages.
  const std::string make = "openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out " +
                           priv + " 2>/dev/null && openssl pkey -in " + priv + " -pubout -out " +
                           pub + " 2>/dev/null";
  // The test is skipped, not failed, when openssl is absent or cannot make a key.
  if (std::system(make.c_str()) != 0) GTEST_SKIP() << "openssl cannot make a key here";
  const std::string plain = file("plain.txt", "meet at noon\n");
  const ToolRun encrypted = nrx({"rsa", "encrypt", "--key", pub, plain});
  ASSERT_EQ(encrypted.status, 0) << encrypted.err;
  // The ciphertext is decrypted both from a file and from standard input.
  const std::string cipher = file("cipher.b64", encrypted.out);
  EXPECT_EQ(nrx({"rsa", "decrypt", "-k", priv, cipher}).out, "meet at noon\n");
  EXPECT_EQ(nrx({"rsa", "decrypt", "-k", priv, "-"}, encrypted.out).out, "meet at noon\n");
  const ToolRun text = nrx({"rsa", "encrypt", "--key", pub, "--text", "hi"});
  // decrypt --text takes the ciphertext as an argument, and the result "hi" shows that no newline
  // is added.
  EXPECT_EQ(nrx({"rsa", "decrypt", "--key", priv, "--text", text.out}).out, "hi");

  // Decrypting with the public key fails with status 1 and names the input file.
  const ToolRun wrong = nrx({"rsa", "decrypt", "--key", pub, cipher});
  EXPECT_EQ(wrong.status, 1);
  EXPECT_EQ(wrong.err.rfind("nrx: " + cipher + ": cannot be decrypted", 0), 0u) << wrong.err;
  EXPECT_EQ(nrx({"rsa", "encrypt", "--key", dir_ + "/none", plain}).err,
            "nrx: " + dir_ + "/none: no such file\n");
}

TEST_F(Cli, LogWritesStandardInputAndFiltersByTimeAndText) {
  // This folder is passed as XDG_DATA_HOME.
  const std::string data = dir_ + "/data";
  // The blank line is dropped and the final line without a newline is still recorded, as the later
  // lines check shows.
  const ToolRun written = nrx({"log", "write", "app", "-"}, "one\ntwo\n\nthree", data);
  ASSERT_EQ(written.status, 0) << written.err;
  // The default log file lies in the data folder, under the socket-log folder, nrx and the log's
  // name.
  const std::string path = data + "/group.com.nerio.app/socketlog/nrx/app.txt";
  EXPECT_EQ(written.out, path + "\n");
  // -p P shows in the record as the prefix "[P] ".
  ASSERT_EQ(nrx({"log", "write", "app", "--text", "four", "-p", "P"}, "", data).status, 0);
  // An old record, written as a host's earlier run left it.
  const std::string log = "[2001-01-01 10:00:00.000] old\ncontinued\n" + read(path);
  // "continued" has no timestamp, so it belongs to the record before it.
  std::ofstream(path, std::ios::binary) << log;

  // show prints the file unchanged.
  const ToolRun all = nrx({"log", "show", "app"}, "", data);
  EXPECT_EQ(all.out, log);
  // Strips the 26-character prefix "[YYYY-MM-DD HH:MM:SS.mmm] ": 1 bracket, 10 for the date, 1
  // space, 12 for the time, 1 bracket and 1 space. Lines without that prefix stay whole.
  auto lines = [](const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
      out.push_back(line.size() > 26 && line[0] == '[' ? line.substr(26) : line);
    return out;
  };
  EXPECT_EQ(lines(all.out),
            (std::vector<std::string>{"old", "continued", "one", "two", "three", "[P] four"}));
  // --grep keeps single matching lines: "continued" appears without "old", the record it follows.
  EXPECT_EQ(lines(nrx({"log", "show", "app", "--grep", "t"}, "", data).out),
            (std::vector<std::string>{"continued", "two", "three"}));
  // -1h is relative to now, so the 2001 record and its continuation line drop out together.
  EXPECT_EQ(lines(nrx({"log", "show", "app", "--since", "-1h"}, "", data).out),
            (std::vector<std::string>{"one", "two", "three", "[P] four"}));
  // The record at exactly 10:00:00.000 is included, and its continuation line comes with it.
  EXPECT_EQ(lines(nrx({"log", "show", "app", "--until", "2001-01-01 10:00"}, "", data).out),
            (std::vector<std::string>{"old", "continued"}));
  // show "-" reads a log from standard input, with no data folder.
  EXPECT_EQ(lines(nrx({"log", "show", "-", "-g", "old"}, log).out),
            (std::vector<std::string>{"old"}));

  // follow starts with the last lines, as tail -f.
  EXPECT_EQ(lines(nrx({"log", "follow", "app"}, "", data, 700).out), lines(log));
  // -n 2 starts with the last two lines; the program is stopped after 700 ms.
  EXPECT_EQ(lines(nrx({"log", "follow", "app", "-n", "2"}, "", data, 700).out),
            (std::vector<std::string>{"three", "[P] four"}));
  // -n 0 prints nothing until new lines arrive.
  EXPECT_EQ(nrx({"log", "follow", "app", "-n", "0"}, "", data, 700).out, "");

  // A log that does not exist fails with status 1 and the full path it looked for.
  const ToolRun missing = nrx({"log", "show", "nothing"}, "", data);
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err,
            "nrx: " + data + "/group.com.nerio.app/socketlog/nrx/nothing.txt: no such log\n");
}

// A host chooses the socket-log root with NRX_SOCKETLOG_ROOT; nrx log reads and writes there.
TEST_F(Cli, LogUsesTheSocketLogRootOfTheEnvironment) {
  const std::string root = dir_ + "/logs";
  // The fifth argument sets NRX_SOCKETLOG_ROOT, so the file becomes ROOT/nrx/app.txt.
  const ToolRun written =
      nrx({"log", "write", "app", "--text", "hello"}, "", dir_ + "/data", 0, root);
  ASSERT_EQ(written.status, 0) << written.err;
  EXPECT_EQ(written.out, root + "/nrx/app.txt\n");
  // Only the text after the 26-character timestamp prefix is compared.
  EXPECT_EQ(read(root + "/nrx/app.txt").substr(26), "hello\n");
  // The list begins with the root's nrx folder.
  EXPECT_EQ(nrx({"log", "list"}, "", dir_ + "/data", 0, root).out.rfind(root + "/nrx\n", 0), 0u);
  // A relative value is ignored, as for the XDG variables: the default folder is used.
  const ToolRun relative =
      nrx({"log", "write", "app", "--text", "x"}, "", dir_ + "/data", 0, "rel");
  // With the relative value, the path falls back to the default location in the data folder.
  EXPECT_EQ(relative.out, dir_ + "/data/group.com.nerio.app/socketlog/nrx/app.txt\n");
}

}  // namespace
