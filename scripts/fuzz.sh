#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the libFuzzer targets of tests/fuzz (clang, ASan + UBSan) and runs them.
#   scripts/fuzz.sh                  every target, 30 seconds each
#   scripts/fuzz.sh TARGET [SECONDS] one target (format, string, gzip, ...); "all" for every target
#   scripts/fuzz.sh replay           only execute every seed corpus once, as a regression test
#   scripts/fuzz.sh grow SECONDS [TARGET...]
#                                    every target (or those named) for SECONDS each, then merge the
#                                    inputs that reach new coverage into tests/fuzz/corpus/TARGET
#                                    (-merge=1: only inputs that add coverage are kept), so that
#                                    CI's short runs start where the long run ended; commit them
# Each run starts from tests/fuzz/corpus/TARGET and keeps what it finds in build/fuzz/work/TARGET
# (the seed corpus is not changed, except by "grow"); a crashing input is written to
# build/fuzz/artifacts/ and the script fails. Environment: FUZZ_JOBS (parallel runs of one target,
# default 1), FUZZ_BUILD (build folder, default build/fuzz), FUZZ_NICE (niceness of the runs,
# default 0).
set -euo pipefail
cd "$(dirname "$0")/.."
target="${1:-all}"
seconds="${2:-30}"
build="${FUZZ_BUILD:-build/fuzz}"
corpus=tests/fuzz/corpus
grow=0
named=()
if [ "$target" = grow ]; then
  grow=1
  seconds="${2:?usage: scripts/fuzz.sh grow SECONDS [TARGET...]}"
  named=("${@:3}")
  target=all
fi

CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNRX_FUZZ=ON \
  -DNRX_SANITIZE= -DNRX_BUILD_BENCH=OFF -DNRX_BUILD_TOOLS=OFF >/dev/null
targets=()
if [ "${#named[@]}" -gt 0 ]; then
  targets=("${named[@]}")
elif [ "$target" = all ] || [ "$target" = replay ]; then
  for dir in "$corpus"/*/; do targets+=("$(basename "$dir")"); done
else
  targets=("$target")
fi
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
if [ "$target" = replay ]; then
  # Every corpus through its target once (-runs=0), and the findings' tests: CTest's "fuzz" label.
  cmake --build "$build" -j "$(nproc)" --target "${targets[@]/#/fuzz_}" test_fuzz
  ctest --test-dir "$build" --output-on-failure -j "$(nproc)" -L '^fuzz$'
  exit 0
fi
cmake --build "$build" -j "$(nproc)" --target "${targets[@]/#/fuzz_}"

mkdir -p "$build/artifacts"
parallel=()
if [ "${FUZZ_JOBS:-1}" -gt 1 ]; then parallel=(-fork="$FUZZ_JOBS"); fi
status=0
summary=()
for t in "${targets[@]}"; do
  work="$build/work/$t"
  log="$build/work/$t.log"
  mkdir -p "$work"
  echo "== fuzz_$t: $seconds s" >&2
  if ! nice -n "${FUZZ_NICE:-0}" "$build/tests/fuzz/fuzz_$t" -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
      "${parallel[@]}" -print_final_stats=1 \
      -artifact_prefix="$build/artifacts/$t-" "$work" "$corpus/$t" >"$log" 2>&1; then
    status=1
    tail -n 40 "$log" >&2
  fi
  # The last status line: "#execs ... cov: N ft: N corp: ..."
  last="$(grep -E '^#[0-9]+' "$log" | tail -n 1 || true)"
  execs="$(grep -E '^stat::number_of_executed_units' "$log" | awk '{print $2}' || true)"
  summary+=("fuzz_$t: ${execs:-?} executions; ${last:-no status line}")
  if [ "$grow" = 1 ]; then
    before="$(find "$corpus/$t" -type f | wc -l)"
    nice -n "${FUZZ_NICE:-0}" "$build/tests/fuzz/fuzz_$t" -merge=1 -max_len=4096 -timeout=10 \
      -rss_limit_mb=2048 "$corpus/$t" "$work" >"$build/work/$t.merge.log" 2>&1 || status=1
    after="$(find "$corpus/$t" -type f | wc -l)"
    summary+=("  merged into $corpus/$t: $before -> $after files")
  fi
done
printf '%s\n' "${summary[@]}"
exit "$status"
