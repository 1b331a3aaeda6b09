#!/usr/bin/env python3
"""Reads kestrom result files into pandas DataFrames.

    import kestrom_results as kr
    runs = kr.runs("results/default.db")
    stats = kr.statistics("results/default.db")
    delays = kr.vectors("results/default.db", name="Sink.Fast Receiver Packet End-to-End Delay (seconds)")

vectors() expands the zstd chunks of vectorChunk (and what a killed run left
in vectorPending) into one row per sample: runId, vectorId, moduleName,
vectorName, time, value. docs/results.md describes the encoding.

As a command: kestrom_results.py FILE prints one CSV row per vector:
runId, moduleName, vectorName, count, the sum of its values, its first and
last time (repr of the doubles, so that other readers can compare exactly).

Needs Debian's python3-pandas and python3-zstandard (scripts/install-deps.sh).
"""
import sqlite3
import struct
import sys

import numpy as np
import pandas as pd
import zstandard

LAYOUTS = (1, 2)  # PRAGMA user_version this reader knows
TIMES_INLINE = 1
VALUES_AS_BITS = 4
TRIMMED_PLANES = 8


def connect(path):
    """An SQLite connection to a result file of a layout this reader knows."""
    # Opened writable, as a killed run's unfinished transaction is rolled
    # back on first use; nothing is written.
    db = sqlite3.connect(path)
    version = db.execute("PRAGMA user_version").fetchone()[0]
    if version not in LAYOUTS:
        db.close()
        raise ValueError("%s: result file layout %d; this reader knows layouts %s"
                         % (path, version, ", ".join(str(v) for v in LAYOUTS)))
    return db


def layout_of(db):
    return db.execute("PRAGMA user_version").fetchone()[0]


def _planes(raw, offset, n, width):
    """n unsigned 64-bit numbers stored as `width` byte planes, lowest first."""
    planes = np.frombuffer(raw, dtype=np.uint8, count=width * n, offset=offset).reshape(width, n)
    out = np.zeros(n, dtype=np.uint64)
    for b in range(width):
        out |= planes[b].astype(np.uint64) << np.uint64(8 * b)
    return out


def _column(raw, offset, n, trimmed):
    """A column of n unsigned 64-bit numbers: eight byte planes, or with
    `trimmed` the first number in 8 bytes, the width of the rest and their
    planes. Returns the numbers and the offset after them."""
    if not trimmed:
        return _planes(raw, offset, n, 8), offset + 8 * n
    if n == 0:
        return np.zeros(0, dtype=np.uint64), offset
    (first,) = struct.unpack_from("<Q", raw, offset)
    width = raw[offset + 8]
    if width > 8:
        raise ValueError("a column of vector data %d bytes wide" % width)
    rest = _planes(raw, offset + 9, n - 1, width)
    return np.concatenate([np.array([first], dtype=np.uint64), rest]), offset + 9 + width * (n - 1)


def _undelta(z):
    """Running sum of zigzag-coded differences, modulo 2**64."""
    d = (z >> np.uint64(1)) ^ (~(z & np.uint64(1)) + np.uint64(1))
    return np.cumsum(d, dtype=np.uint64)


def decode_times(blob, dctx=None, layout=2):
    """A block's time table: float64 seconds, ascending. `layout` is the
    file's: layout 1 had no layout byte in front."""
    raw = (dctx or zstandard.ZstdDecompressor()).decompress(blob)
    at, trimmed = 0, False
    if layout >= 2:
        trimmed = bool(raw[0] & TRIMMED_PLANES)
        at = 1
    (n,) = struct.unpack_from("<I", raw, at)
    col, end = _column(raw, at + 4, n, trimmed)
    if end != len(raw):
        raise ValueError("a time table of vector data is damaged")
    return _undelta(col).view(np.float64)


