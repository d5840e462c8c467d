// SPDX-License-Identifier: MIT
// Preset loggers, nrx_logger_create and runtime warnings (both paths).
#include <NRFoundation/platform/NSBundle.h>
#include <dlfcn.h>

#include <cstdio>
#include <future>

#include "LoggingTestSupport.h"
#include "logging/LoggerInternal.h"

namespace logging_test {
namespace {

using nrx::platform::OS_LOG_TYPE_ERROR;
using nrx::platform::OS_LOG_TYPE_FAULT;

// Returns the main bundle's identifier as a std::string; the first two presets and every logger
// from nrx_logger_create use it as their subsystem.
std::string bundleIdentifier() {
  return std::string(NSBundle::mainBundle()->bundleIdentifier()->utf8());
}

// Checks each preset against the table: repeated calls return one object, and its subsystem,
// category, prefix, log handle, notify flag and console level all match. Default is checked
// separately because it has no subsystem or prefix and uses the default handle.
TEST(PresetLoggerTest, EachPresetHasItsHandleAndPrefix) {
  struct Case {
    Ref<NRXOSLogger> (*accessor)();
    std::string subsystem;
    std::string category;
    const char* prefix;
  };
  const std::string app = bundleIdentifier();
  const Case cases[] = {
      {&NRXOSLogger::PointsOfInterest, app, "PointsOfInterest", "📍"},
      {&NRXOSLogger::DynamicTracing, app, "DynamicTracing", "📍"},
      {&NRXOSLogger::Account, "Account", "Nerio", "👮"},
      {&NRXOSLogger::Device, "Device", "Nerio", "📱"},
      {&NRXOSLogger::Settings, "Settings", "Nerio", "⚙️"},
      {&NRXOSLogger::Chat, "Chat", "Nerio", "💬"},
      {&NRXOSLogger::Family, "Family", "Nerio", "👨‍👩‍👧"},
      {&NRXOSLogger::Storage, "Storage", "Nerio", "🗃"},
      {&NRXOSLogger::Location, "Location", "Nerio", "🌎"},
      {&NRXOSLogger::Effects, "Effects", "Nerio", "🪄"},
      {&NRXOSLogger::Media, "Media", "Nerio", "🎬"},
      {&NRXOSLogger::Network, "Network", "Nerio", "🌐"},
      {&NRXOSLogger::Audio, "Audio", "Nerio", "🎧"},
  };
  for (const auto& c : cases) {
    auto logger = c.accessor();
    ASSERT_NE(logger, nullptr);
    // Refs compare by identity, so this passes only if the accessor returns the same logger on
    // every call instead of building a new one.
    EXPECT_EQ(logger, c.accessor());
    EXPECT_EQ(logger->subsystem()->utf8(), c.subsystem);
    EXPECT_EQ(logger->category()->utf8(), c.category);
    EXPECT_EQ(logger->prefix()->utf8(), c.prefix);
    // This holds only if os_log_create yields an equal handle for an equal subsystem and category
    // pair.
    EXPECT_EQ(logger->log(), nrx::platform::os_log_create(c.subsystem, c.category));
    EXPECT_FALSE(logger->shouldNotifyEvent());
    EXPECT_EQ(logger->consoleLogLevel(), 0);
  }
  // The family emoji is one grapheme of three people joined by zero-width joiners.
  EXPECT_EQ(NRXOSLogger::Family()->prefix()->utf8(), "\U0001F468\u200D\U0001F469\u200D\U0001F467");
  auto plain = NRXOSLogger::Default();
  EXPECT_EQ(plain->log(), nrx::platform::OS_LOG_DEFAULT);
  EXPECT_EQ(plain->prefix(), nullptr);
  EXPECT_EQ(plain->subsystem(), nullptr);
}

// Both threads block on one shared future and are released together by set_value, so their calls
// to Media overlap as closely as possible. Equal results show that concurrent callers get a single
// logger.
TEST(PresetLoggerTest, ConcurrentFirstCallsShareOneLogger) {
  std::promise<void> go;
  auto start = go.get_future().share();
  auto first = std::async(std::launch::async, [start] {
    start.wait();
    return NRXOSLogger::Media();
  });
  auto second = std::async(std::launch::async, [start] {
    start.wait();
    return NRXOSLogger::Media();
  });
  go.set_value();
  EXPECT_EQ(first.get(), second.get());
}

// Unlike the presets, each call builds a new logger, yet both share one log handle because
// subsystem and category are the same. No prefix is set.
TEST(PresetLoggerTest, CreateMakesAFreshLoggerEachTime) {
  auto a = nrx_logger_create("cat");
  auto b = nrx_logger_create("cat");
  EXPECT_NE(a, b);
  EXPECT_EQ(a->log(), b->log());
  EXPECT_EQ(a->subsystem()->utf8(), bundleIdentifier());
  EXPECT_EQ(a->prefix(), nullptr);
}

// Both loggers write under the bundle identifier and put the pin and a space before the text.
// Records are filtered here by that subsystem because the fixture's records() matches only
// subsystems set by makeLogger.
TEST_F(LoggingTest, PointsOfInterestComposesWithItsPin) {
  NRXOSLoggerSetEnableLog(true);
  NRXOSLogger::PointsOfInterest()->log("here");
  NRXOSLogger::DynamicTracing()->log("there");
  std::vector<std::string> texts;
  for (auto& r : sink_->records()) {
    if (r.subsystem == bundleIdentifier()) texts.push_back(r.text);
  }
  EXPECT_THAT(texts, ::testing::ElementsAre("📍 here", "📍 there"));
}

// These tests run in a process that never loads the SwiftUI stand-in, so the warning takes the
// fallback path.
TEST_F(LoggingTest, RuntimeWarningFallback) {
  NRXOSLoggerEnableDebugger();
  auto global = RecordingDelegate::make();
  NRXOSLogger::addGlobalDelegate(global);
  const std::string category = "nrx.test.warning";
  // Filters by category, not subsystem, because fallback warnings are filed under the bundle
  // identifier that other tests share.
  auto mine = [&] {
    std::vector<LogRecord> out;
    for (auto& r : sink_->records()) {
      if (r.category == category) out.push_back(r);
    }
    return out;
  };
  // Deliveries to global delegates run on a shared queue, so messages of earlier tests may still
  // reach `global` after it is added: it is judged on this category's messages alone.
  auto heard = [&] {
    std::vector<std::string> out;
    for (auto& m : global->messages()) {
      if (m.logger->category()->utf8() != category) continue;
      EXPECT_EQ(m.type, 3);
      out.push_back(m.text);
    }
    return out;
  };

  // Off: nothing, even with logging on.
  NRXOSLoggerSetEnableLog(true);
  // Runtime warnings are still off, so this call must leave no trace. It is checked together with
  // the next case after the pause.
  NRXOSLogger::warningRuntime(category, "off");
  // On, logging off: nothing at all.
  NRXOSLoggerSetEnableRuntimeWarning(true);
  NRXOSLoggerSetEnableLog(false);
  NRXOSLogger::warningRuntime(category, "silent");
  // Confirms the fallback path: no SwiftUI image was found in this process.
  EXPECT_EQ(nrx::logging::swiftUIFrameworkDSOHandler(), nullptr);
  // Deliveries to global delegates are queued, so this pause gives any wrongly queued message time
  // to arrive before the emptiness checks.
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(mine().empty());
  EXPECT_TRUE(heard().empty());

  // On, logging on: an error record with the message alone, heard by the global delegates.
  NRXOSLoggerSetEnableLog(true);
  NRXOSLogger::warningRuntime(category, "careful");
  // An empty message is still recorded and delivered, with empty text.
  NRXOSLogger::warningRuntime(category, "");
  auto got = mine();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].text, "careful");
  EXPECT_EQ(got[0].type, OS_LOG_TYPE_ERROR);
  EXPECT_EQ(got[0].subsystem, bundleIdentifier());
  EXPECT_EQ(got[1].text, "");
  // Each round waits for one more message in total. Messages of other categories can also satisfy
  // the count, so the loop keeps going until both of this category's messages are heard. If a wait
  // times out the loop stops, and the expectation below fails instead of hanging.
  for (std::size_t count = 1; heard().size() < 2 && global->waitForMessages(count); ++count) {
  }
  EXPECT_THAT(heard(), ::testing::UnorderedElementsAre("careful", ""));
  // Removing the delegate keeps it from hearing later tests' warnings.
  NRXOSLogger::removeGlobalDelegate(global);
}

