#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Compiles every installed header alone, as the first and only include of a source file, with the
# warnings a careful host turns on (-Wall -Wextra -Wpedantic -Wshadow -Werror), under g++ and
# clang++: each header must carry its own includes and compile cleanly wherever a host puts it.
# Prints each failure; a header that compiles prints nothing. Usage:
#   scripts/check-headers.sh [COMPILER...]   (default: g++ clang++)
set -euo pipefail
cd "$(dirname "$0")/.."
compilers=("$@")
((${#compilers[@]})) || compilers=(g++ clang++)
flags=(-std=c++20 -fsyntax-only -Wall -Wextra -Wpedantic -Wshadow -Werror -Iinclude -x c++ -)
report="$(mktemp)"
trap 'rm -f "$report"' EXIT
for cxx in "${compilers[@]}"; do
  # One compiler process per header, as many at once as there are cores.
  find include/NRFoundation -name '*.h' -printf '%P\n' | sort |
    xargs -P "$(nproc)" -I{} sh -c \
      'h=$1; shift; printf "#include <NRFoundation/%s>\n" "$h" | "$0" "$@" 2>&1 | sed "s|^|$0 $h: |"' \
      "$cxx" {} "${flags[@]}" >>"$report"
done
if [[ -s $report ]]; then
  cat "$report"
  exit 1
fi
echo "every installed header compiles alone with ${compilers[*]}: clean"
