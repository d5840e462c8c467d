// SPDX-License-Identifier: MIT
// NSFileManager, byte buffers in files and the application-group container.
#include <NRFoundation/platform/NSDate.h>
#include <NRFoundation/platform/NSFileManager.h>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/ScopedEnv.h"
#include "tests/support/ScratchFolder.h"

namespace {

namespace fs = std::filesystem;
using nrx::platform::dataWithContentsOfFile;
using nrx::platform::writeDataToFile;

// Fixture holding the shared default manager and a fresh scratch folder. Each helper takes a path
// relative to the folder's root. root_ refers into scratch_, so their declaration order matters.
class FilesManagerTest : public ::testing::Test {
 protected:
  std::string path(const std::string& relative) const { return (root_ / relative).string(); }
  // Binary mode keeps the bytes exactly as given. The temporary stream flushes and closes at the
  // end of the statement, before the code under test looks at the file.
  void writeText(const std::string& relative, const std::string& text) const {
    std::ofstream(root_ / relative, std::ios::binary) << text;
  }
  std::string readText(const std::string& relative) const {
    std::ifstream in(root_ / relative, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Lists only the names directly inside folder, sorted, so whole listings can be compared
  // whatever order the directory yields them in.
  static std::vector<std::string> names(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(folder)) out.push_back(entry.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  }
  // Reads a numeric attribute as uint64. A missing or non-number value records a failure that
  // names the key and returns 0, so the test can go on.
  static std::uint64_t unsignedValue(const Ref<NSDictionary>& values, const char* key) {
    Ref<NSNumber> value = nrx_cast<NSNumber>(values->objectForKey(key));
    EXPECT_TRUE(value) << key;
    return value ? value->unsignedLongLongValue() : 0;
  }

  Ref<NSFileManager> manager_ = NSFileManager::defaultManager();
  nrx::testing::ScratchFolder scratch_{"files"};
  const fs::path& root_ = scratch_.root();
};

// Wraps text bytes in an NSData without a terminating NUL. The length comes from the view.
Ref<NSData> bytesOf(std::string_view text) {
  return NSData::dataWithBytes(text.data(), text.size());
}

// Checks the error form every failing call here shares: POSIX domain, the errno value as code,
// strerror text as the localized description, and the failing path under NSFilePathErrorKey. The
// path is whichever one caused the failure, for example the target for EEXIST on a move.
void expectPosixError(const Ref<NSError>& error, int code, const std::string& path) {
  ASSERT_TRUE(error);
  EXPECT_EQ(error->domain()->utf8(), "NSPOSIXErrorDomain");
  EXPECT_EQ(error->code(), code) << error->description()->utf8();
  EXPECT_EQ(error->localizedDescription()->utf8(), std::strerror(code));
  Ref<NSString> where = nrx_cast<NSString>(error->userInfo()->objectForKey(NSFilePathErrorKey));
  ASSERT_TRUE(where);
  EXPECT_EQ(where->utf8(), path);
}

TEST_F(FilesManagerTest, CreatesNestedFoldersAndReportsWhatStandsInTheWay) {
  Ref<NSError> error;
  std::string nested = path("a/b/c");
  ASSERT_TRUE(manager_->createDirectoryAtPath(nested, true, nullptr, &error));
  EXPECT_FALSE(error);
  bool isDirectory = false;
  EXPECT_TRUE(manager_->fileExistsAtPath(nested, &isDirectory));
  EXPECT_TRUE(isDirectory);
  // A trailing slash names the same folder. With intermediates on, an existing folder is success
  // and leaves no error.
  EXPECT_TRUE(manager_->createDirectoryAtPath(nested + "/", true, nullptr, &error));  // exists
  EXPECT_FALSE(error);

  // With intermediates off, an existing folder gives EEXIST and a missing parent gives ENOENT.
  EXPECT_FALSE(manager_->createDirectoryAtPath(nested, false, nullptr, &error));
  expectPosixError(error, EEXIST, nested);
  EXPECT_FALSE(manager_->createDirectoryAtPath(path("x/y"), false, nullptr, &error));
  expectPosixError(error, ENOENT, path("x/y"));

  writeText("file", "content");
  EXPECT_TRUE(manager_->fileExistsAtPath(path("file"), &isDirectory));
  EXPECT_FALSE(isDirectory);
  // A regular file standing where a parent folder should be gives ENOTDIR. The error reports the
  // full requested path, not the file's path.
  EXPECT_FALSE(manager_->createDirectoryAtPath(path("file/sub/deeper"), true, nullptr, &error));
  expectPosixError(error, ENOTDIR, path("file/sub/deeper"));
  // A file at the target itself gives EEXIST even with intermediates on, and its content is left
  // untouched.
  EXPECT_FALSE(manager_->createDirectoryAtPath(path("file"), true, nullptr, &error));
  expectPosixError(error, EEXIST, path("file"));
  EXPECT_EQ(readText("file"), "content");

  // Permissions from the attributes go to the folder named, not to the parents made for it.
  Ref<NSDictionary> attributes =
      NSDictionary::dictionaryWithKeysAndObjects({{NSFilePosixPermissions, 0700}});
  ASSERT_TRUE(manager_->createDirectoryAtPath(path("p/q"), true, attributes, nullptr));
  // Masking with perms::all drops set-id and sticky bits before comparing. 0700 equals owner_all,
  // and the intermediate folder p is not checked.
  EXPECT_EQ(fs::status(root_ / "p/q").permissions() & fs::perms::all, fs::perms::owner_all);

  // A failure without a place for the error, and success leaves the caller's place alone.
  EXPECT_FALSE(manager_->createDirectoryAtPath(path("file"), true, nullptr, nullptr));
  // The error place is preset to a known object so the test can see that success does not
  // overwrite or clear it.
  Ref<NSError> untouched = nrx::platform::posixError(EIO);
  error = untouched;
  EXPECT_TRUE(manager_->createDirectoryAtPath(path("p/r"), true, nullptr, &error));
  EXPECT_EQ(error, untouched);
}

TEST_F(FilesManagerTest, RefusesAbsentEmptyAndTruncatedPaths) {
  struct Case {
    NSStringArg path;
    int code;
  };
  // Handed to a C call, this path would end at the NUL and name "made". The manager must refuse it
  // with EINVAL instead.
  std::string withNul = path("made") + std::string(1, '\0') + "rest";
  // A null path and an empty path both give ENOENT. The writer and reader are only checked for
  // refusing each of these paths.
  const Case cases[] = {{nullptr, ENOENT}, {"", ENOENT}, {std::string_view(withNul), EINVAL}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    Ref<NSError> error;
    EXPECT_FALSE(manager_->fileExistsAtPath(c.path));
    EXPECT_FALSE(manager_->createDirectoryAtPath(c.path, true, nullptr, &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), c.code);
    error = nullptr;
    EXPECT_FALSE(manager_->removeItemAtPath(c.path, &error));
    // Removal must report the same code as directory creation for each bad path.
    EXPECT_TRUE(error && error->code() == c.code);
    EXPECT_FALSE(writeDataToFile(NSData::data(), c.path, true, nullptr));
    EXPECT_FALSE(dataWithContentsOfFile(c.path));
  }
  // An empty scratch root shows that no call created "made" by truncating at the NUL.
  EXPECT_TRUE(names(root_).empty());  // nothing was made at the path before the NUL byte
}

TEST_F(FilesManagerTest, RemovesFolderWithContentWithoutFollowingLinks) {
  fs::create_directories(root_ / "tree/sub/deep");
  fs::create_directories(root_ / "outside");
  writeText("tree/top.txt", "1");
  writeText("tree/sub/deep/leaf.txt", "2");
  writeText("outside/keep.txt", "3");
  // The link inside tree points outside it. Removing tree must delete the link itself and never
  // recurse through it into outside.
  fs::create_directory_symlink(root_ / "outside", root_ / "tree/sub/link");

  Ref<NSError> error;
  // A path ending in "." names the folder but is refused, as rm does; nothing inside is touched.
  EXPECT_FALSE(manager_->removeItemAtPath(path("tree/."), &error));
  // EINVAL carries the path exactly as given, including the trailing ".".
  expectPosixError(error, EINVAL, path("tree/."));
  EXPECT_TRUE(fs::exists(root_ / "tree/top.txt"));
  ASSERT_TRUE(manager_->removeItemAtPath(path("tree"), &error)) << error->description()->utf8();
  EXPECT_FALSE(fs::exists(root_ / "tree"));
  EXPECT_EQ(readText("outside/keep.txt"), "3");

  // A link to a folder is removed itself, the folder stays.
  fs::create_directory_symlink(root_ / "outside", root_ / "link");
  // The trailing slash would make a path-resolving call follow the link. Here only the link goes
  // and its target folder remains.
  ASSERT_TRUE(manager_->removeItemAtPath(path("link/"), &error));
  // symlink_status inspects the link itself, because exists on a plain path follows it.
  EXPECT_FALSE(fs::exists(fs::symlink_status(root_ / "link")));
  EXPECT_TRUE(fs::exists(root_ / "outside/keep.txt"));

  EXPECT_FALSE(manager_->removeItemAtPath(path("missing"), &error));
  expectPosixError(error, ENOENT, path("missing"));
  // A nullptr error place is allowed on success.
  ASSERT_TRUE(manager_->removeItemAtPath(path("outside/keep.txt"), nullptr));
  EXPECT_TRUE(names(root_ / "outside").empty());
}

TEST_F(FilesManagerTest, MoveRefusesAnExistingTargetAndKeepsBoth) {
  writeText("a.txt", "alpha");
  writeText("b.txt", "beta");
  Ref<NSError> error;
  EXPECT_FALSE(manager_->moveItemAtPath(path("a.txt"), path("b.txt"), &error));
  // Refusal leaves both files intact, and the error names the target that stands in the way, not
  // the source.
  expectPosixError(error, EEXIST, path("b.txt"));
  EXPECT_EQ(readText("a.txt"), "alpha");
  EXPECT_EQ(readText("b.txt"), "beta");

  ASSERT_TRUE(manager_->moveItemAtPath(path("a.txt"), path("c.txt"), &error));
  EXPECT_FALSE(fs::exists(root_ / "a.txt"));
  EXPECT_EQ(readText("c.txt"), "alpha");

  fs::create_directories(root_ / "folder/inner");
  writeText("folder/inner/x", "x");
  // A whole folder moves with its contents within the same file system.
  ASSERT_TRUE(manager_->moveItemAtPath(path("folder"), path("moved"), &error));
  EXPECT_EQ(readText("moved/inner/x"), "x");

  EXPECT_FALSE(manager_->moveItemAtPath(path("missing"), path("elsewhere"), &error));
  expectPosixError(error, ENOENT, path("missing"));
}

TEST_F(FilesManagerTest, MoveAcrossFileSystemsCopiesThenRemoves) {
  struct stat scratch {
  }, shm{};
  // Runs only when /dev/shm is writable and on a different device from the scratch folder. There a
  // plain rename cannot work, so the manager must copy the tree and then remove the source.
  if (::stat(root_.c_str(), &scratch) != 0 || ::stat("/dev/shm", &shm) != 0 ||
      scratch.st_dev == shm.st_dev || ::access("/dev/shm", W_OK) != 0) {
    GTEST_SKIP() << "no second writable file system next to " << root_;
  }
  std::string other = "/dev/shm/nrx-files-XXXXXX";
  // mkdtemp replaces the XXXXXX in the string's own buffer, which is how other learns the unique
  // folder name.
  ASSERT_NE(::mkdtemp(other.data()), nullptr);
  fs::create_directories(root_ / "tree/sub");
  writeText("tree/sub/file", "moved across");
  // The link is relative. After the move it must still be a link, not a copied file, and it must
  // resolve inside the moved tree.
  fs::create_symlink("sub/file", root_ / "tree/link");

  Ref<NSError> error;
  bool moved = manager_->moveItemAtPath(path("tree"), other + "/tree", &error);
  EXPECT_TRUE(moved) << (error ? error->description()->utf8() : "");
  EXPECT_FALSE(fs::exists(root_ / "tree"));
  std::ifstream in(other + "/tree/link");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "moved across");
  EXPECT_TRUE(fs::is_symlink(other + "/tree/link"));
  fs::remove_all(other);
}

TEST_F(FilesManagerTest, CopiesTreesWithLinksAndPermissions) {
  fs::create_directories(root_ / "src/sub");
  writeText("src/sub/secret", "s3cret");
  // Owner read and write only (0600). These bits must carry over to the copy.
  fs::permissions(root_ / "src/sub/secret", fs::perms::owner_read | fs::perms::owner_write);
  fs::create_symlink("sub/secret", root_ / "src/link");

  Ref<NSError> error;
  ASSERT_TRUE(manager_->copyItemAtPath(path("src"), path("dst"), &error));
  EXPECT_EQ(readText("dst/sub/secret"), "s3cret");
  EXPECT_EQ(fs::status(root_ / "dst/sub/secret").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  // The link is copied as a link with the same relative text, not followed.
  EXPECT_EQ(fs::read_symlink(root_ / "dst/link"), "sub/secret");
  EXPECT_EQ(readText("src/sub/secret"), "s3cret");

  EXPECT_FALSE(manager_->copyItemAtPath(path("src"), path("dst"), &error));
  expectPosixError(error, EEXIST, path("dst"));
  // Copying a folder into its own subtree is refused with EINVAL, the error names the source, and
  // nothing is created at the target.
  EXPECT_FALSE(manager_->copyItemAtPath(path("src"), path("src/sub/copy"), &error));
  expectPosixError(error, EINVAL, path("src"));
  EXPECT_FALSE(fs::exists(root_ / "src/sub/copy"));
}

TEST_F(FilesManagerTest, ListsFolderSortedAndDescribesItems) {
  writeText("b", "12345");
  writeText("a", "");
  fs::create_directory(root_ / "c");
  // d is a link to b. The listing gives its own name, and its attributes further down describe the
  // link, not b.
  fs::create_symlink("b", root_ / "d");
  Ref<NSError> error;
  Ref<NSArray> listing = manager_->contentsOfDirectoryAtPath(root_.string(), &error);
  ASSERT_TRUE(listing);
  // Names come back sorted, and "." and ".." are not included.
  EXPECT_EQ(listing->componentsJoinedByString(",")->utf8(), "a,b,c,d");
  EXPECT_FALSE(manager_->contentsOfDirectoryAtPath(path("b"), &error));
  expectPosixError(error, ENOTDIR, path("b"));

  Ref<NSDictionary> file = manager_->attributesOfItemAtPath(path("b"), &error);
  ASSERT_TRUE(file);
  EXPECT_EQ(unsignedValue(file, NSFileSize), 5u);
  EXPECT_TRUE(file->objectForKey(NSFileType)->isEqual(NSSTR(NSFileTypeRegular)));
  Ref<NSDate> modified = nrx_cast<NSDate>(file->objectForKey(NSFileModificationDate));
  ASSERT_TRUE(modified);
  // A one-hour bound on the modification time tolerates clock differences while still catching a
  // wrong epoch or unit.
  EXPECT_LT(std::abs(modified->timeIntervalSinceNow()), 3600.0);
  Ref<NSDictionary> link = manager_->attributesOfItemAtPath(path("d"), &error);
  ASSERT_TRUE(link);
  EXPECT_TRUE(link->objectForKey(NSFileType)->isEqual(NSSTR(NSFileTypeSymbolicLink)));
  EXPECT_TRUE(manager_->attributesOfItemAtPath(path("c"), nullptr)
                  ->objectForKey(NSFileType)
                  ->isEqual(NSSTR(NSFileTypeDirectory)));
  EXPECT_FALSE(manager_->attributesOfItemAtPath(path("none"), &error));
  expectPosixError(error, ENOENT, path("none"));
}

TEST_F(FilesManagerTest, FileSystemAndVolumeSizes) {
  Ref<NSError> error;
  Ref<NSDictionary> attributes = manager_->attributesOfFileSystemForPath(root_.string(), &error);
  ASSERT_TRUE(attributes);
  std::uint64_t size = unsignedValue(attributes, NSFileSystemSize);
  std::uint64_t free = unsignedValue(attributes, NSFileSystemFreeSize);
  EXPECT_GT(free, 0u);
  EXPECT_GE(size, free);
  struct stat st {};
  ASSERT_EQ(::stat(root_.c_str(), &st), 0);
  // The file-system number equals the st_dev that stat reports for the same path.
  EXPECT_EQ(unsignedValue(attributes, NSFileSystemNumber), st.st_dev);

  Ref<NSDictionary> volume = nrx::platform::volumeResourceValuesForPath(root_.string(), &error);
  ASSERT_TRUE(volume);
  // Volume values must report positive capacity available for important use, and a total that is
  // no smaller than the available capacity.
  EXPECT_GT(unsignedValue(volume, NSURLVolumeAvailableCapacityForImportantUsageKey), 0u);
  EXPECT_GE(unsignedValue(volume, NSURLVolumeTotalCapacityKey),
            unsignedValue(volume, NSURLVolumeAvailableCapacityKey));

  EXPECT_FALSE(manager_->attributesOfFileSystemForPath(path("missing"), &error));
  expectPosixError(error, ENOENT, path("missing"));
}

TEST_F(FilesManagerTest, ReadsAndWritesWholeFiles) {
  Ref<NSError> error;
  EXPECT_FALSE(dataWithContentsOfFile(path("missing"), &error));
  expectPosixError(error, ENOENT, path("missing"));
  // Reading a folder fails with EISDIR instead of returning its raw entries.
  EXPECT_FALSE(dataWithContentsOfFile(root_.string(), &error));
  expectPosixError(error, EISDIR, root_.string());

  // 3 MiB plus 7 bytes, so the length is not a round buffer size and a partial last chunk is
  // exercised.
  std::vector<std::uint8_t> big(3 * 1024 * 1024 + 7);
  for (std::size_t i = 0; i < big.size(); ++i)
    big[i] = static_cast<std::uint8_t>(i * 31 + (i >> 9));
  for (bool atomically : {false, true}) {
    SCOPED_TRACE(atomically);
    Ref<NSData> data = NSData::dataWithBytes(big.data(), big.size());
    ASSERT_TRUE(writeDataToFile(data, path("big"), atomically, &error));
    Ref<NSData> back = dataWithContentsOfFile(path("big"), &error);
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->isEqualToData(data));
    // nullptr data is written as an empty file in both modes, truncating the earlier content.
    ASSERT_TRUE(writeDataToFile(nullptr, path("big"), atomically, &error));
    EXPECT_EQ(dataWithContentsOfFile(path("big"))->length(), 0u);
  }

  // Files whose size the system does not know ahead are read to their end.
  Ref<NSData> status = dataWithContentsOfFile("/proc/self/status");
  ASSERT_TRUE(status);
  EXPECT_GT(status->length(), 0u);
}

// Every read has a bound, checked before the file is read whole: a regular file by its size, a
// device or pipe of unknown size as its bytes arrive. The refusal is EFBIG, never an exception.
TEST_F(FilesManagerTest, ReadsAreBounded) {
  writeText("ten", "0123456789");
  Ref<NSError> error;
  // The bound is inclusive: the 10-byte file passes with a limit of 10 and is refused at 9.
  EXPECT_TRUE(dataWithContentsOfFile(path("ten"), 10, &error));
  EXPECT_FALSE(dataWithContentsOfFile(path("ten"), 9, &error));
  expectPosixError(error, EFBIG, path("ten"));
  // /dev/zero never ends. The 3 MiB limit must stop the read as the bytes arrive and report EFBIG.
  EXPECT_FALSE(dataWithContentsOfFile("/dev/zero", std::size_t{3} << 20, &error));
  expectPosixError(error, EFBIG, "/dev/zero");
  EXPECT_TRUE(dataWithContentsOfFile("/proc/self/status", 1 << 20, &error));

  // The process-wide default applies when no bound is passed. It is restored so later tests read
  // with the default again.
  EXPECT_EQ(nrx::platform::maxFileReadLength(), nrx::platform::kDefaultMaxFileReadLength);
  nrx::platform::setMaxFileReadLength(5);
  EXPECT_FALSE(dataWithContentsOfFile(path("ten"), &error));
  expectPosixError(error, EFBIG, path("ten"));
  EXPECT_FALSE(dataWithContentsOfFile("/dev/zero", &error));
  nrx::platform::setMaxFileReadLength(nrx::platform::kDefaultMaxFileReadLength);
  EXPECT_TRUE(dataWithContentsOfFile(path("ten"), &error));
}

TEST_F(FilesManagerTest, AtomicWriteReplacesWholeAndLeavesNoTemporaryFile) {
  writeText("target", "old content that is longer than the new one");
  fs::permissions(root_ / "target", fs::perms::owner_read | fs::perms::owner_write);
  Ref<NSError> error;
  // The atomic replacement keeps the target's 0600 permissions and leaves only the target in the
  // folder.
  ASSERT_TRUE(writeDataToFile(bytesOf("new"), path("target"), true, &error));
  EXPECT_EQ(readText("target"), "new");
  EXPECT_EQ(names(root_), std::vector<std::string>{"target"});
  EXPECT_EQ(fs::status(root_ / "target").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  // A failed write leaves the target as it was and no temporary file behind.
  fs::create_directory(root_ / "folder");
  // Neither a folder at the target (EISDIR) nor a missing parent (ENOENT) leaves a temporary file
  // behind.
  EXPECT_FALSE(writeDataToFile(NSData::data(), path("folder"), true, &error));
  expectPosixError(error, EISDIR, path("folder"));
  EXPECT_FALSE(writeDataToFile(NSData::data(), path("nowhere/target"), true, &error));
  expectPosixError(error, ENOENT, path("nowhere/target"));
  EXPECT_EQ(names(root_), (std::vector<std::string>{"folder", "target"}));

  // A reader never sees a mix of two versions, nor an empty file.
  const std::string first(256 * 1024, 'A');
  const std::string second(100 * 1024, 'B');
  ASSERT_TRUE(writeDataToFile(bytesOf(first), path("target"), true, nullptr));
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  // The reader loops until the writer is done. A failed read yields an empty string, which matches
  // neither version and so also counts as torn.
  std::thread reader([&] {
    while (!done.load()) {
      Ref<NSData> seen = dataWithContentsOfFile(path("target"));
      std::string text =
          seen ? std::string(reinterpret_cast<const char*>(seen->bytes()), seen->length())
               : std::string();
      if (text != first && text != second) torn.fetch_add(1);
    }
  });
  // Writes alternate, so each one changes the file and the reader keeps racing a replacement.
  for (int i = 0; i < 100; ++i) {
    const std::string& text = i % 2 == 0 ? second : first;
    ASSERT_TRUE(writeDataToFile(bytesOf(text), path("target"), true, nullptr));
  }
  done = true;
  reader.join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(names(root_), (std::vector<std::string>{"folder", "target"}));
}

TEST_F(FilesManagerTest, GroupContainerIsOneFolderPerIdentifierInsideTheDataFolder) {
  std::string data = path("data");
  ScopedEnv dataHome("XDG_DATA_HOME", data.c_str());
  Ref<NSString> first =
      manager_->containerURLForSecurityApplicationGroupIdentifier("group.com.example.one");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->utf8(), data + "/group.com.example.one");
  bool isDirectory = false;
  EXPECT_TRUE(manager_->fileExistsAtPath(first, &isDirectory));
  EXPECT_TRUE(isDirectory);
  // Each container is a folder created with 0700 permissions.
  EXPECT_EQ(fs::status(first->utf8()).permissions() & fs::perms::all, fs::perms::owner_all);
  Ref<NSString> again =
      manager_->containerURLForSecurityApplicationGroupIdentifier(NSSTR("group.com.example.one"));
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->isEqual(first));
  Ref<NSString> second =
      manager_->containerURLForSecurityApplicationGroupIdentifier("group.com.example.two");
  ASSERT_TRUE(second);
  EXPECT_EQ(second->utf8(), data + "/group.com.example.two");

