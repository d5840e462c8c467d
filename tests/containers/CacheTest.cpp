// SPDX-License-Identifier: MIT
// The LRU cache: eviction order by pushes, weights and the budget's edges, the second tier, the
// removal callable, refused pushes, and the abstract base strategy.
#include <NRFoundation/Containers.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <list>
#include <random>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "containers/Reports.h"

namespace {

using Removed = std::vector<std::pair<std::string, std::string>>;

Ref<NSObject> S(const std::string& text) {
  return NSSTR(text);
}

std::string text(const Ref<NSObject>& object) {
  return object ? std::string(object->description()->utf8()) : "(absent)";
}

/// The keys among `candidates` that `cache` holds, in the order given.
std::vector<std::string> present(const Ref<NRXCacheStrategy>& cache,
                                 const std::vector<std::string>& candidates) {
  std::vector<std::string> found;
  for (const auto& key : candidates) {
    if (cache->objectForKey(S(key))) found.push_back(key);
  }
  return found;
}

class CacheTest : public nrx::test::ReportsTest {
 protected:
  /// A strategy whose removals are recorded in `removed`.
  Ref<NRXCacheLRUStrategy> recording(std::uint64_t capacity, Removed& removed) {
    auto cache = NRXCacheLRUStrategy::strategyWithCapacity(capacity);
    cache->setObjectRemovedBlock([&removed](const Ref<NSObject>& value, const Ref<NSObject>& key) {
      removed.emplace_back(text(value), text(key));
    });
    return cache;
  }

