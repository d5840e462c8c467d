#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs clang-tidy (.clang-tidy at the root) on the library's own .cpp files, with the compile
# commands of a build (default build/release, which must have been built: the layer trees and the
# generated headers are part of it), two at a time. Fails on any finding. With no folder named it
# checks every library source folder and tools/ (97 files): about 6.5 min of CPU time, so about
# 3.3 min of wall time on an idle 2-core machine. Generated sources are not checked: the build
# writes none there.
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
((${#folders[@]})) ||
  folders=(object contracts platform containers concurrency logging filelog sysinfo crypto util tools)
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
