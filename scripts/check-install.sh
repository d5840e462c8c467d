#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds programs outside the tree the way hosts build them, with g++ and with clang++, every warning
# an error (-Wall -Wextra -Wpedantic -Werror): against the installed library through
# find_package(NRFoundation) and through pkg-config, and with the source tree added as a
# subdirectory (g++). One program defines its own `Ref`, `NSSTR` and `nrx_cast` and switches the
# library's global aliases off. Usage: scripts/check-install.sh BUILD_DIR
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
echo "install check: find_package and pkg-config consumers (g++, clang++) and an add_subdirectory consumer built and ran"
