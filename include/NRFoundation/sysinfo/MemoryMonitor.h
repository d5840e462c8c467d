// SPDX-License-Identifier: MIT
// NRXMemoryMonitor: the process's memory pressure as a three-valued state, kept for anyone to read
// and told to registered listeners each time it changes.
//
// A monitor watches the dispatch facility's memory-pressure source from the moment it is made until
// it is destroyed; `sharedMonitor` is one process-wide monitor made on first use and never
// destroyed. Each event is handled on the monitor's serial queue, labelled
// "<NRXLabelPrefix>.memory_pressure.queue" and running at user-interactive priority: the event's
// level maps to a state (critical -> NRXMemoryStateCritical, warning -> NRXMemoryStateWarning,
// anything else, combinations of flags included -> NRXMemoryStateNormal), and only a change of that
// state is recorded and told to the listeners, on that queue, after the state lock is released.
// A new monitor starts at NRXMemoryStateNormal whatever the system's level.
//
// Where the levels come from on Linux: pressure-stall information of the process's cgroup (its
// memory.pressure) or, failing that, of the whole system (/proc/pressure/memory). The level follows
// the ten-second averages of the stall shares with hysteresis: warning once "some" (at least one
// task stalled on memory) reaches 10 %, critical once "full" (every runnable task stalled) reaches
// 10 % or "some" 40 %; critical is left below 5 % full and 30 % some, warning below 5 % some. The
// watch is event-driven: a pressure-stall trigger is registered with the kernel and waited on with
// poll(), and the averages are read (once a second) only while a trigger has fired recently or the
// level is raised, so an idle process is never woken. Where the kernel refuses every trigger, the
// file is sampled once a second instead. Where no pressure file can be read, no event ever comes.
//
// Listeners are held weakly by a listener list and are called only if they implement
// "memoryMonitor:osMemoryStateDidChange:". In C++ a listener class derives from
// `NRXMemoryMonitorDelegate<Host>` (the mixin of Delegate.h) and declares itself with
// NRX_OBJECT_WITH_METHODS; the compiler checks the operation's signature, and a class declared with
// plain NRX_OBJECT does not compile:
//
//   class Cache : public NRXMemoryMonitorDelegate<Cache> {
//     NRX_OBJECT_WITH_METHODS(Cache, NRXMemoryMonitorDelegate<Cache>)
//    public:
//     void memoryMonitor(const nrx::Ref<NRXMemoryMonitor>& monitor, NRXMemoryState state);
//   };
//
// The operation is entered in the class's method table when the class record is made, so that
// listener-list proxies, `respondsToSelector` and swizzling see it. An object that registers the
// selector by hand, with the argument types (Ref<NRXMemoryMonitor>, std::int64_t), is called too;
// one registered with other argument types counts as not implementing it.
//
// Thread safety: every public operation may be called from any thread at any time; listeners run on
// the monitor's queue, one event at a time, and may add or remove listeners or read the state.
#pragma once

#include <NRFoundation/concurrency/ListenerList.h>
#include <NRFoundation/concurrency/Locks.h>
#include <NRFoundation/object/Delegate.h>
#include <NRFoundation/object/Export.h>
#include <NRFoundation/object/NSObject.h>
#include <NRFoundation/platform/Dispatch.h>

#include <cstdint>
#include <mutex>
#include <type_traits>

/// The memory state of the process.
enum NRXMemoryState : std::int64_t {
  /// No memory pressure; also the state of a newly made monitor.
  NRXMemoryStateNormal = 0,
  /// The system reports a memory-pressure warning.
  NRXMemoryStateWarning = 1,
  /// The system reports critical memory pressure.
  NRXMemoryStateCritical = 2,
};

class NRXMemoryMonitor;

/// The selector of the listener operation.
inline constexpr const char* kNRXMemoryMonitorDelegateSelector =
    "memoryMonitor:osMemoryStateDidChange:";

