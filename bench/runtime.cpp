// SPDX-License-Identifier: MIT
// Message sends side by side with their honest limits (bench/README.md):
// - MessageSend/ours: a send through the runtime (the selector's inline binding cache, the encoding
//   check, the receiver check, the type-erased call) beside MessageSend/peer, a direct virtual call
//   of the same member function (goal: at most 3x its time), and MessageSend/peer-gnuobjc, the same
//   method sent through the GNU Objective-C runtime (goal: faster than it).
// - MessageSendTwoClasses/ours: one call site sending to receivers of two classes in turn, beside
//   the one-class send as its peer (goal: at most 1.5x).
// - CachedImplementation/ours: an implementation looked up once (instanceMethodForSelector) and
//   called directly, beside the virtual call (goal: at most 1.3x).
#include "RatioReporter.h"

#include <NRFoundation/platform/Runtime.h>
#include <benchmark/benchmark.h>

#include <cstdint>

using namespace nrx::platform;

#if NRX_HAVE_GNUOBJC
extern "C" {
void* nrxBenchObjcMake(void);
void nrxBenchObjcFree(void* object);
long nrxBenchObjcSendLoop(void* object, long iterations, long sum);
}
#endif

namespace {

// The same bodies on both sides: the peer reaches them through a virtual call, ours through each
// class's own method (registered the way delegate operations are: a callable calling the member).
class Base : public NSObject {
  NRX_OBJECT_WITH_METHODS(Base, NSObject)

 public:
  static void registerMethods(Class cls) {
    class_registerMethod(
        cls, "add:", [](Base& self, std::int64_t value) { return self.Base::add(value); });
  }
  virtual std::int64_t add(std::int64_t value) { return value + 1; }
};

class Derived : public Base {
  NRX_OBJECT_WITH_METHODS(Derived, Base)

 public:
  static void registerMethods(Class cls) {
    class_registerMethod(
        cls, "add:", [](Derived& self, std::int64_t value) { return self.Derived::add(value); });
  }
  std::int64_t add(std::int64_t value) override { return value + 2; }
};

class Other : public Base {
  NRX_OBJECT_WITH_METHODS(Other, Base)

 public:
  static void registerMethods(Class cls) {
    class_registerMethod(
        cls, "add:", [](Other& self, std::int64_t value) { return self.Other::add(value); });
  }
  std::int64_t add(std::int64_t value) override { return value + 3; }
};

void BM_VirtualCall(benchmark::State& state) {
  Ref<Base> object = std::make_shared<Derived>();
  std::int64_t sum = 0;
  for (auto _ : state) {
    Base* target = object.get();
    benchmark::DoNotOptimize(target);  // the call stays virtual, as for a receiver the caller does
                                       // not know
    sum = target->add(sum);
  }
  benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_VirtualCall)->Name("MessageSend/peer");
BENCHMARK(BM_VirtualCall)->Name("CachedImplementation/peer");

void BM_MessageSend(benchmark::State& state) {
  Ref<Base> object = std::make_shared<Derived>();
  SEL sel = sel_registerName("add:");
  std::int64_t sum = 0;
  for (auto _ : state) {
    NSObject* target = object.get();
    benchmark::DoNotOptimize(target);
    sum = objc_msgSend<std::int64_t>(target, sel, sum);
  }
  benchmark::DoNotOptimize(sum);
  state.counters["goal"] = 1.0 / 3.0;
  state.counters["goal-gnuobjc"] = 1.0;
}
BENCHMARK(BM_MessageSend)->Name("MessageSend/ours");
BENCHMARK(BM_MessageSend)->Name("MessageSendTwoClasses/peer");

void BM_MessageSendTwoClasses(benchmark::State& state) {
  Ref<Base> objects[2] = {std::make_shared<Derived>(), std::make_shared<Other>()};
  SEL sel = sel_registerName("add:");
  std::int64_t sum = 0;
  std::size_t turn = 0;
  for (auto _ : state) {
    NSObject* target = objects[turn].get();
    turn ^= 1;
    benchmark::DoNotOptimize(target);
    sum = objc_msgSend<std::int64_t>(target, sel, sum);
  }
  benchmark::DoNotOptimize(sum);
  state.counters["goal"] = 1.0 / 1.5;
}
BENCHMARK(BM_MessageSendTwoClasses)->Name("MessageSendTwoClasses/ours");

void BM_CachedImplementation(benchmark::State& state) {
  Ref<Base> object = std::make_shared<Derived>();
  SEL sel = sel_registerName("add:");
  IMP imp = instanceMethodForSelector(Derived::class_(), sel);
  std::int64_t sum = 0;
  for (auto _ : state) {
    NSObject* target = object.get();
    benchmark::DoNotOptimize(target);
    sum = imp_call<std::int64_t>(imp, target, sel, sum);
  }
  benchmark::DoNotOptimize(sum);
  state.counters["goal"] = 1.0 / 1.3;
}
BENCHMARK(BM_CachedImplementation)->Name("CachedImplementation/ours");

#if NRX_HAVE_GNUOBJC
void BM_GnuObjcSend(benchmark::State& state) {
  void* object = nrxBenchObjcMake();
  constexpr long kBatch = 1000;
  long sum = 0;
  while (state.KeepRunningBatch(kBatch)) sum = nrxBenchObjcSendLoop(object, kBatch, sum);
  benchmark::DoNotOptimize(sum);
  nrxBenchObjcFree(object);
}
BENCHMARK(BM_GnuObjcSend)->Name("MessageSend/peer-gnuobjc");
#endif

void BM_RespondsToSelector(benchmark::State& state) {
  Ref<Base> object = std::make_shared<Derived>();
  SEL sel = sel_registerName("add:");
  for (auto _ : state) benchmark::DoNotOptimize(object->respondsToSelector(sel));
}
BENCHMARK(BM_RespondsToSelector);

}  // namespace

int main(int argc, char** argv) {
  return nrx::bench::runWithRatios(argc, argv);
}
