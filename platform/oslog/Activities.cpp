// SPDX-License-Identifier: MIT
// Activities: identifiers, the thread-local current activity, apply, and scopes.

#include <atomic>
#include <vector>

#include "platform/oslog/OSLogInternal.h"

namespace nrx::platform {

// Only the addresses of the two special values are used, so they need no constant initializer (and
// cannot be declared constinit: std::string has no constexpr constructor under clang with
// libstdc++).
os_activity_s _os_activity_none{};
os_activity_s _os_activity_current{};

namespace oslog {
namespace {

std::atomic<os_activity_id_t> nextActivityID{1};
// Serials of entered scopes and applied activities, unique in the process, so that a state from one
// thread never matches a frame of another.
std::atomic<std::uint64_t> nextFrameSerial{1};

struct Current {
  os_activity_id_t id = 0;
  os_activity_id_t parent = 0;
};

// What an enter or an apply replaced: leaving restores `saved`. Frames form a stack per thread;
// the innermost is at the back.
struct Frame {
  std::uint64_t serial;
  Current saved;
};

struct ThreadActivities {
  Current current;
  std::vector<Frame> frames;
};

ThreadActivities& threadActivities() {
  thread_local ThreadActivities state;
  return state;
}

Current resolve(os_activity_t activity) {
  if (!activity || activity == OS_ACTIVITY_NONE) return {};
  if (activity == OS_ACTIVITY_CURRENT) return threadActivities().current;
  return {activity->id_, activity->parent_};
}

std::uint64_t pushFrame(Current next) {
  ThreadActivities& state = threadActivities();
  const std::uint64_t serial = nextFrameSerial.fetch_add(1, std::memory_order_relaxed);
  state.frames.push_back({serial, state.current});
  state.current = next;
  return serial;
}

enum class PopResult { kInnermost, kOutOfOrder, kNotEntered };

// Restores what the frame `serial` saved and drops it together with every frame above it.
PopResult popFrame(std::uint64_t serial) {
  ThreadActivities& state = threadActivities();
  for (std::size_t i = state.frames.size(); i-- > 0;) {
    if (state.frames[i].serial != serial) continue;
    const bool innermost = i + 1 == state.frames.size();
    state.current = state.frames[i].saved;
    state.frames.resize(i);
    return innermost ? PopResult::kInnermost : PopResult::kOutOfOrder;
  }
  return PopResult::kNotEntered;
}

}  // namespace

os_activity_id_t currentActivityID() noexcept {
  return threadActivities().current.id;
}

}  // namespace oslog

std::shared_ptr<os_activity_s> os_activity_create(std::string_view description,
                                                  os_activity_t parent, os_activity_flag_t flags) {
  auto activity = std::make_shared<os_activity_s>();
  activity->id_ = oslog::nextActivityID.fetch_add(1, std::memory_order_relaxed);
  if (!(flags & OS_ACTIVITY_FLAG_DETACHED)) activity->parent_ = oslog::resolve(parent).id;
  activity->description_ = description;
  return activity;
}

os_activity_id_t os_activity_get_identifier(os_activity_t activity,
                                            os_activity_id_t* parent_id) noexcept {
  const oslog::Current resolved = oslog::resolve(activity);
  if (parent_id) *parent_id = resolved.parent;
  return resolved.id;
}

void os_activity_apply(os_activity_t activity, const std::function<void()>& block) {
  if (!block) return;
  // The frame is popped on every way out of the block; scopes the block entered and did not leave
  // are left with it, so the thread is back where it was.
  struct Applied {
    std::uint64_t serial;
    ~Applied() { oslog::popFrame(serial); }
  } applied{oslog::pushFrame(oslog::resolve(activity))};
  block();
}

void os_activity_scope_enter(os_activity_t activity, os_activity_scope_state_t state) noexcept {
  if (!state) return;
  const oslog::Current next = oslog::resolve(activity);
  try {
    state->opaque[0] = oslog::pushFrame(next);
    state->opaque[1] = next.id;
  } catch (...) {
    // Out of memory for the frame: the scope is not entered, and leaving it will say so.
    state->opaque[0] = 0;
    state->opaque[1] = 0;
  }
}

void os_activity_scope_leave(os_activity_scope_state_t state) noexcept {
  if (!state) return;
  switch (oslog::popFrame(state->opaque[0])) {
    case oslog::PopResult::kInnermost:
      return;
    case oslog::PopResult::kOutOfOrder:
      oslog::reportMisuse(
          "os_activity_scope_leave: scope left before the scopes entered after it; those are left "
          "too");
      return;
    case oslog::PopResult::kNotEntered:
      oslog::reportMisuse(
          "os_activity_scope_leave: scope is not entered on this thread; nothing was left");
      return;
  }
}

}  // namespace nrx::platform
