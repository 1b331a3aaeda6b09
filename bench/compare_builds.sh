#!/usr/bin/env bash
# Two builds of the runner side by side on the default network, recorded and
# with recording off, beside the anchors' bare 4-ary heap, in one loop:
# every repetition runs each configuration once, in turn, pinned to the same
# CPUs. Prints the median wall time and run events/s of each, the ratio of
# the second build to the first, and the load before and after.
#
#   bench/compare_builds.sh BASE_BUILD NEW_BUILD          # REPS=5 CPUS=12-14 HOURS=10
#   REPS=7 CPUS=9-11 HOURS=1 bench/compare_builds.sh build-main build
#
# Each build is a CMake build folder with bin/kestrom and lib/libgprs_models.so.
# ANCHORS is the anchors' folder (default /work/shared/anchors).
set -euo pipefail
[ $# -eq 2 ] || { sed -n '2,11p' "$0" >&2; exit 2; }
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BASE=$(cd "$1" && pwd)
NEW=$(cd "$2" && pwd)
REPS=${REPS:-5}
CPUS=${CPUS:-12-14}
HOURS=${HOURS:-10}
ANCHORS=${ANCHORS:-/work/shared/anchors}
for b in "$BASE" "$NEW"; do
  [ -x "$b/bin/kestrom" ] || { echo "no bin/kestrom in $b" >&2; exit 2; }
done

TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT

# The default scenario, its data found in this tree, with recording on and off.
sed "s|^mod_dirs = .*|mod_dirs = [\"$ROOT/scenarios/gprs\", \"$ROOT/GPRS\"]|" \
  "$ROOT/scenarios/gprs/default.toml" >"$TMP/all.toml"
awk 'BEGIN{s=0} /^\[statistics\]/{print; print "\"*\" = \"none\""; s=1; next}
     /^\[/{s=0} s==0{print}' "$TMP/all.toml" >"$TMP/none.toml"

g++ -std=c++17 -O2 -DNDEBUG -I"$ANCHORS" -o "$TMP/heap" "$ANCHORS/holdbench_baseline.cc"

# One run: its wall seconds and the events/s the runner prints.
run() {  # build scenario
  local t0 t1 out
  t0=$(date +%s.%N)
  out=$(taskset -c "$CPUS" "$1/bin/kestrom" run "$TMP/$2.toml" --library "$1/lib/libgprs_models.so" \
    --duration "$HOURS h" --no-progress --out "$TMP/r.db" 2>/dev/null)
  t1=$(date +%s.%N)
  local eps
  eps=$(printf '%s\n' "$out" | sed -n 's/^events\/second *//p' | tr -d , | head -1)
  echo "$(echo "$t1 - $t0" | bc) $eps"
}

echo "load before: $(uptime)"
: >"$TMP/results"
for ((i = 1; i <= REPS; i++)); do
  for sc in all none; do
    echo "base $sc $(run "$BASE" $sc)" >>"$TMP/results"
    echo "new $sc $(run "$NEW" $sc)" >>"$TMP/results"
  done
  h=$(taskset -c "${CPUS%%[-,]*}" "$TMP/heap" --variant heap4 --n 10000 --m 10000000 2>/dev/null |
    sed -n 's/.*ns_per_event=\([0-9.]*\).*/\1/p')
  echo "heap4 - $h" >>"$TMP/results"
done
echo "load after:  $(uptime)"

median() { sort -g | awk '{a[NR]=$1} END{print (NR%2)?a[(NR+1)/2]:(a[NR/2]+a[NR/2+1])/2}'; }
printf '%-6s %-5s %10s %14s\n' build stats "wall s" "run events/s"
for sc in all none; do
  for b in base new; do
    m=$(awk -v b=$b -v s=$sc '$1==b && $2==s {print $3}' "$TMP/results" | median)
    e=$(awk -v b=$b -v s=$sc '$1==b && $2==s {print $4}' "$TMP/results" | median)
    printf '%-6s %-5s %10.3f %14.0f\n' $b $sc "$m" "$e"
    eval "m_${b}_${sc}=$m"
  done
  printf '  new/base %-5s %.3f\n' $sc "$(echo "$(eval echo \$m_new_$sc) / $(eval echo \$m_base_$sc)" | bc -l)"
done
echo "heap4 N=1e4 ns/event (median): $(awk '$1=="heap4"{print $3}' "$TMP/results" | median)"
echo "every run:"
cat "$TMP/results"
