// SPDX-License-Identifier: MIT
// The shared preset loggers, nrx_logger_create's siblings, and runtime warnings.
#include <NRFoundation/logging/OSLogger.h>
#include <NRFoundation/platform/NSBundle.h>

#include <string>
#include <string_view>

#include "logging/LoggerInternal.h"
#include "object/NeverDestroyed.h"

namespace {

// An address inside this file, so that fallback warning records are attributed to this library's
// image.
const char kImageAnchor = 0;

// One shared logger per preset: made once under its own guard, never replaced.
template <class Make>
Ref<NRXOSLogger> presetLogger(nrx::platform::dispatch_once_t& once, Ref<NRXOSLogger>& slot,
                              Make make) {
  // dispatch_once runs make exactly once, even when first calls race. Later calls return the
  // stored logger.
  nrx::platform::dispatch_once(&once, [&] { slot = make(); });
  return slot;
}

Ref<NRXOSLogger> moduleLogger(std::string_view module, std::string_view prefix) {
  // The subsystem is the module name and the category is always "Nerio"; only the prefix tells the
  // presets apart.
  auto logger = NRXOSLogger::initWithSubsystem(module, "Nerio");
  logger->setPrefix(prefix);
  return logger;
}

}  // namespace

// Each expansion defines one accessor with its own once token and a never-destroyed slot, so the
// shared logger stays valid while static destructors run.
#define NRX_PRESET_(Name, ...)                                         \
  Ref<NRXOSLogger> NRXOSLogger::Name() {                               \
    static nrx::platform::dispatch_once_t once = 0;                    \
    static nrx::NeverDestroyed<Ref<NRXOSLogger>> slot;                 \
    return presetLogger(once, slot.get(), [] { return __VA_ARGS__; }); \
  }

// Wraps the default log handle with no subsystem, category or prefix set here.
NRX_PRESET_(Default, NRXOSLogger::initWithLogHandle(nrx::platform::OS_LOG_DEFAULT))
NRX_PRESET_(PointsOfInterest, [] {
  // Uses the main bundle's subsystem with the category "PointsOfInterest".
  auto logger = nrx_logger_create("PointsOfInterest");
  logger->setPrefix("📍");
  return logger;
}())
NRX_PRESET_(DynamicTracing, [] {
  // Gets the same prefix as PointsOfInterest; only the category differs.
  auto logger = nrx_logger_create("DynamicTracing");
  logger->setPrefix("📍");
  return logger;
}())
NRX_PRESET_(Account, moduleLogger("Account", "👮"))
NRX_PRESET_(Device, moduleLogger("Device", "📱"))
NRX_PRESET_(Settings, moduleLogger("Settings", "⚙️"))
NRX_PRESET_(Chat, moduleLogger("Chat", "💬"))
NRX_PRESET_(Family, moduleLogger("Family", "👨‍👩‍👧"))
NRX_PRESET_(Storage, moduleLogger("Storage", "🗃"))
NRX_PRESET_(Location, moduleLogger("Location", "🌎"))
NRX_PRESET_(Effects, moduleLogger("Effects", "🪄"))
NRX_PRESET_(Media, moduleLogger("Media", "🎬"))
NRX_PRESET_(Network, moduleLogger("Network", "🌐"))
NRX_PRESET_(Audio, moduleLogger("Audio", "🎧"))

#undef NRX_PRESET_

const void* nrx::logging::swiftUIFrameworkDSOHandler() {
  static nrx::platform::dispatch_once_t once = 0;
  static const void* image = nullptr;
  // The images are scanned once, and the result is cached even when it is null. An image loaded
  // after the first call is never found.
  nrx::platform::dispatch_once(&once, [] {
    const std::uint32_t count = nrx::platform::_dyld_image_count();
    for (std::uint32_t index = 0; index < count; ++index) {
      const char* path = nrx::platform::_dyld_get_image_name(index);
      if (path == nullptr) continue;
      // A path that is not valid UTF-8 has no text form and is skipped.
      const Ref<NSString> text = NSString::stringWithUTF8String(path);
      if (text == nullptr) continue;
      // Matches a path such as ".../SwiftUI.framework/SwiftUI", which ends in "/SwiftUI".
      if (text->hasSuffix("/SwiftUI")) {
        image = nrx::platform::_dyld_get_image_header(index);
        break;
      }
    }
  });
  return image;
}

void NRXOSLogger::warningRuntime(NSStringArg name, NSStringArg message) {
  using namespace nrx::platform;
  // With the switch off, nothing is written and no delegate is notified.
  if (!kNRXOSLogger_enableRuntimeWarning.load(std::memory_order_relaxed)) return;

  if (const void* image = nrx::logging::swiftUIFrameworkDSOHandler()) {
    // The category is "[NR] " followed by the name; for example, "Layout" gives "[NR] Layout".
    const Ref<NSString> category = NSString::stringWithFormat("[NR] %@", name.string());
    // A new log handle is made on every warning that takes this path.
    os_log_t log = os_log_create("com.apple.runtime-issues", category->utf8());
    if (os_log_type_enabled(log, OS_LOG_TYPE_FAULT)) {
      // The fault record is attributed to the SwiftUI image found above, not to this library.
      _os_log_fault_impl(image, log, message.utf8());
    }
    return;
  }

  // Fallback: an error-type message through a throwaway logger. A new logger has no delegates of
  // its own, so with logging off nothing would happen; the logger is not even made then.
  if (!kNRXOSLogger_enableLog.load(std::memory_order_relaxed)) return;
  // A fresh logger is built for each warning, with the bundle subsystem and the warning name as
  // category.
  const Ref<NRXOSLogger> logger =
      initWithSubsystem(NSBundle::mainBundle()->bundleIdentifier(), name);
  std::string text;
  if (logger->prefix_ != nullptr && logger->prefix_->length() > 0) {
    text.append(logger->prefix_->utf8());
    text.push_back(' ');
  }
  text.append(message.utf8());
  // 3 is the error type. A new logger's console level starts at 0, so this test passes unless the
  // level was raised.
  if (logger->consoleLogLevel() <= 3) {
    const auto type = static_cast<os_log_type_t>(osLogTypeFromType(3));
    if (os_log_type_enabled(logger->log_, type)) {
      _os_log_impl(&kImageAnchor, logger->log_, type, text);
    }
  }
  // The composed text goes to the delegates as an error-type message, just as logComposed would
  // send it.
  logger->_notifyDidSendMessage(NSString::make(text), 3);
}
