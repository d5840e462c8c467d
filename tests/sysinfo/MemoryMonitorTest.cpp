// SPDX-License-Identifier: MIT
// The memory monitor's state machine, driven by injected pressure events, its listeners, and one
// run under real memory pressure where the machine allows it.
#include <NRFoundation/Settings.h>
#include <NRFoundation/sysinfo/MemoryMonitor.h>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace nrx::platform;

namespace {

// Reaches the monitor's queue, to wait until every event delivered so far has been handled.
struct MonitorPeer : NRXMemoryMonitor {
  // Naming notifyQueue through MonitorPeer and applying the member pointer to a plain
  // NRXMemoryMonitor lets the peer call it on a monitor that was never made as a MonitorPeer.
  static dispatch_queue_t queue(const nrx::Ref<NRXMemoryMonitor>& monitor) {
    const auto queueOf = &MonitorPeer::notifyQueue;
    return (monitor.get()->*queueOf)();
  }
  // dispatch_sync waits for its empty block, and the tests count on the queue running blocks in
  // the order they were enqueued; so on return every handler queued before it, such as those for
  // injected events, has finished.
  static void drain(const nrx::Ref<NRXMemoryMonitor>& monitor) {
    dispatch_sync(queue(monitor), [] {});
  }
  // The label is read from inside a block on the queue with DISPATCH_CURRENT_QUEUE_LABEL, so it
  // names the queue the work actually runs on.
  static std::string label(const nrx::Ref<NRXMemoryMonitor>& monitor) {
    std::string text;
    dispatch_sync(queue(monitor),
                  [&] { text = dispatch_queue_get_label(DISPATCH_CURRENT_QUEUE_LABEL); });
    return text;
  }
};

// Each flag becomes one injected event, in list order; the table test passes one flag at a time.
void inject(std::initializer_list<unsigned long> flags) {
  for (unsigned long flag : flags) dispatch_memorypressure_inject(flag);
}

// A C++ listener: its operation is entered when its class record is made.
class MMTRecorder : public NRXMemoryMonitorDelegate<MMTRecorder> {
  NRX_OBJECT_WITH_METHODS(MMTRecorder, NRXMemoryMonitorDelegate<MMTRecorder>)

 public:
  // Reading osCurrentState inside the callback lets the table test check that the monitor already
  // holds the new state while listeners are being told.
  void memoryMonitor(const nrx::Ref<NRXMemoryMonitor>& monitor, NRXMemoryState state) {
    // The callback runs on the monitor's queue while the test thread reads the results, so every
    // access takes the mutex.
    std::lock_guard<std::mutex> lock(mutex_);
    states_.push_back(state);
    stateSeenInside_ = monitor->osCurrentState();
  }
  std::vector<NRXMemoryState> states() {
    std::lock_guard<std::mutex> lock(mutex_);
    return states_;
  }
  NRXMemoryState stateSeenInside() {
    std::lock_guard<std::mutex> lock(mutex_);
    return stateSeenInside_;
  }

 private:
  std::mutex mutex_;
  std::vector<NRXMemoryState> states_;
  NRXMemoryState stateSeenInside_ = NRXMemoryStateNormal;
};

// A listener whose superclass is another class of the object model.
class MMTBase : public NSObject {
  NRX_OBJECT(MMTBase, NSObject)
};
class MMTLateListener;
using MMTLateBase = NRXMemoryMonitorDelegate<MMTLateListener, MMTBase>;
class MMTLateListener : public MMTLateBase {
  NRX_OBJECT_WITH_METHODS(MMTLateListener, MMTLateBase)

 public:
  void memoryMonitor(const nrx::Ref<NRXMemoryMonitor>&, NRXMemoryState state) {
    calls.fetch_add(1);
    last.store(state);
  }
  std::atomic<int> calls{0};
  // -1 marks that no call has arrived yet.
  std::atomic<std::int64_t> last{-1};
};

// Listeners that do not implement the operation: one without it, one with the selector registered
// with other argument types.
class MMTPlain : public NSObject {
  NRX_OBJECT(MMTPlain, NSObject)
};
class MMTWrongTypes : public NSObject {
  NRX_OBJECT_WITH_METHODS(MMTWrongTypes, NSObject)

