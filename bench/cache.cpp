// SPDX-License-Identifier: MIT
// NRXCacheLRUStrategy with string keys, side by side with a hand-written LRU of the same capacity
// built from std::unordered_map and std::list (keys as std::string, values the same shared
// object). Keys are made up front in a shuffled order, so the loops measure the caches only.
// Names follow bench/README.md (`X/ours` beside `X/peer`, the goal in the counter "goal"):
//
//   CacheFill/N      filling an empty cache of capacity N with N new keys (time per entry)
//   CachePush/N      every push is a new key and evicts the oldest entry; capacity N, keys cycle
//                    through 1.25 N (N = 1k, 100k, 1M)
//   CacheTeardown/N  destroying a full cache of N entries (time per entry)
//   CacheLookup/N    every lookup hits, keys in shuffled order
//   CacheMixed/1k    pseudo-random keys from a working set twice the capacity, one push per three
//                    lookups
#include <NRFoundation/Containers.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <list>
#include <random>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

struct Keys {
  explicit Keys(std::size_t count) {
    std::vector<std::size_t> order(count);
    for (std::size_t i = 0; i < count; ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), std::mt19937_64(42));
    for (std::size_t i : order) {
      char buffer[32];
      std::snprintf(buffer, sizeof(buffer), "item-%08zu", i);
      text.emplace_back(buffer);
      objects.push_back(NSSTR(text.back()));
    }
  }
  std::vector<std::string> text;
  std::vector<Ref<NSObject>> objects;
};

const Ref<NSObject>& sharedValue() {
  static const Ref<NSObject> value = NSSTR("value");
  return value;
}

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

const Keys& keysFor(std::size_t count) {
  static std::unordered_map<std::size_t, Keys> made;
  auto it = made.find(count);
  if (it == made.end()) it = made.emplace(count, Keys(count)).first;
  return it->second;
}

