// SPDX-License-Identifier: MIT
#include <NRFoundation/concurrency/ListenerList.h>
#include <NRFoundation/platform/NSArray.h>
#include <NRFoundation/platform/NSException.h>
#include <NRFoundation/platform/NSString.h>
#include <NRFoundation/platform/Runtime.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace nrx::platform;

namespace {

constexpr std::string_view kSendMessage = "logger:sendMessage:type:";

// Implements the optional operation "logger:sendMessage:type:"; `onCall` lets a test act from
// inside a fan-out.
class LLTMessageListener : public NSObject {
  NRX_OBJECT_WITH_METHODS(LLTMessageListener, NSObject)

 public:
  static void registerMethods(Class cls) {
    class_registerMethod(cls, kSendMessage, &LLTMessageListener::sendMessage);
  }
  static Ref<LLTMessageListener> make(std::function<void(LLTMessageListener&)> onCall = {}) {
    auto listener = std::make_shared<LLTMessageListener>();
    listener->onCall = std::move(onCall);
    return listener;
  }
  void sendMessage(const Ref<NSObject>& logger, const Ref<NSString>& message, std::int64_t type) {
    ++calls;
    {
      // Fan-outs from several threads may call one listener at once.
      std::lock_guard<std::mutex> lock(mutex);
      lastMessage = message ? std::string(message->utf8()) : "(null)";
      lastType = type;
    }
    if (onCall) onCall(*this);
  }

  std::atomic<int> calls{0};
  std::mutex mutex;
  std::string lastMessage;
  std::int64_t lastType = -1;
  std::function<void(LLTMessageListener&)> onCall;
};

// Implements none of the listener operations.
class LLTPlainListener : public NSObject {
  NRX_OBJECT(LLTPlainListener, NSObject)
};

// Has an operation named like one of the list's own ("clear").
class LLTClearingListener : public NSObject {
  NRX_OBJECT_WITH_METHODS(LLTClearingListener, NSObject)

 public:
  static void registerMethods(Class cls) {
    class_registerMethod(cls, "clear", [](LLTClearingListener& self) { ++self.calls; });
  }
  int calls = 0;
};

// A plain C++ interface that some listener classes also implement.
struct LLTSink {
  virtual ~LLTSink() = default;
  virtual void take(int value) = 0;
};

class LLTSinkListener : public NSObject, public LLTSink {
  NRX_OBJECT(LLTSinkListener, NSObject)

 public:
  void take(int value) override { total += value; }
  int total = 0;
};

// Every instance hashes alike, so the list's set compares each new or removed listener against it;
// `onCompare` runs inside that comparison and `onDestroy` in the destructor.
class LLTCollidingListener : public NSObject {
  NRX_OBJECT(LLTCollidingListener, NSObject)

 public:
  ~LLTCollidingListener() override {
    if (onDestroy) onDestroy();
  }
  std::size_t hash() const override { return 42; }
  std::function<void()> onCompare;
  std::function<void()> onDestroy;

 protected:
  bool isEqualToObject(const NSObject&) const override {
    if (onCompare) onCompare();
    return false;
  }
};

void sendMessage(const Ref<NEventListenerList>& list, std::string_view text,
                 std::int64_t type = 2) {
  objc_msgSend(list->listener(), kSendMessage, Ref<NSObject>(list), NSSTR(text), type);
}

// The name and reason of the NSException `fn` raises; empty name when it raises nothing.
struct Raised {
  std::string name;
  std::string reason;
};
Raised raisedBy(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const NSException& e) {
    return {std::string(e.name()->utf8()), std::string(e.reason()->utf8())};
  }
  return {};
}

}  // namespace

