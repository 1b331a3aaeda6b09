#!/bin/sh
# `make package`'s Debian packages: built by CPack from the build, their
# dependencies declared (OpenMPI only for kestrom-mpi), unpacked into a
# scratch root (dpkg -x: a real install would change the machine the tests
# run on, and needs root), and the default network run from there to the
# fingerprint the golden run prints; with kestrom-mpi unpacked too, a study
# runs over two ranks of mpirun, where it is installed.
#   package_test.sh BUILD_DIR SOURCE_DIR VERSION
set -eu
build=$1
src=$2
version=$3
name=package
. "$(dirname "$0")/../common/scratch.sh"
cpack --config "$build/CPackConfig.cmake" -B "$work/pkg" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; fail "cpack failed"; }
arch=$(dpkg --print-architecture)
deb="$work/pkg/kestrom_${version}_$arch.deb"
mpi="$work/pkg/kestrom-mpi_${version}_$arch.deb"
test -f "$deb" || fail "no $deb: $(ls "$work/pkg")"

depends=$(dpkg-deb -f "$deb" Depends)
for lib in libsqlite3-0 libzstd1 libfmt9 libmuparser2v5 libtomlplusplus3 libstdc++6; do
  echo "$depends" | grep -q "$lib " || fail "kestrom does not depend on $lib: $depends"
done
echo "$depends" | grep -q mpi && fail "kestrom depends on MPI: $depends"
if [ -f "$mpi" ]; then
  mdepends=$(dpkg-deb -f "$mpi" Depends)
  echo "$mdepends" | grep -q "kestrom (= $version)" || fail "kestrom-mpi: $mdepends"
  echo "$mdepends" | grep -q "libopenmpi" || fail "kestrom-mpi does not depend on OpenMPI: $mdepends"
fi

dpkg -x "$deb" "$work/root"
kestrom="$work/root/usr/bin/kestrom"
# The model libraries link against no kernel: the one that loads them binds them.
for lib in "$work"/root/usr/lib/libgprs_models*.so; do
  ! readelf -d "$lib" | grep NEEDED | grep -q libkestrom || fail "$lib links against a kernel"
done
"$kestrom" --version | grep -q "^$version" || fail "--version: $("$kestrom" --version)"
mkdir "$work/run"
cd "$work/run"
out=$("$kestrom" run --no-progress) || fail "default network: $out"
echo "$out" | grep -q "^outcome          success" || fail "$out"
want=$(grep '^fingerprint' "$src/tests/runner/data/default_run.txt")
got=$(echo "$out" | grep '^fingerprint')
[ "$got" = "$want" ] || fail "the packaged run's $got, the golden run's $want"
test -f results/default.db || fail "no results/default.db"

if [ -f "$mpi" ] && command -v mpirun >/dev/null; then
  dpkg -x "$mpi" "$work/root"
  root_flag=""
  [ "$(id -u)" = 0 ] && root_flag=--allow-run-as-root
  out=$(mpirun --oversubscribe $root_flag -n 2 "$kestrom" run "$src/scenarios/gprs/attach-load.toml" \
    -r "iat == 1" --duration 60 --out "$work/ranks.db" 2>&1) || fail "mpirun: $out"
  echo "$out" | grep -q "on each of 2 ranks" || fail "mpirun: $out"
fi
echo "package: built, unpacked, the default network run from it"
