// SPDX-License-Identifier: MIT
// Log handles, type enabling, record fields, image attribution and the built-in sinks.

#include <dlfcn.h>
#include <unistd.h>

#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "oslog/OSLogTestSupport.h"

namespace oslog_test {
namespace {

// One handle per subsystem and category pair, whatever string types are passed; records on the
// default or a null handle get an empty subsystem and category.
TEST_F(CapturedLog, HandlesArePerPairAndRecordsCarryTheirNames) {
  os_log_t network = os_log_create("com.example.handles", "Network");
  EXPECT_EQ(network,
            os_log_create(std::string("com.example.handles"), std::string_view("Network")));
  os_log_t storage = os_log_create("com.example.handles", "Storage");
  os_log_t other = os_log_create("com.example.other", "Network");
  EXPECT_NE(network, storage);
  EXPECT_NE(network, other);
  ASSERT_NE(OS_LOG_DEFAULT, nullptr);
  EXPECT_NE(network, OS_LOG_DEFAULT);
  // Null subsystem and category count as empty strings, so they share the handle made from "" and
  // "".
  EXPECT_EQ(os_log_create(nullptr, nullptr), os_log_create("", ""));

  _os_log_impl(nullptr, network, OS_LOG_TYPE_DEFAULT, "on network");
  _os_log_impl(nullptr, OS_LOG_DEFAULT, OS_LOG_TYPE_DEFAULT, "on default");
  // A null handle logs like OS_LOG_DEFAULT instead of being dropped, so three records arrive.
  _os_log_impl(nullptr, nullptr, OS_LOG_TYPE_DEFAULT, "on null");
  const auto records = sink_->records();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].subsystem, "com.example.handles");
  EXPECT_EQ(records[0].category, "Network");
  for (int i : {1, 2}) {
    EXPECT_EQ(records[i].subsystem, "");
    EXPECT_EQ(records[i].category, "");
  }
}

// For each of the five types in turn, one type is switched off on one handle, and only that type
// on that handle may be affected.
TEST_F(CapturedLog, TypesAreSwitchedOffPerHandleAndType) {
  os_log_t handle = os_log_create("com.example.enable", "A");
  os_log_t sibling = os_log_create("com.example.enable", "B");
  for (os_log_type_t type : kAllTypes) EXPECT_TRUE(os_log_type_enabled(handle, type));

  for (os_log_type_t off : kAllTypes) {
    SCOPED_TRACE(logTypeName(off));
    setLogTypeEnabled(handle, off, false);
    for (os_log_type_t type : kAllTypes) {
      EXPECT_EQ(os_log_type_enabled(handle, type), type != off);
      EXPECT_TRUE(os_log_type_enabled(sibling, type));
      _os_log_impl(nullptr, handle, type, "text");
    }
    // The fault call writes a fault record, so it is dropped too when fault is the type switched
    // off.
    _os_log_fault_impl(nullptr, handle, "fault call");
    const auto records = sink_->records();
    // Five typed calls plus one fault call make six; the disabled type loses one record, leaving
    // 5, or two when it is fault, leaving 4.
    ASSERT_EQ(records.size(), off == OS_LOG_TYPE_FAULT ? 4u : 5u);
    for (const LogRecord& record : records) EXPECT_NE(record.type, off);
    sink_->clear();
    // Re-enabling before the next pass keeps exactly one type off at a time.
    setLogTypeEnabled(handle, off, true);
  }

  // A value outside the five types counts as the default type, for the query and for the record.
  const auto odd = static_cast<os_log_type_t>(42);
  _os_log_impl(nullptr, handle, odd, "odd");
  ASSERT_EQ(sink_->count(), 1u);
  EXPECT_EQ(sink_->records()[0].type, OS_LOG_TYPE_DEFAULT);
  setLogTypeEnabled(handle, OS_LOG_TYPE_DEFAULT, false);
  // With default off, the odd value is reported disabled too, showing the query maps it to default
  // as the record did.
  EXPECT_FALSE(os_log_type_enabled(handle, odd));
  setLogTypeEnabled(handle, OS_LOG_TYPE_DEFAULT, true);

  // Without a sink nothing would be kept, and the query says so.
  setLogSink(nullptr);
  // With no sink, the query reports false even though the type itself is enabled.
  EXPECT_FALSE(os_log_type_enabled(handle, OS_LOG_TYPE_ERROR));
  _os_log_impl(nullptr, handle, OS_LOG_TYPE_ERROR, "dropped");
  setLogSink(sink_);
  EXPECT_TRUE(os_log_type_enabled(handle, OS_LOG_TYPE_ERROR));
  // The one record is still "odd"; "dropped" was never kept.
  EXPECT_EQ(sink_->count(), 1u);
}

