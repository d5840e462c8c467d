#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds NRFoundation and runs every test.
#   scripts/run-tests.sh            release build, all tests, then an install and two outside consumers
#   scripts/run-tests.sh address    all tests under AddressSanitizer + UndefinedBehaviorSanitizer
#   scripts/run-tests.sh thread     the concurrency-heavy tests under ThreadSanitizer
#   scripts/run-tests.sh clang      an unoptimized clang++ build of the library and the tests, all tests
#   scripts/run-tests.sh fuzz       the libFuzzer targets: every corpus replayed, then each target fuzzed
#                                   for FUZZ_SECONDS (default 30) seconds
set -euo pipefail
cd "$(dirname "$0")/.."
mode="${1:-release}"
bash scripts/setup.sh

jobs="$(nproc)"
case "$mode" in
  release)
    build=build/release
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNRX_SANITIZE=
    cmake --build "$build" -j "$jobs"
    ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 600
    bash scripts/check-install.sh "$build"
    ;;
  address)
    build=build/asan
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DNRX_SANITIZE=address -DNRX_BUILD_BENCH=OFF
    cmake --build "$build" -j "$jobs"
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:detect_stack_use_after_return=1 \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
      ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 900 -LE compile_fail
    ;;
  thread)
    build=build/tsan
    # Only the suites that exercise threads are worth the slower instrumented build.
    labels="$(cat scripts/tsan-suites.txt | tr '\n' ' ')"
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNRX_SANITIZE=thread -DNRX_BUILD_BENCH=OFF \
      -DNRX_BUILD_TOOLS=OFF
    targets=()
    for l in $labels; do targets+=("test_$l"); done
    cmake --build "$build" -j "$jobs" --target "${targets[@]}"
    regex="^($(echo $labels | tr ' ' '|'))\$"
    TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
      ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 900 -L "$regex"
    ;;
  clang)
    build=build/clang
    # No benchmarks: this build is here to prove that clang takes the code and that the tests pass.
    # Unoptimized, with assertions on: it compiles in about 60 % of an optimized build's time, and
    # the optimized code is tested by the release, sanitizer and fuzz builds.
    CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
      -DCMAKE_CXX_FLAGS_DEBUG=-O0 -DCMAKE_C_FLAGS_DEBUG=-O0 -DNRX_SANITIZE= -DNRX_BUILD_BENCH=OFF
    cmake --build "$build" -j "$jobs"
    ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 600
    ;;
  fuzz)
    bash scripts/fuzz.sh replay
    bash scripts/fuzz.sh all "${FUZZ_SECONDS:-30}"
    ;;
  *)
    echo "usage: $0 [release|address|thread|clang|fuzz]" >&2
    exit 2
    ;;
esac
