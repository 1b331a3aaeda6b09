#!/bin/sh
# The Python reader as a user installs it: `pip install ./python` into a
# fresh virtual environment of Debian's python3-venv that sees Debian's
# pandas and zstandard (--system-site-packages), with no package index, so
# that its declared dependencies must be met from there; then, from a folder
# of its own, it reads a study file that the build's kestrom wrote.
#   install_test.sh SOURCE_DIR KESTROM VERSION
set -eu
src=$1
kestrom=$2
version=$3
name=python
. "$(dirname "$0")/../common/scratch.sh"
# A copy of the checkout's python/ beside the top CMakeLists.txt, which
# holds the version: setuptools builds in the folder it is given.
mkdir "$work/tree"
cp -r "$src/python" "$work/tree/python"
cp "$src/CMakeLists.txt" "$work/tree/"
/usr/bin/python3 -m venv --system-site-packages "$work/venv"
"$work/venv/bin/pip" install --no-index --no-build-isolation "$work/tree/python" \
  >"$work/pip.log" 2>&1 || { cat "$work/pip.log"; fail "pip install failed"; }
shown=$("$work/venv/bin/pip" show kestrom-results)
echo "$shown" | grep -q "^Version: $version$" || fail "not version $version: $shown"
echo "$shown" | grep -q "^Requires: numpy, pandas, zstandard$" || fail "$shown"

mkdir "$work/elsewhere"
cd "$work/elsewhere"
"$kestrom" run "$src/scenarios/gprs/attach-load.toml" -r "iat == 1" --duration 120 -j 2 \
  --out study.db >"$work/study.log" 2>&1 || { cat "$work/study.log"; fail "the study failed"; }
"$work/venv/bin/kestrom-results" study.db >vectors.csv || fail "kestrom-results failed"
"$work/venv/bin/python" - "$work/venv" <<'PY' || fail "the installed reader's numbers"
import csv, sqlite3, sys
import kestrom_results as kr
assert kr.__file__.startswith(sys.argv[1]), kr.__file__  # the installed copy
db = sqlite3.connect("study.db")
runs = kr.runs("study.db")
assert len(runs) == 5, runs
rows = list(csv.DictReader(open("vectors.csv")))
want = db.execute("SELECT count(*), sum(vectorCount) FROM vector WHERE vectorCount > 0").fetchone()
assert (len(rows), sum(int(r["count"]) for r in rows)) == want, (len(rows), want)
samples = kr.vectors("study.db")
assert len(samples) == want[1] and samples["runId"].nunique() == 5, len(samples)
PY
echo "python: installed in a fresh venv and read a study of 5 runs"