  Removed removed_;
};

TEST_F(CacheTest, EvictsTheLeastRecentlyPushed) {
  auto cache = recording(3, removed_);
  EXPECT_EQ(cache->capacity(), 3u);
  for (const char* key : {"a", "b", "c"}) cache->pushObject(S(std::string("v") + key), S(key));
  EXPECT_EQ(cache->size(), 3u);
  EXPECT_TRUE(removed_.empty());
  EXPECT_EQ(text(cache->objectForKey(S("b"))), "vb");

  cache->pushObject(S("vd"), S("d"));
  EXPECT_EQ(removed_, (Removed{{"va", "a"}}));
  EXPECT_EQ(present(cache, {"a", "b", "c", "d"}), (std::vector<std::string>{"b", "c", "d"}));
  EXPECT_EQ(cache->size(), 3u);
  EXPECT_TRUE(takeReports().empty());
}

TEST_F(CacheTest, RePushRefreshesValueAndRecencyButKeepsWeight) {
  auto cache = recording(3, removed_);
  cache->pushObject(S("va"), S("a"));
  cache->pushObject(S("vb"), S("b"), 2);
  cache->pushObject(S("va2"), S("a"));  // a becomes the most recent; b is now the oldest
  EXPECT_EQ(cache->size(), 3u);
  EXPECT_EQ(text(cache->objectForKey(S("a"))), "va2");
  EXPECT_TRUE(takeReports().empty());

  cache->pushObject(S("va3"), S("a"), 5);  // another weight: reported, old weight kept
  EXPECT_EQ(takeReports(), std::vector<std::string>{"[NRX] `node.nodeSize == size` is false."});
  EXPECT_EQ(cache->size(), 3u);
  EXPECT_EQ(text(cache->objectForKey(S("a"))), "va3");

  cache->pushObject(S("vc"), S("c"));
  EXPECT_EQ(removed_, (Removed{{"vb", "b"}}));
  EXPECT_EQ(present(cache, {"a", "b", "c"}), (std::vector<std::string>{"a", "c"}));
}

TEST_F(CacheTest, RePushFromEveryPositionMakesTheEntryMostRecent) {
  auto cache = recording(4, removed_);
  for (const char* key : {"a", "b", "c", "d"}) cache->pushObject(S(std::string("v") + key), S(key));
  cache->pushObject(S("vb"), S("b"));  // from the middle: b d c a
  cache->pushObject(S("va"), S("a"));  // from the tail:   a b d c
  cache->pushObject(S("va"), S("a"));  // from the head:   a b d c
  EXPECT_EQ(cache->size(), 4u);
  for (const char* key : {"e", "f", "g", "h"}) cache->pushObject(S(std::string("v") + key), S(key));
  EXPECT_EQ(removed_, (Removed{{"vc", "c"}, {"vd", "d"}, {"vb", "b"}, {"va", "a"}}));
  EXPECT_TRUE(takeReports().empty());
}

TEST_F(CacheTest, ReadingDoesNotProtectFromEviction) {
  auto cache = recording(2, removed_);
  cache->pushObject(S("va"), S("a"));
  cache->pushObject(S("vb"), S("b"));
  EXPECT_EQ(text(cache->objectForKey(S("a"))), "va");
  cache->pushObject(S("vc"), S("c"));
  EXPECT_EQ(removed_, (Removed{{"va", "a"}}));
}

TEST_F(CacheTest, BudgetEdges) {
  // Capacity 0: each new key evicts everything first and is then stored.
  auto zero = recording(0, removed_);
  zero->pushObject(S("va"), S("a"));
  zero->pushObject(S("vb"), S("b"));
  EXPECT_EQ(present(zero, {"a", "b"}), std::vector<std::string>{"b"});
  EXPECT_EQ(zero->size(), 1u);
  EXPECT_EQ(removed_, (Removed{{"va", "a"}}));

  // Heavier than the whole budget: everything goes, the entry stays, the total exceeds the budget
  // until a later push evicts it.
  Removed heavyRemoved;
  auto cache = recording(4, heavyRemoved);
  cache->pushObject(S("va"), S("a"), 2);
  cache->pushObject(S("vb"), S("b"), 2);  // exactly full: nothing evicted
  EXPECT_TRUE(heavyRemoved.empty());
  cache->pushObject(S("vh"), S("h"), 10);
  EXPECT_EQ(heavyRemoved, (Removed{{"va", "a"}, {"vb", "b"}}));
  EXPECT_EQ(cache->size(), 10u);
  EXPECT_GT(cache->size(), cache->capacity());
  cache->pushObject(S("vc"), S("c"));
  EXPECT_EQ(present(cache, {"h", "c"}), std::vector<std::string>{"c"});
  EXPECT_EQ(cache->size(), 1u);

  // A weight near the top of the range must not wrap the budget arithmetic around.
  constexpr auto kHuge = std::numeric_limits<std::uint64_t>::max();
  cache->pushObject(S("vx"), S("x"), kHuge);
  EXPECT_EQ(present(cache, {"c", "x"}), std::vector<std::string>{"x"});
  EXPECT_EQ(cache->size(), kHuge);
  cache->pushObject(S("vy"), S("y"), kHuge);
  EXPECT_EQ(present(cache, {"x", "y"}), std::vector<std::string>{"y"});
  EXPECT_EQ(cache->size(), kHuge);
  EXPECT_TRUE(takeReports().empty());
}

TEST_F(CacheTest, RefusedPushesChangeNothing) {
  auto cache = recording(3, removed_);
  cache->pushObject(S("va"), S("a"));
  const std::pair<const char*, std::function<void()>> cases[] = {
      {"weight 0", [&] { cache->pushObject(S("vb"), S("b"), 0); }},
      {"absent value", [&] { cache->pushObject(nullptr, S("b")); }},
      {"absent key", [&] { cache->pushObject(S("vb"), nullptr, 1); }},
  };
  for (const auto& [what, push] : cases) {
    push();
    EXPECT_EQ(takeReports(),
              std::vector<std::string>{"[NRX] `object && key && size > 0` is false."})
        << what;
    EXPECT_EQ(cache->size(), 1u) << what;
    EXPECT_EQ(present(cache, {"a", "b"}), std::vector<std::string>{"a"}) << what;
  }
  EXPECT_FALSE(cache->objectForKey(nullptr));
  EXPECT_FALSE(cache->popObjectForKey(nullptr));
  EXPECT_TRUE(removed_.empty());
}

TEST_F(CacheTest, PopsGoToTheSecondTierWithWeightOne) {
  auto cache = recording(10, removed_);
  Removed subRemoved;
  auto sub = recording(10, subRemoved);
  cache->setSubCacheStrategy(sub);
  EXPECT_EQ(cache->subCacheStrategy(), sub);

  cache->pushObject(S("va"), S("a"), 5);
  EXPECT_EQ(text(cache->popObjectForKey(S("a"))), "va");
  EXPECT_EQ(cache->size(), 0u);
  EXPECT_EQ(removed_, (Removed{{"va", "a"}}));
  EXPECT_EQ(text(sub->objectForKey(S("a"))), "va");
  EXPECT_EQ(sub->size(), 1u);  // the weight is not passed on

  EXPECT_FALSE(cache->popObjectForKey(S("a")));
  EXPECT_EQ(removed_.size(), 1u);
  EXPECT_EQ(sub->size(), 1u);
  EXPECT_TRUE(subRemoved.empty());
}

TEST_F(CacheTest, EvictionsCascadeThroughTiersInOrder) {
  auto first = recording(2, removed_);
  Removed secondRemoved;
  auto second = recording(2, secondRemoved);
  first->setSubCacheStrategy(second);
  for (const char* key : {"a", "b", "c", "d", "e"})
    first->pushObject(S(std::string("v") + key), S(key));
  EXPECT_EQ(removed_, (Removed{{"va", "a"}, {"vb", "b"}, {"vc", "c"}}));
  EXPECT_EQ(secondRemoved, (Removed{{"va", "a"}}));
  const std::vector<std::string> all = {"a", "b", "c", "d", "e"};
  EXPECT_EQ(present(first, all), (std::vector<std::string>{"d", "e"}));
  EXPECT_EQ(present(second, all), (std::vector<std::string>{"b", "c"}));
}

TEST_F(CacheTest, RemoveAllObjectsEmptiesBothTiersSilently) {
  auto first = recording(2, removed_);
  Removed secondRemoved;
  auto second = recording(5, secondRemoved);
  first->setSubCacheStrategy(second);
  for (const char* key : {"a", "b", "c"}) first->pushObject(S(std::string("v") + key), S(key));
  ASSERT_EQ(second->size(), 1u);
  removed_.clear();

  first->removeAllObjects();
  EXPECT_EQ(first->size(), 0u);
  EXPECT_EQ(second->size(), 0u);
  EXPECT_TRUE(present(first, {"a", "b", "c"}).empty());
  EXPECT_TRUE(present(second, {"a", "b", "c"}).empty());
  EXPECT_TRUE(removed_.empty());
  EXPECT_TRUE(secondRemoved.empty());

  // Still usable afterwards.
  first->pushObject(S("vz"), S("z"));
  EXPECT_EQ(present(first, {"z"}), std::vector<std::string>{"z"});
}

TEST_F(CacheTest, KeysAreCopiedSoLaterChangesCannotDesyncTheCache) {
  auto cache = recording(1, removed_);
  auto key = NSMutableString::stringWithString("k1");
  cache->pushObject(S("v1"), key);
  key->setString("other");
  EXPECT_EQ(text(cache->objectForKey(S("k1"))), "v1");
  EXPECT_FALSE(cache->objectForKey(key));
  cache->pushObject(S("v2"),
                    S("k2"));  // evicts the entry of "k1", found by its own copy of the key
  EXPECT_EQ(removed_, (Removed{{"v1", "k1"}}));
  EXPECT_EQ(present(cache, {"k1", "k2"}), std::vector<std::string>{"k2"});
  EXPECT_EQ(cache->size(), 1u);
}

TEST_F(CacheTest, TiersCannotLeadBackToThemselves) {
  auto a = NRXCacheLRUStrategy::strategyWithCapacity(1);
  auto b = NRXCacheLRUStrategy::strategyWithCapacity(1);
  a->setSubCacheStrategy(b);
  b->setSubCacheStrategy(a);
  a->setSubCacheStrategy(a);
  EXPECT_EQ(takeReports(), (std::vector<std::string>{"[NRX] `!formsCycle` is false.",
                                                     "[NRX] `!formsCycle` is false."}));
  EXPECT_EQ(a->subCacheStrategy(), b);
  EXPECT_FALSE(b->subCacheStrategy());
  a->pushObject(S("v1"), S("1"));
  a->pushObject(S("v2"), S("2"));  // evicts into b, which ends the chain
  EXPECT_EQ(text(b->objectForKey(S("1"))), "v1");
}

TEST_F(CacheTest, PrivateRemoveStepReportsAnAbsentEntry) {
  struct Exposed : NRXCacheLRUStrategy {
    using NRXCacheLRUStrategy::_removeNode;
    explicit Exposed(std::uint64_t capacity) : NRXCacheLRUStrategy(capacity) {}
  };
  auto cache = std::make_shared<Exposed>(2);
  cache->pushObject(S("va"), S("a"));
  cache->_removeNode(nullptr);
  EXPECT_EQ(takeReports(), std::vector<std::string>{"[NRX] `node` is false."});
  EXPECT_EQ(cache->size(), 1u);
}

TEST_F(CacheTest, BaseStrategyOnlyReports) {
  auto base = NRXCacheStrategy::strategyWithCapacity(7);
  EXPECT_TRUE(base->isMemberOfClass(NRXCacheStrategy::class_()));
  EXPECT_EQ(base->capacity(), 7u);
  base->pushObject(S("v"), S("k"));
  base->pushObject(S("v"), S("k"), 2);
  EXPECT_FALSE(base->objectForKey(S("k")));
  EXPECT_FALSE(base->popObjectForKey(S("k")));
  base->removeAllObjects();
  EXPECT_EQ(base->size(), 0u);
  EXPECT_EQ(takeReports(),
            std::vector<std::string>(6, "[NRX] This method must be implemented in a subclass."));

  // As a second tier it reports each entry handed to it and keeps nothing.
  auto cache = recording(1, removed_);
  cache->setSubCacheStrategy(base);
  cache->pushObject(S("va"), S("a"));
  cache->pushObject(S("vb"), S("b"));
  cache->pushObject(S("vc"), S("c"));
  EXPECT_EQ(takeReports(),
            std::vector<std::string>(2, "[NRX] This method must be implemented in a subclass."));
  EXPECT_EQ(removed_.size(), 2u);
}

TEST_F(CacheTest, EntriesAreFreedWithTheCache) {
  WeakRef<NSObject> value;
  WeakRef<NSObject> firstTierValue;
  WeakRef<NSObject> secondTierValue;
  {
    auto cache = NRXCacheLRUStrategy::strategyWithCapacity(3);
    auto sub = NRXCacheLRUStrategy::strategyWithCapacity(3);
    cache->setSubCacheStrategy(sub);
    // A callable that holds the cache weakly, as a host would, so no cycle forms through it.
    WeakRef<NRXCacheLRUStrategy> weakCache = cache;
    cache->setObjectRemovedBlock([weakCache](const Ref<NSObject>&, const Ref<NSObject>&) {
      EXPECT_FALSE(weakCache.expired());
    });
    auto v = S("kept value");
    value = v;
    cache->pushObject(v, S("k"));
    for (int i = 0; i < 10; ++i)
      cache->pushObject(S("v" + std::to_string(i)), S(std::to_string(i)));
    firstTierValue = cache->objectForKey(S("9"));
    secondTierValue = sub->objectForKey(S("5"));
    ASSERT_FALSE(firstTierValue.expired());
    ASSERT_FALSE(secondTierValue.expired());
  }
  EXPECT_TRUE(value.expired());
  EXPECT_TRUE(firstTierValue.expired());
  EXPECT_TRUE(secondTierValue.expired());
}

// A key whose hash is its number modulo a chosen spread, so that many keys share a hash.
class CacheTestKey : public NSObject {
  NRX_OBJECT(CacheTestKey, NSObject)

