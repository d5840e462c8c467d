#!/usr/bin/env bash
# Builds the libFuzzer targets of tests/fuzz (clang, ASan + UBSan) and runs them.
#   scripts/fuzz.sh                  every target, 30 seconds each
#   scripts/fuzz.sh TARGET [SECONDS] one target (format, string, gzip, ...); "all" for every target
#   scripts/fuzz.sh replay           only execute every seed corpus once, as a regression test
# Each run starts from tests/fuzz/corpus/TARGET and keeps what it finds in build/fuzz/work/TARGET
# (the seed corpus is not changed); a crashing input is written to build/fuzz/artifacts/ and the
# script fails. Environment: FUZZ_JOBS (parallel runs of one target, default 1), FUZZ_BUILD (build
# folder, default build/fuzz).
set -euo pipefail
cd "$(dirname "$0")/.."
target="${1:-all}"
seconds="${2:-30}"
build="${FUZZ_BUILD:-build/fuzz}"
corpus=tests/fuzz/corpus

CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNRX_FUZZ=ON \
  -DNRX_SANITIZE= -DNRX_BUILD_BENCH=OFF -DNRX_BUILD_TOOLS=OFF >/dev/null
targets=()
if [ "$target" = all ] || [ "$target" = replay ]; then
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
  if ! "$build/tests/fuzz/fuzz_$t" -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
      "${parallel[@]}" -print_final_stats=1 \
      -artifact_prefix="$build/artifacts/$t-" "$work" "$corpus/$t" >"$log" 2>&1; then
    status=1
    tail -n 40 "$log" >&2
  fi
  # The last status line: "#execs ... cov: N ft: N corp: ..."
  last="$(grep -E '^#[0-9]+' "$log" | tail -n 1 || true)"
  summary+=("fuzz_$t: ${last:-no status line}")
done
printf '%s\n' "${summary[@]}"
exit "$status"
