// SPDX-License-Identifier: MIT
// The main bundle's identifier and the user's standard folders.
#include <NRFoundation/platform/NSArray.h>
#include <NRFoundation/platform/NSBundle.h>

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "platform/ScopedEnv.h"
#include "tests/support/ScratchFolder.h"

namespace {

namespace fs = std::filesystem;

// Fixture that gives each test its own scratch folder. root_ is a reference into scratch_, so
// scratch_ must stay declared above it, because members are initialised in declaration order.
class FilesBundleTest : public ::testing::Test {
 protected:
  static std::string first(const Ref<NSArray>& paths) {
    if (!paths || paths->count() == 0) return "<none>";
    return std::string(nrx_cast<NSString>(paths->firstObject())->utf8());
  }

  nrx::testing::ScratchFolder scratch_{"bundle"};
  const fs::path& root_ = scratch_.root();
};

TEST_F(FilesBundleTest, IdentifierDefaultsToExecutableNameAndHostMayOverride) {
  // The expected identifier is the file name of the running executable, read from the
  // /proc/self/exe link.
  std::string executable = fs::read_symlink("/proc/self/exe").filename().string();
  Ref<NSBundle> bundle = NSBundle::mainBundle();
  ASSERT_TRUE(bundle);
  // Repeated calls return the same bundle object. The later checks depend on this: they ask the
  // bundle fetched before the override and expect it to report the new identifier.
  EXPECT_EQ(bundle, NSBundle::mainBundle());
  ASSERT_TRUE(bundle->bundleIdentifier());
  EXPECT_EQ(bundle->bundleIdentifier()->utf8(), executable);

  NSBundle::setMainBundleIdentifier("com.example.host");
  EXPECT_EQ(NSBundle::mainBundle()->bundleIdentifier()->utf8(), "com.example.host");
  // An empty string clears the override, and so does nullptr further down. Either way the
  // identifier falls back to the executable name.
  NSBundle::setMainBundleIdentifier("");
  EXPECT_EQ(bundle->bundleIdentifier()->utf8(), executable);
  NSBundle::setMainBundleIdentifier(NSSTR("org.example.other"));
  EXPECT_EQ(bundle->bundleIdentifier()->utf8(), "org.example.other");
  NSBundle::setMainBundleIdentifier(nullptr);
  EXPECT_EQ(bundle->bundleIdentifier()->utf8(), executable);
}

TEST_F(FilesBundleTest, HomeFromEnvironmentElsePasswordDatabase) {
  {
    // ScopedEnv sets the variable for the enclosing block only. The home folder is taken from HOME
    // as given.
    ScopedEnv home("HOME", root_.c_str());
    EXPECT_EQ(NSHomeDirectory()->utf8(), root_.string());
  }
  {
    // Passing nullptr unsets HOME. The expected value is then the effective user's
    // password-database home, or "/" when there is no entry or its home field is empty.
    ScopedEnv home("HOME", nullptr);
    const passwd* entry = ::getpwuid(::geteuid());
    std::string expected = entry != nullptr && entry->pw_dir[0] != '\0' ? entry->pw_dir : "/";
    EXPECT_EQ(NSHomeDirectory()->utf8(), expected);
  }
}

TEST_F(FilesBundleTest, DocumentsFolderFollowsXdgSettings) {
  std::string home = root_.string();
  fs::create_directories(root_ / "config");
  ScopedEnv homeEnv("HOME", home.c_str());
  ScopedEnv config("XDG_CONFIG_HOME", (root_ / "config").c_str());
  // The lambda is re-evaluated on each call, so every block sees the environment its ScopedEnv set
  // up.
  auto documents = [] { return std::string(nrx::platform::documentsDirectory()->utf8()); };

  {
    ScopedEnv env("XDG_DOCUMENTS_DIR", nullptr);
    EXPECT_EQ(documents(), home + "/Documents");  // no user-dirs.dirs yet
  }
  // Writes a user-dirs.dirs file into XDG_CONFIG_HOME. In it $HOME must be expanded, escaped
  // quotes inside the value unescaped, and the comment and Desktop lines skipped.
  std::ofstream(root_ / "config" / "user-dirs.dirs")
      << "# written by xdg-user-dirs-update\n"
      << "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
      << "XDG_DOCUMENTS_DIR=\"$HOME/My \\\"Docs\\\"\"\n";
  {
    ScopedEnv env("XDG_DOCUMENTS_DIR", nullptr);
    EXPECT_EQ(documents(), home + "/My \"Docs\"");
    EXPECT_EQ(
        first(NSSearchPathForDirectoriesInDomains(NSDocumentDirectory, NSUserDomainMask, true)),
        home + "/My \"Docs\"");
    // With tilde expansion off, the home prefix of the same folder is reported as "~".
    EXPECT_EQ(
        first(NSSearchPathForDirectoriesInDomains(NSDocumentDirectory, NSUserDomainMask, false)),
        "~/My \"Docs\"");
  }
  {
    // An absolute XDG_DOCUMENTS_DIR overrides the file, and its trailing slash is dropped.
    ScopedEnv env("XDG_DOCUMENTS_DIR", "/srv/documents/");
    EXPECT_EQ(documents(), "/srv/documents");
  }
  {
    // A relative XDG_DOCUMENTS_DIR is ignored, so the value from user-dirs.dirs applies again.
    ScopedEnv env("XDG_DOCUMENTS_DIR", "relative/ignored");
    EXPECT_EQ(documents(), home + "/My \"Docs\"");
  }
  // The system domain has no documents folder. The result is an empty array rather than null,
  // since count is called on it directly.
  EXPECT_EQ(
      NSSearchPathForDirectoriesInDomains(NSDocumentDirectory, NSSystemDomainMask, true)->count(),
      0u);
}

TEST_F(FilesBundleTest, OtherStandardFolders) {
  std::string home = root_.string();
  ScopedEnv homeEnv("HOME", home.c_str());
  ScopedEnv data("XDG_DATA_HOME", nullptr);
  ScopedEnv cache("XDG_CACHE_HOME", "/var/cache/me");
  // With XDG_DATA_HOME unset the data folder is $HOME/.local/share. The all-domains mask still
  // gives this user folder as its first entry.
  EXPECT_EQ(nrx::platform::userDataDirectory()->utf8(), home + "/.local/share");
  EXPECT_EQ(first(NSSearchPathForDirectoriesInDomains(NSApplicationSupportDirectory,
                                                      NSAllDomainsMask, true)),
            home + "/.local/share");
  // An absolute XDG_CACHE_HOME is used as is. Because it is not under home, turning tilde
  // expansion off leaves it unchanged.
  EXPECT_EQ(first(NSSearchPathForDirectoriesInDomains(NSCachesDirectory, NSUserDomainMask, false)),
            "/var/cache/me");
  {
    ScopedEnv tmp("TMPDIR", "/var/tmp");
    // The temporary folder always ends in a slash. It comes from TMPDIR, or "/tmp/" when TMPDIR is
    // unset.
    EXPECT_EQ(NSTemporaryDirectory()->utf8(), "/var/tmp/");
  }
  {
    ScopedEnv tmp("TMPDIR", nullptr);
    EXPECT_EQ(NSTemporaryDirectory()->utf8(), "/tmp/");
  }
}

}  // namespace