  std::string withNul = std::string("a") + '\0' + "b";
  const NSStringArg refused[] = {nullptr, "",     ".",      "..",   "../x",
                                 "a/b",   "/abs", "x/../y", "a..b", std::string_view(withNul)};
  for (const NSStringArg& identifier : refused) {
    SCOPED_TRACE(std::string(identifier.utf8()));
    EXPECT_FALSE(manager_->containerURLForSecurityApplicationGroupIdentifier(identifier));
  }
  // Refused identifiers create nothing, neither in the scratch root nor in the data folder.
  EXPECT_EQ(names(root_), std::vector<std::string>{"data"});
  EXPECT_EQ(names(data),
            (std::vector<std::string>{"group.com.example.one", "group.com.example.two"}));

  // Without XDG_DATA_HOME the data folder is ~/.local/share; a file in its place means no
  // container.
  ScopedEnv noDataHome("XDG_DATA_HOME", nullptr);
  // The home folder does not exist yet. The container request creates .local/share and the
  // container under it.
  ScopedEnv home("HOME", path("home").c_str());
  Ref<NSString> fromHome = manager_->containerURLForSecurityApplicationGroupIdentifier("g");
  ASSERT_TRUE(fromHome);
  EXPECT_EQ(fromHome->utf8(), path("home/.local/share/g"));
  writeText("home/.local/share/blocked", "a file");
  // A regular file already at the container path makes the call return null.
  EXPECT_FALSE(manager_->containerURLForSecurityApplicationGroupIdentifier("blocked"));
}

}  // namespace
