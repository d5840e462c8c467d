// SPDX-License-Identifier: MIT
#include <NRFoundation/Settings.h>
#include <NRFoundation/platform/Runtime.h>
#include <NRFoundation/sysinfo/MemoryMonitor.h>

#include "object/Make.h"
#include "object/NeverDestroyed.h"

#include <string>

using namespace nrx::platform;

namespace {

// The argument types a listener's method must take to be called: the monitor and the state as a
// signed 64-bit integer.
const char* listenerTypes() {
  // _osPressureChanged checks each listener method's recorded types against this encoding and
  // skips any method whose types differ, such as one taking the state as a plain int.
  return typeEncoding<void, nrx::Ref<NSObject>, std::int64_t>();
}

SEL listenerSelector() {
  // Registered on first use and kept in a function-local static, so every later call returns the
  // same selector without registering it again.
  static const SEL sel = sel_registerName(kNRXMemoryMonitorDelegateSelector);
  return sel;
}

}  // namespace

NRXMemoryMonitor::NRXMemoryMonitor() : listener_(NEventListenerList::init()) {}
// Both constructors build only the empty listener list. The queue and the pressure source exist
// only after init() has run.
NRXMemoryMonitor::NRXMemoryMonitor(nrx::Passkey) : NRXMemoryMonitor() {}

NRXMemoryMonitor::~NRXMemoryMonitor() {
  // Cancelling the source here stops further events. The handler holds only a weak reference, so
  // it cannot keep a dying monitor alive.
  _stop();
}

nrx::Ref<NRXMemoryMonitor> NRXMemoryMonitor::sharedMonitor() {
  // Made once and never destroyed: its queue and source work until the process ends.
  static const nrx::NeverDestroyed<nrx::Ref<NRXMemoryMonitor>> shared(init());
  return shared.get();
}

nrx::Ref<NRXMemoryMonitor> NRXMemoryMonitor::init() {
  auto monitor = nrx::make<NRXMemoryMonitor>();
  const std::string label = std::string(NRXLabelPrefix) + ".memory_pressure.queue";
  // The queue is serial, so pressure events are handled one at a time. It must exist before
  // _startOSPressureMonitor, because the source is created on it.
  monitor->notifyQueue_ = dispatch_queue_create(label.c_str(), DISPATCH_QUEUE_SERIAL);
  dispatch_set_target_queue(monitor->notifyQueue_,
                            dispatch_get_global_queue(QOS_CLASS_USER_INTERACTIVE, 0));
  monitor->_startOSPressureMonitor();
  return monitor;
}

void NRXMemoryMonitor::addDelegate(const nrx::Ref<NSObject>& delegate) {
  listener_->addListener(delegate);
}

void NRXMemoryMonitor::removeDelegate(const nrx::Ref<NSObject>& delegate) {
  listener_->removeListener(delegate);
}

void NRXMemoryMonitor::_startOSPressureMonitor() {
  osPressureSource_ =
      dispatch_source_create(DISPATCH_SOURCE_TYPE_MEMORYPRESSURE, 0,
                             DISPATCH_MEMORYPRESSURE_NORMAL | DISPATCH_MEMORYPRESSURE_WARN |
                                 DISPATCH_MEMORYPRESSURE_CRITICAL,
                             notifyQueue_);
  // A strong capture would keep the monitor alive for as long as the source lives. The source is
  // released only by _stop from the destructor, so the monitor would never be destroyed.
  nrx::WeakRef<NRXMemoryMonitor> weak = weakRef<NRXMemoryMonitor>();
  dispatch_source_set_event_handler(osPressureSource_, [weak] {
    if (auto monitor = weak.lock()) monitor->_osPressureChanged();
  });
  // A dispatch source starts inactive, so no event is delivered before this call.
  dispatch_activate(osPressureSource_);
}

void NRXMemoryMonitor::_stop() {
  // Returns at once when there is no source, so calling _stop twice, or before the source was
  // started, does nothing.
  if (!osPressureSource_) return;
  dispatch_source_cancel(osPressureSource_);
  osPressureSource_.reset();
}

// Only the exact values CRITICAL and WARN are matched. Any other value, including NORMAL, maps to
// Normal.
NRXMemoryState NRXMemoryMonitor::stateForPressureData(std::uintptr_t data) noexcept {
  if (data == DISPATCH_MEMORYPRESSURE_CRITICAL) return NRXMemoryStateCritical;
  if (data == DISPATCH_MEMORYPRESSURE_WARN) return NRXMemoryStateWarning;
  return NRXMemoryStateNormal;
}

void NRXMemoryMonitor::_osPressureChanged() {
  const NRXMemoryState state = stateForPressureData(dispatch_source_get_data(osPressureSource_));
  // This handler is the only writer and never runs twice at once: no lock needed to read.
  if (state == osPressure_) return;
  // Listeners hear only changes: a second WARN after a WARN returns above without notifying
  // anyone.
  _safe([&] { osPressure_ = state; });

  const nrx::Ref<NRXMemoryMonitor> self = ref<NRXMemoryMonitor>();
  const SEL sel = listenerSelector();
  // For each listener the lambda returns false when its class has no method for the selector or
  // the method's types differ, and true after calling it.
  listener_->invokeExecutable([&](const nrx::Ref<NSObject>& listener) {
    const IMP imp = class_getMethodImplementation(listener->getClass(), sel);
    if (imp == nullptr || imp->types != listenerTypes()) return false;
    imp_call<void>(imp, listener.get(), sel, nrx::Ref<NSObject>(self),
                   static_cast<std::int64_t>(state));
    return true;
  });
}
