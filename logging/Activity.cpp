// SPDX-License-Identifier: MIT
// Activity wrappers and entered scopes.
#include <NRFoundation/logging/Activity.h>

#include "object/Make.h"

namespace {

// The special values are not owned: a shared pointer that aliases them without a control block.
NRXOSActivity::Activity unowned(nrx::platform::os_activity_t activity) {
  // Uses the shared_ptr aliasing constructor with an empty owner, so the result is non-null but
  // has no control block. Copying or destroying it never releases the special value it points at.
  return NRXOSActivity::Activity(NRXOSActivity::Activity(), activity);
}

}  // namespace

Ref<NRXOSActivity> NRXOSActivity::none() {
  // Each call makes a fresh wrapper around the same unowned special value.
  return nrx::make<NRXOSActivity>(unowned(nrx::platform::OS_ACTIVITY_NONE));
}

Ref<NRXOSActivity> NRXOSActivity::current() {
  return nrx::make<NRXOSActivity>(unowned(nrx::platform::OS_ACTIVITY_CURRENT));
}

Ref<NRXOSActivity> NRXOSActivity::activity(const Activity& activity) {
  return initWithActivity(activity);
}

Ref<NRXOSActivity> NRXOSActivity::initWithActivity(const Activity& activity) {
  // A null activity is replaced by OS_ACTIVITY_NONE, so a wrapper built here never holds a null
  // activity_.
  return nrx::make<NRXOSActivity>(activity != nullptr ? activity
                                                      : unowned(nrx::platform::OS_ACTIVITY_NONE));
}

void NRXOSActivity::apply(const std::function<void()>& block) const {
  // An empty function is dropped here rather than handed to the platform apply call.
  if (!block) return;
  nrx::platform::os_activity_apply(activity_.get(), block);
}

Ref<NRXOSActivityScope> NRXOSActivity::enterScope() const {
  // The scope gets its own copy of activity_, so the activity stays alive while the scope is
  // entered, even if this wrapper goes away.
  return NRXOSActivityScope::initWithActivity(activity_);
}

void NRXOSActivity::leaveWithScope(const Ref<NRXOSActivityScope>& scope) const {
  // A null scope is ignored; otherwise the scope itself restores the state it saved on entry.
  if (scope != nullptr) scope->leave();
}

Ref<NRXOSActivityScope> NRXOSActivityScope::initWithActivity(
    const NRXOSActivity::Activity& activity) {
  auto scope = std::make_shared<NRXOSActivityScope>();
  // Holding the activity in the scope keeps it alive until leave. savedScope_ receives the state
  // that leave later restores.
  scope->activity_ = activity;
  nrx::platform::os_activity_scope_enter(
      activity != nullptr ? activity.get() : nrx::platform::OS_ACTIVITY_NONE, &scope->savedScope_);
  return scope;
}

void NRXOSActivityScope::leave() {
  // Restores the scope state stored in savedScope_ when the scope was entered.
  nrx::platform::os_activity_scope_leave(&savedScope_);
}
