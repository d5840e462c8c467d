// SPDX-License-Identifier: MIT
// Socket logs: named, time-stamped text logs in the folder the application shares with its
// extensions, written from any thread and read back as plain text.
#include <NRFoundation/NRFoundation.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

int main() {
  // The logs live under $XDG_DATA_HOME/<application group>/socketlog/<bundle id>/; this example
  // writes into a scratch folder so that it leaves nothing behind in the user's data folder.
  char scratch[] = "/tmp/nrx-example-XXXXXX";
  if (mkdtemp(scratch) == nullptr) return 1;
  setenv("XDG_DATA_HOME", scratch, 1);
  NSBundle::setMainBundleIdentifier("com.example.app");

  // One line through the class operation (no object to keep) ...
  NRXSocketLog::writeToFile("session", "app started");
  // ... or a log object with a prefix, for many lines.
  auto log = NRXSocketLog::initWithFileName("session", "net");
  for (int i = 1; i <= 3; ++i) log->writeWithFormat("request %d done", i);
  log->synchronize();  // every line written so far is in the file now

  std::ifstream file(log->path()->UTF8String());
  std::stringstream text;
  text << file.rdbuf();
  std::printf("%s:\n%s", log->path()->UTF8String(), text.str().c_str());
  // "[2026-12-16 10:00:00.123] app started", then "[...] [net] request 1 done", ...
  const bool ok = text.str().find("] app started\n") != std::string::npos &&
                  text.str().find("] [net] request 3 done\n") != std::string::npos;

  std::system((std::string("rm -rf '") + scratch + "'").c_str());
  return ok ? 0 : 1;
}