// The same text is written with every type from a second thread; each record keeps its type, the
// exact text, that thread's id, a time between the two clock reads, and no activity.
TEST_F(CapturedLog, RecordCarriesTypeVerbatimTextTimeAndThread) {
  os_log_t handle = os_log_create("com.example.fields", "Fields");
  // Holds format directives and a newline; the record must keep them unchanged, so no printf-style
  // expansion happens.
  const std::string text = "100% %{public}@ %s %n\nsecond line";
  std::uint64_t writer = 0;
  const auto before = std::chrono::system_clock::now();
  std::thread([&] {
    writer = static_cast<std::uint64_t>(gettid());
    for (os_log_type_t type : kAllTypes) _os_log_impl(nullptr, handle, type, text);
  }).join();
  const auto after = std::chrono::system_clock::now();

  const auto records = sink_->records();
  ASSERT_EQ(records.size(), std::size(kAllTypes));
  // Makes sure the writer's thread id differs from the test thread's, so the threadID check cannot
  // pass by accident.
  EXPECT_NE(writer, static_cast<std::uint64_t>(gettid()));
  for (size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(records[i].type, kAllTypes[i]);
    EXPECT_EQ(records[i].text, text);
    EXPECT_EQ(records[i].threadID, writer);
    EXPECT_GE(records[i].time, before);
    EXPECT_LE(records[i].time, after);
    EXPECT_EQ(records[i].activityID, 0u);
  }
}

// Table-driven check of which image a record is attributed to, depending on the call used and the
// dso address passed.
TEST_F(CapturedLog, RecordsNameTheImageTheyAreAttributedTo) {
  const std::string executable = executablePath();
  const int libraryIndex = libraryImageIndex();
  ASSERT_GE(libraryIndex, 0);
  const std::string library = _dyld_get_image_name(static_cast<std::uint32_t>(libraryIndex));
  const void* libraryHeader = _dyld_get_image_header(static_cast<std::uint32_t>(libraryIndex));
  // An address inside the library, looked up in the library itself rather than through a stub.
  void* self = dlopen(library.c_str(), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(self, nullptr);
  // Looking the symbol up on the library's own handle yields an address inside the library image.
  const void* libraryAddress = dlsym(self, "NRFoundationVersionNumber");
  dlclose(self);
  void* libc = dlopen("libc.so.6", RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(libc, nullptr);
  const void* libcCode = dlsym(libc, "getpid");
  dlclose(libc);
  ASSERT_NE(libraryAddress, nullptr);
  ASSERT_NE(libcCode, nullptr);
  // The expected libc path is taken from the lookup itself, and only its libc.so part is checked.
  const std::string libcPath = imagePathForAddress(libcCode);
  EXPECT_NE(libcPath.find("libc.so"), std::string::npos) << libcPath;
  // Address 16 lies in no loaded image.
  const void* nowhere = reinterpret_cast<const void*>(16);
  os_log_t handle = os_log_create("com.example.images", "Images");

  struct Case {
    const char* label;
    void (*call)(os_log_t, const void*);
    const void* address;
    os_log_type_t type;
    std::string path;
  };
  // Null or unmapped dso values fall back to the executable for ordinary records; a fault with an
  // unmapped address gets an empty path instead. Any address inside an image, even its header,
  // picks that image.
  const Case cases[] = {
      {"inline helper", [](os_log_t h, const void*) { os_log_with_type(h, OS_LOG_TYPE_INFO, "t"); },
       nullptr, OS_LOG_TYPE_INFO, executable},
      {"record, null dso",
       [](os_log_t h, const void* a) { _os_log_impl(a, h, OS_LOG_TYPE_ERROR, "t"); }, nullptr,
       OS_LOG_TYPE_ERROR, executable},
      {"record, dso in library",
       [](os_log_t h, const void* a) { _os_log_impl(a, h, OS_LOG_TYPE_ERROR, "t"); },
       libraryAddress, OS_LOG_TYPE_ERROR, library},
      {"record, dso in libc",
       [](os_log_t h, const void* a) { _os_log_impl(a, h, OS_LOG_TYPE_ERROR, "t"); }, libcCode,
       OS_LOG_TYPE_ERROR, libcPath},
      {"record, dso in no image",
       [](os_log_t h, const void* a) { _os_log_impl(a, h, OS_LOG_TYPE_ERROR, "t"); }, nowhere,
       OS_LOG_TYPE_ERROR, executable},
      {"fault, libc", [](os_log_t h, const void* a) { _os_log_fault_impl(a, h, "t"); }, libcCode,
       OS_LOG_TYPE_FAULT, libcPath},
      {"fault, library header", [](os_log_t h, const void* a) { _os_log_fault_impl(a, h, "t"); },
       libraryHeader, OS_LOG_TYPE_FAULT, library},
      {"fault, null image", [](os_log_t h, const void* a) { _os_log_fault_impl(a, h, "t"); },
       nullptr, OS_LOG_TYPE_FAULT, executable},
      {"fault, no image", [](os_log_t h, const void* a) { _os_log_fault_impl(a, h, "t"); }, nowhere,
       OS_LOG_TYPE_FAULT, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    sink_->clear();
    c.call(handle, c.address);
    const auto records = sink_->records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].type, c.type);
    EXPECT_EQ(records[0].imagePath, c.path);
  }
  // A null address resolves to no path.
  EXPECT_EQ(imagePathForAddress(nullptr), "");
}

// The throwing sink loses both records, yet both calls return normally and later logging through a
// working sink continues.
TEST_F(CapturedLog, ASinkThatThrowsLosesTheRecordButNotTheCaller) {
  struct Throwing : LogSink {
    void write(const LogRecord&) override { throw std::runtime_error("full"); }
  };
  setLogSink(std::make_shared<Throwing>());
  _os_log_impl(nullptr, OS_LOG_DEFAULT, OS_LOG_TYPE_ERROR, "lost");
  _os_log_fault_impl(nullptr, OS_LOG_DEFAULT, "lost");
  setLogSink(sink_);
  _os_log_impl(nullptr, OS_LOG_DEFAULT, OS_LOG_TYPE_ERROR, "kept");
  ASSERT_EQ(sink_->count(), 1u);
  EXPECT_EQ(sink_->records()[0].text, "kept");
}

// waitForCount returns false when it times out and true once a write from another thread reaches
// the count.
TEST(CapturingSink, WaitsForRecordsFromOtherThreads) {
  CapturingLogSink sink;
  EXPECT_FALSE(sink.waitForCount(1, std::chrono::milliseconds(20)));
  std::thread writer([&sink] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    LogRecord record;
    record.text = "late";
    sink.write(record);
  });
  // 30 seconds is only a bound; the wait ends as soon as the write lands, about 50 ms in.
  EXPECT_TRUE(sink.waitForCount(1, std::chrono::seconds(30)));
  writer.join();
  EXPECT_FALSE(sink.waitForCount(2, std::chrono::milliseconds(20)));
  sink.clear();
  EXPECT_EQ(sink.count(), 0u);
}