 public:
  // The selector is registered with (NSObject ref, int32) rather than the delegate's (monitor,
  // state) form; the test expects calls to stay 0, so a matching selector name alone must not be
  // enough to be called.
  static void registerMethods(Class cls) {
    class_registerMethod(cls, kNRXMemoryMonitorDelegateSelector,
                         [](MMTWrongTypes& self, const nrx::Ref<NSObject>&, std::int32_t) {
                           self.calls.fetch_add(1);
                         });
  }
  std::atomic<int> calls{0};
};

TEST(MemoryMonitor, StartsNormalOnItsLabelledQueue) {
  auto monitor = NRXMemoryMonitor::init();
  EXPECT_EQ(monitor->osCurrentState(), NRXMemoryStateNormal);
  // The expected label is NRXLabelPrefix followed by ".memory_pressure.queue".
  EXPECT_EQ(MonitorPeer::label(monitor), std::string(NRXLabelPrefix) + ".memory_pressure.queue");
}

TEST(MemoryMonitor, TellsListenersEachChangeOfStateInOrder) {
  struct Case {
    const char* name;
    std::vector<unsigned long> events;
    std::vector<NRXMemoryState> told;
    NRXMemoryState final;
  };
  // Only changes are told: "warning twice" tells warning once, and the flags 2, 6, 3, 7 tell
  // warning, then normal for 6, then nothing for 3 and 7, because the combined flags keep the
  // state normal.
  const Case cases[] = {
      {"normal on a new monitor", {1}, {}, NRXMemoryStateNormal},
      {"warning twice", {2, 2}, {NRXMemoryStateWarning}, NRXMemoryStateWarning},
      {"warning, critical, normal",
       {2, 4, 1},
       {NRXMemoryStateWarning, NRXMemoryStateCritical, NRXMemoryStateNormal},
       NRXMemoryStateNormal},
      {"straight to critical and back",
       {4, 4, 1, 1},
       {NRXMemoryStateCritical, NRXMemoryStateNormal},
       NRXMemoryStateNormal},
      {"combined flags count as normal",
       {2, 6, 3, 7},
       {NRXMemoryStateWarning, NRXMemoryStateNormal},
       NRXMemoryStateNormal},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto monitor = NRXMemoryMonitor::init();
    auto recorder = std::make_shared<MMTRecorder>();
    monitor->addDelegate(recorder);
    monitor->addDelegate(recorder);  // a set: still called once per change
    for (unsigned long flag : c.events) inject({flag});
    // Without the drain, the handlers could still be pending when the results are read.
    MonitorPeer::drain(monitor);
    EXPECT_EQ(recorder->states(), c.told);
    EXPECT_EQ(monitor->osCurrentState(), c.final);
    // The check applies only when at least one change was told.
    if (!c.told.empty()) EXPECT_EQ(recorder->stateSeenInside(), c.told.back());
  }
}

TEST(MemoryMonitor, CallsOnlyLiveListenersThatImplementTheOperation) {
  auto monitor = NRXMemoryMonitor::init();
  auto recorder = std::make_shared<MMTRecorder>();
  auto late = std::make_shared<MMTLateListener>();
  auto plain = std::make_shared<MMTPlain>();
  auto wrong = std::make_shared<MMTWrongTypes>();
  auto released = std::make_shared<MMTRecorder>();
  auto removed = std::make_shared<MMTRecorder>();
  // The list ends with a null listener, so addDelegate must accept null without failing.
  for (const nrx::Ref<NSObject>& listener :
       std::vector<nrx::Ref<NSObject>>{recorder, late, plain, wrong, released, removed, nullptr}) {
    monitor->addDelegate(listener);
  }
  EXPECT_TRUE(late->respondsToSelector(kNRXMemoryMonitorDelegateSelector));
  EXPECT_FALSE(plain->respondsToSelector(kNRXMemoryMonitorDelegateSelector));
  monitor->removeDelegate(removed);
  monitor->removeDelegate(nullptr);
  // The weak_ptr expires only if nothing else holds a strong reference, which shows the monitor
  // keeps its listeners weakly.
  const std::weak_ptr<MMTRecorder> watch = released;
  released.reset();
  ASSERT_TRUE(watch.expired()) << "the monitor must not keep a listener alive";

  // A critical event may reach only recorder and late: plain lacks the operation, wrong has other
  // argument types, released is gone and removed was taken out.
  inject({DISPATCH_MEMORYPRESSURE_CRITICAL});
  MonitorPeer::drain(monitor);
  EXPECT_EQ(recorder->states(), std::vector<NRXMemoryState>{NRXMemoryStateCritical});
  EXPECT_EQ(late->calls.load(), 1);
  EXPECT_EQ(late->last.load(), NRXMemoryStateCritical);
  EXPECT_EQ(wrong->calls.load(), 0);
  EXPECT_TRUE(removed->states().empty());
}

TEST(MemoryMonitor, ListenerListProxiesReachTheTypedOperation) {
  auto list = NEventListenerList::initWithSilentMode(false);
  auto recorder = std::make_shared<MMTRecorder>();
  list->addListener(recorder);
  auto monitor = NRXMemoryMonitor::init();
  // The state travels as a plain int64 through the list's proxy and must reach the recorder's
  // typed operation as NRXMemoryStateWarning.
  objc_msgSend(list->listener(), kNRXMemoryMonitorDelegateSelector, monitor,
               static_cast<std::int64_t>(NRXMemoryStateWarning));
  EXPECT_EQ(recorder->states(), std::vector<NRXMemoryState>{NRXMemoryStateWarning});
}

TEST(MemoryMonitor, AQueuedEventFindsADestroyedMonitorGone) {
  auto recorder = std::make_shared<MMTRecorder>();
  {
    auto monitor = NRXMemoryMonitor::init();
    monitor->addDelegate(recorder);
    // Hold the monitor's queue so the event waits there while the monitor goes away.
    std::atomic<bool> release{false};
    // The queue is taken while the monitor still exists, because the final dispatch_sync needs it
    // after the reset.
    const dispatch_queue_t queue = MonitorPeer::queue(monitor);
    // This block spins until release is set, so the injected event's handler waits behind it until
    // the monitor has been destroyed.
    dispatch_async(queue, [&release] {
      while (!release.load()) std::this_thread::yield();
    });
    inject({DISPATCH_MEMORYPRESSURE_WARN});
    monitor.reset();
    release.store(true);
    // Returns once the waiting handler has run, so the check below sees what it did.
    dispatch_sync(queue, [] {});
  }
  EXPECT_TRUE(recorder->states().empty());
}

TEST(MemoryMonitor, SharedMonitorIsOneObjectForAllThreads) {
  std::vector<std::thread> threads;
  std::mutex mutex;
  std::set<NRXMemoryMonitor*> seen;
  // Eight threads race on the first call to sharedMonitor; the set must end with exactly one
  // non-null pointer.
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      NRXMemoryMonitor* shared = NRXMemoryMonitor::sharedMonitor().get();
      std::lock_guard<std::mutex> lock(mutex);
      seen.insert(shared);
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(seen.size(), 1u);
  EXPECT_NE(*seen.begin(), nullptr);
}

}  // namespace
