// SPDX-License-Identifier: MIT
// NSDictionary lookup with string keys, side by side with std::unordered_map<std::string, ...>.
//
// Both maps hold the same 1,000 entries "key0".."key999". The dictionary is read three ways: with
// string objects that are equal to, but not the same as, the stored keys (the usual case), with
// text (std::string, looked up through NSKey), and with numbers. The peer is read with std::string
// keys. Names follow bench/README.md: DictionaryStringKey/ours (string objects) and
// DictionaryTextKey/ours (std::string through NSKey) each beside the same peer, a
// std::unordered_map<std::string> read with std::string keys; NumberKey has no peer.
#include <NRFoundation/platform/NSDictionary.h>
#include <NRFoundation/platform/NSNumber.h>
#include <benchmark/benchmark.h>

#include <string>
#include <unordered_map>
#include <vector>

namespace {

constexpr int kEntries = 1000;

std::vector<std::string> keyTexts() {
  std::vector<std::string> keys;
  for (int i = 0; i < kEntries; ++i) keys.push_back("key" + std::to_string(i));
  return keys;
}

void UnorderedMapStringKey(benchmark::State& state);

void NSDictionaryStringKey(benchmark::State& state) {
  auto texts = keyTexts();
  auto dictionary = NSMutableDictionary::dictionaryWithCapacity(kEntries);
  std::vector<Ref<NSString>> probes;
  for (int i = 0; i < kEntries; ++i) {
    dictionary->setObject(NSNUM(i), NSSTR(texts[i]));
    probes.push_back(NSSTR(texts[i]));  // equal to the stored key, a different object
  }
  std::size_t i = 0;
  for (auto _ : state) {
    Ref<NSObject> value = dictionary->objectForKey(probes[i]);
    benchmark::DoNotOptimize(value.get());
    if (++i == probes.size()) i = 0;
  }
  state.counters["goal"] = 0.8;
}
BENCHMARK(NSDictionaryStringKey)->Name("DictionaryStringKey/ours");
BENCHMARK(UnorderedMapStringKey)->Name("DictionaryStringKey/peer");

void NSDictionaryTextKey(benchmark::State& state) {
  auto texts = keyTexts();
  auto dictionary = NSMutableDictionary::dictionaryWithCapacity(kEntries);
  for (int i = 0; i < kEntries; ++i) dictionary->setObject(NSNUM(i), texts[i]);
  std::size_t i = 0;
  for (auto _ : state) {
    Ref<NSObject> value = dictionary->objectForKey(texts[i]);
    benchmark::DoNotOptimize(value.get());
    if (++i == texts.size()) i = 0;
  }
  state.counters["goal"] = 0.6;
}
BENCHMARK(NSDictionaryTextKey)->Name("DictionaryTextKey/ours");
BENCHMARK(UnorderedMapStringKey)->Name("DictionaryTextKey/peer");

void NSDictionaryNumberKey(benchmark::State& state) {
  auto dictionary = NSMutableDictionary::dictionaryWithCapacity(kEntries);
  std::vector<Ref<NSNumber>> probes;
  for (int i = 0; i < kEntries; ++i) {
    dictionary->setObject(NSNUM(i), NSNUM(i));
    probes.push_back(NSNUM(static_cast<double>(i)));  // another kind, equal value
  }
  std::size_t i = 0;
  for (auto _ : state) {
    Ref<NSObject> value = dictionary->objectForKey(probes[i]);
    benchmark::DoNotOptimize(value.get());
    if (++i == probes.size()) i = 0;
  }
}
BENCHMARK(NSDictionaryNumberKey);

void UnorderedMapStringKey(benchmark::State& state) {
  auto texts = keyTexts();
  std::unordered_map<std::string, Ref<NSObject>> map;
  map.reserve(kEntries);
  std::vector<std::string> probes;
  for (int i = 0; i < kEntries; ++i) {
    map.emplace(texts[i], NSNUM(i));
    probes.push_back(texts[i]);
  }
  std::size_t i = 0;
  for (auto _ : state) {
    auto it = map.find(probes[i]);
    Ref<NSObject> value = it == map.end() ? nullptr : it->second;
    benchmark::DoNotOptimize(value.get());
    if (++i == probes.size()) i = 0;
  }
}

}  // namespace

BENCHMARK_MAIN();