TEST(NEventListenerList, ProxyCallFollowsSilentModeWhenNobodyTakesIt) {
  enum class Members { kNone, kPlainOnly, kTaker };
  struct Case {
    const char* what;
    std::function<Ref<NEventListenerList>()> make;
    Members members;
    bool raises;
  };
  const Case cases[] = {
      {"init, empty", [] { return NEventListenerList::init(); }, Members::kNone, false},
      {"silent, no taker", [] { return NEventListenerList::initWithSilentMode(true); },
       Members::kPlainOnly, false},
      {"delegates, empty", [] { return NEventListenerList::initWithDelegates(nullptr); },
       Members::kNone, true},
      {"not silent, no taker", [] { return NEventListenerList::initWithSilentMode(false); },
       Members::kPlainOnly, true},
      {"not silent, taker", [] { return NEventListenerList::initWithSilentMode(false); },
       Members::kTaker, false},
      {"silent, taker", [] { return NEventListenerList::init(); }, Members::kTaker, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto list = c.make();
    auto plain = std::make_shared<LLTPlainListener>();
    auto taker = LLTMessageListener::make();
    if (c.members != Members::kNone) list->addListener(plain);
    if (c.members == Members::kTaker) list->addListener(taker);

    Raised raised = raisedBy([&] { sendMessage(list, "hello"); });
    if (c.raises) {
      EXPECT_EQ(raised.name, NSInvalidArgumentException);
      EXPECT_NE(raised.reason.find("unrecognized selector"), std::string::npos) << raised.reason;
      EXPECT_NE(raised.reason.find(kSendMessage), std::string::npos) << raised.reason;
    } else {
      EXPECT_EQ(raised.name, "") << raised.reason;
    }
    EXPECT_EQ(taker->calls, c.members == Members::kTaker ? 1 : 0);
  }
  EXPECT_TRUE(NEventListenerList::init()->silentWhenEmpty());
  EXPECT_FALSE(NEventListenerList::initWithDelegates(nullptr)->silentWhenEmpty());
}

TEST(NEventListenerList, ProxyAndRequiredSelectorReachOnlyListenersThatImplementTheOperation) {
  auto list = NEventListenerList::initWithSilentMode(false);
  auto taker = LLTMessageListener::make();
  auto plain = std::make_shared<LLTPlainListener>();
  list->addListener(taker);
  list->addListener(plain);

  sendMessage(list, "disk is full", 3);
  EXPECT_EQ(taker->calls, 1);
  EXPECT_EQ(taker->lastMessage, "disk is full");
  EXPECT_EQ(taker->lastType, 3);

  std::vector<NSObject*> reached;
  auto record = [&](const Ref<NSObject>& listener) { reached.push_back(listener.get()); };
  list->invoke(record, kSendMessage);
  EXPECT_EQ(reached, std::vector<NSObject*>{taker.get()});

  reached.clear();
  list->invoke(record, static_cast<SEL>(nullptr));  // no selector: every listener
  EXPECT_EQ(reached.size(), 2u);
  reached.clear();
  list->invoke(record);
  EXPECT_EQ(reached.size(), 2u);
  list->invoke(nullptr);  // absent callables do nothing
  list->invoke(nullptr, kSendMessage);
}

TEST(NEventListenerList, InvokeExecutableCountsTrueAnswersOfLiveListeners) {
  auto list = NEventListenerList::init();
  EXPECT_EQ(list->invokeExecutable([](const Ref<NSObject>&) { return true; }), 0u);

  auto a = LLTMessageListener::make();
  auto b = std::make_shared<LLTPlainListener>();
  auto c = std::make_shared<LLTPlainListener>();
  auto dead = LLTMessageListener::make();
  for (const Ref<NSObject>& l :
       {Ref<NSObject>(a), Ref<NSObject>(b), Ref<NSObject>(c), Ref<NSObject>(dead)}) {
    list->addListener(l);
  }
  WeakRef<NSObject> deadRef = dead;
  dead.reset();  // held only by the list, which holds weakly: gone
  ASSERT_TRUE(deadRef.expired());

  int calls = 0;
  EXPECT_EQ(list->invokeExecutable([&](const Ref<NSObject>& l) {
    ++calls;
    return l.get() == b.get();
  }),
            1u);
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(list->invokeExecutable(nullptr), 0u);

  sendMessage(list, "only a is left to take this");
  EXPECT_EQ(a->calls, 1);
}

TEST(NEventListenerList, SetHoldsEachListenerOnceAndWeakly) {
  auto first = LLTMessageListener::make();
  auto second = LLTMessageListener::make();
  auto list = NEventListenerList::initWithSilentMode(
      true, NSArray::arrayWithObjects({Ref<NSObject>(first), Ref<NSObject>(second)}));
  EXPECT_EQ(list->snapshot()->count(), 2u);

  list->addListener(first);  // already there
  EXPECT_EQ(list->snapshot()->count(), 2u);
  list->removeListener(first);
  EXPECT_EQ(list->snapshot()->count(), 1u);
  list->removeListener(first);    // not there: nothing
  list->removeListener(nullptr);  // absent: nothing
  list->addListener(nullptr);
  EXPECT_EQ(list->snapshot()->count(), 1u);

  // Added twice, removed once: gone.
  list->addListener(first);
  list->addListener(first);
  list->removeListener(first);
  EXPECT_EQ(list->snapshot()->count(), 1u);

  second.reset();  // the initial listeners are held weakly too
  EXPECT_EQ(list->snapshot()->count(), 0u);

  list->addListener(first);
  list->clear();
  EXPECT_EQ(list->snapshot()->count(), 0u);

  // Only an array counts as initial listeners.
  auto ignored = NEventListenerList::initWithSilentMode(false, NSSTR("not an array"));
  EXPECT_EQ(ignored->snapshot()->count(), 0u);
  EXPECT_FALSE(ignored->silentWhenEmpty());
  auto delegates =
      NEventListenerList::initWithDelegates(NSArray::arrayWithObjects({Ref<NSObject>(first)}));
  EXPECT_EQ(delegates->snapshot()->count(), 1u);
  delegates->removeDelegate(first);
  EXPECT_EQ(delegates->snapshot()->count(), 0u);
  delegates->addDelegate(first);
  delegates->removeAllDelegates();
  EXPECT_EQ(delegates->snapshot()->count(), 0u);
}

TEST(NEventListenerList, ListenerRemovingItselfDuringAFanOut) {
  auto list = NEventListenerList::init();
  WeakRef<NEventListenerList> weakList = list;
  auto quitter = LLTMessageListener::make([weakList](LLTMessageListener& self) {
    if (auto l = weakList.lock()) l->removeListener(self.ref());
  });
  auto stayer = LLTMessageListener::make();
  list->addListener(quitter);
  list->addListener(stayer);

  sendMessage(list, "one");
  sendMessage(list, "two");
  EXPECT_EQ(quitter->calls, 1);
  EXPECT_EQ(stayer->calls, 2);
}

TEST(NEventListenerList, ListenerRemovedOrReleasedByAnotherDuringAFanOut) {
  auto list = NEventListenerList::init();
  auto removed = LLTMessageListener::make();
  int releasedCalls = 0;
  auto released = LLTMessageListener::make([&](LLTMessageListener&) { ++releasedCalls; });
  WeakRef<LLTMessageListener> releasedRef = released;

  // Order within a fan-out is not defined: the actor may run before or after the other two.
  auto actor = LLTMessageListener::make([&](LLTMessageListener&) {
    list->removeListener(removed);
    released.reset();  // its last owner lets go; the running fan-out's snapshot still holds it
  });
  list->addListener(actor);
  list->addListener(removed);
  list->addListener(released);

  sendMessage(list, "first");
  // The released listener stayed alive for the whole fan-out, was called by it, and died when the
  // fan-out let go of its snapshot.
  EXPECT_EQ(releasedCalls, 1);
  EXPECT_TRUE(releasedRef.expired());
  EXPECT_LE(removed->calls, 1);  // a removed listener may still be called by the running fan-out

  const int removedBefore = removed->calls;
  sendMessage(list, "second");
  EXPECT_EQ(removed->calls, removedBefore);
  EXPECT_EQ(releasedCalls, 1);
  EXPECT_EQ(actor->calls, 2);
  EXPECT_EQ(list->snapshot()->count(), 1u);
}

TEST(NEventListenerList, ReleasedListenerIsCalledOnceByTheRunningFanOut) {
  // Seen through a callable, which can tell exactly who was reached.
  auto list = NEventListenerList::init();
  auto victim = LLTMessageListener::make();
  NSObject* victimAddress = victim.get();
  auto killer = LLTMessageListener::make();
  list->addListener(victim);
  list->addListener(killer);

  int victimReached = 0;
  list->invoke([&](const Ref<NSObject>& l) {
    if (l.get() == killer.get()) victim.reset();
    if (l.get() == victimAddress) ++victimReached;
  });
  EXPECT_EQ(victimReached, 1);
  EXPECT_EQ(list->snapshot()->count(), 1u);
}

TEST(NEventListenerList, ListenersMayReenterTheListFromInsideACall) {
  auto list = NEventListenerList::init();
  auto latecomer = LLTMessageListener::make();
  int nestedReached = -1;
  auto host = LLTMessageListener::make([&](LLTMessageListener& self) {
    if (self.calls != 1) return;
    list->addListener(latecomer);  // not called by the fan-out that is running
    nestedReached =
        static_cast<int>(list->invokeExecutable([](const Ref<NSObject>&) { return true; }));
    sendMessage(list, "nested");  // a fan-out inside a fan-out
  });
  list->addListener(host);

  sendMessage(list, "outer");
  EXPECT_EQ(nestedReached, 2);  // the nested fan-out took a fresh snapshot
  EXPECT_EQ(host->calls, 2);
  EXPECT_EQ(latecomer->calls, 1);  // reached by the nested fan-out only
  EXPECT_EQ(latecomer->lastMessage, "nested");
}

TEST(NEventListenerList, OwnOperationsCountForRespondsToSelectorAndAreNeverForwarded) {
  auto list = NEventListenerList::initWithDelegates(nullptr);
  for (const char* own : {"addListener:", "removeListener:", "clear",
                          "invoke:", "invokeExecutable:", "invoke:requiredSelector:", "lock",
                          "unlock", "listener", "description", "addDelegate:", "removeDelegate:",
                          "removeAllDelegates", "hasDelegateThatRespondsToSelector:"}) {
    EXPECT_TRUE(list->hasDelegateThatRespondsToSelector(own)) << own;
  }
  EXPECT_FALSE(list->respondsToSelector(kSendMessage));
  EXPECT_FALSE(list->respondsToSelector(static_cast<SEL>(nullptr)));

  auto taker = LLTMessageListener::make();
  objc_msgSend(list, "addListener:", Ref<NSObject>(taker));  // the list's own method, by selector
  EXPECT_TRUE(list->respondsToSelector(kSendMessage));
  EXPECT_TRUE(list->hasDelegateThatRespondsToSelector(kSendMessage));
  EXPECT_TRUE(objc_msgSend<bool>(list, "respondsToSelector:", sel_registerName(kSendMessage)));

  // "clear" is the list's own: sent to the list it clears the list and reaches no listener.
  auto clearing = std::make_shared<LLTClearingListener>();
  list->addListener(clearing);
  objc_msgSend(list->listener(), "clear");
  EXPECT_EQ(clearing->calls, 0);
  EXPECT_EQ(list->snapshot()->count(), 0u);
  EXPECT_EQ(objc_msgSend<Ref<NSObject>>(list, "listener"), list);
}

TEST(NEventListenerList, MistypedProxyCallIsRefusedBeforeAnyListenerRuns) {
  auto list = NEventListenerList::init();
  auto a = LLTMessageListener::make();
  auto b = LLTMessageListener::make();
  list->addListener(a);
  list->addListener(b);
  // `2` is an int, the operation takes a 64-bit integer.
  Raised raised = raisedBy(
      [&] { objc_msgSend(list->listener(), kSendMessage, Ref<NSObject>(list), NSSTR("x"), 2); });
  EXPECT_EQ(raised.name, NSInvalidArgumentException);
  EXPECT_EQ(a->calls + b->calls, 0);
}

TEST(NEventListenerList, NestedListAnswersForItsOwnListeners) {
  auto inner = NEventListenerList::init();
  auto outer = NEventListenerList::initWithDelegates(nullptr);
  outer->addListener(inner);
  EXPECT_FALSE(outer->respondsToSelector(kSendMessage));
  EXPECT_EQ(raisedBy([&] { sendMessage(outer, "nobody"); }).name, NSInvalidArgumentException);

  auto leaf = LLTMessageListener::make();
  inner->addListener(leaf);
  EXPECT_TRUE(outer->respondsToSelector(kSendMessage));
  sendMessage(outer, "through two lists");
  EXPECT_EQ(leaf->calls, 1);
  EXPECT_EQ(leaf->lastMessage, "through two lists");

  // A list that holds itself neither recurses nor takes the call.
  outer->addListener(outer);
  sendMessage(outer, "again");
  EXPECT_EQ(leaf->calls, 2);
}

TEST(NEventListenerList, TypedInvokeReachesListenersOfThatType) {
  auto list = NEventListenerList::init();
  auto sink1 = std::make_shared<LLTSinkListener>();
  auto sink2 = std::make_shared<LLTSinkListener>();
  auto other = LLTMessageListener::make();
  list->addListener(sink1);
  list->addListener(sink2);
  list->addListener(other);

  EXPECT_EQ(list->invoke<LLTSink>([](const Ref<LLTSink>& sink) { sink->take(5); }), 2u);
  EXPECT_EQ(sink1->total, 5);
  EXPECT_EQ(sink2->total, 5);
  EXPECT_EQ(list->invoke<LLTMessageListener>([](const Ref<LLTMessageListener>& l) {
    l->sendMessage(nullptr, NSSTR("direct"), 0);
  }),
            1u);
  EXPECT_EQ(other->lastMessage, "direct");
}

// A callable that throws ends the fan-out; the listeners it held, called or not, must be counted
// out, or a later fan-out would take their owners for fan-outs and leave the live ones out.
TEST(NEventListenerList, AThrowingTypedCallableLeavesEveryListenerReachable) {
  for (int throwAt : {0, 1, 2}) {
    SCOPED_TRACE(throwAt);
    auto list = NEventListenerList::init();
    std::vector<Ref<LLTSinkListener>> sinks;
    for (int i = 0; i < 3; ++i) {
      sinks.push_back(std::make_shared<LLTSinkListener>());
      list->addListener(sinks.back());
    }
    int calls = 0;
    EXPECT_THROW(list->invoke<LLTSink>([&](const Ref<LLTSink>& sink) {
      if (calls++ == throwAt) throw std::runtime_error("listener failed");
      sink->take(1);
    }),
                 std::runtime_error);
    for (int round = 0; round < 2; ++round) {
      EXPECT_EQ(list->invoke<LLTSink>([](const Ref<LLTSink>& sink) { sink->take(10); }), 3u);
      EXPECT_EQ(list->snapshot()->count(), 3u);
    }
  }
}

TEST(NEventListenerList, ListenerDyingDuringAChangeIsNotDestroyedUnderTheLock) {
  // A member's last owner lets go exactly while the set compares against it (the comparison is
  // where the set holds it); its destructor then calls back into the list, which must not be locked
  // then.
  auto list = NEventListenerList::init();
  Ref<LLTCollidingListener> member = std::make_shared<LLTCollidingListener>();
  std::atomic<int> destructorsRun{0};
  std::atomic<int> destroyedUnderLock{0};
  member->onDestroy = [&] {
    ++destructorsRun;
    // Ask for a snapshot from another thread; it waits for as long as the list stays locked.
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread([list, done] {
      (void)list->snapshot();
      *done = true;
    }).detach();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!*done && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!*done) ++destroyedUnderLock;
  };
  list->addListener(member);

  auto newcomer = std::make_shared<LLTCollidingListener>();
  newcomer->onCompare = [&] { member.reset(); };
  list->addListener(newcomer);  // compares against `member`, whose owner lets go meanwhile
  EXPECT_EQ(destructorsRun, 1);
  EXPECT_EQ(destroyedUnderLock, 0);
  EXPECT_EQ(list->snapshot()->count(), 1u);
}

