// SPDX-License-Identifier: MIT
// A message send through the runtime (cached lookup, encoding check, receiver check, type-erased
// call) side by side with a direct virtual call of the same member function: MessageSend/ours
// beside MessageSend/peer (bench/README.md). Goal: a send costs at most 3x the virtual call.
#include <NRFoundation/platform/Runtime.h>
#include <benchmark/benchmark.h>

using namespace nrx::platform;

namespace {

class Base : public NSObject {
  NRX_OBJECT_WITH_METHODS(Base, NSObject)

 public:
  static void registerMethods(Class cls) { class_registerMethod(cls, "add:", &Base::add); }
  virtual std::int64_t add(std::int64_t value) { return value + 1; }
};

class Derived : public Base {
  NRX_OBJECT(Derived, Base)

 public:
  std::int64_t add(std::int64_t value) override { return value + 2; }
};

void BM_VirtualCall(benchmark::State& state) {
  Ref<Base> object = std::make_shared<Derived>();
  benchmark::DoNotOptimize(object);
  std::int64_t sum = 0;
  for (auto _ : state) {
    Base* target = object.get();
    benchmark::DoNotOptimize(target);
    sum = target->add(sum);
  }
  benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_VirtualCall)->Name("MessageSend/peer");

void BM_MessageSend(benchmark::State& state) {
  Ref<Base> object = std::make_shared<Derived>();
  SEL sel = sel_registerName("add:");
  std::int64_t sum = 0;
  for (auto _ : state) {
    sum = objc_msgSend<std::int64_t>(object.get(), sel, sum);
  }
  benchmark::DoNotOptimize(sum);
  state.counters["goal"] = 1.0 / 3.0;
}
BENCHMARK(BM_MessageSend)->Name("MessageSend/ours");

void BM_RespondsToSelector(benchmark::State& state) {
  Ref<Base> object = std::make_shared<Derived>();
  SEL sel = sel_registerName("add:");
  for (auto _ : state) benchmark::DoNotOptimize(object->respondsToSelector(sel));
}
BENCHMARK(BM_RespondsToSelector);

}  // namespace

BENCHMARK_MAIN();
