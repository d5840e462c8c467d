#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks (--check, the default) or adds (--fix) the licence line "SPDX-License-Identifier: MIT" in
# every source file: .cpp .h .c (a "// " comment) and .cmake, CMakeLists.txt, .sh, .in (a "# "
# comment), or in the files named. The line goes first, or second after a "#!" line; a file that
# already names its licence anywhere in its first five lines is left as it is.
# Usage: scripts/spdx.sh [--check|--fix] [PATH...]   (default: the whole tree, build folders aside)
set -euo pipefail
cd "$(dirname "$0")/.."
mode=check
case "${1:-}" in
  --check) shift ;;
  --fix) mode=fix; shift ;;
  -h | --help) sed -n '3,7p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
  -*) echo "spdx: unknown option '$1' (--check or --fix)" >&2; exit 2 ;;
esac
paths=("$@")
((${#paths[@]})) || paths=(.)
tag="SPDX-License-Identifier: MIT"

files=()
while IFS= read -r -d '' f; do files+=("$f"); done < <(
  find "${paths[@]}" \( -path '*/build' -o -path '*/.git' -o -path '*/corpus' -o -path '*/data' \) -prune -o \
    -type f \( -name '*.cpp' -o -name '*.h' -o -name '*.c' -o -name '*.cmake' -o -name '*.cmake.in' \
    -o -name '*.pc.in' -o -name CMakeLists.txt -o -name '*.sh' \) -print0 | sort -z)

missing=0
for f in "${files[@]}"; do
  head -n 5 "$f" | grep -q 'SPDX-License-Identifier:' && continue
  if [[ $mode == check ]]; then
    echo "$f: no \"$tag\" line" >&2
    missing=$((missing + 1))
    continue
  fi
  case "$f" in
    *.cpp | *.h | *.c) line="// $tag" ;;
    *) line="# $tag" ;;
  esac
  tmp="$(mktemp)"
  if [[ $(head -c 2 "$f") == '#!' ]]; then
    { head -n 1 "$f"; echo "$line"; tail -n +2 "$f"; } >"$tmp"
  else
    { echo "$line"; cat "$f"; } >"$tmp"
  fi
  chmod --reference="$f" "$tmp"
  mv "$tmp" "$f"
  echo "spdx: added to $f"
done
if ((missing)); then
  echo "spdx check: $missing file(s) without the licence line (scripts/spdx.sh --fix adds it)" >&2
  exit 1
fi
[[ $mode == fix ]] || echo "spdx check: ${#files[@]} file(s), each with its licence line"
