// SPDX-License-Identifier: MIT
// The lookup caches (each class's, and the send bindings each selector remembers) must never answer
// with what a method-table change has made stale: each case sends (or asks) once so the answer is
// cached, changes a table somewhere in the chain, and checks the next send sees the change.
#include <NRFoundation/platform/NSException.h>
#include <NRFoundation/platform/Runtime.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using namespace nrx::platform;

namespace {

class MCTRoot : public NSObject {
  NRX_OBJECT_WITH_METHODS(MCTRoot, NSObject)

 public:
  static void registerMethods(Class cls) {
    class_registerMethod(cls, "value", [](MCTRoot&) -> std::int64_t { return 1; });
  }
};

class MCTLeaf : public MCTRoot {
  NRX_OBJECT(MCTLeaf, MCTRoot)
};

// Receivers that are C++ subclasses without a class record of their own share their parent's.
class MCTLeafVariant : public MCTLeaf {};

std::int64_t valueOf(const Ref<NSObject>& object) {
  return objc_msgSend<std::int64_t>(object, "value");
}

}  // namespace

TEST(MethodCache, SendsSeeEveryTableChangeAfterACachedLookup) {
  auto leaf = std::make_shared<MCTLeaf>();
  auto variant = std::make_shared<MCTLeafVariant>();
  const Class root = MCTRoot::class_();
  const Class leafClass = MCTLeaf::class_();

  struct Step {
    std::string what;
    std::function<void()> change;
    std::int64_t expected;
  };
  const std::vector<Step> steps = {
      {"inherited", [] {}, 1},
      {"override added to the leaf",
       [&] {
         class_addMethod(leafClass, sel_registerName("value"),
                         imp_implementationWithBlock([](MCTLeaf&) -> std::int64_t { return 2; }));
       },
       2},
      {"leaf's own implementation replaced",
       [&] {
         class_replaceMethod(
             leafClass, sel_registerName("value"),
             imp_implementationWithBlock([](MCTLeaf&) -> std::int64_t { return 3; }));
       },
       3},
      {"leaf's method given the root's implementation",
       [&] {
         method_setImplementation(
             class_getInstanceMethod(leafClass, sel_registerName("value")),
             method_getImplementation(class_getInstanceMethod(root, sel_registerName("value"))));
       },
       1},
  };
  for (const Step& step : steps) {
    step.change();
    EXPECT_EQ(valueOf(leaf), step.expected) << step.what;
    EXPECT_EQ(valueOf(variant), step.expected) << step.what;
    EXPECT_EQ(valueOf(leaf), step.expected) << step.what << " (second send, from the cache)";
  }
}

TEST(MethodCache, MethodAddedToASuperclassAfterAMissIsFound) {
  auto leaf = std::make_shared<MCTLeaf>();
  const SEL late = sel_registerName("mctLateMethod");
  EXPECT_FALSE(leaf->respondsToSelector(late));  // the miss is cached too
  EXPECT_THROW(objc_msgSend(leaf, late), NSException);
  class_addMethod(MCTRoot::class_(), late, imp_implementationWithBlock([](MCTRoot&) {}));
  EXPECT_TRUE(leaf->respondsToSelector(late));
  EXPECT_NO_THROW(objc_msgSend(leaf, late));
}

TEST(MethodCache, ManySelectorsOnOneClassAllAnswerRightly) {
  // More selectors than the cache has slots: collisions evict, answers stay right.
  auto leaf = std::make_shared<MCTLeaf>();
  std::vector<SEL> sels;
  for (int i = 0; i < 300; ++i) {
    sels.push_back(sel_registerName("mctMany" + std::to_string(i)));
    class_addMethod(MCTLeaf::class_(), sels.back(),
                    imp_implementationWithBlock([i](MCTLeaf&) -> std::int64_t { return i; }));
  }
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 300; ++i) ASSERT_EQ(objc_msgSend<std::int64_t>(leaf, sels[i]), i);
  }
}

