// SPDX-License-Identifier: MIT
// What every nrx command shares: its exit codes, option parsing, help, error messages and input.
//
// Rules every command follows, as the tools around it do:
//   - `-h` and `--help` print the command's usage on standard output and exit 0;
//   - exit 0 success, 1 the operation failed, 2 a usage error (an unknown option included);
//   - a positional argument names a file, "-" standard input; literal text goes through `--text`;
//   - an error is one line on standard error, "nrx: WHAT: WHY" ("nrx: in.json: no such file").
#pragma once

#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nrx::cli {

inline constexpr int kSuccess = 0;
inline constexpr int kFailure = 1;
inline constexpr int kUsage = 2;

/// The most bytes a command reads from one file or from standard input (the library's default
/// bound for reading a whole file, 256 MiB).
inline constexpr std::size_t kMaxInput = std::size_t{256} << 20;

/// One option a command takes: its long name ("--text"), an optional short name ("-t"), and
/// whether a value follows it.
struct OptionSpec {
  std::string_view longName;
  std::string_view shortName;
  bool takesValue = false;
};

/// Parsed arguments: options in the order given (a repeated option appears again) and positionals.
struct Arguments {
  std::vector<std::pair<std::string, std::string>> options;  // long name, value ("" for flags)
  std::vector<std::string> positional;
  bool help = false;

  bool has(std::string_view longName) const;
  /// The last value given for the option.
  std::optional<std::string> value(std::string_view longName) const;
};

/// Parses `argv[0..argc)` against `specs`; `-h`/`--help` anywhere sets `help`. "--" ends the
/// options, a lone "-" is a positional. An unknown option or a missing value prints
/// "nrx COMMAND: ..." and a pointer to the help on standard error and gives nothing: the caller
/// exits with kUsage.
std::optional<Arguments> parseArguments(std::string_view command, int argc, char** argv,
                                        const std::vector<OptionSpec>& specs);

/// Prints `help` on standard output; returns kSuccess.
int printHelp(std::string_view help);
/// Prints "nrx COMMAND: MESSAGE" and "Try 'nrx COMMAND --help'." on standard error; returns
/// kUsage.
int usageError(std::string_view command, std::string_view message);
/// Prints "nrx: MESSAGE" on standard error; returns kFailure.
int failure(std::string_view message);

/// The name to show in a message about an input: the path, or "standard input" for "-".
std::string displayName(std::string_view path);

/// Reads the whole of `path` ("-": standard input), at most kMaxInput bytes. On failure prints
/// "nrx: PATH: no such file" (or why else) and gives nothing.
std::optional<std::string> readInput(std::string_view path);

/// Writes all of `bytes` to standard output; false when it could not (a closed pipe, a full disk).
bool writeOut(std::string_view bytes);

/// Line and column (both from 1; columns count bytes) of a byte offset in `text`.
std::pair<std::size_t, std::size_t> lineAndColumn(std::string_view text, std::size_t offset);

}  // namespace nrx::cli
