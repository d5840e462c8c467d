// SPDX-License-Identifier: MIT
// NSDictionary lookups and builds with string keys, side by side with std::unordered_map and
// absl::flat_hash_map keyed by std::string.
//
// Every map holds the same n entries "key0".."key<n-1>" (n = 1,000 and 100,000) whose values are
// objects, and every lookup copies the value's Ref out, as a host reading a dictionary does. The
// probes visit the keys in one shuffled order (fixed seed), the same for every side, so that a
// large map is read from all over memory. The dictionary is read two ways:
// - DictionaryStringKey: with string objects equal to, but not the same as, the stored keys (the
//   usual case: a key that came from elsewhere);
// - DictionaryTextKey: with std::string text through NSKey, which makes no string object.
// The peers are read with std::string probes (absl's heterogeneous lookup takes them as they are).
// DictionaryBuild: a dictionary of n entries made from n texts and values (NSMutableDictionary
// with its capacity, then setObject per text) against a map reserved for n and filled with
// emplace, each then freed. NumberKey (reading with numbers of another kind) has no peer.
//
// Names follow bench/README.md: X/ours beside X/peer (std::unordered_map, the goal 1.0) and
// X/peer-absl (absl::flat_hash_map, what the dictionary aims for).
#include <NRFoundation/platform/NSDictionary.h>
#include <NRFoundation/platform/NSNumber.h>
#include <benchmark/benchmark.h>

#include "RatioReporter.h"

#include <algorithm>
#include <cstddef>
#include <map>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#if NRX_HAVE_ABSL
#include <absl/container/flat_hash_map.h>
#endif

namespace {

// The key texts of a map of `count` entries, the values, and the probe order.
struct Fixture {
  explicit Fixture(std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      texts.push_back("key" + std::to_string(i));
      values.push_back(NSNUM(static_cast<long long>(i)));
      order.push_back(i);
    }
    std::shuffle(order.begin(), order.end(), std::mt19937(20261217));
    for (std::size_t i : order) probeTexts.push_back(texts[i]);
  }
  std::vector<std::string> texts;
  std::vector<Ref<NSObject>> values;
  std::vector<std::size_t> order;
  std::vector<std::string> probeTexts;  // texts in probe order
};

const Fixture& fixtureFor(std::size_t count) {
  static std::map<std::size_t, Fixture> made;
  auto it = made.find(count);
  if (it == made.end()) it = made.emplace(count, Fixture(count)).first;
  return it->second;
}

Ref<NSMutableDictionary> dictionaryOf(const Fixture& fixture) {
  auto dictionary = NSMutableDictionary::dictionaryWithCapacity(fixture.texts.size());
  for (std::size_t i = 0; i < fixture.texts.size(); ++i)
    dictionary->setObject(fixture.values[i], fixture.texts[i]);
  return dictionary;
}

// Reads every probe in turn, one per iteration.
template <class Probes, class Lookup>
void lookups(benchmark::State& state, const Probes& probes, Lookup lookup) {
  std::size_t i = 0;
  for (auto _ : state) {
    Ref<NSObject> value = lookup(probes[i]);
    benchmark::DoNotOptimize(value.get());
    if (++i == probes.size()) i = 0;
  }
}

void StringKey_ours(benchmark::State& state) {
  const Fixture& fixture = fixtureFor(static_cast<std::size_t>(state.range(0)));
  auto dictionary = dictionaryOf(fixture);
  std::vector<Ref<NSString>> probes;  // equal to the stored keys, other objects
  for (const std::string& text : fixture.probeTexts) probes.push_back(NSSTR(text));
  lookups(state, probes, [&](const Ref<NSString>& key) { return dictionary->objectForKey(key); });
  state.counters["goal"] = 1.0;
}

void TextKey_ours(benchmark::State& state) {
  const Fixture& fixture = fixtureFor(static_cast<std::size_t>(state.range(0)));
  auto dictionary = dictionaryOf(fixture);
  lookups(state, fixture.probeTexts,
          [&](const std::string& key) { return dictionary->objectForKey(key); });
  state.counters["goal"] = 1.0;
}

template <class Map>
void Lookup_peer(benchmark::State& state) {
  const Fixture& fixture = fixtureFor(static_cast<std::size_t>(state.range(0)));
  Map map;
  map.reserve(fixture.texts.size());
  for (std::size_t i = 0; i < fixture.texts.size(); ++i)
    map.emplace(fixture.texts[i], fixture.values[i]);
  lookups(state, fixture.probeTexts, [&](const std::string& key) {
    auto it = map.find(key);
    return it == map.end() ? Ref<NSObject>() : it->second;
  });
}

void Build_ours(benchmark::State& state) {
  const Fixture& fixture = fixtureFor(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto dictionary = dictionaryOf(fixture);
    benchmark::DoNotOptimize(dictionary.get());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.counters["goal"] = 1.0;
}

template <class Map>
void Build_peer(benchmark::State& state) {
  const Fixture& fixture = fixtureFor(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    Map map;
    map.reserve(fixture.texts.size());
    for (std::size_t i = 0; i < fixture.texts.size(); ++i)
      map.emplace(fixture.texts[i], fixture.values[i]);
    benchmark::DoNotOptimize(&map);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void NumberKey(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  const Fixture& fixture = fixtureFor(count);
  auto dictionary = NSMutableDictionary::dictionaryWithCapacity(count);
  std::vector<Ref<NSNumber>> probes;
  for (std::size_t i = 0; i < count; ++i)
    dictionary->setObject(fixture.values[i], NSNUM(static_cast<long long>(i)));
  for (std::size_t i : fixture.order) probes.push_back(NSNUM(static_cast<double>(i)));  // a kind
  lookups(state, probes, [&](const Ref<NSNumber>& key) { return dictionary->objectForKey(key); });
}

using StdMap = std::unordered_map<std::string, Ref<NSObject>>;
#if NRX_HAVE_ABSL
using AbslMap = absl::flat_hash_map<std::string, Ref<NSObject>>;
#endif

void registerAll() {
  for (long count : {1000L, 100000L}) {
    benchmark::RegisterBenchmark("DictionaryStringKey/ours", StringKey_ours)->Arg(count);
    benchmark::RegisterBenchmark("DictionaryStringKey/peer", Lookup_peer<StdMap>)->Arg(count);
    benchmark::RegisterBenchmark("DictionaryTextKey/ours", TextKey_ours)->Arg(count);
    benchmark::RegisterBenchmark("DictionaryTextKey/peer", Lookup_peer<StdMap>)->Arg(count);
    benchmark::RegisterBenchmark("DictionaryBuild/ours", Build_ours)->Arg(count);
    benchmark::RegisterBenchmark("DictionaryBuild/peer", Build_peer<StdMap>)->Arg(count);
#if NRX_HAVE_ABSL
    benchmark::RegisterBenchmark("DictionaryStringKey/peer-absl", Lookup_peer<AbslMap>)->Arg(count);
    benchmark::RegisterBenchmark("DictionaryTextKey/peer-absl", Lookup_peer<AbslMap>)->Arg(count);
    benchmark::RegisterBenchmark("DictionaryBuild/peer-absl", Build_peer<AbslMap>)->Arg(count);
#endif
    benchmark::RegisterBenchmark("DictionaryNumberKey", NumberKey)->Arg(count);
  }
}

}  // namespace

int main(int argc, char** argv) {
  registerAll();
  return nrx::bench::runWithRatios(argc, argv);
}
