#!/bin/sh
# Runs the libFuzzer targets of BUILD (made by `make build-fuzz`) side by
# side for SECONDS each, from their seed corpus and dictionary in fuzz/,
# under ASan and UBSan. New inputs go to BUILD/fuzz-corpus, crashes to
# BUILD/fuzz-artifacts. Prints each target's executions and coverage; exits
# non-zero when a target found a crash.
#   scripts/fuzz.sh BUILD SECONDS TARGET...
set -eu
build=$1
seconds=$2
shift 2
root="$(cd "$(dirname "$0")/.." && pwd)"
mkdir -p "$build/fuzz-artifacts" "$build/fuzz-logs"

pids=""
for t in "$@"; do
  mkdir -p "$build/fuzz-corpus/$t"
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$build/bin/fuzz_$t" -max_total_time="$seconds" -print_final_stats=1 -timeout=10 \
    -rss_limit_mb=4096 -dict="$root/fuzz/dict/$t.dict" \
    -artifact_prefix="$build/fuzz-artifacts/$t-" \
    "$build/fuzz-corpus/$t" "$root/fuzz/corpus/$t" >"$build/fuzz-logs/$t.log" 2>&1 &
  pids="$pids $!"
done

failed=0
passed=0
set -- "$@"
for pid in $pids; do
  t=$1
  shift
  if wait "$pid"; then rc=0; else rc=$?; fi
  log="$build/fuzz-logs/$t.log"
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  cov=$(grep -E '^#[0-9]+.*cov: ' "$log" | tail -n 1 | sed -E 's/.*(cov: [0-9]+ ft: [0-9]+).*/\1/')
  if [ "$rc" -eq 0 ]; then
    passed=$((passed + 1))
    echo "fuzz_$t: ok, ${execs:-?} executions, ${cov:-no coverage line}"
  else
    failed=$((failed + 1))
    echo "fuzz_$t: FAILED (exit $rc) after ${execs:-?} executions; the end of $log:"
    tail -n 40 "$log"
  fi
done
echo "fuzz: $passed targets ran clean, $failed found a crash"
[ "$failed" -eq 0 ]