void Push_ours(benchmark::State& state, std::size_t capacity) {
  const Keys& keys = keysFor(capacity + capacity / 4);
  auto cache = NRXCacheLRUStrategy::strategyWithCapacity(capacity);
  std::size_t i = 0;
  for (auto _ : state) {
    cache->pushObject(sharedValue(), keys.objects[i]);
    if (++i == keys.objects.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["goal"] = 0.8;
}

void Push_peer(benchmark::State& state, std::size_t capacity) {
  const Keys& keys = keysFor(capacity + capacity / 4);
  BaselineLRU cache(capacity);
  std::size_t i = 0;
  for (auto _ : state) {
    cache.push(keys.text[i], sharedValue());
    if (++i == keys.text.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}

// Destroying a full cache, timed by hand (filling it is not part of the figure); per entry.
template <class Fill>
void timeTeardown(benchmark::State& state, std::size_t count, Fill fill) {
  for (auto _ : state) {
    auto cache = fill();
    const auto start = std::chrono::steady_clock::now();
    cache.reset();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    state.SetIterationTime(took.count() / static_cast<double>(count));
  }
}

void Teardown_ours(benchmark::State& state, std::size_t count) {
  const Keys& keys = keysFor(count);
  timeTeardown(state, count, [&] {
    auto cache = NRXCacheLRUStrategy::strategyWithCapacity(count);
    for (const auto& key : keys.objects) cache->pushObject(sharedValue(), key);
    return cache;
  });
  state.counters["goal"] = 0.8;
}

void Teardown_peer(benchmark::State& state, std::size_t count) {
  const Keys& keys = keysFor(count);
  timeTeardown(state, count, [&] {
    auto cache = std::make_unique<BaselineLRU>(count);
    for (const auto& key : keys.text) cache->push(key, sharedValue());
    return cache;
  });
}

// Filling an empty cache, timed by hand (making and destroying it are not part of the figure).
template <class Make, class Fill>
void timeFill(benchmark::State& state, std::size_t count, Make make, Fill fill) {
  for (auto _ : state) {
    auto cache = make();
    const auto start = std::chrono::steady_clock::now();
    fill(*cache);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    state.SetIterationTime(took.count() / static_cast<double>(count));
  }
}

void Fill_ours(benchmark::State& state, std::size_t count) {
  const Keys& keys = keysFor(count);
  timeFill(
      state, count, [&] { return NRXCacheLRUStrategy::strategyWithCapacity(count); },
      [&](NRXCacheLRUStrategy& cache) {
        for (const auto& key : keys.objects) cache.pushObject(sharedValue(), key);
      });
  state.counters["goal"] = 0.8;
}

void Fill_peer(benchmark::State& state, std::size_t count) {
  const Keys& keys = keysFor(count);
  timeFill(
      state, count, [&] { return std::make_unique<BaselineLRU>(count); },
      [&](BaselineLRU& cache) {
        for (const auto& key : keys.text) cache.push(key, sharedValue());
      });
}

void Lookup_ours(benchmark::State& state, std::size_t count) {
  const Keys& keys = keysFor(count);
  auto cache = NRXCacheLRUStrategy::strategyWithCapacity(count);
  for (const auto& key : keys.objects) cache->pushObject(sharedValue(), key);
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(cache->objectForKey(keys.objects[i]));
    if (++i == keys.objects.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["goal"] = 0.8;
}

void Lookup_peer(benchmark::State& state, std::size_t count) {
  const Keys& keys = keysFor(count);
  BaselineLRU cache(count);
  for (const auto& key : keys.text) cache.push(key, sharedValue());
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(cache.get(keys.text[i]));
    if (++i == keys.text.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}

constexpr std::size_t kSmall = 1024;

void Mixed_ours(benchmark::State& state) {
  const Keys& keys = keysFor(2 * kSmall);
  auto cache = NRXCacheLRUStrategy::strategyWithCapacity(kSmall);
  Sequence sequence;
  std::uint64_t n = 0;
  for (auto _ : state) {
    std::size_t k = sequence.next(keys.objects.size());
    if (++n % 4 == 0) {
      cache->pushObject(sharedValue(), keys.objects[k]);
    } else {
      benchmark::DoNotOptimize(cache->objectForKey(keys.objects[k]));
    }
  }
  state.SetItemsProcessed(state.iterations());
}

void Mixed_peer(benchmark::State& state) {
  const Keys& keys = keysFor(2 * kSmall);
  BaselineLRU cache(kSmall);
  Sequence sequence;
  std::uint64_t n = 0;
  for (auto _ : state) {
    std::size_t k = sequence.next(keys.text.size());
    if (++n % 4 == 0) {
      cache.push(keys.text[k], sharedValue());
    } else {
      benchmark::DoNotOptimize(cache.get(keys.text[k]));
    }
  }
  state.SetItemsProcessed(state.iterations());
}

void registerAll() {
  const std::pair<const char*, std::size_t> sizes[] = {
      {"1k", 1000}, {"100k", 100000}, {"1M", 1000000}};
  for (const auto& [label, n] : sizes) {
    const std::string push = std::string("CachePush/") + label;
    const std::string teardown = std::string("CacheTeardown/") + label;
    const std::string fill = std::string("CacheFill/") + label;
    const std::string lookup = std::string("CacheLookup/") + label;
    benchmark::RegisterBenchmark((push + "/ours").c_str(), Push_ours, n);
    benchmark::RegisterBenchmark((push + "/peer").c_str(), Push_peer, n);
    // Each repetition builds a cache of n entries, so the big ones run few iterations.
    const int iterations = n >= 1000000 ? 2 : n >= 100000 ? 10 : 200;
    benchmark::RegisterBenchmark((lookup + "/ours").c_str(), Lookup_ours, n);
    benchmark::RegisterBenchmark((lookup + "/peer").c_str(), Lookup_peer, n);
    benchmark::RegisterBenchmark((fill + "/ours").c_str(), Fill_ours, n)
        ->UseManualTime()
        ->Iterations(iterations);
    benchmark::RegisterBenchmark((fill + "/peer").c_str(), Fill_peer, n)
        ->UseManualTime()
        ->Iterations(iterations);
    benchmark::RegisterBenchmark((teardown + "/ours").c_str(), Teardown_ours, n)
        ->UseManualTime()
        ->Iterations(iterations);
    benchmark::RegisterBenchmark((teardown + "/peer").c_str(), Teardown_peer, n)
        ->UseManualTime()
        ->Iterations(iterations);
  }
  benchmark::RegisterBenchmark("CacheMixed/1k/ours", Mixed_ours);
  benchmark::RegisterBenchmark("CacheMixed/1k/peer", Mixed_peer);
}

}  // namespace

int main(int argc, char** argv) {
  registerAll();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
