#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the benchmarks in release mode, runs them (or those named: scripts/run-bench.sh runtime
# cache), and ends with one table of every comparison: benchmark, ours, peer, ratio, goal, met.
#
# Every program runs with its repetitions interleaved at random (--benchmark_enable_random_interleaving),
# so ours and the peer's alternate repetition by repetition, and reports the median of the
# repetitions with their coefficient of variation (the spread). The naming convention that feeds the
# table is in bench/README.md. NRX_BENCH_REPETITIONS (default 5) sets the number of repetitions.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DNRX_SANITIZE= -DNRX_BUILD_TESTS=OFF
cmake --build build/bench -j "$(nproc)"
names=("$@")
if ((${#names[@]} == 0)); then
  for b in build/bench/bench/bench_*; do names+=("${b##*/bench_}"); done
fi
results="$(mktemp -d)"
trap 'rm -rf "$results"' EXIT
skipped=() failed=()
for n in "${names[@]}"; do
  echo "== bench_$n"
  status=0
  "./build/bench/bench/bench_$n" --benchmark_counters_tabular=true \
    --benchmark_repetitions="${NRX_BENCH_REPETITIONS:-5}" \
    --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true \
    --benchmark_out="$results/$n.json" --benchmark_out_format=json || status=$?
  # 77: the benchmark cannot run here (its data is missing) and said why; the others go on.
  if ((status == 77)); then
    skipped+=("bench_$n")
    rm -f "$results/$n.json"
  elif ((status != 0)); then
    failed+=("bench_$n (exit $status)")
    rm -f "$results/$n.json"
  fi
done
shopt -s nullglob
outputs=("$results"/*.json)
echo
echo "== Every comparison (ratio = peer / ours, from the medians: above 1, ours is faster)"
python3 - "${outputs[@]}" <<'PY'
import json, re, sys

def split(name):
    """(pair key, side, peer label) for a name holding an `ours` or `peer[-label]` segment."""
    parts = name.split("/")
    for i, part in enumerate(parts):
        m = re.fullmatch(r"(ours|peer)(?:-([\w.]+))?", part)
        if m:
            # The time-kind suffix stays out of the key, so that a peer timed by hand (a helper
            # process's own clock, `manual_time`) pairs with ours timed by processor time.
            key = re.sub(r"/(real|manual)_time$", "", "/".join(parts[:i] + parts[i + 1:]))
            return key, m.group(1), m.group(2) or ""
    return None

rows, ours, peers = [], {}, {}
for path in sys.argv[1:]:
    with open(path) as f:
        data = json.load(f)
    for b in data.get("benchmarks", []):
        if b.get("run_type") != "aggregate" or b.get("aggregate_name") not in ("median", "cv"):
            continue
        name = b["run_name"]
        s = split(name)
        if not s:
            continue
        key, side, label = s
        timed = name.endswith("/real_time") or name.endswith("/manual_time")
        value = b.get("figure", b["real_time"] if timed else b["cpu_time"])
        unit = "" if "figure" in b else b.get("time_unit", "ns")
        slot = ours.setdefault(key, {}) if side == "ours" else peers.setdefault((key, label), {})
        if b["aggregate_name"] == "median":
            slot["value"], slot["unit"], slot["counters"] = value, unit, b
        else:
            slot["cv"] = value

def fmt(slot):
    if "value" not in slot:
        return "-"
    text = f'{slot["value"]:.4g} {slot["unit"]}'.strip()
    if "cv" in slot:
        text += f' ±{100 * slot["cv"]:.0f}%'
    return text

header = ("benchmark", "ours", "peer", "ratio", "goal", "met")
table = []
for (key, label), peer in sorted(peers.items()):
    mine = ours.get(key, {})
    counters = mine.get("counters", {})
    goal = counters.get(f"goal-{label}", counters.get("goal")) if label else counters.get("goal")
    ratio = peer["value"] / mine["value"] if mine.get("value") and "value" in peer else None
    met = "-" if goal is None or ratio is None else ("yes" if ratio >= goal else "NO")
    table.append((key + (f" (vs {label})" if label else ""), fmt(mine), fmt(peer),
                  "-" if ratio is None else f"{ratio:.2f}",
                  "-" if goal is None else f">= {goal:.2f}", met))
widths = [max(len(r[i]) for r in [header] + table) for i in range(len(header))]
for r in [header, tuple("-" * w for w in widths)] + table:
    print("  ".join(c.ljust(w) for c, w in zip(r, widths)).rstrip())
PY
((${#skipped[@]} == 0)) || echo "skipped (missing data): ${skipped[*]}"
if ((${#failed[@]})); then
  echo "failed: ${failed[*]}" >&2
  exit 1
fi
