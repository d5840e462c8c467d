// SPDX-License-Identifier: MIT
// Activity wrappers: apply, enter and leave.
#include <NRFoundation/logging/Activity.h>
#include <gtest/gtest.h>

namespace {

using namespace nrx::platform;

// Identifier of the activity that is current on this thread; the tests expect 0 once every
// activity has been left or its apply has returned.
os_activity_id_t currentID() {
  return os_activity_get_identifier(OS_ACTIVITY_CURRENT, nullptr);
}

// The wrapper keeps the handle it was given, has no raw value of its own, and apply runs the block
// exactly once with that activity current, then restores the previous state.
TEST(NRXOSActivityTest, ApplyRunsOnceWithTheActivityCurrent) {
  auto made = os_activity_create("apply", OS_ACTIVITY_NONE);
  auto activity = NRXOSActivity::activity(made);
  EXPECT_EQ(activity->activity(), made.get());
  EXPECT_EQ(activity->rawValue(), nullptr);
  int runs = 0;
  os_activity_id_t inside = 0;
  activity->apply([&] {
    ++runs;
    inside = currentID();
  });
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(inside, os_activity_get_identifier(made.get(), nullptr));
  EXPECT_EQ(currentID(), 0u);
  // A null block: the test only requires that applying it neither crashes nor throws.
  activity->apply(nullptr);
}

TEST(NRXOSActivityTest, SpecialValues) {
  EXPECT_EQ(NRXOSActivity::none()->activity(), OS_ACTIVITY_NONE);
  EXPECT_EQ(NRXOSActivity::current()->activity(), OS_ACTIVITY_CURRENT);
  // A null activity falls back to none, not to current.
  EXPECT_EQ(NRXOSActivity::initWithActivity(nullptr)->activity(), OS_ACTIVITY_NONE);
  // "current" is resolved when applied: inside another activity it is that one.
  auto outer = os_activity_create("outer", OS_ACTIVITY_NONE);
  const auto outerID = os_activity_get_identifier(outer.get(), nullptr);
  os_activity_id_t seen = 0;
  // Applied inside outer, the "current" wrapper must see outer's identifier; had it been fixed at
  // creation, seen would differ from outerID.
  os_activity_apply(outer.get(),
                    [&] { NRXOSActivity::current()->apply([&] { seen = currentID(); }); });
  EXPECT_EQ(seen, outerID);
}

TEST(NRXOSActivityTest, EnterAndLeaveScope) {
  auto activity = NRXOSActivity::activity(os_activity_create("scope", OS_ACTIVITY_NONE));
  const auto id = os_activity_get_identifier(activity->activity(), nullptr);
  auto scope = activity->enterScope();
  EXPECT_EQ(currentID(), id);
  activity->leaveWithScope(scope);
  EXPECT_EQ(currentID(), 0u);
  // A second leave with a null scope must do nothing after the real leave has restored state.
  activity->leaveWithScope(nullptr);
}

// Destroying the scope object does not leave the activity, so the saved state is copied out to
// leave by hand; without that the activity would stay current for later tests on this thread.
TEST(NRXOSActivityTest, DroppedScopeStaysEntered) {
  auto activity = NRXOSActivity::activity(os_activity_create("dropped", OS_ACTIVITY_NONE));
  const auto id = os_activity_get_identifier(activity->activity(), nullptr);
  os_activity_scope_state_s saved{};
  {
    auto scope = activity->enterScope();
    saved = scope->savedScope();
  }
  EXPECT_EQ(currentID(), id);
  os_activity_scope_leave(&saved);  // clean up for the next test
  EXPECT_EQ(currentID(), 0u);
}

}  // namespace
