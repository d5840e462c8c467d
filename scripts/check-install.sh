#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds programs outside the tree the way hosts build them, with g++ and with clang++, every warning
# an error (-Wall -Wextra -Wpedantic -Werror): against the installed library through
# find_package(NRFoundation) and through pkg-config, and with the source tree added as a
# subdirectory (g++). One program defines its own `Ref`, `NSSTR` and `nrx_cast` and switches the
# library's global aliases off. Last, a static library (NRX_BUILD_SHARED=OFF) is installed and a
# find_package consumer links it: its package must bring the library's own link dependencies.
# Usage: scripts/check-install.sh BUILD_DIR
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"
build="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/prefix" >/dev/null
export PKG_CONFIG_PATH="$work/prefix/lib/pkgconfig"
strict=(-Wall -Wextra -Wpedantic -Werror)

run() { LD_LIBRARY_PATH="$work/prefix/lib:${LD_LIBRARY_PATH:-}" "$@"; }

for cxx in g++ clang++; do
  # Installed package, through CMake.
  cmake -S tests/consumer -B "$work/$cxx-package" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" \
    -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
  cmake --build "$work/$cxx-package" >/dev/null
  run "$work/$cxx-package/consumer"
  run "$work/$cxx-package/consumer_own_names"

  # Installed package, through pkg-config: the file names no language standard, the host does.
  for program in consumer consumer_own_names; do
    # shellcheck disable=SC2046
    "$cxx" -std=c++20 "${strict[@]}" "tests/consumer/$program.cpp" -o "$work/$cxx-pc-$program" \
      $(pkg-config --cflags --libs NRFoundation)
    run "$work/$cxx-pc-$program"
  done
done

# The source tree as a subdirectory of a host's build (tests, benchmarks and tools stay off). It
# builds the library once more, so one compiler serves.
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
cmake -S tests/consumer -B "$work/subdir" -G Ninja -DCMAKE_CXX_COMPILER=g++ -DCMAKE_C_COMPILER=gcc \
  "${launcher[@]}" -DNRX_SOURCE_DIR="$root" >/dev/null
if [[ -e "$work/subdir/nrfoundation/tests" || -e "$work/subdir/nrfoundation/bench" ]]; then
  echo "install check: tests or benchmarks were configured inside a host's build" >&2
  exit 1
fi
cmake --build "$work/subdir" >/dev/null
"$work/subdir/consumer"
"$work/subdir/consumer_own_names"
# A static install. It is built beside BUILD_DIR (same depth, same build type and compilers) from the
# same sources, so that ccache serves its objects from BUILD_DIR's build; it stays there for the next
# run.
static="$build-static"
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$root}" CCACHE_NOHASHDIR=1
cache_value() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
cmake -S . -B "$static" -G Ninja -DNRX_BUILD_SHARED=OFF -DNRX_BUILD_TESTS=OFF -DNRX_BUILD_BENCH=OFF \
  -DNRX_BUILD_TOOLS=OFF -DCMAKE_BUILD_TYPE="$(cache_value CMAKE_BUILD_TYPE)" \
  -DCMAKE_CXX_COMPILER="$(cache_value CMAKE_CXX_COMPILER)" -DCMAKE_C_COMPILER="$(cache_value CMAKE_C_COMPILER)" \
  -DNRX_SANITIZE="$(cache_value NRX_SANITIZE)" >/dev/null
cmake --build "$static" --target NRFoundation >/dev/null
cmake --install "$static" --prefix "$work/static-prefix" >/dev/null
if [[ ! -e $work/static-prefix/lib/libNRFoundation.a ]] || compgen -G "$work/static-prefix/lib/libNRFoundation.so*" >/dev/null; then
  echo "install check: the static build did not install libNRFoundation.a alone" >&2
  exit 1
fi
cmake -S tests/consumer -B "$work/static-consumer" -G Ninja -DCMAKE_CXX_COMPILER=g++ \
  -DCMAKE_PREFIX_PATH="$work/static-prefix" >/dev/null
cmake --build "$work/static-consumer" >/dev/null
if ldd "$work/static-consumer/consumer" | grep -q libNRFoundation; then
  echo "install check: the static consumer still loads libNRFoundation.so" >&2
  exit 1
fi
"$work/static-consumer/consumer"
"$work/static-consumer/consumer_own_names"
echo "install check: find_package and pkg-config consumers (g++, clang++), an add_subdirectory consumer and a static-library consumer built and ran"
