#!/usr/bin/env bash
# Builds the benchmarks in release mode and runs them (or those named: scripts/run-bench.sh runtime).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DNRX_SANITIZE= -DNRX_BUILD_TESTS=OFF
cmake --build build/bench -j "$(nproc)"
names=("$@")
if ((${#names[@]} == 0)); then
  for b in build/bench/bench/bench_*; do names+=("${b##*/bench_}"); done
fi
for n in "${names[@]}"; do
  echo "== bench_$n"
  "./build/bench/bench/bench_$n" --benchmark_counters_tabular=true
done