 public:
  CacheTestKey(int number, int spread) : number(number), spread(spread) {}
  std::size_t hash() const override { return static_cast<std::size_t>(number % spread); }
  bool isEqualToObject(const NSObject& other) const override {
    auto* key = dynamic_cast<const CacheTestKey*>(&other);
    return key != nullptr && key->number == number;
  }
  nrx::Ref<NSString> description() const override { return NSSTR(std::to_string(number)); }
  const int number;
  const int spread;
};

// Random pushes (weights 1-3), pops and lookups against a textbook list LRU: the same values, the
// same removals in the same order and the same total after every step. Colliding hashes, entry
// reuse after removals and the index growing past its first room are what the table varies.
TEST_F(CacheTest, AgreesWithAModelLruUnderChurn) {
  struct Case {
    std::uint64_t capacity;
    int keys;
    int spread;  // distinct hash values
    int steps;
  };
  const Case cases[] = {{50, 300, 7, 20000}, {40, 200, 1, 4000}, {9000, 12000, 1 << 30, 30000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "capacity " << c.capacity << ", spread " << c.spread);
    std::vector<Ref<NSObject>> keys;
    for (int i = 0; i < c.keys; ++i) keys.push_back(std::make_shared<CacheTestKey>(i, c.spread));
    struct Item {
      int key;
      std::string value;
      std::uint64_t weight;
    };
    std::list<Item> model;  // most recent first
    std::unordered_map<int, std::list<Item>::iterator> where;
    std::uint64_t modelSize = 0;
    Removed expected;
    auto findModel = [&](int key) {
      auto found = where.find(key);
      return found == where.end() ? model.end() : found->second;
    };
    auto cache = recording(c.capacity, removed_);
    removed_.clear();
    std::mt19937 random(7);
    for (int step = 0; step < c.steps; ++step) {
      const int key = static_cast<int>(random() % static_cast<unsigned>(c.keys));
      const unsigned action = random() % 10;
      const std::string value = "v" + std::to_string(step);
      if (action < 7) {
        const std::uint64_t weight = 1 + random() % 3;
        auto found = findModel(key);
        if (found != model.end()) {
          found->value = value;
          model.splice(model.begin(), model, found);
          cache->pushObject(S(value), keys[key], found->weight);
        } else {
          while (modelSize + weight > c.capacity && !model.empty()) {
            expected.emplace_back(model.back().value, std::to_string(model.back().key));
            modelSize -= model.back().weight;
            where.erase(model.back().key);
            model.pop_back();
          }
          model.push_front(Item{key, value, weight});
          where[key] = model.begin();
          modelSize += weight;
          cache->pushObject(S(value), keys[key], weight);
        }
      } else if (action < 9) {
        auto found = findModel(key);
        const std::string want = found == model.end() ? "(absent)" : found->value;
        if (found != model.end()) {
          expected.emplace_back(found->value, std::to_string(key));
          modelSize -= found->weight;
          where.erase(key);
          model.erase(found);
        }
        ASSERT_EQ(text(cache->popObjectForKey(keys[key])), want);
      } else {
        auto found = findModel(key);
        ASSERT_EQ(text(cache->objectForKey(keys[key])),
                  found == model.end() ? "(absent)" : found->value);
      }
      ASSERT_EQ(cache->size(), modelSize) << "step " << step;
    }
    EXPECT_EQ(removed_, expected);
    for (int key = 0; key < c.keys; ++key) {
      auto found = findModel(key);
      ASSERT_EQ(text(cache->objectForKey(keys[key])),
                found == model.end() ? "(absent)" : found->value);
    }
  }
  EXPECT_TRUE(takeReports().empty());
}

// A removal callable that pushes into the same cache while it evicts (growing the entry array
// under the eviction, and pushing the very key being pushed): every entry stays findable, the
// outer push's value wins, and the total matches what is there.
TEST_F(CacheTest, CallablesMayPushIntoTheCacheWhileItEvicts) {
  auto cache = NRXCacheLRUStrategy::strategyWithCapacity(4);
  WeakRef<NRXCacheLRUStrategy> weakCache = cache;
  std::string pushing;  // the key of the push in progress
  bool inside = false;  // the callable pushes from the outermost removal only
  int reentered = 0;
  cache->setObjectRemovedBlock([&](const Ref<NSObject>&, const Ref<NSObject>& key) {
    auto self = weakCache.lock();
    if (!self || inside) return;
    inside = true;
    ++reentered;
    // A new key (the cache may have to grow its entries for it while it evicts), then the very
    // key whose push is evicting.
    self->pushObject(S("x"), S("again-" + text(key)));
    if (!pushing.empty()) self->pushObject(S("inner"), S(pushing));
    inside = false;
  });
  constexpr int kPushes = 6000;
  for (int i = 0; i < kPushes; ++i) {
    pushing = std::to_string(i);
    cache->pushObject(S("v" + pushing), S(pushing));
    ASSERT_EQ(text(cache->objectForKey(S(pushing))), "v" + pushing);
  }
  pushing.clear();
  EXPECT_GT(reentered, 0);
  std::uint64_t present = 0;
  for (int i = 0; i < kPushes; ++i) {
    if (cache->objectForKey(S(std::to_string(i)))) ++present;
    if (cache->objectForKey(S("again-" + std::to_string(i)))) ++present;
  }
  EXPECT_EQ(cache->size(), present);
  cache->removeAllObjects();
  EXPECT_EQ(cache->size(), 0u);
  EXPECT_FALSE(cache->objectForKey(S("5999")));
}

}  // namespace
