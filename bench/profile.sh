#!/usr/bin/env bash
# Where the time goes: the hold model through the frame at N = 1e4, and the
# 1000-copy default network (its set-up, a run of duration 0, and 60 s with
# recording off and on; the event path's instructions per event, one copy
# against 100). perf samples on cpu-clock with DWARF call graphs
# (no hardware counters here); callgrind counts instructions, the same from
# run to run.
#
#   bench/profile.sh                 # everything, into build/profiles/
#   WHAT="hold" bench/profile.sh     # hold | setup | net (any of them)
#
# Needs perf, valgrind and strace (scripts/install-bench-deps.sh).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BUILD:-$ROOT/build}
OUT=${OUT:-$BUILD/profiles}
CPU=${CPU:-2}
COPIES=${COPIES:-1000}
WHAT=${WHAT:-"hold setup net"}
mkdir -p "$OUT"

if [ ! -f "$BUILD/CMakeCache.txt" ]; then
  cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$BUILD" --target hold_bench copies_bench kestrom_runner gprs_models \
  -j "$(nproc)" >/dev/null

PIN=""
if taskset -c "$CPU" true 2>/dev/null; then PIN="taskset -c $CPU"; fi

# perf: a profile, its self costs and the call paths into them.
perf_profile() {
  local name=$1
  shift
  # shellcheck disable=SC2086
  perf record -q -e cpu-clock -F 2999 --call-graph dwarf,32768 -o "$OUT/$name.perf.data" \
    -- $PIN "$@" >"$OUT/$name.stdout" 2>&1
  perf report -i "$OUT/$name.perf.data" --no-children --stdio --percent-limit 0.5 \
    --sort dso,symbol -g none 2>/dev/null >"$OUT/$name.perf.self.txt"
  perf report -i "$OUT/$name.perf.data" --no-children --stdio --percent-limit 2 \
    --sort symbol -g caller,0.5,callee,function,percent --max-stack 12 2>/dev/null \
    >"$OUT/$name.perf.callers.txt"
  perf report -i "$OUT/$name.perf.data" --children --stdio --percent-limit 2 --sort symbol \
    -g none 2>/dev/null >"$OUT/$name.perf.children.txt"
  echo "perf: $OUT/$name.perf.{self,callers,children}.txt"
}

# callgrind: exclusive and inclusive instruction counts.
callgrind_profile() {
  local name=$1
  shift
  valgrind -q --tool=callgrind --callgrind-out-file="$OUT/$name.callgrind.out" "$@" \
    >"$OUT/$name.callgrind.stdout" 2>&1
  # Whole reports into files first: a pipe into head would fail the script.
  callgrind_annotate --threshold=99 "$OUT/$name.callgrind.out" >"$OUT/$name.cg.excl" 2>&1
  callgrind_annotate --inclusive=yes --threshold=99 "$OUT/$name.callgrind.out" \
    >"$OUT/$name.cg.incl" 2>&1
  {
    echo "== exclusive"
    sed -n 1,70p "$OUT/$name.cg.excl"
    echo "== inclusive"
    sed -n 1,70p "$OUT/$name.cg.incl"
  } >"$OUT/$name.callgrind.txt"
  rm -f "$OUT/$name.cg.excl" "$OUT/$name.cg.incl"
  echo "callgrind: $OUT/$name.callgrind.txt"
}

HOLD="$BUILD/bin/hold_bench --variant frame --n 10000"
RUN=("$BUILD/bin/kestrom" run --library "$BUILD/lib/libgprs_models.so" --no-progress)

for w in $WHAT; do
  case "$w" in
    hold)
      perf_profile hold_frame $HOLD --m 20000000 --min-time 0
      perf_profile hold_cif "$BUILD/bin/hold_bench" --variant cif --n 10000 --m 20000000 \
        --min-time 0
      callgrind_profile hold_frame $HOLD --m 1000000 --warmup 100000 --min-time 0
      callgrind_profile hold_cif "$BUILD/bin/hold_bench" --variant cif --n 10000 --m 1000000 \
        --warmup 100000 --min-time 0
      ;;
    setup | net)
      for k in 1 100 "$COPIES"; do
        "$BUILD/bin/copies_bench" --copies "$k" --scenarios "$OUT/scenarios" >/dev/null
      done
      SC="$OUT/scenarios"
      if [ "$w" = setup ]; then
        perf_profile setup "${RUN[@]}" "$SC/${COPIES}_all.toml" --duration 0 --out "$OUT/setup.db"
        # Most of the set-up is system time, which callgrind does not see:
        # count the system calls instead.
        strace -c -o "$OUT/setup.syscalls.txt" "${RUN[@]}" "$SC/${COPIES}_all.toml" --duration 0 \
          --out "$OUT/setup.db" >/dev/null 2>&1
        echo "syscalls: $OUT/setup.syscalls.txt"
        callgrind_profile setup "${RUN[@]}" "$SC/${COPIES}_all.toml" --duration 0 \
          --out "$OUT/setup.db"
      else
        for rec in none all; do
          perf_profile "net_$rec" "${RUN[@]}" "$SC/${COPIES}_$rec.toml" --duration 60 \
            --out "$OUT/net_$rec.db"
        done
        # Instructions per event on the event path alone (the runner's
        # slices follow the wall time, which callgrind stretches): one copy
        # over 600 s against 100 copies over 60 s.
        callgrind_profile net1_events --collect-atstart=no \
          '--toggle-collect=kestrom::Kernel::advance(*' "${RUN[@]}" "$SC/1_none.toml" \
          --duration 600 --out "$OUT/net.db"
        callgrind_profile net100_events --collect-atstart=no \
          '--toggle-collect=kestrom::Kernel::advance(*' "${RUN[@]}" "$SC/100_none.toml" \
          --duration 60 --out "$OUT/net.db"
      fi
      rm -f "$OUT"/*.db
      ;;
    *)
      echo "unknown profile \"$w\" (hold, setup, net)" >&2
      exit 2
      ;;
  esac
done
