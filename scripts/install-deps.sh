#!/bin/sh
# Installs the Debian packages the build, tests, benchmarks and fuzz
# targets (clang and its libFuzzer runtime) need, or the packages named on
# the command line instead.
# Safe to run repeatedly: packages already present are left alone.
set -eu

PACKAGES="build-essential cmake pkg-config libgtest-dev libgmock-dev libbenchmark-dev \
libtomlplusplus-dev libcli11-dev libfmt-dev libsqlite3-dev libzstd-dev libmuparser-dev libboost-dev nlohmann-json3-dev gnuplot-nox \
clang libclang-rt-14-dev python3 python3-pandas python3-zstandard zsh libopenmpi-dev openmpi-bin"
[ $# -gt 0 ] && PACKAGES="$*"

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
