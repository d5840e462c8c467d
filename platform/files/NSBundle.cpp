// SPDX-License-Identifier: MIT
// The main bundle's identifier and the standard folders of the user.
#include <NRFoundation/platform/NSArray.h>
#include <NRFoundation/platform/NSBundle.h>

#include "object/NeverDestroyed.h"
#include "platform/files/FilesInternal.h"

#include <cerrno>
#include <climits>
#include <mutex>
#include <string>

namespace {

/// The name of the running executable: the last component of /proc/self/exe (without the
/// " (deleted)" that the kernel appends once the file is gone), else the short program name.
Ref<NSString> executableName() {
  // The link target is not NUL-terminated, so only the returned length `n` is used, and a length
  // that fills the whole buffer may have been cut short, so it is rejected.
  char buffer[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer);
  if (n > 0 && static_cast<std::size_t>(n) < sizeof buffer) {
    std::string_view path(buffer, static_cast<std::size_t>(n));
    constexpr std::string_view kDeleted = " (deleted)";
    // Requiring more than the suffix's length keeps at least one character before " (deleted)", so
    // a path that is only that suffix is taken as it stands.
    if (path.size() > kDeleted.size() && path.ends_with(kDeleted)) {
      path.remove_suffix(kDeleted.size());
    }
    // With no slash, rfind gives npos and npos + 1 wraps to 0, so the whole path becomes the name;
    // "/usr/bin/app" gives "app".
    std::string_view name = path.substr(path.rfind('/') + 1);
    if (!name.empty()) return NSString::make(name);
  }
  // A GNU C library global taken from the program's invocation name; it is checked for null and
  // empty before use.
  if (program_invocation_short_name != nullptr && *program_invocation_short_name != '\0') {
    return NSString::make(program_invocation_short_name);
  }
  // A null Ref when neither source gives a name.
  return nullptr;
}

struct BundleState {
  std::mutex mutex;
  Ref<NSString> identifier;  // set by the host; absent means the executable's name
};

// The function-local static is built on the first call, and C++ makes that first initialization
// thread-safe.
BundleState& bundleState() {
  // Never destroyed: the identifier may be read until the very end of the process.
  static nrx::NeverDestroyed<BundleState> state;
  return state.get();
}

Ref<NSString> string(std::string_view path) {
  return NSString::make(nrx::platform::files::trimTrailingSlashes(path));
}

}  // namespace

Ref<NSBundle> NSBundle::mainBundle() {
  // One bundle is made on the first call, and every call hands back the same Ref.
  static const nrx::NeverDestroyed<Ref<NSBundle>> bundle(std::make_shared<NSBundle>());
  return bundle.get();
}

void NSBundle::setMainBundleIdentifier(NSStringArg identifier) {
  Ref<NSString> value;
  // An absent or empty identifier clears the override, so bundleIdentifier falls back to the
  // executable's name.
  if (!identifier.isAbsent() && !identifier.utf8().empty()) {
    value = NSString::make(identifier.utf8());
  }
  BundleState& state = bundleState();
  std::lock_guard lock(state.mutex);
  state.identifier = std::move(value);
}

Ref<NSString> NSBundle::bundleIdentifier() const {
  {
    BundleState& state = bundleState();
    std::lock_guard lock(state.mutex);
    if (state.identifier) return state.identifier;
  }
  // Worked out once, at the first call that finds no identifier set, and kept for the process;
  // because the shared state is checked first, an identifier set later still wins.
  static const nrx::NeverDestroyed<Ref<NSString>> name(executableName());
  return name.get();
}

Ref<NSString> NSHomeDirectory() {
  return string(nrx::platform::files::homeDirectory());
}

Ref<NSString> NSTemporaryDirectory() {
  // environment() never yields an empty string, so `folder` is never empty and back() is valid;
  // TMPDIR=/var/tmp becomes "/var/tmp/". Unlike the other folders, this one keeps a trailing
  // slash.
  std::string folder = nrx::platform::files::environment("TMPDIR").value_or("/tmp/");
  if (folder.back() != '/') folder += '/';
  return NSString::make(folder);
}

Ref<NSArray> NSSearchPathForDirectoriesInDomains(NSSearchPathDirectory directory,
                                                 NSSearchPathDomainMask domainMask,
                                                 bool expandTilde) {
  namespace files = nrx::platform::files;
  // Only the user domain has answers; a mask without it, or an unlisted directory, gives an empty
  // array.
  if ((domainMask & NSUserDomainMask) == 0) return NSArray::array();
  std::string path;
  switch (directory) {
    case NSDocumentDirectory:
      path = files::documentsDirectory();
      break;
    case NSDownloadsDirectory:
      path = files::downloadsDirectory();
      break;
    case NSCachesDirectory:
      path = files::cacheHome();
      break;
    case NSApplicationSupportDirectory:
      path = files::dataHome();
      break;
    default:
      return NSArray::array();
  }
  path = std::string(files::trimTrailingSlashes(path));
  // Home "/home/u" turns "/home/u/Documents" into "~/Documents", while "/home/user2" is kept
  // because the character after the prefix is not '/'. A home of "/" is skipped, since every
  // absolute path would match it.
  if (!expandTilde) {
    std::string home(files::trimTrailingSlashes(files::homeDirectory()));
    if (home != "/" && path.starts_with(home) &&
        (path.size() == home.size() || path[home.size()] == '/')) {
      path = "~" + path.substr(home.size());
    }
  }
  return NSArray::arrayWithObject(NSString::make(path));
}

namespace nrx::platform {

Ref<NSString> documentsDirectory() {
  return string(files::documentsDirectory());
}

Ref<NSString> userDataDirectory() {
  return string(files::dataHome());
}

}  // namespace nrx::platform
