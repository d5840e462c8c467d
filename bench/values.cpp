// SPDX-License-Identifier: MIT
// The cost of making values, side by side with the plain C++ objects that hold the same data.
//
// StringFromUTF8: an NSString made from 13 bytes of UTF-8 and freed, against
// std::make_shared<std::string> of the same bytes (goal: within 1.5x). ArrayBuild: an NSArray of
// 64 small numbers built and freed, against a std::vector of 64 std::make_shared<std::int64_t>.
// NumberSmall: a small integer NSNumber made and freed, against std::make_shared<std::int64_t>.
// ArrayLoop: every element of a 1,000-element array looked at through the range-for, against the
// same walk over a std::vector<std::shared_ptr<std::int64_t>>.
#include <NRFoundation/object/NSArray.h>
#include <NRFoundation/object/NSNumber.h>
#include <NRFoundation/object/NSString.h>
#include <benchmark/benchmark.h>

#include "RatioReporter.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr std::string_view kText = "hello, world!";  // 13 bytes

void StringOurs(benchmark::State& state) {
  for (auto _ : state) {
    Ref<NSString> s = NSString::stringWithUTF8Bytes(kText.data(), kText.size());
    benchmark::DoNotOptimize(s.get());
  }
  state.counters["goal"] = 1.0 / 1.5;
}
void StringPeer(benchmark::State& state) {
  for (auto _ : state) {
    auto s = std::make_shared<std::string>(kText);
    benchmark::DoNotOptimize(s.get());
  }
}
BENCHMARK(StringOurs)->Name("StringFromUTF8/ours");
BENCHMARK(StringPeer)->Name("StringFromUTF8/peer");

constexpr int kArrayCount = 64;

void ArrayBuildOurs(benchmark::State& state) {
  for (auto _ : state) {
    auto array = NSMutableArray::arrayWithCapacity(kArrayCount);
    for (int i = 0; i < kArrayCount; ++i) array->addObject(NSNumber::numberWithInt(1000 + i));
    benchmark::DoNotOptimize(array.get());
  }
}
void ArrayBuildPeer(benchmark::State& state) {
  for (auto _ : state) {
    auto array = std::make_shared<std::vector<std::shared_ptr<std::int64_t>>>();
    array->reserve(kArrayCount);
    for (int i = 0; i < kArrayCount; ++i)
      array->push_back(std::make_shared<std::int64_t>(1000 + i));
    benchmark::DoNotOptimize(array.get());
  }
}
BENCHMARK(ArrayBuildOurs)->Name("ArrayBuild/ours");
BENCHMARK(ArrayBuildPeer)->Name("ArrayBuild/peer");

void NumberSmallOurs(benchmark::State& state) {
  int i = 0;
  for (auto _ : state) {
    Ref<NSNumber> n = NSNumber::numberWithInt(i);
    benchmark::DoNotOptimize(n.get());
    i = (i + 1) & 127;
  }
}
void NumberSmallPeer(benchmark::State& state) {
  int i = 0;
  for (auto _ : state) {
    auto n = std::make_shared<std::int64_t>(i);
    benchmark::DoNotOptimize(n.get());
    i = (i + 1) & 127;
  }
}
BENCHMARK(NumberSmallOurs)->Name("NumberSmall/ours");
BENCHMARK(NumberSmallPeer)->Name("NumberSmall/peer");

constexpr int kLoopCount = 1000;

void ArrayLoopOurs(benchmark::State& state) {
  std::vector<Ref<NSObject>> items;
  for (int i = 0; i < kLoopCount; ++i) items.push_back(NSNumber::numberWithInt(1000 + i));
  Ref<NSArray> array = NSArray::arrayWithVector(std::move(items));
  for (auto _ : state) {
    std::int64_t sum = 0;
    for (const Ref<NSObject>& item : *array)
      sum += static_cast<const NSNumber&>(*item).longLongValue();
    benchmark::DoNotOptimize(sum);
  }
}
void ArrayLoopPeer(benchmark::State& state) {
  std::vector<std::shared_ptr<std::int64_t>> array;
  for (int i = 0; i < kLoopCount; ++i) array.push_back(std::make_shared<std::int64_t>(1000 + i));
  for (auto _ : state) {
    std::int64_t sum = 0;
    for (const auto& item : array) sum += *item;
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(ArrayLoopOurs)->Name("ArrayLoop/ours");
BENCHMARK(ArrayLoopPeer)->Name("ArrayLoop/peer");

}  // namespace

int main(int argc, char** argv) {
  return nrx::bench::runWithRatios(argc, argv);
}
