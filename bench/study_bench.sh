#!/usr/bin/env bash
# A 64-run study of the default network (8 attach interarrival times, 8
# repetitions each) one at a time (-j 1), N at a time (-j N), and over N
# ranks of an MPI job (mpirun -n N), N = min(8, cores). Every configuration
# runs REPS times, repetitions interleaved; the table gives median wall
# times and the ratios the study runner is judged by:
#
#   speedup      -j 1 / -j N, goal at least 0.75 x N
#   mpirun       mpirun -n N / -j N, goal at most 1.10
#
#   bench/study_bench.sh                       # REPS=3 DURATION=3600
#   REPS=5 DURATION=1800 N=4 bench/study_bench.sh
#   REPS=5 N=4 CPUS=8-12 MPI=0 bench/study_bench.sh base=../base/build/bin/kestrom this=build/bin/kestrom
#
# With CPUS every study is pinned there with taskset (its runs, and the
# encoder threads they pick, see only those cores), and the anchors' bare
# 4-ary heap (N = 1e4) runs in the same loop, pinned to the first of them.
# MPI=0 leaves mpirun out; GOAL replaces the speedup's goal of 0.75 x N. LABEL=KESTROM pairs compare runners, taking turns
# in one loop (default: this tree's build). The machine's load (uptime) is
# printed before and after: figures taken on a busy machine read low.
# Result files and the raw times go to $OUT (default $BUILD/study_bench/).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BUILD:-$ROOT/build}
OUT=${OUT:-$BUILD/study_bench}
REPS=${REPS:-3}
DURATION=${DURATION:-3600}
CPUS=${CPUS:-}
ANCHORS=${ANCHORS:-/work/shared/anchors}
PIN=()
if [ -n "$CPUS" ]; then PIN=(taskset -c "$CPUS"); fi
CORES=$("${PIN[@]}" nproc)
N=${N:-$((CORES < 8 ? CORES : 8))}
RUNNERS=("$@")
[ ${#RUNNERS[@]} -gt 0 ] || RUNNERS=("this=$BUILD/bin/kestrom")
for pair in "${RUNNERS[@]}"; do
  [ -x "${pair#*=}" ] || { echo "no ${pair#*=}: build first (make build)" >&2; exit 2; }
done
[ "$REPS" -ge 1 ] || { echo "REPS must be at least 1" >&2; exit 2; }
mkdir -p "$OUT"

# The default network with absolute model folders, and the study.
sed "s#mod_dirs = \[\".\", \"../../GPRS\"\]#mod_dirs = [\"$ROOT/scenarios/gprs\", \"$ROOT/GPRS\"]#" \
  "$ROOT/scenarios/gprs/default.toml" > "$OUT/study.toml"
cat >> "$OUT/study.toml" <<'TOML'

[study]
repetitions = 8
[[study.axis]]
name = "iat"
set = "attach_src.Packet Interarrival Time"
value = "exponential (${iat})"
values = [1, 2, 3, 4, 5, 6, 7, 8]
TOML

MPIRUN=()
if [ "${MPI:-1}" != 0 ] && command -v mpirun >/dev/null; then
  MPIRUN=(mpirun --oversubscribe -n "$N")
  [ "$(id -u)" -eq 0 ] && MPIRUN+=(--allow-run-as-root)
fi

# Seconds of wall time of one study; the result file is checked: 64 runs,
# every one a success.
run_one() {
  local name=$1; shift
  local db="$OUT/$name.db" t0 t1
  rm -f "$db"
  t0=$(date +%s.%N)
  "${PIN[@]}" "$@" --duration "$DURATION" --out "$db" >"$OUT/$name.out" 2>"$OUT/$name.err" || {
    echo "$name failed: see $OUT/$name.err" >&2; exit 1; }
  t1=$(date +%s.%N)
  python3 - "$db" <<'PY'
import sqlite3, sys
n, ok = sqlite3.connect(sys.argv[1]).execute(
    "SELECT count(*), sum(outcome = 'success') FROM run").fetchone()
if (n, ok) != (64, 64):
    sys.exit(f"{sys.argv[1]}: {ok} of {n} runs succeeded, not 64 of 64")
PY
  python3 -c "print(round($t1 - $t0, 3))"
}

echo "load before: $(uptime)"
echo "cores: $CORES${CPUS:+ (CPUs $CPUS)}, N = $N, $REPS repetitions, 64 runs of $DURATION s each"

# The anchors' heap, built with the flags of their run.sh.
HEAP=""
if [ -f "$ANCHORS/holdbench_baseline.cc" ]; then
  HEAP="$OUT/holdbench_baseline"
  g++ -std=c++17 -O2 -DNDEBUG -Wall -Wextra -I"$ANCHORS" "$ANCHORS/holdbench_baseline.cc" -o "$HEAP"
fi
HEAP_PIN=()
if [ -n "$CPUS" ]; then HEAP_PIN=(taskset -c "${CPUS%%[-,]*}"); fi

: >"$OUT/times.txt"
for rep in $(seq "$REPS"); do
  for pair in "${RUNNERS[@]}"; do
    label=${pair%%=*}
    kestrom=${pair#*=}
    echo "$label j1 $(run_one j1 "$kestrom" run "$OUT/study.toml" -j 1)" >>"$OUT/times.txt"
    echo "$label jN $(run_one jN "$kestrom" run "$OUT/study.toml" -j "$N")" >>"$OUT/times.txt"
    if [ ${#MPIRUN[@]} -gt 0 ]; then
      echo "$label mpi $(run_one mpi "${MPIRUN[@]}" "$kestrom" run "$OUT/study.toml")" >>"$OUT/times.txt"
    fi
  done
  if [ -n "$HEAP" ]; then
    ns=$("${HEAP_PIN[@]}" "$HEAP" --variant heap4 --n 10000 --m 10000000 --min-time 1 |
         grep '^RESULT' | tr ' ' '\n' | sed -n 's/^ns_per_event=//p')
    echo "heap4 ns $ns" >>"$OUT/times.txt"
  fi
done
echo "load after:  $(uptime)"

python3 - "$OUT/times.txt" "$N" ${GOAL:+"$GOAL"} <<'PY'
import statistics, sys
times = {}
for line in open(sys.argv[1]):
    label, k, v = line.split()
    times.setdefault(label, {}).setdefault(k, []).append(float(v))
n = int(sys.argv[2])
heap = times.pop("heap4", {}).get("ns", [])
for runner, t in times.items():
    med = {k: statistics.median(v) for k, v in t.items()}
    name = {"j1": "-j 1", "jN": f"-j {n}", "mpi": f"mpirun -n {n}"}
    if len(times) > 1:
        print(f"== {runner}")
    for k in ("j1", "jN", "mpi"):
        if k in med:
            v = t[k]
            print(f"{name[k]:>14}  {med[k]:7.2f} s  [{min(v):.2f}-{max(v):.2f}]")
    speedup = med["j1"] / med["jN"]
    goal = float(sys.argv[3]) if len(sys.argv) > 3 else 0.75 * n
    print(f"speedup -j 1 / -j {n}: {speedup:.2f} (goal >= {goal:.2f}): {'met' if speedup >= goal else 'MISSED'}")
    if "mpi" in med:
        r = med["mpi"] / med["jN"]
        print(f"mpirun -n {n} / -j {n}: {r:.3f} (goal <= 1.10): {'met' if r <= 1.10 else 'MISSED'}")
    else:
        print("mpirun: not measured")
if heap:
    print(f"heap4 (anchors' 4-ary heap, N = 1e4): {statistics.median(heap):.1f} ns/event "
          f"[{min(heap):.1f}-{max(heap):.1f}]")
PY