// Splits captured standard error into its lines.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  // getline strips each newline, and a final newline yields no empty last line.
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

// With no sink set by a test, the default is a non-capturing sink that writes one line per record
// to standard error.
TEST(StderrSink, IsTheDefaultAndWritesOneReadableLinePerRecord) {
  ASSERT_NE(currentLogSink(), nullptr);
  EXPECT_EQ(dynamic_cast<CapturingLogSink*>(currentLogSink().get()), nullptr);
  os_log_t handle = os_log_create("com.example.stderr", "Lines");
  StderrCapture capture;
  _os_log_impl(nullptr, handle, OS_LOG_TYPE_ERROR, "first");
  _os_log_impl(nullptr, OS_LOG_DEFAULT, OS_LOG_TYPE_INFO, "second");
  _os_log_fault_impl(nullptr, handle, "third");
  const auto lines = linesOf(capture.finish());
  ASSERT_EQ(lines.size(), 3u);
  // Each line starts with the local date and time, six fractional digits, a signed four-digit
  // offset and a space.
  const std::string stamp = R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{6}[+-]\d{4} )";
  // A record with names shows [subsystem:category] after its type; the default handle's line below
  // has empty names, so the brackets are left out.
  EXPECT_TRUE(std::regex_match(lines[0],
                               std::regex(stamp + R"(Error \[com\.example\.stderr:Lines\] first)")))
      << lines[0];
  EXPECT_TRUE(std::regex_match(lines[1], std::regex(stamp + "Info second"))) << lines[1];
  EXPECT_TRUE(std::regex_match(lines[2],
                               std::regex(stamp + R"(Fault \[com\.example\.stderr:Lines\] third)")))
      << lines[2];
}

// The journal sink writes to standard error in the stderr sink's format when no journal socket
// exists; the test skips when built without it or when a journal is running.
TEST(JournalSink, FallsBackToStandardErrorWhenNoJournalRuns) {
  auto journal = makeJournalLogSink();
  if (!journal) GTEST_SKIP() << "built without libsystemd";
  if (access("/run/systemd/journal/socket", F_OK) == 0) {
    GTEST_SKIP() << "a journal is running here; records go to it";
  }
  auto previous = setLogSink(journal);
  StderrCapture capture;
  _os_log_impl(nullptr, os_log_create("com.example.journal", "J"), OS_LOG_TYPE_ERROR, "kept");
  const std::string text = capture.finish();
  setLogSink(previous);
  // Only the type, the bracketed names and the text are matched; the timestamp before them is not
  // checked.
  EXPECT_NE(text.find(" Error [com.example.journal:J] kept\n"), std::string::npos) << text;
}

}  // namespace
}  // namespace oslog_test
