// SPDX-License-Identifier: MIT
// nrx: a command-line tour of NRFoundation and a few tools for a host's developers.
#include <NRFoundation/NRFoundation.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "cli.h"
#include "tours.h"

namespace {

using namespace nrx::cli;

// Top-level help: printed through printHelp for -h, --help and a bare "help", and written to
// standard error with status kUsage when no command is given at all.
constexpr std::string_view kHelp =
    "usage: nrx [-h | --help] [-V | --version] [--trace FILE] COMMAND [ARGS]\n"
    "\n"
    "A tour of NRFoundation and tools for a host's developers. `nrx COMMAND --help` shows what a\n"
    "command takes. A FILE argument is a file, or \"-\" for standard input; literal text goes\n"
    "through --text.\n"
    "\n"
    "commands:\n"
    "  tour     a short tour of the library: each result beside the line of code that made it\n"
    "  log      write, list, show and follow socket logs\n"
    "  device   every fact the library knows about this device (--json: as JSON)\n"
    "  hash     digests of files' bytes in the sha256sum format (sha256, sha1, md5, siphash)\n"
    "  rsa      RSA encryption and decryption with PEM or base64 keys\n"
    "  random   base64 of N random bytes\n"
    "  json     validate, pretty-print or minify JSON texts\n"
    "  archive  dump or create keyed archives\n"
    "  trace    summarise a trace file written with --trace\n"
    "  help     the help of a command (nrx help COMMAND)\n"
    "\n"
    "options:\n"
    "  --trace FILE   also write a trace of the command to FILE (Trace Event Format)\n"
    "  -h, --help     show this help and exit\n"
    "  -V, --version  show nrx's and the library's version and exit\n"
    "\n"
    "exit status: 0 success, 1 the operation failed, 2 a usage error\n";

constexpr std::string_view kTourHelp =
    "usage: nrx tour\n"
    "\n"
    "A short tour of what the library does: the object model, queues, logging, the cache, socket\n"
    "logs, device facts, digests and RSA, JSON and keyed archives. Each result is shown beside "
    "the\n"
    "line of code that made it. Socket logs are written into a scratch folder that is removed.\n"
    "\n"
    "options:\n"
    "  -h, --help  show this help and exit\n"
    "\n"
    "exit status: 0 success, 2 a usage error\n";

// Returns kSuccess so that it can stand as a command's exit status; tour also calls it to head its
// output.
int printVersion() {
  std::printf("nrx %s (NRFoundation %s, library version number %.1f)\n", NRX_VERSION_STRING,
              NRX_VERSION_STRING, NRFoundationVersionNumber);
  return kSuccess;
}

// Parses with an empty option list, so only the help flag and positionals can come back; any
// positional is a usage error. Once started, the sections always run in this fixed order and the
// status is kSuccess.
int tour(int argc, char** argv) {
  auto args = parseArguments("tour", argc, argv, {});
  if (!args) return kUsage;
  if (args->help) return printHelp(kTourHelp);
  if (!args->positional.empty()) return usageError("tour", "takes no arguments");
  std::printf("NRFoundation tour\n=================\n");
  printVersion();
  tourObjects();
  tourQueues();
  tourLogging();
  tourCache();
  tourFileLogs();
  tourDevice();
  tourCrypto();
  tourData();
  return kSuccess;
}

// Dispatches a command name to its handler with the arguments after the name. -1 is a sentinel for
// an unknown name, distinct from the statuses 0, 1 and 2, so that each caller can word its own
// error.
int run(std::string_view command, int argc, char** argv) {
  if (command == "tour") return tour(argc, argv);
  if (command == "log") return logCommand(argc, argv);
  if (command == "device") return deviceCommand(argc, argv);
  if (command == "hash" || command == "rsa" || command == "random") {
    // The temporary string lives until the end of the full expression, so the pointer stays valid
    // for the whole call.
    return cryptoCommand(std::string(command).c_str(), argc, argv);
  }
  if (command == "json" || command == "archive") return dataCommand(command, argc, argv);
  if (command == "trace") return traceCommand(argc, argv);
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  // `nrx --trace FILE <command>`: a trace of the command; it is finished when nrx exits.
  if (argc >= 2 && std::string_view(argv[1]) == "--trace") {
    // A missing FILE is reported before the trace is started.
    if (argc < 3) return usageError("--trace", "needs a FILE");
    std::string error;
    if (!nrx::platform::startTrace(argv[2], &error)) return failure("--trace: " + error);
    // Drops "--trace FILE" while keeping the program name at argv[0]: for "nrx --trace t.json log
    // list", argc goes from 5 to 3 and argv becomes "nrx log list".
    argv[2] = argv[0];
    argc -= 2;
    argv += 2;
  }
  // No command name: the help goes to standard error and the status is a usage error.
  if (argc < 2) {
    std::fprintf(stderr, "%.*s", static_cast<int>(kHelp.size()), kHelp.data());
    return kUsage;
  }
  const std::string_view command = argv[1];
  if (command == "--version" || command == "-V" || command == "version") return printVersion();
  if (command == "--help" || command == "-h") return printHelp(kHelp);
  // "nrx help COMMAND" runs the command with "--help" as its only argument. For log, logCommand
  // then sees "--help" as its argv[0] and prints its help.
  if (command == "help") {
    if (argc == 2) return printHelp(kHelp);
    char help[] = "--help";
    char* helpArgv[] = {help, nullptr};
    const int status = run(argv[2], 1, helpArgv);
    // Any status but -1 means the command exists, whatever it returned.
    if (status != -1) return status;
    return usageError("help", "unknown command '" + std::string(argv[2]) + "'");
  }
  // Each command gets only the arguments after its own name.
  const int status = run(command, argc - 2, argv + 2);
  if (status != -1) return status;
  std::fprintf(stderr, "nrx: unknown command '%s'\nTry 'nrx --help'.\n", argv[1]);
  return kUsage;
}