TEST(NEventListenerList, LockHoldsOffChangesFromOtherThreads) {
  auto list = NEventListenerList::init();
  auto listener = LLTMessageListener::make();
  std::atomic<bool> added{false};
  list->lock();
  std::thread adder([&] {
    list->addListener(listener);
    added = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(added.load());
  list->unlock();
  adder.join();
  EXPECT_TRUE(added.load());
  EXPECT_EQ(list->snapshot()->count(), 1u);
}

// A listener whose owner lets go while an older fan-out still holds it is not called by a fan-out
// that begins after that, and dies when the older fan-out ends: a new fan-out must not take a
// hold of its own on a listener only fan-outs keep alive.
TEST(NEventListenerList, AReleasedListenerIsNotHeldAgainByOverlappingFanOuts) {
  auto list = NEventListenerList::init();
  std::atomic<bool> entered{false}, release{false};
  auto slow = LLTMessageListener::make([&](LLTMessageListener&) {
    entered = true;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  auto other = LLTMessageListener::make();
  list->addListener(slow);
  list->addListener(other);
  std::weak_ptr<LLTMessageListener> watch = slow;
  std::thread older([&] { sendMessage(list, "first"); });  // holds `slow` while it waits in it
  while (!entered) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  slow->onCall = nullptr;
  slow.reset();  // the owner lets go; only the older fan-out holds it now
  for (int i = 0; i < 3; ++i) sendMessage(list, "later");
  EXPECT_GE(other->calls.load(), 3);  // the older fan-out may reach it after `slow`
  ASSERT_FALSE(watch.expired());
  EXPECT_EQ(watch.lock()->calls.load(), 1) << "called by fan-outs begun after its release";
  EXPECT_EQ(list->snapshot()->count(), 1u);
  release = true;
  older.join();
  EXPECT_EQ(other->calls.load(), 4);
  EXPECT_TRUE(watch.expired());
}

// The same under load: fan-outs from several threads overlap without pause while listeners are
// released; every released listener dies soon after, and the fan-outs go on reaching the rest.
TEST(NEventListenerList, ReleasedListenersDieWhileFanOutsOverlap) {
  auto list = NEventListenerList::init();
  auto keeper = LLTMessageListener::make();
  list->addListener(keeper);
  std::vector<std::weak_ptr<LLTMessageListener>> released;
  {
    std::vector<Ref<LLTMessageListener>> owners;
    for (int i = 0; i < 300; ++i) {
      owners.push_back(LLTMessageListener::make(
          [](LLTMessageListener&) { std::this_thread::sleep_for(std::chrono::microseconds(20)); }));
      list->addListener(owners.back());
      released.push_back(owners.back());
    }
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&] {
        while (!stop) sendMessage(list, "tick");
      });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    owners.clear();  // released while fan-outs overlap
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    auto alive = [&] {
      return std::count_if(released.begin(), released.end(),
                           [](const auto& weak) { return !weak.expired(); });
    };
    while (alive() > 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(alive(), 0) << "released listeners kept alive by overlapping fan-outs";
    // The kept listener is still called: wait for one more call (a loaded machine may not run
    // the senders for a while).
    const int before = keeper->calls.load();
    const auto callDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (keeper->calls.load() <= before && std::chrono::steady_clock::now() < callDeadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_GT(keeper->calls.load(), before);
    stop = true;
    for (auto& thread : threads) thread.join();
  }
  EXPECT_EQ(list->snapshot()->count(), 1u);
}

// isEqual of a listener being added or removed may use the list: it runs without the list's mutex.
TEST(NEventListenerList, IsEqualOfANewcomerMayAskTheList) {
  auto list = NEventListenerList::init();
  auto member = std::make_shared<LLTCollidingListener>();
  list->addListener(member);
  auto newcomer = std::make_shared<LLTCollidingListener>();
  std::atomic<int> asked{0};
  newcomer->onCompare = [&] {
    asked += static_cast<int>(list->snapshot()->count());  // takes the list's mutex
  };
  std::thread adder([&] {
    list->addListener(newcomer);
    list->removeListener(newcomer);
    list->addListener(newcomer);
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (list->snapshot()->count() < 2 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(list->snapshot()->count(), 2u) << "addListener deadlocked in isEqual";
  adder.join();
  EXPECT_GE(asked.load(), 2);
  // removeListener of an equal-hash stranger compares outside the lock too.
  auto stranger = std::make_shared<LLTCollidingListener>();
  stranger->onCompare = [&] { list->snapshot(); };
  list->removeListener(stranger);
  EXPECT_EQ(list->snapshot()->count(), 2u);
}
