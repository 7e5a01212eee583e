#!/usr/bin/env bash
# Compares two builds of the program on this machine in one desktop session: the target engine's
# checks (bench/target/check_bench.cpp: checkTarget, deliver_text up to its first key) and the
# program's start-up and idle CPU (bench/startup/measure.py), taken in turns, each build's figure
# the median over the rounds, and the new build's figure as a ratio to the old one's.
#
#   bench/target/compare.sh [--rounds N] [--startup-runs N] [--idle S] [--out DIR] OLD NEW
#
# OLD and NEW are build folders (e.g. build/release of two checkouts) in which the targets
# sayloom and target_check_bench are built. The turns alternate (old then new, then new then
# old) so that a drift in the machine's load weighs on both alike. Every raw result is kept in
# DIR (a new temporary folder when not given). Starts its own desktop (scripts/with-desktop)
# unless it runs inside one already. Exits 3 when a ratio is over its limit (checkTarget and
# deliver_text 1.2, start-up and idle CPU 1.1).
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"

rounds=3
startup_runs=5
idle=20
out=
while (($#)); do
  case "$1" in
    --rounds) rounds=$2; shift 2 ;;
    --startup-runs) startup_runs=$2; shift 2 ;;
    --idle) idle=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    -h | --help) sed -n '2,15p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'; exit 0 ;;
    --) shift; break ;;
    -*) echo "compare: unknown option $1" >&2; exit 2 ;;
    *) break ;;
  esac
