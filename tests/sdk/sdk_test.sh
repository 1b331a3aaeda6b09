#!/bin/sh
# The SDK as a user gets it: installed into a fresh prefix, the example
# model library built against it alone for each kernel generation, with
# the CMake package and with pkg-config, and run by the installed kestrom;
# every version the install shows is the project's; the installed kestrom
# on the PATH runs the default network from a folder of its own.
#   sdk_test.sh BUILD_DIR SOURCE_DIR VERSION
set -eu
build=$1
src=$2
version=$3
name=sdk
. "$(dirname "$0")/../common/scratch.sh"
cmake --install "$build" --prefix "$work/prefix" >/dev/null
export PKG_CONFIG_PATH="$work/prefix/lib/pkgconfig"

# One version everywhere: the runner, the kernels' SONAME, pkg-config and
# the CMake package.
"$work/prefix/bin/kestrom" --version | grep -q "^$version\(+\|$\)" ||
  fail "kestrom --version: $("$work/prefix/bin/kestrom" --version), not $version"
minor=${version%.*}
for k in kestrom kestrom90; do
  readelf -d "$work/prefix/lib/lib$k.so" | grep -q "SONAME.*\[lib$k.so.$minor\]" ||
    fail "lib$k.so: $(readelf -d "$work/prefix/lib/lib$k.so" | grep SONAME)"
done
for pc in kestrom kestrom90 kestrom-embed kestrom90-embed; do
  [ "$(pkg-config --modversion $pc)" = "$version" ] || fail "$pc.pc: $(pkg-config --modversion $pc)"
done
grep -q "PACKAGE_VERSION \"$version\"" "$work/prefix/lib/cmake/Kestrom/KestromConfigVersion.cmake" ||
  fail "KestromConfigVersion.cmake is not $version"

# The example, built four ways; each runs under the kernel of its
# generation, and none links against a kernel (the kernel that loads it
# binds its symbols: one linked against the other would load both).
cp -r "$src/examples/my_model" "$work/my_model"
cd "$work/my_model"
sed 's/my_sink.cpp)/my_sink.cpp LEGACY)/' CMakeLists.txt >legacy.cmake
mkdir legacy && mv legacy.cmake legacy/CMakeLists.txt && cp my_*.cpp legacy/
cmake -S . -B build -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
cmake --build build >/dev/null
cmake -S legacy -B build90 -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
cmake --build build90 >/dev/null
c++ -std=c++20 -shared -fPIC -fvisibility=hidden $(pkg-config --cflags --libs kestrom) \
  my_source.cpp my_sink.cpp -o libmine_pc.so
c++ -std=c++20 -shared -fPIC -fvisibility=hidden $(pkg-config --cflags --libs kestrom90) \
  my_source.cpp my_sink.cpp -o libmine_pc90.so
for lib_release in build/libmine.so:12.0 build90/libmine.so:90A libmine_pc.so:12.0 \
                   libmine_pc90.so:90A; do
  lib=${lib_release%:*}
  release=${lib_release#*:}
  ! readelf -d "$lib" | grep NEEDED | grep -q libkestrom || fail "$lib links against a kernel"
  out=$("$work/prefix/bin/kestrom" run mine.toml --library "./$lib" --out "$work/r.db" --no-progress) ||
    fail "$lib: $out"
  echo "$out" | grep -q "outcome          success" || fail "$lib: $out"
  echo "$out" | grep -q "kernel release $release)" || fail "$lib, not release $release: $out"
  echo "$out" | grep -Eq "my_sink.bits +120 " || fail "$lib: $out"
done

# A program that embeds the kernel links it through pkg-config, for either
# generation.
cat >embed.cpp <<'CPP'
#include <kestrom/declarations.hpp>
#include <cstdio>
int main() { std::printf("%s\n", kestrom::kernel_generation().release); }
CPP
for gen in "" 90; do
  c++ -std=c++20 embed.cpp -o embed$gen $(pkg-config --cflags --libs kestrom$gen-embed) \
    -Wl,-rpath,"$work/prefix/lib"
done
[ "$(./embed)" = "12_0" ] || fail "embedded current kernel: $(./embed)"
[ "$(./embed90)" = "90A" ] || fail "embedded older kernel: $(./embed90)"

# Attributes left out take the defaults my_source declares: a packet of
# 1000 bits every second.
sed '/^interval = /d; /^bits = /d' mine.toml >defaults.toml
out=$("$work/prefix/bin/kestrom" run defaults.toml --out "$work/d.db") || { echo "$out"; exit 1; }
echo "$out" | grep -Eq "my_sink.bits +60 +1000 " || { echo "$out"; exit 1; }
# Its declarations: my_source described, my_sink without a description.
ref=$("$work/prefix/bin/kestrom" models --library build/libmine.so)
echo "$ref" | grep -Eq '^    "interval" +number +1 +seconds ' || { echo "$ref"; exit 1; }
echo "$ref" | grep -q "process model my_sink  (build/libmine.so)" || { echo "$ref"; exit 1; }
# The shell completions where bash-completion and zsh look for them.
test -s "$work/prefix/share/bash-completion/completions/kestrom"
test -s "$work/prefix/share/zsh/site-functions/_kestrom"
# kestrom on the PATH runs the default network from any folder.
mkdir "$work/elsewhere"
cd "$work/elsewhere"
out=$(PATH="$work/prefix/bin:$PATH" kestrom run --duration 20 --no-progress)
echo "$out" | grep -q "outcome          success" || { echo "$out"; exit 1; }
test -f results/default.db
echo "sdk: installed, example built and run for both generations"
