// SPDX-License-Identifier: MIT
// Many threads adding, removing and fanning out on one listener list while listeners die. Run under
// ThreadSanitizer in CI; it must finish (no deadlock), lose no live listener and leave no dead one.
#include <NRFoundation/concurrency/ListenerList.h>
#include <NRFoundation/platform/Runtime.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace nrx::platform;

namespace {

class LLTStressListener : public NSObject {
  NRX_OBJECT_WITH_METHODS(LLTStressListener, NSObject)

 public:
  static void registerMethods(Class cls) {
    class_registerMethod(cls, "tick:", [](LLTStressListener& self, std::int64_t value) {
      self.calls.fetch_add(1, std::memory_order_relaxed);
      self.sum.fetch_add(value, std::memory_order_relaxed);
      if (self.quitOnCall) {
        if (auto list = self.list.lock()) list->removeListener(self.ref());
      }
    });
  }
  static Ref<LLTStressListener> make(const Ref<NEventListenerList>& list, bool quitOnCall) {
    auto listener = std::make_shared<LLTStressListener>();
    listener->list = list;
    listener->quitOnCall = quitOnCall;
    return listener;
  }

  std::atomic<std::int64_t> calls{0};
  std::atomic<std::int64_t> sum{0};
  WeakRef<NEventListenerList> list;
  bool quitOnCall = false;  // set before the listener is shared
};

std::atomic<int> gAlive{0};

// Counts live instances, to show that every listener the threads let go of really died. Its
// destructor calls back into the list: it may run on any thread, wherever the last reference goes,
// and the list must never be holding its mutex there.
class LLTCountedListener : public LLTStressListener {
  NRX_OBJECT(LLTCountedListener, LLTStressListener)

 public:
  explicit LLTCountedListener(const Ref<NEventListenerList>& owner) {
    list = owner;
    gAlive.fetch_add(1, std::memory_order_relaxed);
  }
  ~LLTCountedListener() override {
    if (auto owner = list.lock()) (void)owner->respondsToSelector("tick:");
    gAlive.fetch_sub(1, std::memory_order_relaxed);
  }
};

}  // namespace

TEST(NEventListenerListStress, ThreadsAddRemoveAndFanOutWhileListenersDie) {
  auto list = NEventListenerList::init();
  constexpr int kThreads = 8;
  constexpr int kRounds = 1500;
  std::atomic<int> missed{0};
  std::atomic<bool> stop{false};

  auto worker = [&](int id) {
    for (int round = 0; round < kRounds; ++round) {
      // A listener this thread keeps registered across its own fan-outs: each must reach it.
      auto mine = LLTStressListener::make(list, false);
      list->addListener(mine);
      const std::int64_t before = mine->calls.load();
      objc_msgSend(list->listener(), "tick:", std::int64_t{1});
      if (mine->calls.load() < before + 1) missed.fetch_add(1);

      bool reachedMine = false;
      list->invoke([&](const Ref<NSObject>& l) { reachedMine |= (l == mine); });
      if (!reachedMine) missed.fetch_add(1);
      if (list->invokeExecutable([&](const Ref<NSObject>& l) { return l == mine; }) != 1) {
        missed.fetch_add(1);
      }

      // Listeners that die while registered: released here, while other threads' snapshots may hold
      // them, so their last reference often goes on another thread in the middle of a fan-out.
      {
        auto doomed = std::make_shared<LLTCountedListener>(list);
        list->addListener(doomed);
      }
      // One that removes itself from inside its first call.
      auto quitter = LLTStressListener::make(list, true);
      list->addListener(quitter);
      list->invoke([](const Ref<NSObject>&) {}, "tick:");

      if (round % 2 == id % 2) {
        list->removeListener(mine);
      }  // else `mine` dies at the end of the round while still registered
      if (id == 0 && round % 100 == 99) (void)list->respondsToSelector("tick:");
    }
  };

  // A reader that only fans out, so fan-outs overlap with every kind of change.
  std::thread reader([&] {
    while (!stop.load()) {
      objc_msgSend(list->listener(), "tick:", std::int64_t{2});
      (void)list->snapshot();
    }
  });
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) threads.emplace_back(worker, t);
  for (auto& thread : threads) thread.join();
  stop = true;
  reader.join();

  EXPECT_EQ(missed.load(), 0);
  EXPECT_EQ(gAlive.load(), 0);
  EXPECT_EQ(list->snapshot()->count(), 0u);  // every listener has died; none is left behind
  // A silent, empty list still swallows the call.
  objc_msgSend(list->listener(), "tick:", std::int64_t{3});
}
