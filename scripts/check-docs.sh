#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the API reference from the installed headers (docs/Doxyfile.in, as `--target docs` does)
# and fails when a public class or member is undocumented and not listed in
# docs/undocumented-baseline.txt, the members still waiting for their one-line description (the
# list only shrinks). With --update, rewrites that list from the headers as they are.
# Usage: scripts/check-docs.sh [--update]
set -euo pipefail
cd "$(dirname "$0")/.."
command -v doxygen >/dev/null || { echo "docs check: doxygen is not installed (scripts/setup.sh)" >&2; exit 1; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
version="$(sed -n 's/^#define NRX_VERSION_STRING "\(.*\)"/\1/p' include/NRFoundation/Version.h)"
sed -e "s|@PROJECT_VERSION@|$version|" -e "s|@NRX_DOCS_OUTPUT@|$work|g" -e "s|@PROJECT_SOURCE_DIR@|$PWD|g" \
  docs/Doxyfile.in >"$work/Doxyfile"
doxygen "$work/Doxyfile" >/dev/null
# One line per undocumented member, without the file and line (headers may move).
# (No match is the goal, not a failure.)
{ grep 'is not documented' "$work/warnings.txt" || true; } | sed 's/^.*warning: //' | sort -u >"$work/undocumented.txt"
baseline=docs/undocumented-baseline.txt
if [[ ${1:-} == --update ]]; then
  cp "$work/undocumented.txt" "$baseline"
  echo "docs check: $(wc -l <"$baseline") undocumented member(s) listed in $baseline"
  exit 0
fi
new="$(comm -23 "$work/undocumented.txt" "$baseline")"
if [[ -n $new ]]; then
  echo "docs check: public members without a description (add a /// line in the header):" >&2
  while IFS= read -r line; do
    grep -F -- "$line" "$work/warnings.txt" | head -n 1 | sed "s|^$PWD/||" >&2
  done <<<"$new"
  exit 1
fi
done_count="$(comm -13 "$work/undocumented.txt" "$baseline" | wc -l)"
((done_count == 0)) || echo "docs check: $done_count member(s) of $baseline are documented now (scripts/check-docs.sh --update)"
echo "docs check: API reference built; no new undocumented member ($(wc -l <"$work/undocumented.txt") still listed)"