TEST(MethodCache, SendsRaceTableChangesSafely) {
  // Senders on several threads while another keeps adding methods (each addition invalidates
  // every cache): no torn answer, no crash; ThreadSanitizer watches the cache's protocol.
  auto leaf = std::make_shared<MCTLeaf>();
  std::atomic<bool> stop{false};
  std::atomic<int> wrong{0};
  class_addMethod(MCTRoot::class_(), sel_registerName("mctStable"),
                  imp_implementationWithBlock([](MCTRoot&) -> std::int64_t { return 7; }));
  std::vector<std::thread> senders;
  for (int t = 0; t < 2; ++t) {
    senders.emplace_back([&] {
      while (!stop.load(std::memory_order_relaxed)) {
        if (objc_msgSend<std::int64_t>(leaf, "mctStable") != 7) ++wrong;
      }
    });
  }
  for (int i = 0; i < 200; ++i) {
    class_addMethod(MCTRoot::class_(), sel_registerName("mctChurn" + std::to_string(i)),
                    imp_implementationWithBlock([](MCTRoot&) {}));
  }
  stop = true;
  for (auto& thread : senders) thread.join();
  EXPECT_EQ(wrong, 0);
}

namespace {

class MCTRounds : public NSObject {
  NRX_OBJECT_WITH_METHODS(MCTRounds, NSObject)

 public:
  static void registerMethods(Class cls) {
    class_registerMethod(cls, "mctRound", [](MCTRounds&) -> std::int64_t { return 0; });
  }
};

class MCTRoundsChild : public MCTRounds {
  NRX_OBJECT(MCTRoundsChild, MCTRounds)
};

// Runs of an implementation whose result type no sender asks for: the runtime must refuse every
// such send, never call it.
std::atomic<int> gMistypedRuns{0};

}  // namespace

TEST(MethodCache, NoSendRunsAnImplementationReplacedBeforeItStarted) {
  // One thread installs round after round a new implementation of "mctRound" and then publishes
  // the round; every third round's implementation answers a double. Senders on other threads, to
  // receivers of two classes (one inheriting the method), check each answer against the round
  // published before the send began: a send that saw round k runs round k or a later one, never
  // an earlier (stale) one, and never a double implementation as an integer one.
  constexpr int kRounds = 200;
  const SEL sel = sel_registerName("mctRound");
  const Method method = class_getInstanceMethod(MCTRounds::class_(), sel);
  const IMP initial = method_getImplementation(method);
  std::vector<IMP> rounds{initial};
  for (int i = 1; i <= kRounds; ++i) {
    if (i % 3 == 0) {
      rounds.push_back(imp_implementationWithBlock([i](MCTRounds&) -> double {
        gMistypedRuns.fetch_add(1);
        return i;
      }));
    } else {
      rounds.push_back(imp_implementationWithBlock([i](MCTRounds&) -> std::int64_t { return i; }));
    }
  }
  const Ref<NSObject> receivers[] = {std::make_shared<MCTRounds>(),
                                     std::make_shared<MCTRoundsChild>()};
  std::atomic<int> published{0};
  std::atomic<bool> stop{false};
  std::atomic<int> stale{0}, wrongType{0}, sends{0};
  std::vector<std::thread> senders;
  for (int t = 0; t < 2; ++t) {
    senders.emplace_back([&, t] {
      for (std::size_t n = t; !stop.load(std::memory_order_acquire); ++n) {
        const int seen = published.load(std::memory_order_acquire);
        try {
          const std::int64_t round = objc_msgSend<std::int64_t>(receivers[n % 2], sel);
          if (round < seen || round > published.load(std::memory_order_acquire) + 1) ++stale;
          if (round % 3 == 0 && round != 0) ++wrongType;
        } catch (const NSException&) {
          // The installed round answers a double: refused, as it must be.
        }
        sends.fetch_add(1, std::memory_order_relaxed);
      }
    });
  }
  for (int i = 1; i <= kRounds; ++i) {
    method_setImplementation(method, rounds[i]);
    published.store(i, std::memory_order_release);
    // Let the senders run a few sends against each round.
    const int target = sends.load(std::memory_order_relaxed) + 4;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(5);
    while (sends.load(std::memory_order_relaxed) < target &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::yield();
  }
  stop.store(true, std::memory_order_release);
  for (auto& thread : senders) thread.join();
  method_setImplementation(method, initial);

  EXPECT_EQ(stale, 0);
  EXPECT_EQ(wrongType, 0);
  EXPECT_EQ(gMistypedRuns, 0);
  EXPECT_GT(sends, kRounds);
}
