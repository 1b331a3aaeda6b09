#!/bin/sh
# Installs the Debian packages that only the benchmarks and profiles need,
# on top of install-deps.sh: ns-3 for the hold-model anchors that
# bench/hold_compare.sh builds, taskset and /usr/bin/time for pinned and
# timed runs, perf, valgrind and strace for bench/profile.sh. CI does not
# run them.
# Safe to run repeatedly: packages already present are left alone.
set -eu

PACKAGES="libns3-dev util-linux time linux-perf valgrind strace"

missing=""
for p in $PACKAGES; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $p"
  fi
done

[ -z "$missing" ] && exit 0

if [ "$(id -u)" -eq 0 ]; then SUDO=""; else SUDO="sudo"; fi
echo "installing:$missing"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq $missing
