// SPDX-License-Identifier: MIT
// nrx: a command-line tour of NRFoundation and a few tools for a host's developers.
#include <NRFoundation/NRFoundation.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "tours.h"

namespace {

int printVersion() {
  std::printf("nrx %s (NRFoundation %s, library version number %.1f)\n", NRX_VERSION_STRING,
              NRX_VERSION_STRING, NRFoundationVersionNumber);
  return 0;
}

int usage(FILE* out) {
  std::fprintf(out,
               "usage: nrx <command>\n"
               "  tour        a short tour of what the library does\n"
               "  log         write|list|show|follow socket logs (nrx log write NAME TEXT...)\n"
               "  device      every fact of this device as aligned text (--json: as JSON)\n"
               "  hash        md5|sha1|sha256|siphash [FILE|-]: hex digest of a text\n"
               "  rsa         encrypt|decrypt --key FILE [TEXT|-]: RSA with a base64 or PEM key\n"
               "  random      N: base64 of N random bytes\n"
               "  json        pretty|minify|validate a JSON document (nrx json validate FILE)\n"
               "  archive     dump|create keyed archives (nrx archive dump FILE)\n"
               "  trace       summary FILE [--json]: interval statistics of a trace file\n"
               "  --trace FILE <command>  also write a trace of the command to FILE\n"
               "  -V, --version  nrx's and the library's version\n");
  return out == stdout ? 0 : 2;
}

int tour() {
  std::printf("NRFoundation tour\n=================\n");
  printVersion();
  tourObjects();
  tourQueues();
  tourLogging();
  tourCache();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // `nrx --trace FILE <command>`: a trace of the command; it is finished when nrx exits.
  if (argc >= 3 && std::string_view(argv[1]) == "--trace") {
    std::string error;
    if (!nrx::platform::startTrace(argv[2], &error)) {
      std::fprintf(stderr, "nrx: --trace: %s\n", error.c_str());
      return 1;
    }
    argv[2] = argv[0];
    argc -= 2;
    argv += 2;
  }
  if (argc < 2) return usage(stderr);
  if (std::string_view(argv[1]) == "trace") return traceCommand(argc - 2, argv + 2);
  std::string_view command = argv[1];
  if (command == "--version" || command == "-V" || command == "version") return printVersion();
  if (command == "tour") return tour();
  if (command == "log") return logCommand(argc - 2, argv + 2);
  if (command == "device") return deviceCommand(argc - 2, argv + 2);
  if (command == "hash" || command == "rsa" || command == "random") {
    return cryptoCommand(argv[1], argc - 2, argv + 2);
  }
  if (command == "json" || command == "archive") return dataCommand(command, argc - 2, argv + 2);
  if (command == "--help" || command == "-h" || command == "help") return usage(stdout);
  std::fprintf(stderr, "nrx: unknown command '%s'\n", argv[1]);
  return usage(stderr);
}
