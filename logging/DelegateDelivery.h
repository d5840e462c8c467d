// SPDX-License-Identifier: MIT
// Delivery of delegate operations that never throws into the caller.
//
// The logger hands each message, event and interval to its delegates from the caller's thread or
// from queued work. A delegate whose method for the selector has other parameter types is refused
// by the runtime with NSException, and a delegate may throw on its own; on a queue nobody could
// catch either, and on the caller's thread the host asked only to log. So each delegate is called
// on its own: a delegate that refuses or throws is skipped, the others still receive the call, and
// the failure is written once per delegate and selector to the diagnostic log.
#pragma once

#include <NRFoundation/concurrency/ListenerList.h>
#include <NRFoundation/platform/NSException.h>
#include <NRFoundation/platform/NSObject.h>
#include <NRFoundation/platform/Runtime.h>

#include <exception>
#include <string_view>

namespace nrx::logging {

/// Writes "[<reporter>] <delegate> refused <selector>: <reason>" to the diagnostic log the first
/// time this delegate fails this selector; later failures of the pair are not written. Remembers
/// only live delegates.
void reportRefusedDelivery(std::string_view reporter, const Ref<NSObject>& delegate, SEL sel,
                           std::string_view reason) noexcept;

/// Sends `sel` with `args` to every live delegate of `list` that responds to it, in turn, on the
/// calling thread. Never throws.
template <class... A>
void deliverToDelegates(std::string_view reporter, const NEventListenerList& list, SEL sel,
                        const A&... args) noexcept {
  list.invoke(
      [&](const Ref<NSObject>& delegate) {
        try {
          platform::objc_msgSend(delegate, sel, args...);
        } catch (const NSException& exception) {
          reportRefusedDelivery(reporter, delegate, sel, exception.reason()->utf8());
        } catch (const std::exception& exception) {
          reportRefusedDelivery(reporter, delegate, sel, exception.what());
        } catch (...) {
          reportRefusedDelivery(reporter, delegate, sel, "an exception of unknown type");
        }
      },
      sel);
}

}  // namespace nrx::logging
