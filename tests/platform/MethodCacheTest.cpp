// SPDX-License-Identifier: MIT
// The per-class lookup cache must never answer with what a method-table change has made stale:
// each case sends (or asks) once so the answer is cached, changes a table somewhere in the chain,
// and checks the next send sees the change.
#include <NRFoundation/platform/NSException.h>
#include <NRFoundation/platform/Runtime.h>
#include <gtest/gtest.h>

#include <atomic>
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
