#!/usr/bin/env bash
# The default network with every statistic recorded, run by several
# runners (or one runner under several settings) side by side: each
# configuration runs REPS times, the configurations taking turns, pinned
# with taskset to CPUS, and beside them, in the same loop, the hold-model
# anchors' bare 4-ary heap (N = 1e4), which shows how much the machine's
# noise moved the figures. It prints the medians of the runner's own
# events/second, of the process's wall time and of its CPU time (user and
# system, over all its threads), each configuration's ratios to the first,
# and the load (uptime) before and after.
#
#   bench/recorded_compare.sh LABEL=COMMAND ...
#   REPS=5 CPUS=9-11 HOURS=10 bench/recorded_compare.sh \
#     "main=/path/to/main/build/bin/kestrom" "this=build/bin/kestrom"
#   bench/recorded_compare.sh "on=env KESTROM_X=1 build/bin/kestrom" "off=env KESTROM_X=0 build/bin/kestrom"
#   CPUS=8 bench/recorded_compare.sh "off@none=build/bin/kestrom" "on=build/bin/kestrom"
#
# COMMAND is a runner, with whatever comes before it (env settings); it is
# given `run --duration HOURS h --no-progress --out FILE`, so it runs its
# own embedded default network with the model library beside it. With
# STATS=none it runs the default network of this tree with every
# statistic's recording off instead (`run SCENARIO ...`), for the cost of
# the simulation alone; a LABEL ending in @none does so for that
# configuration only, so that recorded and unrecorded runs take turns in
# one loop. Raw figures go to $OUT (default $BUILD/recorded_compare/).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BUILD:-$ROOT/build}
OUT=${OUT:-$BUILD/recorded_compare}
REPS=${REPS:-5}
CPUS=${CPUS:-9-11}
HOURS=${HOURS:-10}
ANCHORS=${ANCHORS:-/work/shared/anchors}
STATS=${STATS:-all}
[ $# -ge 1 ] || { sed -n '2,20p' "$0" >&2; exit 2; }
[ "$REPS" -ge 1 ] || { echo "REPS must be at least 1" >&2; exit 2; }
mkdir -p "$OUT"

# What each runner is given to run: its embedded default network, or this
# tree's with recording off, without the pinned fingerprint (another run's,
# and a key that runners built before it refuse).
UNRECORDED="$OUT/unrecorded.toml"
sed "s|^mod_dirs = .*|mod_dirs = [\"$ROOT/scenarios/gprs\", \"$ROOT/GPRS\"]|" \
  "$ROOT/scenarios/gprs/default.toml" | grep -v '^fingerprint = ' |
  awk '/^\[statistics\]/{print; print "\"*\" = \"none\""; s=1; next} /^\[/{s=0} !s' >"$UNRECORDED"
SCENARIO=""
case "$STATS" in
  all) ;;
  none) SCENARIO=$UNRECORDED ;;
  *) echo "STATS is all or none" >&2; exit 2 ;;
esac

PIN=""
if taskset -c "$CPUS" true 2>/dev/null; then PIN="taskset -c $CPUS"; fi

# The anchors' heap, built with the flags of their run.sh.
HEAP=""
if [ -f "$ANCHORS/holdbench_baseline.cc" ]; then
  HEAP="$OUT/holdbench_baseline"
  g++ -std=c++17 -O2 -DNDEBUG -Wall -Wextra -I"$ANCHORS" "$ANCHORS/holdbench_baseline.cc" -o "$HEAP"
fi

labels=()
commands=()
for pair in "$@"; do
  labels+=("${pair%%=*}")
  commands+=("${pair#*=}")
done

