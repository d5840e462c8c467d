#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the library and the nrx program, then runs nrx's tour of what the library does.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNRX_SANITIZE=
cmake --build build/release -j "$(nproc)" --target nrx
./build/release/tools/nrx/nrx "${@:-tour}"
