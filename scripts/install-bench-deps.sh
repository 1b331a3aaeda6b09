#!/bin/sh
# Installs the Debian packages that only the benchmarks and profiles need,
# on top of install-deps.sh: ns-3 for the hold-model anchors that
# bench/hold_compare.sh builds, taskset and /usr/bin/time for pinned and
# timed runs, perf, valgrind and strace for bench/profile.sh. CI does not
# run them.
set -eu
exec "$(dirname "$0")/install-deps.sh" libns3-dev util-linux time linux-perf valgrind strace
