// SPDX-License-Identifier: MIT
// A listener list with ten thousand members: registration, removal and deaths at that size keep
// the set exact. (How fast that is lives in bench/listeners.cpp; this checks behaviour only.)
#include <NRFoundation/concurrency/ListenerList.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <type_traits>
#include <vector>

namespace {

struct LLSCounter {
  virtual ~LLSCounter() = default;
  virtual void hit() = 0;
};

class LLSListener : public NSObject, public LLSCounter {
  NRX_OBJECT(LLSListener, NSObject)

 public:
  void hit() override { ++hits; }
  int hits = 0;
};

std::uint64_t reached(const Ref<NEventListenerList>& list) {
  return list->invoke<LLSCounter>([](const Ref<LLSCounter>& c) { c->hit(); });
}

}  // namespace

TEST(NEventListenerListScale, TenThousandRegistrationsStayExact) {
  constexpr int kCount = 10000;
  auto list = NEventListenerList::init();
  std::vector<Ref<LLSListener>> listeners;
  for (int i = 0; i < kCount; ++i) {
    listeners.push_back(std::make_shared<LLSListener>());
    list->addListener(listeners.back());
    list->addListener(listeners.back());  // a second add changes nothing
  }
  EXPECT_EQ(list->snapshot()->count(), static_cast<std::size_t>(kCount));
  EXPECT_EQ(reached(list), static_cast<std::uint64_t>(kCount));

  for (int i = 0; i < kCount; i += 2) list->removeListener(listeners[i]);
  EXPECT_EQ(reached(list), static_cast<std::uint64_t>(kCount / 2));
  for (int i = 0; i < kCount; ++i) ASSERT_EQ(listeners[i]->hits, i % 2 == 0 ? 1 : 2) << i;

  // Half of the remaining die: the next fan-out skips them, and the set drops them.
  for (int i = 1; i < kCount; i += 4) listeners[i].reset();
  EXPECT_EQ(reached(list), static_cast<std::uint64_t>(kCount / 4));
  EXPECT_EQ(list->snapshot()->count(), static_cast<std::size_t>(kCount / 4));

  // Ten thousand short-lived listeners come and go between fan-outs; only the live count.
  for (int i = 0; i < kCount; ++i) list->addListener(std::make_shared<LLSListener>());
  EXPECT_EQ(reached(list), static_cast<std::uint64_t>(kCount / 4));

  for (int i = 0; i < kCount; i += 2) list->addListener(listeners[i]);
  EXPECT_EQ(reached(list), static_cast<std::uint64_t>(kCount / 4 + kCount / 2));
  list->clear();
  EXPECT_EQ(reached(list), 0u);
}

// Lists live in Refs: a list built on the stack or by hand must not compile.
static_assert(!std::is_constructible_v<NEventListenerList, bool>);
static_assert(!std::is_default_constructible_v<NEventListenerList>);
