// SPDX-License-Identifier: MIT
// A contract check while assertions are off, side by side with the cheapest guard a programmer
// could write by hand: one acquire load of a process-wide flag and a branch. The check must cost no
// more. The last benchmark switches assertions on (they stay on) and measures a check whose
// condition holds.
#include <NRFoundation/Contracts.h>
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>

namespace {

std::atomic<void*> gPlainSlot{nullptr};

// Every loop starts on a 32-byte boundary, so that none of them pays for a branch that straddles a
// fetch window (the loops are a handful of instructions; placement alone can double their time).
#define NRX_BENCH_LOOP [[gnu::optimize("align-loops=32")]]

[[gnu::noinline]] void plainReport(std::uint64_t value) {
  benchmark::DoNotOptimize(value);
}

NRX_BENCH_LOOP void BM_PlainLoadAndBranch(benchmark::State& state) {
  std::uint64_t value = 1;
  for (auto _ : state) {
    benchmark::DoNotOptimize(value);
    if (gPlainSlot.load(std::memory_order_acquire) != nullptr) [[unlikely]] {
      if (!(value > 0)) plainReport(value);
    }
  }
}
BENCHMARK(BM_PlainLoadAndBranch);

NRX_BENCH_LOOP void BM_ContractCheckOff(benchmark::State& state) {
  if (NRXAssertionHandler::shared()) {
    state.SkipWithError("assertions are already on in this process");
    return;
  }
  std::uint64_t value = 1;
  for (auto _ : state) {
    benchmark::DoNotOptimize(value);
    NRX_WEAK_ASSERT(value > 0);
  }
}
BENCHMARK(BM_ContractCheckOff);

NRX_BENCH_LOOP void BM_ContractCheckOffWithMessage(benchmark::State& state) {
  if (NRXAssertionHandler::shared()) {
    state.SkipWithError("assertions are already on in this process");
    return;
  }
  std::uint64_t value = 1;
  for (auto _ : state) {
    benchmark::DoNotOptimize(value);
    NRX_WEAK_ASSERT(value > 0, "value %llu out of range", value);
  }
}
BENCHMARK(BM_ContractCheckOffWithMessage);

}  // namespace

BENCHMARK_MAIN();