def decode_chunk(blob, table=None, dctx=None):
    """(times, values) of one chunk; `table` is its block's time table."""
    raw = (dctx or zstandard.ZstdDecompressor()).decompress(blob)
    layout = raw[0]
    trimmed = bool(layout & TRIMMED_PLANES)
    (n,) = struct.unpack_from("<I", raw, 1)
    t, at = _column(raw, 5, n, trimmed)
    v, end = _column(raw, at, n, trimmed)
    if end != len(raw):
        raise ValueError("a chunk of vector data is damaged")
    t = _undelta(t)
    if layout & TIMES_INLINE:
        times = t.view(np.float64)
    else:
        times = table[t.astype(np.int64)]
    if layout & VALUES_AS_BITS:
        values = v.view(np.float64)
    else:
        values = _undelta(v).view(np.int64).astype(np.float64)
    return times, values


def runs(path):
    with connect(path) as db:
        return pd.read_sql_query("SELECT * FROM run ORDER BY runId", db)


def statistics(path):
    with connect(path) as db:
        return pd.read_sql_query("SELECT * FROM statistic ORDER BY statId", db)


def scalars(path):
    with connect(path) as db:
        return pd.read_sql_query("SELECT * FROM scalar ORDER BY scalarId", db)


def vectors(path, name=None, module=None, run=None):
    """One row per sample of the vectors chosen (all by default)."""
    where, args = [], []
    for col, val in (("vectorName", name), ("moduleName", module), ("runId", run)):
        if val is not None:
            where.append("%s = ?" % col)
            args.append(val)
    sql = "SELECT vectorId, runId, moduleName, vectorName FROM vector"
    if where:
        sql += " WHERE " + " AND ".join(where)
    dctx = zstandard.ZstdDecompressor()
    frames = []
    with connect(path) as db:
        layout = layout_of(db)
        tables = {}
        for vid, rid, mod, vname in db.execute(sql + " ORDER BY vectorId", args).fetchall():
            parts = []
            for block, blob in db.execute(
                    "SELECT blockId, data FROM vectorChunk WHERE vectorId = ? ORDER BY chunkId",
                    (vid,)):
                if block not in tables:
                    (times,) = db.execute("SELECT times FROM vectorBlock WHERE blockId = ?",
                                          (block,)).fetchone()
                    tables[block] = decode_times(times, dctx, layout)
                parts.append(decode_chunk(blob, tables[block], dctx))
            for (blob,) in db.execute(
                    "SELECT data FROM vectorPending WHERE vectorId = ? ORDER BY rowid", (vid,)):
                parts.append(decode_chunk(blob, None, dctx))
            t = np.concatenate([p[0] for p in parts]) if parts else np.zeros(0)
            v = np.concatenate([p[1] for p in parts]) if parts else np.zeros(0)
            frames.append(pd.DataFrame({"runId": rid, "vectorId": vid, "moduleName": mod,
                                        "vectorName": vname, "time": t, "value": v}))
    if not frames:
        return pd.DataFrame(columns=["runId", "vectorId", "moduleName", "vectorName", "time",
                                     "value"])
    return pd.concat(frames, ignore_index=True)


def main(argv):
    if len(argv) != 2:
        sys.stderr.write("usage: kestrom_results.py FILE\n")
        return 2
    try:
        df = vectors(argv[1])
    except (ValueError, sqlite3.Error) as e:
        sys.stderr.write("kestrom_results: %s\n" % e)
        return 2
    print("runId,moduleName,vectorName,count,sum,first,last")
    for (rid, vid), g in df.groupby(["runId", "vectorId"], sort=True):
        mod, name = g["moduleName"].iloc[0], g["vectorName"].iloc[0]
        # Summed in order, as the kernel summed them.
        total = 0.0
        for x in g["value"].tolist():
            total += x
        first = repr(float(g["time"].iloc[0])) if len(g) else ""
        last = repr(float(g["time"].iloc[-1])) if len(g) else ""
        print('%d,"%s","%s",%d,%r,%s,%s' % (rid, mod.replace('"', '""'),
                                           name.replace('"', '""'), len(g), total, first, last))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
