#!/bin/sh
# Installs the Debian packages of the lists named on the command line
# (default: run), and any other word as a package of that name:
#   run    what `make run` needs: the compiler, CMake and the libraries the
#          runner and the model libraries build against
#   tools  what the README's commands beside kestrom use: the sqlite3
#          command, gnuplot for `kestrom plot`, pandas and zstandard for
#          the Python reader
#   test   what `make test` needs on top of run and tools: GoogleTest,
#          Google Benchmark (the benchmarks are built with everything),
#          clang and its libFuzzer runtime, zsh for the completion tests,
#          OpenMPI for studies over MPI, python3-venv for the reader's
#          install test, file for CPack's dependency scan, tshark,
#          which decodes the captures of `kestrom export --pcap`, and the
#          inspector's: cpp-httplib for its server, nodejs and npm to build
#          its page, chromium for its browser tests
#   bench  what only the benchmarks and profiles need (install-bench-deps.sh)
# Safe to run repeatedly: packages already present are left alone.
set -eu

RUN="build-essential cmake pkg-config libtomlplusplus-dev libcli11-dev libfmt-dev libsqlite3-dev \
libzstd-dev libmuparser-dev libboost-dev nlohmann-json3-dev"
TOOLS="sqlite3 gnuplot-nox python3 python3-pandas python3-zstandard"
TEST="libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev zsh libopenmpi-dev \
openmpi-bin python3-venv python3-setuptools python3-wheel file tshark libcpp-httplib-dev nodejs npm chromium"
# ns-3 for the hold-model anchors that bench/hold_compare.sh builds,
# taskset and /usr/bin/time for pinned and timed runs, perf, valgrind and
# strace for bench/profile.sh.
BENCH="libns3-dev util-linux time linux-perf valgrind strace"

[ $# -eq 0 ] && set -- run
PACKAGES=""
for word in "$@"; do
  case "$word" in
    run) PACKAGES="$PACKAGES $RUN" ;;
    tools) PACKAGES="$PACKAGES $TOOLS" ;;
    test) PACKAGES="$PACKAGES $TEST" ;;
    bench) PACKAGES="$PACKAGES $BENCH" ;;
    *) PACKAGES="$PACKAGES $word" ;;
  esac
done

missing=""
for p in $PACKAGES; do
  # Node.js from elsewhere (NodeSource's) brings its own npm, which
  # Debian's npm package would conflict with.
  if [ "$p" = npm ] && command -v npm >/dev/null 2>&1; then continue; fi
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $p"
  fi
done

[ -z "$missing" ] && exit 0

if [ "$(id -u)" -eq 0 ]; then SUDO=""; else SUDO="sudo"; fi
echo "installing:$missing"
# tshark's package asks whether non-root users may capture; they need not,
# and the question must not stop an unattended install.
case " $missing " in
  *" tshark "*)
    echo "wireshark-common wireshark-common/install-setuid boolean false" |
      $SUDO debconf-set-selections ;;
esac
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq $missing
