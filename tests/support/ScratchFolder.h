// SPDX-License-Identifier: MIT
// Test support shared by the suites: a new empty folder of a test's own, removed with everything in
// it (whatever permissions a test left on it) when the object goes.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace nrx::testing {

class ScratchFolder {
 public:
  // A new folder "<temp>/nrx-<tag>-XXXXXX".
  explicit ScratchFolder(std::string_view tag = "test") {
    std::string pattern =
        (std::filesystem::temp_directory_path() / ("nrx-" + std::string(tag) + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
  }
  ~ScratchFolder() {
    std::error_code ignored;
    namespace fs = std::filesystem;
    // Folders a test made unreadable or unwritable are opened up again so that they can go.
    for (auto it = fs::recursive_directory_iterator(
             root_, fs::directory_options::skip_permission_denied, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored)) {
      if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
      }
    }
    fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(root_, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::filesystem::path& root() const { return root_; }
  // The path of `relative` inside the folder.
  std::string path(std::string_view relative) const { return (root_ / relative).string(); }

 private:
  std::filesystem::path root_;
};

}  // namespace nrx::testing
