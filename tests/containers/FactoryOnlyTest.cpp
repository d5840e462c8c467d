// SPDX-License-Identifier: MIT
// Lists and caches hand references to themselves to their nodes and tiers, so they live in Refs and
// are made only by their factories: building one on the stack must not compile.
#include <NRFoundation/Containers.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <type_traits>

static_assert(!std::is_default_constructible_v<NRXLinkedList>);
static_assert(!std::is_constructible_v<NRXCacheStrategy, std::uint64_t>);
static_assert(!std::is_constructible_v<NRXCacheLRUStrategy, std::uint64_t>);

TEST(FactoryOnly, FactoriesMakeEachKind) {
  auto list = NRXLinkedList::make();
  auto base = NRXCacheStrategy::strategyWithCapacity(1);
  auto lru = NRXCacheLRUStrategy::initWithCapacity(2);
  EXPECT_TRUE(list->isEmpty());
  EXPECT_TRUE(base->isMemberOfClass(NRXCacheStrategy::class_()));
  EXPECT_TRUE(lru->isMemberOfClass(NRXCacheLRUStrategy::class_()));
  lru->pushObject(NSSTR("v"), NSSTR("k"));
  EXPECT_EQ(lru->size(), 1u);
}
