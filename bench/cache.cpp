// NRXCacheLRUStrategy with string keys, side by side with a hand-written LRU of the same capacity
// built from std::unordered_map and std::list (keys as std::string, values the same shared
// objects). Both sides get their keys made up front, so the loops measure the caches only.
//   Push:   every push is a new key and evicts the oldest entry (keys cycle through 4x the
//   capacity). Lookup: every lookup hits (the cache holds all keys). Mixed:  pseudo-random keys
//   from a working set twice the capacity, one push per three lookups.
#include <NRFoundation/Containers.h>
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <list>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

constexpr std::uint64_t kCapacity = 1024;

std::string keyText(std::size_t i) {
  char buffer[32];
  std::snprintf(buffer, sizeof(buffer), "item-%06zu", i);  // 11 characters
  return buffer;
}

struct Keys {
  explicit Keys(std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      text.push_back(keyText(i));
      objects.push_back(NSSTR(text.back()));
      values.push_back(NSSTR("value " + text.back()));
    }
  }
  std::vector<std::string> text;
  std::vector<Ref<NSObject>> objects;
  std::vector<Ref<NSObject>> values;
};

// The baseline: the textbook LRU.
class BaselineLRU {
 public:
  explicit BaselineLRU(std::size_t capacity) : capacity_(capacity) { map_.reserve(4096); }

  void push(const std::string& key, const Ref<NSObject>& value) {
    if (auto found = map_.find(key); found != map_.end()) {
      found->second->second = value;
      items_.splice(items_.begin(), items_, found->second);
      return;
    }
    while (items_.size() + 1 > capacity_ && !items_.empty()) {
      map_.erase(items_.back().first);
      items_.pop_back();
    }
    items_.emplace_front(key, value);
    map_.emplace(key, items_.begin());
  }

  Ref<NSObject> get(const std::string& key) const {
    auto found = map_.find(key);
    return found == map_.end() ? nullptr : found->second->second;
  }

 private:
  using Items = std::list<std::pair<std::string, Ref<NSObject>>>;
  std::size_t capacity_;
  Items items_;
  std::unordered_map<std::string, Items::iterator> map_;
};

// xorshift: the same pseudo-random key sequence for both sides.
struct Sequence {
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  std::size_t next(std::size_t bound) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return static_cast<std::size_t>(state % bound);
  }
};

void BM_Push_Baseline(benchmark::State& state) {
  Keys keys(4 * kCapacity);
  BaselineLRU cache(kCapacity);
  std::size_t i = 0;
  for (auto _ : state) {
    cache.push(keys.text[i], keys.values[i]);
    if (++i == keys.text.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Push_Baseline);

void BM_Push_NRXCacheLRUStrategy(benchmark::State& state) {
  Keys keys(4 * kCapacity);
  auto cache = NRXCacheLRUStrategy::strategyWithCapacity(kCapacity);
  std::size_t i = 0;
  for (auto _ : state) {
    cache->pushObject(keys.values[i], keys.objects[i]);
    if (++i == keys.objects.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Push_NRXCacheLRUStrategy);

void BM_Lookup_Baseline(benchmark::State& state) {
  Keys keys(kCapacity);
  BaselineLRU cache(kCapacity);
  for (std::size_t k = 0; k < kCapacity; ++k) cache.push(keys.text[k], keys.values[k]);
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(cache.get(keys.text[i]));
    if (++i == keys.text.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Lookup_Baseline);

void BM_Lookup_NRXCacheLRUStrategy(benchmark::State& state) {
  Keys keys(kCapacity);
  auto cache = NRXCacheLRUStrategy::strategyWithCapacity(kCapacity);
  for (std::size_t k = 0; k < kCapacity; ++k) cache->pushObject(keys.values[k], keys.objects[k]);
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(cache->objectForKey(keys.objects[i]));
    if (++i == keys.objects.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Lookup_NRXCacheLRUStrategy);

void BM_Mixed_Baseline(benchmark::State& state) {
  Keys keys(2 * kCapacity);
  BaselineLRU cache(kCapacity);
  Sequence sequence;
  std::uint64_t n = 0;
  for (auto _ : state) {
    std::size_t k = sequence.next(keys.text.size());
    if (++n % 4 == 0) {
      cache.push(keys.text[k], keys.values[k]);
    } else {
      benchmark::DoNotOptimize(cache.get(keys.text[k]));
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Mixed_Baseline);

void BM_Mixed_NRXCacheLRUStrategy(benchmark::State& state) {
  Keys keys(2 * kCapacity);
  auto cache = NRXCacheLRUStrategy::strategyWithCapacity(kCapacity);
  Sequence sequence;
  std::uint64_t n = 0;
  for (auto _ : state) {
    std::size_t k = sequence.next(keys.objects.size());
    if (++n % 4 == 0) {
      cache->pushObject(keys.values[k], keys.objects[k]);
    } else {
      benchmark::DoNotOptimize(cache->objectForKey(keys.objects[k]));
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Mixed_NRXCacheLRUStrategy);

}  // namespace

BENCHMARK_MAIN();
