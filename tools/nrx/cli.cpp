// SPDX-License-Identifier: MIT
#include "cli.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace nrx::cli {

// A linear scan of `options`; true for a flag and for a valued option alike, even when its value
// is empty.
bool Arguments::has(std::string_view longName) const {
  for (const auto& [name, value] : options) {
    if (name == longName) return true;
  }
  return false;
}

// The scan does not stop at the first match, so the last occurrence wins: "-t a -t b" gives "b".
// It gives nothing when the option was never given, and "" for a flag.
std::optional<std::string> Arguments::value(std::string_view longName) const {
  std::optional<std::string> found;
  for (const auto& [name, value] : options) {
    if (name == longName) found = value;
  }
  return found;
}

// Every element from index 0 is examined, so `argv` must start after the command's own name.
std::optional<Arguments> parseArguments(std::string_view command, int argc, char** argv,
                                        const std::vector<OptionSpec>& specs) {
  Arguments arguments;
  bool optionsEnded = false;
  for (int i = 0; i < argc; ++i) {
    std::string_view arg = argv[i];
    // After "--" every argument is positional, "-h" included; a lone "-" and an empty argument are
    // positional anywhere.
    if (optionsEnded || arg == "-" || arg.empty() || arg[0] != '-') {
      arguments.positional.emplace_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    // Help only sets a flag and parsing goes on, so a later unknown option still ends in a usage
    // error rather than the help.
    if (arg == "-h" || arg == "--help") {
      arguments.help = true;
      continue;
    }
    // "--name=value" gives the value in the same argument.
    std::string_view name = arg;
    std::optional<std::string_view> inlineValue;
    // Only long options are split at '=', and at the first one: "--text=a=b" gives the value
    // "a=b", while "-t=x" stays whole and is unknown.
    if (arg.starts_with("--")) {
      if (const auto eq = arg.find('='); eq != std::string_view::npos) {
        name = arg.substr(0, eq);
        inlineValue = arg.substr(eq + 1);
      }
    }
    const OptionSpec* spec = nullptr;
    // A spec with an empty short name matches by its long name alone.
    for (const auto& s : specs) {
      if (name == s.longName || (!s.shortName.empty() && name == s.shortName)) spec = &s;
    }
    if (spec == nullptr) {
      usageError(command, "unknown option '" + std::string(arg) + "'");
      return std::nullopt;
    }
    std::string value;
    if (spec->takesValue) {
      if (inlineValue) {
        value = *inlineValue;
      } else if (i + 1 < argc) {
        value = argv[++i];
      } else {
        usageError(command, std::string(spec->longName) + " needs a value");
        return std::nullopt;
      }
    } else if (inlineValue) {
      usageError(command, std::string(spec->longName) + " takes no value");
      return std::nullopt;
    }
    // Stored under the long name, so "-t x" and "--text=x" are both found by value("--text").
    arguments.options.emplace_back(std::string(spec->longName), std::move(value));
  }
  return arguments;
}

int printHelp(std::string_view help) {
  writeOut(help);
  return kSuccess;
}

int usageError(std::string_view command, std::string_view message) {
  std::fprintf(stderr, "nrx %.*s: %.*s\nTry 'nrx %.*s --help'.\n", static_cast<int>(command.size()),
               command.data(), static_cast<int>(message.size()), message.data(),
               static_cast<int>(command.size()), command.data());
  return kUsage;
}

int failure(std::string_view message) {
  std::fprintf(stderr, "nrx: %.*s\n", static_cast<int>(message.size()), message.data());
  return kFailure;
}

std::string displayName(std::string_view path) {
  return path == "-" ? std::string("standard input") : std::string(path);
}

namespace {

// Short phrases for the common errno values, shown after "PATH: ".
std::string why(int error) {
  switch (error) {
    case ENOENT:
      return "no such file";
    case EACCES:
    case EPERM:
      return "permission denied";
    case EISDIR:
      return "is a folder";
    case ENOTDIR:
      return "no such file (a part of the path is not a folder)";
    default: {
      // The GNU strerror_r: it returns its text, in the buffer or in a static table.
      std::array<char, 256> buffer{};
      return strerror_r(error, buffer.data(), buffer.size());
    }
  }
}

}  // namespace

std::optional<std::string> readInput(std::string_view path) {
  const bool standardInput = path == "-";
  int fd = STDIN_FILENO;
  if (!standardInput) {
    fd = ::open(std::string(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      failure(std::string(path) + ": " + why(errno));
      return std::nullopt;
    }
    struct stat st {};
    // On Linux, opening a folder read-only succeeds, so folders are refused here. A failing fstat
    // is not itself an error; reading then decides.
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
      ::close(fd);
      failure(std::string(path) + ": " + why(EISDIR));
      return std::nullopt;
    }
    // A file known to be too large is refused before anything is read.
    if (S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) > kMaxInput) {
      ::close(fd);
      failure(std::string(path) + ": too large (more than 256 MiB, the most nrx reads)");
      return std::nullopt;
    }
  }
  std::string text;
  char buffer[1 << 16];
  bool ok = true;
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      // A read interrupted by a signal is retried, not reported.
      if (errno == EINTR) continue;
      failure(displayName(path) + ": " + why(errno));
      ok = false;
      break;
    }
    // Checked before appending, so `text` never passes kMaxInput. This also covers standard input
    // and pipes, whose size is unknown in advance. For example, at 10 bytes under the bound, a
    // 65536-byte read is refused.
    if (text.size() + static_cast<std::size_t>(n) > kMaxInput) {
      failure(displayName(path) + ": too large (more than 256 MiB, the most nrx reads)");
      ok = false;
      break;
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
  // Standard input is left open for the rest of the process.
  if (!standardInput) ::close(fd);
  if (!ok) return std::nullopt;
  return text;
}

bool writeOut(std::string_view bytes) {
  // Output that printf left in the stdio buffer is flushed first, so it comes out before these raw
  // writes.
  std::fflush(stdout);
  while (!bytes.empty()) {
    const ssize_t n = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    // A write of zero bytes counts as failure, so the loop cannot spin; partial writes are
    // continued from where they stopped.
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::pair<std::size_t, std::size_t> lineAndColumn(std::string_view text, std::size_t offset) {
  if (offset > text.size()) offset = text.size();
  std::size_t line = 1, column = 1;
  for (std::size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  return {line, column};
}

}  // namespace nrx::cli
