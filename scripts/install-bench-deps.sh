#!/bin/sh
# Installs what the benchmarks and profiles need: everything `make test`
# builds against, and the bench list of install-deps.sh (ns-3, taskset,
# /usr/bin/time, perf, valgrind, strace). CI does not run them.
set -eu
exec "$(dirname "$0")/install-deps.sh" run tools test bench
