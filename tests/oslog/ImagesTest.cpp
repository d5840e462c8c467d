// SPDX-License-Identifier: MIT
// The loaded-image list.

#include <dlfcn.h>

#include <cstring>
#include <string>

#include "oslog/OSLogTestSupport.h"

namespace oslog_test {
namespace {

// Entry 0 is the running executable, libNRFoundation sits at index 1 or later, every header starts
// with the ELF magic bytes, and indexes at or past the count give null.
TEST(Images, ListHoldsTheExecutableAndTheLibraryAtTheirHeaders) {
  const std::uint32_t count = _dyld_image_count();
  ASSERT_GT(count, 1u);
  ASSERT_NE(_dyld_get_image_name(0), nullptr);
  EXPECT_EQ(std::string(_dyld_get_image_name(0)), executablePath());
  EXPECT_GE(libraryImageIndex(), 1);

  for (std::uint32_t i = 0; i < count; ++i) {
    const char* name = _dyld_get_image_name(i);
    SCOPED_TRACE(name ? name : "(no name)");
    const void* header = _dyld_get_image_header(i);
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(std::memcmp(header,
                          "\x7f"
                          "ELF",
                          4),
              0)
        << "the header is the image's ELF header";
    // Mapping each header address back to a path must yield that entry's own name, so address
    // lookups agree with the list.
    if (name) EXPECT_EQ(imagePathForAddress(header), name);
  }
  EXPECT_EQ(_dyld_get_image_name(count), nullptr);
  EXPECT_EQ(_dyld_get_image_header(count), nullptr);
  EXPECT_EQ(_dyld_get_image_name(UINT32_MAX), nullptr);
}

// Loads a library not yet present and checks the count grows by one on dlopen and shrinks back on
// dlclose; the test skips if the library is already loaded, missing, or stays loaded.
TEST(Images, ListFollowsLoadsAndUnloads) {
  const char* candidate = "libresolv.so.2";
  // With RTLD_NOLOAD a handle comes back only if the library is already loaded, and that handle
  // holds a reference, so it is closed at once.
  if (void* loaded = dlopen(candidate, RTLD_NOW | RTLD_NOLOAD)) {
    dlclose(loaded);
    GTEST_SKIP() << candidate << " is already loaded";
  }
  const std::uint32_t before = _dyld_image_count();
  void* handle = dlopen(candidate, RTLD_NOW);
  if (!handle) GTEST_SKIP() << candidate << " is not installed";
  ASSERT_EQ(_dyld_image_count(), before + 1);
  const char* name = nullptr;
  for (std::uint32_t i = 0; i < before + 1; ++i) {
    const char* n = _dyld_get_image_name(i);
    if (n && std::strstr(n, candidate)) name = n;
  }
  ASSERT_NE(name, nullptr);
  dlclose(handle);
  if (void* still = dlopen(candidate, RTLD_NOW | RTLD_NOLOAD)) {
    dlclose(still);
    GTEST_SKIP() << candidate << " stays loaded after dlclose";
  }
  EXPECT_EQ(_dyld_image_count(), before);
  // name was taken from the list before dlclose and is still read afterwards.
  EXPECT_NE(std::strstr(name, candidate), nullptr) << "a path handed out stays valid";
}

}  // namespace
}  // namespace oslog_test