namespace nrx::memory_monitor_delegate {
/// "memoryMonitor:osMemoryStateDidChange:": the monitor's state changed to the state given.
NRX_DELEGATE_OPERATION(StateDidChange, memoryMonitor,
                       "memoryMonitor:osMemoryStateDidChange:", const nrx::Ref<NRXMemoryMonitor>&,
                       NRXMemoryState);
}  // namespace nrx::memory_monitor_delegate

/// The listener interface of NRXMemoryMonitor, in the form the compiler checks: a listener class
/// `Host` derives from `NRXMemoryMonitorDelegate<Host>` (or `<Host, Base>` for a superclass other
/// than NSObject) and is called on the monitor's queue each time its state changes, with the new
/// state. See the top of this header.
template <class Host, class Base = NSObject>
using NRXMemoryMonitorDelegate =
    nrx::Delegate<Host, Base, nrx::memory_monitor_delegate::StateDidChange>;

/// Watches the system's memory pressure and tells its listeners when the state changes.
class NRX_EXPORT NRXMemoryMonitor : public NSObject {
  NRX_OBJECT(NRXMemoryMonitor, NSObject)

 protected:
  /// For subclasses; the monitor does not watch yet.
  NRXMemoryMonitor();

 public:
  /// Only the library holds the key (see Passkey.h); use the factories. The monitor does not
  /// watch yet.
  explicit NRXMemoryMonitor(nrx::Passkey);
  /// Stops watching; an event already queued for this monitor then finds it gone and does nothing.
  ~NRXMemoryMonitor() override;

  /// The process-wide monitor, made on the first call (exactly once, even when several threads
  /// call at once) and never destroyed.
  static nrx::Ref<NRXMemoryMonitor> sharedMonitor();
  /// A new monitor, watching at once.
  static nrx::Ref<NRXMemoryMonitor> init();

  /// The last state recorded. One take and release of an unfair lock.
  NRXMemoryState osCurrentState() const {
    NRXMemoryState state = NRXMemoryStateNormal;
    _safe([&] { state = osPressure_; });
    return state;
  }

  /// Adds a listener, held weakly; absent is ignored, an object already there is not added twice.
  void addDelegate(const nrx::Ref<NSObject>& delegate);
  /// Removes a listener; absent or unknown objects are ignored.
  void removeDelegate(const nrx::Ref<NSObject>& delegate);

 protected:
  /// Creates the memory-pressure source on the monitor's queue, installs a handler that holds the
  /// monitor weakly, and activates it. Called once, by `init`.
  void _startOSPressureMonitor();
  /// Cancels and drops the source; nothing when there is none.
  void _stop();
  /// Handles one event: maps the source's data to a state and, when it differs from the recorded
  /// one, records it and tells the listeners. Runs on the monitor's queue only.
  void _osPressureChanged();
  /// Runs `fn` holding the state lock; an empty callable does nothing.
  template <class F>
  void _safe(F&& fn) const {
    if constexpr (std::is_constructible_v<bool, F&>) {
      if (!static_cast<bool>(fn)) return;
    }
    std::lock_guard<TSNonRecursiveLock> guard(lock_);
    fn();
  }

  /// The state an event's source data maps to: 4 critical, 2 warning, anything else normal.
  static NRXMemoryState stateForPressureData(std::uintptr_t data) noexcept;

  /// The serial queue the events are handled and the listeners called on (made by `init`).
  const nrx::platform::dispatch_queue_t& notifyQueue() const noexcept { return notifyQueue_; }

 private:
  nrx::platform::dispatch_queue_t notifyQueue_;
  nrx::platform::dispatch_source_t osPressureSource_;  // touched only by init and destruction
  mutable TSNonRecursiveLock lock_;                    // guards osPressure_
  NRXMemoryState osPressure_ = NRXMemoryStateNormal;   // written only on notifyQueue_
  const nrx::Ref<NEventListenerList> listener_;
};
