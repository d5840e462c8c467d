#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Shows what a trace looks like without installing a viewer by hand: records `nrx --trace FILE tour`,
# installs speedscope from the npm registry (into a scratch folder) and Debian's Chromium, opens the
# trace in speedscope in headless Chromium and saves a screenshot.
# Usage: scripts/trace-screenshot.sh [OUT.png] [TRACE.json]   (default: trace-tour.png, a new tour)
# Needs a built nrx (build/release by default; NRX=path/to/nrx to choose). Not part of CI.
set -euo pipefail
cd "$(dirname "$0")/.."
out="$(realpath -m "${1:-trace-tour.png}")"
trace="${2:-}"
nrx="${NRX:-build/release/tools/nrx/nrx}"

work="$(mktemp -d)"
server=""
cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

if [ -z "$trace" ]; then
  [ -x "$nrx" ] || { echo "trace-screenshot: no nrx at $nrx (build it, or set NRX)" >&2; exit 1; }
  trace="$work/tour.json"
  "$nrx" --trace "$trace" tour > /dev/null
fi

# Chromium from Debian, speedscope from npm (pinned to a major version, into the scratch folder).
if ! command -v chromium > /dev/null; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends chromium
fi
command -v npm > /dev/null || { echo "trace-screenshot: npm is needed (Debian: npm)" >&2; exit 1; }
npm install --silent --no-audit --no-fund --prefix "$work/npm" speedscope@1 > /dev/null
site="$work/npm/node_modules/speedscope/dist/release"
[ -f "$site/index.html" ] || { echo "trace-screenshot: speedscope has no dist/release" >&2; exit 1; }
cp "$trace" "$site/trace.json"

# Served over HTTP: speedscope fetches the profile, which a file:// page may not do.
port=$((20000 + RANDOM % 20000))
python3 -m http.server "$port" --bind 127.0.0.1 --directory "$site" > /dev/null 2>&1 &
server=$!
for _ in $(seq 50); do
  python3 -c "import urllib.request; urllib.request.urlopen('http://127.0.0.1:$port/index.html')" \
    2> /dev/null && break
  sleep 0.1
done

chromium --headless --no-sandbox --disable-gpu --hide-scrollbars --window-size=1600,1000 \
  --virtual-time-budget=15000 --screenshot="$out" \
  "http://127.0.0.1:$port/index.html#profileURL=trace.json&title=nrx%20tour" 2> "$work/chromium.log" ||
  { cat "$work/chromium.log" >&2; exit 1; }
[ -s "$out" ] || { echo "trace-screenshot: no screenshot was written" >&2; exit 1; }
echo "trace-screenshot: $out (trace: $trace)"
