#!/usr/bin/env bash
# The hold model on the kernel (through the frame and through the C interface
# alone) side by side with the hold-model anchors, in one run: a bare 4-ary
# heap, std::priority_queue and ns-3's schedulers. Every configuration runs
# REPS times, repetitions interleaved, pinned to one CPU; the table gives
# medians and the ratios the kernel is judged by.
#
#   bench/hold_compare.sh                  # REPS=3 CPU=2, build/ of this tree
#   REPS=5 CPU=7 BUILD=build-x bench/hold_compare.sh
#
# ANCHORS is the anchors' folder (default /work/shared/anchors); it is copied
# to a temporary folder and built there, with the flags of its run.sh. Needs
# what scripts/install-bench-deps.sh installs (libns3-dev and friends).
# Raw figures and the table go to $OUT (default $BUILD/hold_compare/).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
ANCHORS=${ANCHORS:-/work/shared/anchors}
BUILD=${BUILD:-$ROOT/build}
OUT=${OUT:-$BUILD/hold_compare}
REPS=${REPS:-3}
CPU=${CPU:-2}
M=${M:-10000000}          # minimum timed events per run (extended to MIN_TIME)
MIN_TIME=${MIN_TIME:-1.0} # seconds; every timed phase lasts at least this long
NS=${NS:-"100 10000 1000000"}
CXX=${CXX:-g++}
CXXFLAGS="-std=c++17 -O2 -DNDEBUG -Wall -Wextra"  # as the anchors' run.sh

[ "$REPS" -ge 1 ] || { echo "REPS must be at least 1" >&2; exit 2; }
[ -f "$ANCHORS/holdbench_common.h" ] || { echo "no anchors in $ANCHORS (set ANCHORS)" >&2; exit 2; }
# Our hold model includes a copy of the anchors' workload header: it must be
# the same workload.
if ! cmp -s "$ANCHORS/holdbench_common.h" "$ROOT/bench/hold/holdbench_common.h"; then
  echo "bench/hold/holdbench_common.h differs from $ANCHORS/holdbench_common.h:" \
    "copy the anchors' header over it" >&2
  exit 1
fi

TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT
cp -r "$ANCHORS"/. "$TMP/"
mkdir -p "$OUT"

# --- build the anchors (as their run.sh does) and ours ----------------------------
# Debian's ns3-core.pc carries a stray "-I/usr;" token and names libgsl.so,
# which only libgsl-dev ships: drop both kinds of token, as run.sh does.
NS3_CFLAGS=""
for t in $(pkg-config --cflags ns3-core); do
  case "$t" in *\;*) ;; *) NS3_CFLAGS="$NS3_CFLAGS $t" ;; esac
