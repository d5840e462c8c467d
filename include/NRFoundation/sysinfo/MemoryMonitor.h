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
// "memoryMonitor:osMemoryStateDidChange:". In C++ that means deriving from NRXMemoryMonitorDelegate
// (the compiler checks the signature) in a class of the object model:
//
//   class Cache : public NSObject, public NRXMemoryMonitorDelegate {
//     NRX_OBJECT_WITH_METHODS(Cache, NSObject)
//    public:
//     static void registerMethods(Class cls) { NRXMemoryMonitorDelegate::registerMethods(cls); }
//     void memoryMonitor(const nrx::Ref<NRXMemoryMonitor>& monitor, NRXMemoryState state) override;
//   };
//
// `registerMethods` enters the operation in the class's method table, so that listener-list
// proxies, `respondsToSelector` and swizzling see it. A class that skips that line (plain
// NRX_OBJECT) has the operation entered the first time one of its objects is added to a monitor. An
// object that registers the selector by hand, with the argument types (Ref<NRXMemoryMonitor>,
// std::int64_t), is called too; one registered with other argument types counts as not implementing
// it.
//
// Thread safety: every public operation may be called from any thread at any time; listeners run on
// the monitor's queue, one event at a time, and may add or remove listeners or read the state.
#pragma once

#include <NRFoundation/concurrency/ListenerList.h>
#include <NRFoundation/concurrency/Locks.h>
#include <NRFoundation/platform/Dispatch.h>
#include <NRFoundation/platform/Export.h>
#include <NRFoundation/platform/NSObject.h>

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

/// The listener interface of NRXMemoryMonitor, in the form the compiler checks. See the top of this
/// header for how a listener class enters its operation in the runtime.
class NRX_EXPORT NRXMemoryMonitorDelegate {
 public:
  /// The selector the operation is reachable by: "memoryMonitor:osMemoryStateDidChange:".
  static constexpr const char* kSelector = "memoryMonitor:osMemoryStateDidChange:";

  /// Called on the monitor's queue each time its state changes, with the new state.
  virtual void memoryMonitor(const nrx::Ref<NRXMemoryMonitor>& monitor, NRXMemoryState state) = 0;

  /// Enters the operation in `cls`'s method table (as an implementation that calls `memoryMonitor`
  /// on the receiver); a method the class already has of its own for the selector stays. Call it
  /// from the `registerMethods` of a class that derives from this interface.
  static void registerMethods(Class cls);

 protected:
  NRXMemoryMonitorDelegate() = default;
  NRXMemoryMonitorDelegate(const NRXMemoryMonitorDelegate&) = default;
  NRXMemoryMonitorDelegate& operator=(const NRXMemoryMonitorDelegate&) = default;
  virtual ~NRXMemoryMonitorDelegate() = default;
};

/// Watches the system's memory pressure and tells its listeners when the state changes.
class NRX_EXPORT NRXMemoryMonitor : public NSObject {
  NRX_OBJECT(NRXMemoryMonitor, NSObject)

 protected:
  struct Token {};

 public:
  explicit NRXMemoryMonitor(Token);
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

  const nrx::platform::dispatch_queue_t& notifyQueue() const noexcept { return notifyQueue_; }

 private:
  nrx::platform::dispatch_queue_t notifyQueue_;
  nrx::platform::dispatch_source_t osPressureSource_;  // touched only by init and destruction
  mutable TSNonRecursiveLock lock_;                    // guards osPressure_
  NRXMemoryState osPressure_ = NRXMemoryStateNormal;   // written only on notifyQueue_
  const nrx::Ref<NEventListenerList> listener_;
};