RAW=$OUT/raw.tsv
printf 'rep\tlabel\trun_events_per_s\twall_s\tfingerprint\tcpu_s\n' > "$RAW"
echo "before: $(uptime)" | tee "$OUT/load.txt"
order=()
for i in "${!labels[@]}"; do order+=("$i"); done
for rep in $(seq 1 "$REPS"); do
  # Odd repetitions in the order given, even ones backwards: whatever the
  # place in the loop does (a file just written, a core just warmed)
  # falls on every configuration alike.
  ids=("${order[@]}")
  if [ $((rep % 2)) = 0 ]; then
    ids=()
    for ((k = ${#order[@]} - 1; k >= 0; k--)); do ids+=("${order[$k]}"); done
  fi
  for i in "${ids[@]}"; do
    db="$OUT/${labels[$i]}.db"
    scenario=$SCENARIO
    if [[ "${labels[$i]}" == *@none ]]; then scenario=$UNRECORDED; fi
    t0=$(date +%s.%N)
    # shellcheck disable=SC2086
    /usr/bin/time -f '%U %S' -o "$OUT/cpu.txt" \
      $PIN ${commands[$i]} run $scenario --duration "$HOURS h" --no-progress --out "$db" > "$OUT/run.out" 2>&1 ||
      { echo "FAILED: ${commands[$i]}" >&2; cat "$OUT/run.out" >&2; exit 1; }
    t1=$(date +%s.%N)
    cpu=$(awk '{print $1 + $2}' "$OUT/cpu.txt")
    eps=$(sed -n 's/^events\/second *//p' "$OUT/run.out" | tr -d ,)
    fp=$(sed -n 's/^fingerprint *//p' "$OUT/run.out")
    printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$rep" "${labels[$i]}" "$eps" "$(echo "$t1 - $t0" | bc)" "$fp" \
      "$cpu" >> "$RAW"
  done
  if [ -n "$HEAP" ]; then
    # shellcheck disable=SC2086
    ns=$($PIN "$HEAP" --variant heap4 --n 10000 --m 10000000 --min-time 1 | grep '^RESULT' |
         tr ' ' '\n' | sed -n 's/^ns_per_event=//p')
    printf '%s\theap4\t%s\t0\t-\t0\n' "$rep" "$ns" >> "$RAW"
  fi
  echo "  rep $rep done"
done
echo "after: $(uptime)" | tee -a "$OUT/load.txt"

python3 - "$RAW" "${labels[@]}" <<'EOF' | tee "$OUT/table.txt"
import csv, statistics, sys
rows = list(csv.DictReader(open(sys.argv[1]), delimiter="\t"))
labels = sys.argv[2:]
def of(label, col):
    return [float(r[col]) for r in rows if r["label"] == label]
first = statistics.median(of(labels[0], "run_events_per_s"))
first_wall = statistics.median(of(labels[0], "wall_s"))
first_cpu = statistics.median(of(labels[0], "cpu_s"))
# Each repetition's events/s against the first configuration's in the
# same repetition: the ratio of the medians and the median of the ratios.
by_rep = {}
for r in rows:
    by_rep.setdefault(r["rep"], {})[r["label"]] = float(r["run_events_per_s"])
print("%-14s %14s %18s %10s %9s %14s %12s %11s %14s" % (
    "configuration", "run events/s", "min-max", "wall (s)", "CPU (s)", "events/s ratio",
    "wall ratio", "CPU ratio", "paired ratio"))
for l in labels:
    e, w, c = of(l, "run_events_per_s"), of(l, "wall_s"), of(l, "cpu_s")
    fps = {r["fingerprint"] for r in rows if r["label"] == l}
    paired = [x[l] / x[labels[0]] for x in by_rep.values() if l in x and labels[0] in x]
    faster = sum(p > 1 for p in paired)
    print("%-14s %14.0f %18s %10.3f %9.3f %14.3f %12.3f %11.3f %8.3f (%d/%d faster)  fingerprint %s" % (
        l, statistics.median(e), "%.0f-%.0f" % (min(e), max(e)), statistics.median(w),
        statistics.median(c), statistics.median(e) / first, statistics.median(w) / first_wall,
        statistics.median(c) / first_cpu, statistics.median(paired), faster, len(paired),
        ",".join(sorted(fps))))
heap = of("heap4", "run_events_per_s")
if heap:
    print("%-14s %14s %18s  ns/event (anchors' 4-ary heap, N = 1e4)" % (
        "heap4", "%.1f" % statistics.median(heap), "%.1f-%.1f" % (min(heap), max(heap))))
print("medians of %d repetitions, interleaved" % len(of(labels[0], "wall_s")))
EOF
