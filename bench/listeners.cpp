// SPDX-License-Identifier: MIT
// The listener list side by side with a hand-written weak list (a mutex-guarded vector of weak
// references, each fan-out locking the live ones into a local array first, as NEventListenerList
// does). Names follow bench/README.md: `X/ours` beside `X/peer`, the goal in the counter "goal".
//
//   Register      adding 10,000 listeners to an empty list (time per listener)
//   FanOut/N      one fan-out to N listeners through the typed `invoke<Interface>` (per listener)
//   Proxy/N       one message through the listener proxy to N listeners, against our own typed
//                 `invoke` as the peer: the proxy's goal is to stay within 2x of it
#include <NRFoundation/concurrency/ListenerList.h>
#include <NRFoundation/platform/Runtime.h>
#include <benchmark/benchmark.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

using namespace nrx::platform;

namespace {

struct Counter {
  virtual ~Counter() = default;
  virtual void tick(std::int64_t value) = 0;
};

class Listener : public NSObject, public Counter {
  NRX_OBJECT_WITH_METHODS(Listener, NSObject)

 public:
  static void registerMethods(Class cls) { class_registerMethod(cls, "tick:", &Listener::tick); }
  void tick(std::int64_t value) override { sum += value; }
  std::int64_t sum = 0;
};

// The hand-written baseline.
class WeakList {
 public:
  void add(const std::shared_ptr<Counter>& listener) {
    std::lock_guard guard(mutex_);
    members_.push_back(listener);
  }
  template <class F>
  void invoke(F&& fn) const {
    std::vector<std::shared_ptr<Counter>> live;
    {
      std::lock_guard guard(mutex_);
      live.reserve(members_.size());
      for (const auto& member : members_) {
        if (auto listener = member.lock()) live.push_back(std::move(listener));
      }
    }
    for (const auto& listener : live) fn(*listener);
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::weak_ptr<Counter>> members_;
};

std::vector<Ref<Listener>> makeListeners(std::size_t count) {
  std::vector<Ref<Listener>> listeners;
  for (std::size_t i = 0; i < count; ++i) listeners.push_back(std::make_shared<Listener>());
  return listeners;
}

constexpr std::size_t kRegistrations = 10000;

void Register_ours(benchmark::State& state) {
  const auto listeners = makeListeners(kRegistrations);
  for (auto _ : state) {
    auto list = NEventListenerList::init();
    for (const auto& listener : listeners) list->addListener(listener);
    benchmark::DoNotOptimize(list.get());
  }
  state.SetItemsProcessed(state.iterations() * kRegistrations);
  state.counters["goal"] = 0.5;
}

void Register_peer(benchmark::State& state) {
  const auto listeners = makeListeners(kRegistrations);
  for (auto _ : state) {
    WeakList list;
    for (const auto& listener : listeners) list.add(listener);
    benchmark::DoNotOptimize(&list);
  }
  state.SetItemsProcessed(state.iterations() * kRegistrations);
}

void FanOut_ours(benchmark::State& state, std::int64_t n) {
  const auto listeners = makeListeners(static_cast<std::size_t>(n));
  auto list = NEventListenerList::init();
  for (const auto& listener : listeners) list->addListener(listener);
  for (auto _ : state) {
    list->invoke<Counter>([](const Ref<Counter>& c) { c->tick(1); });
  }
  state.SetItemsProcessed(state.iterations() * n);
  state.counters["goal"] = 0.5;
}

void FanOut_peer(benchmark::State& state, std::int64_t n) {
  const auto listeners = makeListeners(static_cast<std::size_t>(n));
  WeakList list;
  for (const auto& listener : listeners) list.add(listener);
  for (auto _ : state) {
    list.invoke([](Counter& c) { c.tick(1); });
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void Proxy_ours(benchmark::State& state, std::int64_t n) {
  const auto listeners = makeListeners(static_cast<std::size_t>(n));
  auto list = NEventListenerList::init();
  for (const auto& listener : listeners) list->addListener(listener);
  const SEL tick = sel_registerName("tick:");
  const Ref<NSObject> proxy = list->listener();
  for (auto _ : state) {
    objc_msgSend(proxy, tick, std::int64_t{1});
  }
  state.SetItemsProcessed(state.iterations() * n);
  state.counters["goal"] = 0.5;
}

void Proxy_peer(benchmark::State& state, std::int64_t n) {  // our typed invoke: the yardstick
  FanOut_ours(state, n);
  state.counters.erase("goal");
}

void registerAll() {
  benchmark::RegisterBenchmark("ListenerRegister10k/ours", Register_ours);
  benchmark::RegisterBenchmark("ListenerRegister10k/peer", Register_peer);
  for (std::int64_t n : {1, 100}) {
    const std::string suffix = "/" + std::to_string(n);
    benchmark::RegisterBenchmark(("ListenerFanOut" + suffix + "/ours").c_str(), FanOut_ours, n);
    benchmark::RegisterBenchmark(("ListenerFanOut" + suffix + "/peer").c_str(), FanOut_peer, n);
    benchmark::RegisterBenchmark(("ListenerProxy" + suffix + "/ours").c_str(), Proxy_ours, n);
    benchmark::RegisterBenchmark(("ListenerProxy" + suffix + "/peer").c_str(), Proxy_peer, n);
  }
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