done
if (($# != 2)); then
  echo "usage: compare.sh [--rounds N] [--startup-runs N] [--idle S] [--out DIR] OLD NEW" >&2
  exit 2
fi
old=$(cd "$1" && pwd)
new=$(cd "$2" && pwd)
for build in "$old" "$new"; do
  for file in src/app/sayloom bench/target/target_check_bench; do
    if [[ ! -x $build/$file ]]; then
      echo "compare: $build/$file is missing (build the targets sayloom and target_check_bench)" >&2
      exit 2
    fi
  done
done
if [[ -z $out ]]; then
  out=$(mktemp -d /tmp/sayloom-compare.XXXXXX)
fi
mkdir -p "$out"
out=$(cd "$out" && pwd)

if [[ ${SAYLOOM_DESKTOP-} != 1 ]]; then
  exec "$root/scripts/with-desktop" -- "${BASH_SOURCE[0]}" --rounds "$rounds" \
    --startup-runs "$startup_runs" --idle "$idle" --out "$out" "$old" "$new"
fi

echo "compare: old $old" >&2
echo "compare: new $new" >&2
echo "compare: raw results in $out" >&2

# measure ROUND NAME BUILD: one turn of one build.
measure() {
  local round=$1 name=$2 build=$3 prefix="$out/$1-$2"
  echo "compare: round $round, $name: target checks" >&2
  "$build/bench/target/target_check_bench" --benchmark_out="$prefix-bench.json" \
    --benchmark_out_format=json >"$prefix-bench.txt" 2>"$prefix-bench.err" || {
    echo "compare: the benchmark of $name failed; see $prefix-bench.err" >&2
    return 1
  }
  echo "compare: round $round, $name: start-up and idle CPU" >&2
  python3 "$root/bench/startup/measure.py" "$build/src/app/sayloom" --runs "$startup_runs" \
    --idle "$idle" --json "$prefix-startup.json" >"$prefix-startup.txt" 2>&1 || {
    echo "compare: the start-up measure of $name failed; see $prefix-startup.txt" >&2
    return 1
  }
}

for ((round = 1; round <= rounds; round++)); do
  if ((round % 2)); then
    measure "$round" old "$old"
    measure "$round" new "$new"
  else
    measure "$round" new "$new"
    measure "$round" old "$old"
  fi
done

python3 - "$out" "$rounds" <<'EOF'
import json
import re
import statistics
import sys

out, rounds = sys.argv[1], int(sys.argv[2])

# (label, how to read it from one turn's results, unit, the most the new may be as a ratio)
FIGURES = [
    ("checkTarget (check_slot_target)", ("bench", "BM_CheckSlotTarget"), "ms", 1.2),
    ("deliver to first key, field focused", ("bench", "BM_DeliverToFirstKey"), "ms", 1.2),
    ("deliver to first key, from other field",
     ("bench", "BM_DeliverToFirstKeyFromOtherField"), "ms", 1.2),
    ("start-up to both pages (median)", ("startup", "startup_both_median"), "s", 1.1),
    ("start-up to main page painted (median)", ("startup", "startup_main_median"), "s", 1.1),
    ("idle CPU, main window shown", ("idle", "idle_main"), "%", 1.1),
    ("idle CPU, widget mode", ("idle", "idle_widget"), "%", 1.1),
]


def read_turn(round_, name):
    prefix = f"{out}/{round_}-{name}"
    figures = {}
    with open(f"{prefix}-bench.json") as f:
        for entry in json.load(f)["benchmarks"]:
            base = entry["name"].split("/")[0]
            if entry.get("error_occurred"):
                continue
            scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[entry["time_unit"]]
            figures[("bench", base)] = entry["real_time"] * scale
    with open(f"{prefix}-startup.json") as f:
        startup = json.load(f)
    for key, value in startup.items():
        if isinstance(value, dict):
            figures[("idle", key)] = value["total"]
        else:
            figures[("startup", key)] = value
    breakdown = {}
    current = None
    with open(f"{prefix}-bench.err") as f:
        for line in f:
            header = re.match(r"(\S+): Automation calls per round", line)
            if header:
                current = breakdown.setdefault(header.group(1), {})
                continue
            row = re.match(r"\s+(\S+)\s+([\d.]+) calls\s+([\d.]+) ms", line)
            if row and current is not None:
                current[row.group(1)] = (float(row.group(2)), float(row.group(3)))
    return figures, breakdown


turns = {name: [read_turn(r, name) for r in range(1, rounds + 1)] for name in ("old", "new")}


def fmt(value, unit):
    if value is None:
        return "-"
    return f"{value:.3f} {unit}"


print(f"\n{'figure':42} {'old':>12} {'new':>12} {'new/old':>8} {'limit':>6}  per round new/old")
worst = True
for label, key, unit, limit in FIGURES:
    olds = [figures.get(key) for figures, _ in turns["old"]]
    news = [figures.get(key) for figures, _ in turns["new"]]
    if any(v is None for v in olds + news):
        print(f"{label:42} {'(missing)':>12}")
        continue
    old_median, new_median = statistics.median(olds), statistics.median(news)
    ratio = new_median / old_median if old_median > 0 else float("inf")
    per_round = " ".join(f"{n / o:.2f}" if o > 0 else "inf" for o, n in zip(olds, news))
    verdict = "ok" if ratio <= limit else "OVER"
    worst = worst and ratio <= limit
    print(f"{label:42} {fmt(old_median, unit):>12} {fmt(new_median, unit):>12} "
          f"{ratio:8.2f} {limit:6.1f}  {per_round}  {verdict}")

print("\nAutomation calls per round (median over the rounds): calls and ms, old | new")
benchmarks = sorted({b for _, breakdown in turns["old"] + turns["new"] for b in breakdown})
for benchmark in benchmarks:
    print(f"  {benchmark}")
    methods = []
    for _, breakdown in turns["old"] + turns["new"]:
        for method in breakdown.get(benchmark, {}):
            if method not in methods:
                methods.append(method)
    for method in methods:
        cells = []
        for name in ("old", "new"):
            rows = [b.get(benchmark, {}).get(method) for _, b in turns[name]]
            rows = [r for r in rows if r is not None]
            if rows:
                calls = statistics.median(r[0] for r in rows)
                ms = statistics.median(r[1] for r in rows)
                cells.append(f"{calls:6.2f} {ms:8.3f}")
            else:
                cells.append(f"{'-':>6} {'-':>8}")
        print(f"    {method:22} {cells[0]} | {cells[1]}")
sys.exit(0 if worst else 3)
EOF
