// SPDX-License-Identifier: MIT
// The application's bundle and the user's standard folders.
//
// On Linux an application has no bundle on disk; what the library needs of it is its identifier,
// which names the application in log subsystems and in per-application folders.
// `NSBundle::mainBundle` is one shared object whose `bundleIdentifier` is what the host set with
// `NSBundle::setMainBundleIdentifier`, and until then the name of the running executable (the last
// component of /proc/self/exe, else the short program name).
//
// The folder functions follow the XDG conventions and read the environment on every call, so a
// host (or a test) that changes $HOME or an XDG variable before a call sees the new folder; callers
// that need one fixed path per process keep the first answer. Changing the environment while other
// threads may read it is unsafe in any POSIX process; do it before starting threads.
//   - NSHomeDirectory: $HOME, else the password database's home of the effective user, else "/".
//   - Documents: $XDG_DOCUMENTS_DIR, else XDG_DOCUMENTS_DIR in $XDG_CONFIG_HOME/user-dirs.dirs,
//     else ~/Documents. Downloads likewise (XDG_DOWNLOAD_DIR, ~/Downloads).
//   - Caches: $XDG_CACHE_HOME, else ~/.cache. Application support: $XDG_DATA_HOME, else
//     ~/.local/share (the user's data folder, which also holds the application-group containers of
//     NSFileManager).
//   - NSTemporaryDirectory: $TMPDIR, else "/tmp/", always ending with "/" as on the platform.
// Relative values of the XDG variables are ignored, as the conventions ask. No folder is created.
//
// Thread safety: everything here may be called from any thread; the identifier is guarded by a
// lock.
#pragma once

#include <NRFoundation/object/Export.h>
#include <NRFoundation/object/NSObject.h>
#include <NRFoundation/object/NSString.h>

#include <cstdint>

class NSArray;

/// The application's bundle. There is one, the main bundle.
class NRX_EXPORT NSBundle : public NSObject {
  NRX_OBJECT(NSBundle, NSObject)

 public:
  /// The shared bundle of the running application.
  static nrx::Ref<NSBundle> mainBundle();

  /// Sets the identifier the main bundle reports, for instance "com.example.app". Absent or empty
  /// text restores the default, the executable's name.
  static void setMainBundleIdentifier(nrx::NSStringArg identifier);

  /// The identifier set by the host, else the executable's name; absent only when neither is known.
  nrx::Ref<NSString> bundleIdentifier() const;

  NSBundle() = default;  // use mainBundle()
};

/// The folders NSSearchPathForDirectoriesInDomains can find, with the platform's values.
enum NSSearchPathDirectory : std::uint64_t {
  NSApplicationSupportDirectory = 14,
  NSCachesDirectory = 13,
  NSDocumentDirectory = 9,
  NSDownloadsDirectory = 15,
};

/// The domains of NSSearchPathForDirectoriesInDomains, with the platform's values. Only the user's
/// domain has folders here.
enum NSSearchPathDomainMask : std::uint64_t {
  NSUserDomainMask = 1,
  NSLocalDomainMask = 2,
  NSNetworkDomainMask = 4,
  NSSystemDomainMask = 8,
  NSAllDomainsMask = 0x0ffff,
};

/// The user's home folder (see the top of this header).
NRX_EXPORT nrx::Ref<NSString> NSHomeDirectory();

/// The folder for temporary files, ending with "/".
NRX_EXPORT nrx::Ref<NSString> NSTemporaryDirectory();

/// The paths of `directory` in the domains of `domainMask`: one path when the mask includes the
/// user's domain, none otherwise (and none for a directory value not listed above). With
/// `expandTilde` false, a path inside the home folder is written with a leading "~".
NRX_EXPORT nrx::Ref<NSArray> NSSearchPathForDirectoriesInDomains(NSSearchPathDirectory directory,
                                                                 NSSearchPathDomainMask domainMask,
                                                                 bool expandTilde);

namespace nrx::platform {

/// The user's documents folder, an absolute path (see the top of this header).
NRX_EXPORT nrx::Ref<NSString> documentsDirectory();

/// The user's data folder: $XDG_DATA_HOME, else ~/.local/share.
NRX_EXPORT nrx::Ref<NSString> userDataDirectory();

}  // namespace nrx::platform
