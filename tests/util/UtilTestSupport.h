// SPDX-License-Identifier: MIT
// Helpers shared by the data-utility tests.
#pragma once

#include <NRFoundation/NRFoundation.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace utiltest {

// The fixtures folder beside this header.
inline std::filesystem::path dataDir() {
  return std::filesystem::path(NRX_UTIL_TEST_DATA);
}

inline std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline std::string text(const Ref<NSObject>& object) {
  if (!object) return "<absent>";
  if (auto string = nrx_cast<NSString>(object)) return std::string(string->utf8());
  return std::string(object->description()->utf8());
}

}  // namespace utiltest