done
NS3_LIBS=""
for t in $(pkg-config --libs ns3-core); do
  case "$t" in /*) [ -e "$t" ] && NS3_LIBS="$NS3_LIBS $t" ;; *) NS3_LIBS="$NS3_LIBS $t" ;; esac
done
# shellcheck disable=SC2086
$CXX $CXXFLAGS $NS3_CFLAGS "$TMP/holdbench_ns3.cc" -o "$TMP/holdbench_ns3" $NS3_LIBS
# shellcheck disable=SC2086
$CXX $CXXFLAGS "$TMP/holdbench_baseline.cc" -o "$TMP/holdbench_baseline"
if [ ! -f "$BUILD/CMakeCache.txt" ]; then
  cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$BUILD" --target hold_bench -j "$(nproc)" >/dev/null
OURS="$BUILD/bin/hold_bench"

PIN=""
if taskset -c "$CPU" true 2>/dev/null; then PIN="taskset -c $CPU"; fi
{
  echo "date: $(date -u +%FT%TZ)"
  echo "cpu: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//') x $(nproc)"
  echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
  echo "pinning: ${PIN:-none}"
  echo "anchors: $CXX $CXXFLAGS; ns-3 $(pkg-config --modversion ns3-core)"
  echo "ours: $(grep -m1 '^CMAKE_BUILD_TYPE' "$BUILD/CMakeCache.txt"), $(git -C "$ROOT" rev-parse --short HEAD)"
} | tee "$OUT/sysinfo.txt"

# --- configurations --------------------------------------------------------------
COMMON="--m $M --min-time $MIN_TIME"
CONFIGS=()
for n in $NS; do
  CONFIGS+=("$OURS --variant frame --n $n $COMMON")
  CONFIGS+=("$OURS --variant cif --n $n $COMMON")
  for v in heap4 heap4rt stdpq; do
    CONFIGS+=("$TMP/holdbench_baseline --variant $v --n $n $COMMON")
  done
  for s in MapScheduler HeapScheduler PriorityQueueScheduler; do
    # Map and Heap take microseconds per event at N=1e6: a fifth of the
    # events still lasts well past MIN_TIME.
    m=$M
    if [ "$n" -ge 1000000 ] && [ "$s" != PriorityQueueScheduler ]; then m=$((M / 5)); fi
    CONFIGS+=("$TMP/holdbench_ns3 --variant ns3::$s --n $n --m $m --min-time $MIN_TIME")
  done
  # Calendar costs tens of microseconds per event at N=1e6: not run there.
  if [ "$n" -le 10000 ]; then
    CONFIGS+=("$TMP/holdbench_ns3 --variant ns3::CalendarScheduler --n $n $COMMON")
  fi
done
CONFIGS+=("$TMP/holdbench_baseline --variant rng --n 1 $COMMON")

RAW="$OUT/raw.tsv"
printf 'rep\timpl\tN\tevents\tsec\tns_per_event\tmev_per_s\tcheck\n' >"$RAW"
echo "running ${#CONFIGS[@]} configurations x $REPS repetitions"
for rep in $(seq 1 "$REPS"); do
  for cmd in "${CONFIGS[@]}"; do
    # shellcheck disable=SC2086
    out=$($PIN $cmd 2>/dev/null | grep '^RESULT') || { echo "FAILED: $cmd" >&2; exit 1; }
    echo "$out" | sed 's/^RESULT //' | tr ' ' '\n' | sed 's/^[A-Za-z_]*=//' | paste -sd'\t' |
      sed "s/^/$rep\t/" >>"$RAW"
    printf '  rep %s  %s\n' "$rep" "${out#RESULT }"
  done
done

# --- table of medians and ratios -------------------------------------------------
python3 - "$RAW" <<'PY' | tee "$OUT/table.txt"
import csv, statistics, sys
rows = list(csv.DictReader(open(sys.argv[1]), delimiter="\t"))
med, spread, checks = {}, {}, {}
for r in rows:
    med.setdefault((r["impl"], int(r["N"])), []).append(float(r["ns_per_event"]))
    checks.setdefault((r["impl"], int(r["N"])), []).append(float(r["check"]))
reps = max(len(v) for v in med.values())
for k, v in list(med.items()):
    spread[k] = (min(v), max(v))
    med[k] = statistics.median(v)
ns = sorted({n for (i, n) in med if i != "cxx:rng-only"})
order = ["kestrom:frame", "kestrom:c-interface", "cxx:4-ary-heap", "cxx:4-ary-heap+replace-top",
         "cxx:std::priority_queue"]
impls = order + sorted({i for (i, n) in med if i.startswith("ns3:")})
print("median ns/event over %d repetitions (min-max in brackets)" % reps)
print("%-28s" % "implementation" + "".join("%24s" % ("N=%d" % n) for n in ns))
for i in impls:
    cells = []
    for n in ns:
        if (i, n) in med:
            lo, hi = spread[(i, n)]
            cells.append("%24s" % ("%.1f [%.1f-%.1f]" % (med[(i, n)], lo, hi)))
        else:
            cells.append("%24s" % "-")
    print("%-28s" % i + "".join(cells))
if ("cxx:rng-only", 1) in med:
    print("%-28s%24.1f   (one Exp(1) draw; in every row)" % ("cxx:rng-only", med[("cxx:rng-only", 1)]))
bad = [k for k, v in checks.items() if k[0] != "cxx:rng-only" and abs(statistics.median(v) - 1) > 0.03]
print("rate check (N * sim time / events ~ 1): %s" % ("all fine" if not bad else "BAD for %s" % bad))
print()
def ns3_best(n):
    c = [(med[(i, n)], i) for i in impls if i.startswith("ns3:") and (i, n) in med]
    return min(c) if c else (None, None)
print("%-44s" % "ratio" + "".join("%14s" % ("N=%d" % n) for n in ns) + "   target (N=1e4, 1e6)")
def line(name, f, target, ok):
    cells, verdicts = [], []
    for n in ns:
        try:
            v = f(n)
        except (KeyError, TypeError, ZeroDivisionError):
            v = None
        cells.append("%14s" % ("-" if v is None else "%.2f" % v))
        if n in (10000, 1000000) and v is not None and ok is not None:
            verdicts.append("met" if ok(v) else "MISSED")
    print("%-44s" % name + "".join(cells) + ("   %s: %s" % (target, "/".join(verdicts)) if target else ""))
F, C, H = "kestrom:frame", "kestrom:c-interface", "cxx:4-ary-heap"
line("ours (frame) / heap4", lambda n: med[(F, n)] / med[(H, n)], "<= 1.2", lambda v: v <= 1.2)
line("ours (frame) / heap4rt", lambda n: med[(F, n)] / med[("cxx:4-ary-heap+replace-top", n)], None, None)
line("ours (c-interface) / heap4", lambda n: med[(C, n)] / med[(H, n)], None, None)
line("ours (frame) / ours (c-interface)", lambda n: med[(F, n)] / med[(C, n)], None, None)
line("ns-3 fastest / ours (frame)", lambda n: ns3_best(n)[0] / med[(F, n)], ">= 1.6", lambda v: v >= 1.6)
print("%-44s" % "ns-3 fastest" + "".join("%14s" % (ns3_best(n)[1] or "-").replace("ns3:", "").replace("Scheduler", "").replace("PriorityQueue", "PrioQueue") for n in ns))
print("frame's own cost per event (frame - c-interface), ns:" +
      "".join("  N=%d: %.1f" % (n, med[(F, n)] - med[(C, n)]) for n in ns if (F, n) in med and (C, n) in med))
PY
