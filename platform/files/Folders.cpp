// SPDX-License-Identifier: MIT
// The user's standard folders, found the way the XDG base-directory and user-directory conventions
// describe. Every function reads the environment when it is called, so a change of $HOME or of an
// XDG variable made before the call is seen.
#include "platform/files/FilesInternal.h"

#include <pwd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>

namespace nrx::platform::files {

namespace {

std::optional<std::string> absoluteEnvironment(const char* name) {
  std::optional<std::string> value = environment(name);
  if (value && value->front() == '/') return value;
  return std::nullopt;  // the XDG conventions say a relative value is to be ignored
}

std::string joined(std::string folder, std::string_view component) {
  if (folder.empty() || folder.back() != '/') folder += '/';
  folder.append(component);
  return folder;
}

/// The value of `key` in user-dirs.dirs: lines such as XDG_DOCUMENTS_DIR="$HOME/Documents", shell
/// quoted. Only values that start with "$HOME" or "/" are taken, as xdg-user-dirs writes them.
std::optional<std::string> userDirectoryFromConfig(std::string_view key, const std::string& home) {
  std::string config = absoluteEnvironment("XDG_CONFIG_HOME").value_or(joined(home, ".config"));
  std::ifstream in(joined(config, "user-dirs.dirs"));
  std::string line;
  std::optional<std::string> found;
  while (std::getline(in, line)) {
    std::string_view rest = line;
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
    if (rest.substr(0, key.size()) != key) continue;
    rest.remove_prefix(key.size());
    if (rest.substr(0, 2) != "=\"") continue;
    rest.remove_prefix(2);
    std::string value;
    bool closed = false;
    for (std::size_t i = 0; i < rest.size(); ++i) {
      char c = rest[i];
      if (c == '\\' && i + 1 < rest.size()) {
        value += rest[++i];
      } else if (c == '"') {
        closed = true;
        break;
      } else {
        value += c;
      }
    }
    if (!closed) continue;
    if (value.substr(0, 5) == "$HOME" && (value.size() == 5 || value[5] == '/')) {
      std::string tail = value.substr(5);
      found = tail.size() > 1 ? joined(home, tail.substr(1)) : home;
    } else if (!value.empty() && value.front() == '/') {
      found = value;
    }
    // The last line for a key wins, as when the file is sourced by a shell.
  }
  return found;
}

std::string userDirectory(const char* key, std::string_view fallbackName) {
  if (std::optional<std::string> value = absoluteEnvironment(key)) return *value;
  std::string home = homeDirectory();
  if (std::optional<std::string> value = userDirectoryFromConfig(key, home)) return *value;
  return joined(home, fallbackName);
}

}  // namespace

std::optional<std::string> environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

std::string homeDirectory() {
  if (std::optional<std::string> home = environment("HOME")) return *home;
  long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::string buffer(hint > 0 ? static_cast<std::size_t>(hint) : 16384, '\0');
  for (;;) {
    struct passwd entry {};
    struct passwd* result = nullptr;
    int e = ::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &result);
    if (e == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (e == 0 && result != nullptr && result->pw_dir != nullptr && *result->pw_dir != '\0') {
      return result->pw_dir;
    }
    return "/";
  }
}

std::string dataHome() {
  return absoluteEnvironment("XDG_DATA_HOME").value_or(joined(homeDirectory(), ".local/share"));
}

std::string cacheHome() {
  return absoluteEnvironment("XDG_CACHE_HOME").value_or(joined(homeDirectory(), ".cache"));
}

std::string documentsDirectory() {
  return userDirectory("XDG_DOCUMENTS_DIR", "Documents");
}

std::string downloadsDirectory() {
  return userDirectory("XDG_DOWNLOAD_DIR", "Downloads");
}

}  // namespace nrx::platform::files
