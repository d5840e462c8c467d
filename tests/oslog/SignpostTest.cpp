// SPDX-License-Identifier: MIT
// Signpost identifiers, the recording test and delivery to the recorder.

#include <unistd.h>

#include <set>
#include <vector>

#include "oslog/OSLogTestSupport.h"

namespace oslog_test {
namespace {

// True for the three identifier values the platform reserves; generated or derived identifiers
// must avoid all of them.
bool reserved(os_signpost_id_t id) {
  return id == OS_SIGNPOST_ID_NULL || id == OS_SIGNPOST_ID_INVALID ||
         id == OS_SIGNPOST_ID_EXCLUSIVE;
}

TEST(SignpostIDs, ReservedValuesAreThePlatformsOwn) {
  EXPECT_EQ(OS_SIGNPOST_ID_NULL, 0u);
  EXPECT_EQ(OS_SIGNPOST_ID_INVALID, 0xFFFFFFFFFFFFFFFFull);
  EXPECT_EQ(OS_SIGNPOST_ID_EXCLUSIVE, 0xEEEEB0B5B2B2EEEEull);
}

// 5000 generated identifiers, alternating between two handles, must all be distinct and
// unreserved; pointer-derived ones must repeat for the same pointer and handle, differ across all
// 260 pointers and never match a generated one.
TEST(SignpostIDs, GeneratedAreFreshDerivedAreStableAndNoneIsReserved) {
  os_log_t first = os_log_create("com.example.signpost", "One");
  os_log_t second = os_log_create("com.example.signpost", "Two");
  std::set<os_signpost_id_t> generated;
  for (int i = 0; i < 5000; ++i) {
    const os_signpost_id_t id = os_signpost_id_generate(i % 2 ? first : second);
    EXPECT_FALSE(reserved(id));
    EXPECT_TRUE(generated.insert(id).second) << "repeated " << id;
  }

  std::vector<int> objects(256);
  auto heap = std::make_unique<int>(7);
  // Null, heap, stack and function addresses, plus 256 adjacent vector elements, so even
  // neighbouring addresses must give distinct identifiers.
  std::vector<const void*> pointers{nullptr, heap.get(), &generated,
                                    reinterpret_cast<const void*>(&reserved)};
  for (const int& object : objects) pointers.push_back(&object);
  std::set<os_signpost_id_t> derived;
  for (const void* pointer : pointers) {
    const os_signpost_id_t id = os_signpost_id_make_with_pointer(first, pointer);
    EXPECT_EQ(id, os_signpost_id_make_with_pointer(first, pointer));
    EXPECT_EQ(os_signpost_id_make_with_pointer(second, pointer),
              os_signpost_id_make_with_pointer(second, pointer));
    EXPECT_FALSE(reserved(id)) << pointer;
    EXPECT_EQ(generated.count(id), 0u) << pointer;
    EXPECT_TRUE(derived.insert(id).second) << "two addresses gave " << id;
  }
}

// Collects delivered events; the captured sink lets tests check that signposts never become log
// records, and the fixture's TearDown detaches any recorder.
class Signposts : public CapturedLog {
 protected:
  std::vector<SignpostEvent> events_;
};

TEST_F(Signposts, AreRecordedOnlyWhileARecorderIsAttached) {
  os_log_t handle = os_log_create("com.example.signpost", "Recorded");
  EXPECT_FALSE(os_signpost_enabled(handle));
  EXPECT_FALSE(os_signpost_enabled(OS_LOG_DEFAULT));
  attachSignpostRecorder({});  // an empty recorder attaches nothing
  EXPECT_FALSE(os_signpost_enabled(handle));

  // The recorder captures this; TearDown detaches it before events_ is destroyed.
  attachSignpostRecorder([this](const SignpostEvent& event) { events_.push_back(event); });
  EXPECT_TRUE(os_signpost_enabled(handle));
  EXPECT_TRUE(os_signpost_enabled(OS_LOG_DEFAULT));

  const os_signpost_id_t id = os_signpost_id_generate(handle);
  const auto before = std::chrono::system_clock::now();
  os_signpost_interval_begin(handle, id, "load", "start");
  os_signpost_event_emit(handle, id, "tick");
  os_signpost_interval_end(handle, id, "load", "done");
  // NULL and INVALID identifiers drop the event, while EXCLUSIVE is accepted even on a null
  // handle, so 4 of the 6 calls reach the recorder.
  os_signpost_event_emit(handle, OS_SIGNPOST_ID_NULL, "dropped");
  os_signpost_event_emit(handle, OS_SIGNPOST_ID_INVALID, "dropped");
  os_signpost_event_emit(nullptr, OS_SIGNPOST_ID_EXCLUSIVE, "exclusive");

  ASSERT_EQ(events_.size(), 4u);
  const struct {
    os_signpost_type_t type;
    os_signpost_id_t id;
    const char* name;
    const char* message;
    const char* category;
  } expected[] = {{OS_SIGNPOST_INTERVAL_BEGIN, id, "load", "start", "Recorded"},
                  {OS_SIGNPOST_EVENT, id, "tick", "", "Recorded"},
                  {OS_SIGNPOST_INTERVAL_END, id, "load", "done", "Recorded"},
                  {OS_SIGNPOST_EVENT, OS_SIGNPOST_ID_EXCLUSIVE, "exclusive", "", ""}};
  for (size_t i = 0; i < events_.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(events_[i].type, expected[i].type);
    EXPECT_EQ(events_[i].identifier, expected[i].id);
    EXPECT_EQ(events_[i].name, expected[i].name);
    EXPECT_EQ(events_[i].message, expected[i].message);
    EXPECT_EQ(events_[i].category, expected[i].category);
    // The recorder is called on the emitting thread itself.
    EXPECT_EQ(events_[i].threadID, static_cast<std::uint64_t>(gettid()));
    EXPECT_GE(events_[i].time, before);
  }
  EXPECT_EQ(events_[0].subsystem, "com.example.signpost");
  // The interval and event calls reach only the recorder; the capturing sink still holds no
  // records.
  EXPECT_EQ(sink_->count(), 0u) << "signposts are not log records";

  detachSignpostRecorder();
  EXPECT_FALSE(os_signpost_enabled(handle));
  // With no recorder attached, emitting does nothing, so the count stays 4.
  os_signpost_event_emit(handle, id, "after");
  EXPECT_EQ(events_.size(), 4u);
}

// The recorder detaches itself during its first call, so the second emit finds no recorder and is
// not delivered.
TEST_F(Signposts, ARecorderMayDetachItselfWhileRecording) {
  os_log_t handle = os_log_create("com.example.signpost", "SelfDetach");
  int calls = 0;
  attachSignpostRecorder([&calls](const SignpostEvent&) {
    ++calls;
    detachSignpostRecorder();  // destroys nothing the running call still uses
  });
  os_signpost_event_emit(handle, os_signpost_id_generate(handle), "once");
  os_signpost_event_emit(handle, os_signpost_id_generate(handle), "never");
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(os_signpost_enabled(handle));
}

}  // namespace
}  // namespace oslog_test
