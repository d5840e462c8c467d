#!/usr/bin/env bash
# Installs a built tree into a scratch prefix, then builds and runs a small program outside the tree
# against it twice: once through find_package(NRFoundation), once through pkg-config.
set -euo pipefail
cd "$(dirname "$0")/.."
build="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/prefix" >/dev/null

cmake -S tests/consumer -B "$work/cmake" -G Ninja -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
cmake --build "$work/cmake" >/dev/null
LD_LIBRARY_PATH="$work/prefix/lib" "$work/cmake/consumer"

export PKG_CONFIG_PATH="$work/prefix/lib/pkgconfig"
# shellcheck disable=SC2046
c++ tests/consumer/consumer.cpp -o "$work/consumer-pc" $(pkg-config --cflags --libs NRFoundation)
LD_LIBRARY_PATH="$work/prefix/lib" "$work/consumer-pc"
echo "install check: find_package and pkg-config consumers built and ran"
