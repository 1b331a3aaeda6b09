#!/bin/sh
# The SDK as a user gets it: installed into a fresh prefix, the example
# model library built against it alone (CMake package and pkg-config), and
# run by the installed kestrom; the installed kestrom on the PATH runs the
# default network from a folder of its own.
#   sdk_test.sh BUILD_DIR SOURCE_DIR
set -eu
build=$1
src=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/prefix" >/dev/null
cp -r "$src/examples/my_model" "$work/my_model"
cd "$work/my_model"
cmake -S . -B build -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
cmake --build build >/dev/null
test -f build/libmine.so
# pkg-config finds the headers of the installed prefix.
cflags=$(PKG_CONFIG_PATH="$work/prefix/lib/pkgconfig" pkg-config --cflags kestrom)
echo '#include "ks_frame.hpp"' | c++ -std=c++20 -fsyntax-only $cflags -x c++ -
out=$("$work/prefix/bin/kestrom" run mine.toml --out "$work/r.db")
echo "$out" | grep -q "outcome          success" || { echo "$out"; exit 1; }
echo "$out" | grep -Eq "my_sink.bits +120 " || { echo "$out"; exit 1; }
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
echo "sdk: installed, example built and run"
