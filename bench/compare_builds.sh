#!/usr/bin/env bash
# Two builds of the runner side by side on the default network, recorded and
# with recording off: `recorded_compare.sh` once for each, the two builds
# taking turns in one loop beside the anchors' bare 4-ary heap.
#
#   bench/compare_builds.sh BASE_BUILD NEW_BUILD          # REPS=5 CPUS=12-14 HOURS=10
#   REPS=7 CPUS=9-11 HOURS=1 bench/compare_builds.sh build-main build
#
# Each build is a CMake build folder with bin/kestrom and its model libraries.
set -euo pipefail
[ $# -eq 2 ] || { sed -n '2,9p' "$0" >&2; exit 2; }
HERE=$(cd "$(dirname "$0")" && pwd)
BASE=$(cd "$1" && pwd)
NEW=$(cd "$2" && pwd)
export REPS=${REPS:-5} CPUS=${CPUS:-12-14} HOURS=${HOURS:-10}
for stats in all none; do
  echo "== statistics: $stats"
  STATS=$stats OUT="$NEW/compare_builds/$stats" "$HERE/recorded_compare.sh" \
    "base=$BASE/bin/kestrom" "new=$NEW/bin/kestrom"
done
