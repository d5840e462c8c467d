// SPDX-License-Identifier: MIT
// The once-per-delegate-and-selector memory of refused deliveries.
#include "logging/DelegateDelivery.h"
#include "object/NeverDestroyed.h"

#include <NRFoundation/platform/NSString.h>

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

namespace nrx::logging {

namespace {

struct Refusals {
  std::mutex mutex;
  // (delegate, selector) pairs already reported. Entries of dead delegates are dropped on every
  // report, so the list never holds more than the live delegates that refused something.
  std::vector<std::pair<WeakRef<NSObject>, SEL>> reported;
};

Refusals& refusals() {
  // Never destroyed: queued deliveries may still report while the process runs its static
  // destructors.
  static nrx::NeverDestroyed<Refusals> instance;
  return instance.get();
}

bool sameObject(const WeakRef<NSObject>& a, const Ref<NSObject>& b) {
  return !a.owner_before(b) && !b.owner_before(a);
}

}  // namespace

void reportRefusedDelivery(std::string_view reporter, const Ref<NSObject>& delegate, SEL sel,
                           std::string_view reason) noexcept {
  try {
    {
      Refusals& state = refusals();
      std::lock_guard lock(state.mutex);
      std::erase_if(state.reported, [](const auto& entry) { return entry.first.expired(); });
      const bool known = std::any_of(
          state.reported.begin(), state.reported.end(),
          [&](const auto& e) { return e.second == sel && sameObject(e.first, delegate); });
      if (known) return;
      state.reported.emplace_back(delegate, sel);
    }
    // The class name and address, not `description`: that is the host's code and may throw too.
    NSLog("[%s] The delegate <%s: %p> refused %s: %s", std::string(reporter).c_str(),
          std::string(delegate->className()).c_str(), static_cast<const void*>(delegate.get()),
          platform::sel_getName(sel), std::string(reason).c_str());
  } catch (...) {
    // Reporting is best effort; delivery must never throw.
  }
}

}  // namespace nrx::logging
