// SPDX-License-Identifier: MIT
// Activities: apply, scopes, their nesting, and misuse.

#include <stdexcept>
#include <thread>

#include "oslog/OSLogTestSupport.h"

namespace oslog_test {
namespace {

os_activity_id_t current(os_activity_id_t* parent = nullptr) {
  return os_activity_get_identifier(OS_ACTIVITY_CURRENT, parent);
}

// Checks that os_activity_apply runs its block exactly once, synchronously on the caller's thread,
// that the given activity is current only while the block runs, and that the previous one comes
// back on return or exception.
TEST(Activities, ApplyRunsOnceAtOnceOnTheCallingThreadAndNests) {
  auto outer = os_activity_create("outer", OS_ACTIVITY_NONE);
  auto inner = os_activity_create("inner");
  const os_activity_id_t outerID = os_activity_get_identifier(outer.get(), nullptr);
  const os_activity_id_t innerID = os_activity_get_identifier(inner.get(), nullptr);
  EXPECT_NE(outerID, 0u);
  EXPECT_NE(innerID, 0u);
  EXPECT_NE(outerID, innerID);
  // OS_ACTIVITY_NONE names no activity, so its identifier is 0, the same value current() gives
  // before anything is applied.
  EXPECT_EQ(os_activity_get_identifier(OS_ACTIVITY_NONE, nullptr), 0u);
  EXPECT_EQ(current(), 0u);

  const auto caller = std::this_thread::get_id();
  int runs = 0;
  os_activity_apply(outer.get(), [&] {
    ++runs;
    EXPECT_EQ(std::this_thread::get_id(), caller);
    EXPECT_EQ(current(), outerID);
    // Seeded with 99 so the next check proves the call wrote the parent rather than leaving the
    // variable untouched.
    os_activity_id_t parent = 99;
    // The temporary child is created with the default parent argument and takes outer as its
    // parent, because outer is current when it is made.
    EXPECT_NE(os_activity_get_identifier(os_activity_create("child").get(), &parent), 0u);
    EXPECT_EQ(parent, outerID) << "a child made under outer has it as parent";
    // The detached flag drops the parent link even though OS_ACTIVITY_CURRENT is passed, so the
    // parent written out is 0 instead of outerID.
    auto detached = os_activity_create("detached", OS_ACTIVITY_CURRENT, OS_ACTIVITY_FLAG_DETACHED);
    os_activity_get_identifier(detached.get(), &parent);
    EXPECT_EQ(parent, 0u);

    os_activity_apply(inner.get(), [&] {
      EXPECT_EQ(current(), innerID);
      // Applying NONE or a null activity runs the block with no current activity, while CURRENT
      // keeps whatever is already current, here inner.
      os_activity_apply(OS_ACTIVITY_NONE, [] { EXPECT_EQ(current(), 0u); });
      os_activity_apply(nullptr, [] { EXPECT_EQ(current(), 0u); });
      os_activity_apply(OS_ACTIVITY_CURRENT, [&] { EXPECT_EQ(current(), innerID); });
      EXPECT_EQ(current(), innerID);
    });
    // Returning from the inner apply brings outer back, so applies nest like a stack.
    EXPECT_EQ(current(), outerID);
  });
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(current(), 0u);

  // The exception propagates out of os_activity_apply to the caller instead of being swallowed.
  EXPECT_THROW(os_activity_apply(outer.get(), [] { throw std::runtime_error("boom"); }),
               std::runtime_error);
  EXPECT_EQ(current(), 0u) << "a throwing block still restores the previous activity";
  os_activity_apply(outer.get(), {});  // an empty block is ignored
  EXPECT_EQ(current(), 0u);
}

// Checks that each os_activity_scope_enter makes its activity current until the matching leave,
// and that every log record carries the identifier that was current when it was written.
TEST_F(CapturedLog, ScopesNestAndRecordsCarryTheCurrentActivity) {
  auto first = os_activity_create("first", OS_ACTIVITY_NONE);
  auto second = os_activity_create("second", OS_ACTIVITY_NONE);
  const os_activity_id_t firstID = os_activity_get_identifier(first.get(), nullptr);
  const os_activity_id_t secondID = os_activity_get_identifier(second.get(), nullptr);

  // Each scope needs its own state, because leave reads it to know what to restore; reusing the
  // outer state for the inner scope would lose the outer record.
  os_activity_scope_state_s outerScope{}, innerScope{};
  os_activity_scope_enter(first.get(), &outerScope);
  EXPECT_EQ(current(), firstID);
  os_log_with_type(OS_LOG_DEFAULT, OS_LOG_TYPE_INFO, "in first");
  os_activity_scope_enter(second.get(), &innerScope);
  EXPECT_EQ(current(), secondID);
  second.reset();  // the thread remembers the activity by identifier; releasing it is safe
  os_log_with_type(OS_LOG_DEFAULT, OS_LOG_TYPE_INFO, "in second");
  os_activity_scope_leave(&innerScope);
  EXPECT_EQ(current(), firstID);
  os_activity_scope_leave(&outerScope);
  EXPECT_EQ(current(), 0u);
  os_log_with_type(OS_LOG_DEFAULT, OS_LOG_TYPE_INFO, "outside");

  const auto records = sink_->records();
  // The three records are "in first", "in second" and "outside"; any misuse fault would add a
  // fourth.
  ASSERT_EQ(records.size(), 3u) << "proper nesting reports nothing";
  EXPECT_EQ(records[0].activityID, firstID);
  // The record written after second.reset() still carries secondID, because the identifier is what
  // the thread holds.
  EXPECT_EQ(records[1].activityID, secondID);
  EXPECT_EQ(records[2].activityID, 0u);

  // A scope that is never left stays entered.
  os_activity_scope_state_s kept{};
  os_activity_scope_enter(first.get(), &kept);
  // A new thread starts with no current activity, even while this thread has first entered.
  std::thread([] { EXPECT_EQ(current(), 0u) << "the current activity is per thread"; }).join();
  EXPECT_EQ(current(), firstID);
  os_activity_scope_leave(&kept);
  // Still 3: leaving a scope that stayed entered for a while, on the thread that entered it,
  // writes no fault.
  EXPECT_EQ(sink_->count(), 3u);
}

// Misordered, repeated or foreign leaves each write a fault record with an empty subsystem,
// attributed to the library, and the current activity still ends at 0.
TEST_F(CapturedLog, MisusedScopesAreReportedByTheLibraryAndLeaveTheThreadConsistent) {
  const int libraryIndex = libraryImageIndex();
  ASSERT_GE(libraryIndex, 0);
  const std::string library = _dyld_get_image_name(static_cast<std::uint32_t>(libraryIndex));
  auto activity = os_activity_create("misused", OS_ACTIVITY_NONE);
  auto other = os_activity_create("other", OS_ACTIVITY_NONE);
  const os_activity_id_t activityID = os_activity_get_identifier(activity.get(), nullptr);

  // Leaving the outer scope first leaves the inner one too; the inner leave then finds nothing.
  os_activity_scope_state_s outerScope{}, innerScope{};
  os_activity_scope_enter(activity.get(), &outerScope);
  os_activity_scope_enter(other.get(), &innerScope);
  // Leaving outer while inner is still entered unwinds both, so current is 0 and the inner leave
  // below finds its scope no longer entered.
  os_activity_scope_leave(&outerScope);
  EXPECT_EQ(current(), 0u);
  os_activity_scope_leave(&innerScope);
  EXPECT_EQ(current(), 0u);

  // Leaving twice, or from a thread that did not enter, changes nothing.
  os_activity_scope_state_s scope{};
  os_activity_scope_enter(activity.get(), &scope);
  // A leave on another thread does not touch this thread's state, so activityID stays current
  // here.
  std::thread([&scope] { os_activity_scope_leave(&scope); }).join();
  EXPECT_EQ(current(), activityID);
  os_activity_scope_leave(&scope);
  // The first leave above is proper; this second one, on the same state, finds the scope already
  // left.
  os_activity_scope_leave(&scope);
  EXPECT_EQ(current(), 0u);

  const auto records = sink_->records();
  ASSERT_EQ(records.size(), 4u);
  // The outer leave while inner was entered gives the first fault, then the inner leave, the
  // foreign-thread leave and the repeated leave each report "not entered".
  const char* expected[] = {"before the scopes entered after it", "not entered", "not entered",
                            "not entered"};
  for (size_t i = 0; i < records.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(records[i].type, OS_LOG_TYPE_FAULT);
    EXPECT_EQ(records[i].subsystem, "");
    EXPECT_NE(records[i].text.find(expected[i]), std::string::npos) << records[i].text;
    EXPECT_EQ(records[i].imagePath, library) << "written by the library, attributed to it";
  }
}

}  // namespace
}  // namespace oslog_test
