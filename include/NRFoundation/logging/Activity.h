// SPDX-License-Identifier: MIT
// Activities in object form: NRXOSActivity wraps one activity of the unified log (one the host
// made with `os_activity_create`, or one of the two special values OS_ACTIVITY_NONE and
// OS_ACTIVITY_CURRENT) and runs a callable inside it or enters it; NRXOSActivityScope is one
// entered stretch, left by an explicit `leave`. Releasing a scope does not leave it.
//
// Thread safety: a wrapper is immutable and may be shared between threads; a scope is entered and
// left on one thread (the activity becomes current on the thread that enters it) and must be left
// on that thread.
#pragma once

#include <NRFoundation/object/Export.h>
#include <NRFoundation/object/NSObject.h>
#include <NRFoundation/platform/OSLog.h>

#include <functional>
#include <memory>

class NRXOSActivityScope;

/// A named activity of the unified log, under which records are grouped.
class NRX_EXPORT NRXOSActivity : public NSObject {
  NRX_OBJECT(NRXOSActivity, NSObject)

 public:
  /// The owning form of an activity made by `os_activity_create`; the special values are held
  /// without owner.
  using Activity = std::shared_ptr<nrx::platform::os_activity_s>;

  /// Only the library holds the key (see Passkey.h); use the factories.
  NRXOSActivity(nrx::Passkey, Activity activity) : activity_(std::move(activity)) {}

  /// A wrapper of OS_ACTIVITY_NONE.
  static nrx::Ref<NRXOSActivity> none();
  /// A wrapper of OS_ACTIVITY_CURRENT, resolved when applied or entered.
  static nrx::Ref<NRXOSActivity> current();
  /// A wrapper holding `activity` for its own life. A null activity is taken as OS_ACTIVITY_NONE.
  static nrx::Ref<NRXOSActivity> activity(const Activity& activity);
  /// Same as activity().
  static nrx::Ref<NRXOSActivity> initWithActivity(const Activity& activity);

  /// The wrapped activity (never null).
  nrx::platform::os_activity_t activity() const { return activity_.get(); }
  /// The owning reference to the wrapped activity.
  const Activity& activityRef() const { return activity_; }
  /// Kept for interface compatibility: no operation sets it, so it is always null.
  nrx::platform::os_activity_t rawValue() const { return nullptr; }

  /// Runs `block` at once on the calling thread with the activity current; returns when it has
  /// returned (also when it throws, the previous activity is restored). An empty block: nothing.
  void apply(const std::function<void()>& block) const;
  /// Enters the activity on the calling thread and returns the entered scope.
  nrx::Ref<NRXOSActivityScope> enterScope() const;
  /// `scope->leave()`; an absent scope is ignored.
  void leaveWithScope(const nrx::Ref<NRXOSActivityScope>& scope) const;

 private:
  const Activity activity_;
};

/// Makes an activity current for the lifetime of the scope object.
class NRX_EXPORT NRXOSActivityScope : public NSObject {
  NRX_OBJECT(NRXOSActivityScope, NSObject)

 public:
  /// Use initWithActivity.
  NRXOSActivityScope() = default;

  /// Enters `activity` (null means OS_ACTIVITY_NONE) on the calling thread and keeps the state to
  /// restore. The activity stays alive for as long as the scope.
  static nrx::Ref<NRXOSActivityScope> initWithActivity(const NRXOSActivity::Activity& activity);

  /// Leaves the scope: the activity that was current when it was entered becomes current again.
  /// Leaving twice, or on another thread, changes nothing and is reported by the log facility.
  void leave();
  /// The state filled when the scope was entered.
  const nrx::platform::os_activity_scope_state_s& savedScope() const { return savedScope_; }

 private:
  NRXOSActivity::Activity activity_;
  nrx::platform::os_activity_scope_state_s savedScope_{};
};