// A fresh process makes the once-per-process SwiftUI lookup happen only after the library is
// loaded here, so the warning takes the attributed path.
TEST_F(LoggingTest, RuntimeWarningAttributedToTheLoadedSwiftUIImage) {
  NRX_EXPECT_IN_FRESH_PROCESS([] {
    auto sink = std::make_shared<nrx::platform::CapturingLogSink>();
    // A sink of the child's own, so the only records counted are those made after this point.
    nrx::platform::setLogSink(sink);
    void* handle = dlopen(NRX_TEST_SWIFTUI_PATH, RTLD_NOW);
    if (handle == nullptr) {
      std::fprintf(stderr, "dlopen: %s\n", dlerror());
      return false;
    }
    NRXOSLoggerEnableDebugger();
    auto global = RecordingDelegate::make();
    NRXOSLogger::addGlobalDelegate(global);

    NRXOSLogger::warningRuntime("Layout", "switched off");  // runtime warnings off: nothing
    // Logging stays off, yet this path still records, unlike the fallback path, which needs
    // logging on.
    NRXOSLoggerSetEnableRuntimeWarning(true);               // logging stays off
    NRXOSLogger::warningRuntime("Layout", "constraint broken");
    // This pause lets any queued delegate delivery arrive, so the check that the global delegate
    // heard nothing means something.
    std::this_thread::sleep_for(100ms);

    auto records = sink->records();
    // Passes only if the image was found, exactly one record exists (the switched-off call added
    // none) and global delegates heard nothing on this path.
    bool ok = nrx::logging::swiftUIFrameworkDSOHandler() != nullptr && records.size() == 1 &&
              global->messages().empty();
    if (ok) {
      const auto& r = records[0];
      // The record goes to the runtime-issues subsystem as a fault, with "[NR] " before the
      // category and the image's path attached. "/SwiftUI" is 8 characters, so a size above 8
      // requires a directory in front of it.
      ok = r.subsystem == "com.apple.runtime-issues" && r.category == "[NR] Layout" &&
           r.type == OS_LOG_TYPE_FAULT && r.text == "constraint broken" && r.imagePath.size() > 8 &&
           r.imagePath.ends_with("/SwiftUI");
      // Prints the fields to stderr, so a failing exit code comes with the values that differed.
      if (!ok)
        std::fprintf(stderr, "record: %s %s %s\n", r.subsystem.c_str(), r.category.c_str(),
                     r.imagePath.c_str());
    }
    return ok;
  });
}

}  // namespace
}  // namespace logging_test
