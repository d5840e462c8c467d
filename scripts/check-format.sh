#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks that every C++ source and header of the tree is formatted with the repository's
# .clang-format; prints the offending places and fails when one is not. With --fix, formats them
# in place instead. Usage: scripts/check-format.sh [--fix] [PATH...]
set -euo pipefail
cd "$(dirname "$0")/.."
mode=(--dry-run -Werror)
if [[ ${1:-} == --fix ]]; then
  mode=(-i)
  shift
fi
paths=("$@")
((${#paths[@]})) || paths=(include object platform contracts containers concurrency logging filelog sysinfo crypto util tests bench tools)
existing=()
for p in "${paths[@]}"; do [[ -e $p ]] && existing+=("$p"); done
find "${existing[@]}" -type f \( -name '*.h' -o -name '*.cpp' -o -name '*.c' \) -print0 |
  xargs -0 -r clang-format --style=file "${mode[@]}"
echo "format check: clean"
