#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs clang-tidy (.clang-tidy at the root) on the library's own .cpp files, with the compile
# commands of a build (default build/release, which must have been built: the layer trees and the
# generated headers are part of it), two at a time. Fails on any finding. CI checks the folders
# listed below; the others are still to be brought clean and run only when named.
# Usage: scripts/check-tidy.sh [BUILD_DIR [FOLDER...]]
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build/release}"
shift || true
if [[ ! -f $build/compile_commands.json ]]; then
  echo "check-tidy: $build/compile_commands.json is missing; configure that build first" >&2
  exit 1
fi
tidy="$(command -v clang-tidy-14 || command -v clang-tidy)"
folders=("$@")
((${#folders[@]})) || folders=(contracts containers concurrency)
mapfile -t files < <(find "${folders[@]}" -name '*.cpp' | sort)
report="$(mktemp)"
trap 'rm -f "$report"' EXIT
start=$SECONDS
printf '%s\n' "${files[@]}" |
  xargs -P "${NRX_TIDY_JOBS:-2}" -n 1 "$tidy" -p "$build" --quiet >"$report" 2>&1 || true
if grep -q 'error:\|warning:\|Error while processing' "$report"; then
  grep -A3 'error:\|warning:\|Error while processing' "$report"
  echo "check-tidy: findings in the library's sources (${#files[@]} files, $((SECONDS - start)) s)" >&2
  exit 1
fi
echo "check-tidy: ${#files[@]} files clean ($((SECONDS - start)) s)"
