#!/usr/bin/env python3
"""Reads kestrom result files into pandas DataFrames.

    import kestrom_results as kr
    runs = kr.runs("results/default.db")
    stats = kr.statistics("results/default.db")
    delays = kr.vectors("results/default.db", name="Sink.Fast Receiver Packet End-to-End Delay (seconds)")

vectors() expands the zstd chunks of vectorChunk (and what a killed run left
in vectorPending) into one row per sample: runId, vectorId, moduleName,
vectorName, time, value. docs/results.md describes the encoding.

As a command, kestrom-results FILE (or python3 -m kestrom_results FILE)
prints one CSV row per vector:
runId, moduleName, vectorName, count, the sum of its values, its first and
last time (repr of the doubles, so that other readers can compare exactly).

Installs with pip install ./python; needs pandas and zstandard (Debian's
python3-pandas and python3-zstandard: scripts/install-deps.sh tools).
"""
import sqlite3
import struct
import sys

import numpy as np
import pandas as pd
import zstandard

from ._checks import (  # noqa: F401
    CHECKS, CHUNK_SAMPLES, NEWEST_LAYOUT, OLDEST_LAYOUT, ResultFileError, TIMES_INLINE,
    TRIMMED_PLANES, TRUSTED_TIMES, VALUES_AS_BITS, _bad_value, _message, _not_number,
    check_numbers, check_runs, check_schema, connect, layout_of,
)
from ._codec import (  # noqa: F401
    _Blocks, _Reader, _as_bytes, _checked_chunk, _frame, _planes, _undelta,
    decode_chunk, decode_times,
)


def runs(path):
    with connect(path) as db:
        check_runs(db, path)
        return pd.read_sql_query("SELECT * FROM run ORDER BY runId", db)


def statistics(path):
    with connect(path) as db:
        check_numbers(db, path, "statistic")
        return pd.read_sql_query("SELECT * FROM statistic ORDER BY statId", db)


def scalars(path):
    with connect(path) as db:
        check_numbers(db, path, "scalar")
        return pd.read_sql_query("SELECT * FROM scalar ORDER BY scalarId", db)


def vectors(path, name=None, module=None, run=None):
    """One row per sample of the vectors chosen (all by default)."""
    where, args = [], []
    for col, val in (("vectorName", name), ("moduleName", module), ("runId", run)):
        if val is not None:
            where.append("%s = ?" % col)
            args.append(val)
    sql = ("SELECT v.vectorId, v.runId, v.moduleName, v.vectorName, v.vectorCount, r.outcome "
           "FROM vector v LEFT JOIN run r USING (runId)")
    if where:
        sql += " WHERE " + " AND ".join("v." + w for w in where)
    frames = []
    with connect(path) as db:
        blocks = _Blocks(db, path)
        for vid, rid, mod, vname, recorded, outcome in db.execute(
                sql + " ORDER BY vectorId", args).fetchall():
            # A run that ended of itself wrote its vectors' counts as it
            # ended: no more samples are read than that, nor fewer taken.
            outcome = "" if outcome is None else str(outcome)
            if outcome in CHECKS["unchecked_outcomes"]:
                recorded = None
            elif recorded is not None:
                bad = _not_number(path, "vector", "vectorCount", "vectorId %d" % vid, recorded)
                if bad is not None:
                    raise ResultFileError(bad)
                recorded = int(recorded) if recorded >= 0 else None
            total = [0]

            def counted(part):
                total[0] += len(part[0])
                if recorded is not None and total[0] > recorded:
                    raise ResultFileError(_message("vector_count", path=path, vector=vid,
                                                   n="more than %d" % recorded, outcome=outcome,
                                                   count=recorded))
                return part

            parts = []
            for chunk, block, count, blob in db.execute(
                    "SELECT chunkId, blockId, sampleCount, data FROM vectorChunk "
                    "WHERE vectorId = ? ORDER BY chunkId", (vid,)):
                where = lambda why: _message("where_chunk", path=path, chunk=chunk, vector=vid,
                                             block=block, why=why)
                table = blocks.table(block)
                try:
                    if table is None:
                        raise ResultFileError(_message("no_times", what=_message("chunk")))
                    part = _checked_chunk(blob, count, table, blocks.dctx)
                except ResultFileError as e:
                    raise ResultFileError(where(str(e))) from None
                parts.append(counted(part))
            for row, count, blob in db.execute(
                    "SELECT rowid, sampleCount, data FROM vectorPending WHERE vectorId = ? "
                    "ORDER BY rowid", (vid,)):
                try:
                    part = _checked_chunk(blob, count, None, blocks.dctx)
                except ResultFileError as e:
                    raise ResultFileError(_message("where_pending", path=path, row=row,
                                                   vector=vid, why=str(e))) from None
                parts.append(counted(part))
            if recorded is not None and total[0] != recorded:
                raise ResultFileError(_message("vector_count", path=path, vector=vid,
                                               n=total[0], outcome=outcome, count=recorded))
            t = np.concatenate([p[0] for p in parts]) if parts else np.zeros(0)
            v = np.concatenate([p[1] for p in parts]) if parts else np.zeros(0)
            frames.append(pd.DataFrame({"runId": rid, "vectorId": vid, "moduleName": mod,
                                        "vectorName": vname, "time": t, "value": v}))
    if not frames:
        return pd.DataFrame(columns=["runId", "vectorId", "moduleName", "vectorName", "time",
                                     "value"])
    return pd.concat(frames, ignore_index=True)


# The journal's kinds by their stored number (docs/results.md, "The packet
# journal").
JOURNAL_KINDS = {1: "create", 2: "copy", 3: "send", 4: "arrive", 5: "enqueue", 6: "txStart",
                 7: "txEnd", 8: "deliver", 9: "drop", 10: "destroy", 11: "nest", 12: "extract"}
JOURNAL_COLUMNS = ["runId", "event", "cause", "time", "kind", "module", "place", "packet",
                   "parent", "format", "bits", "fields"]


def _journal_block(blob, count, kinds, dctx):
    """The columns of one journal block: its entries' own, then each
    format's, then the structures' lengths; and the tail of their bytes."""
    what = "journal block"
    raw = _frame(blob, 64 + count * 13 * 64 + (256 << 20), what, dctx)
    r = _Reader(raw, what)
    r.take(1)
    (ncols,) = struct.unpack_from("<I", raw, r.take(4))
    if ncols > len(raw) // 4:
        raise ResultFileError(_message("cut_short", what=what))
    cols = []
    for _ in range(ncols):
        (n,) = struct.unpack_from("<I", raw, r.take(4))
        if n > count * 64 + 1024:
            raise ResultFileError("%s: more numbers than its block holds" % what)
        cols.append(_undelta(r.column(n, True)))
    (t,) = struct.unpack_from("<I", raw, r.take(4))
    tail = raw[r.take(t):r.at]
    r.end()
    return cols, tail


def journal(path, run=None):
    """The packet journal, one row per entry: its event and the event that
    caused it (0: none), time, kind ("send", "arrive", ...), module and
    place names, packet and parent ids, format name, size in bits, and a
    dict of the format's fields (integers; a structure as its bytes; a
    packet field as the carried packet's id, None when unset). An empty
    frame for a file or run without a journal."""
    frames = []
    with connect(path) as db:
        tables = {r[0] for r in db.execute("SELECT name FROM sqlite_master WHERE type = 'table'")}
        if layout_of(db) < 3 or "journalBlock" not in tables:
            return pd.DataFrame(columns=JOURNAL_COLUMNS)
        run_ids = [run] if run is not None else [
            r[0] for r in db.execute("SELECT DISTINCT runId FROM journalBlock ORDER BY runId")]
        dctx = zstandard.ZstdDecompressor()
        for rid in run_ids:
            modules = dict(db.execute(
                "SELECT moduleId, moduleName FROM journalModule WHERE runId = ?", (rid,)))
            places = dict(db.execute(
                "SELECT placeId, placeName FROM journalPlace WHERE runId = ?", (rid,)))
            formats = {}
            for fid, fname, idx, field, kind in db.execute(
                    "SELECT formatId, formatName, fieldIndex, fieldName, fieldKind FROM "
                    "journalField WHERE runId = ? ORDER BY formatId, fieldIndex", (rid,)):
                f = formats.setdefault(fid, (fname, []))
                if idx >= 0:
                    f[1].append((field, kind))
            for count, blob in db.execute(
                    "SELECT entryCount, data FROM journalBlock WHERE runId = ? ORDER BY blockId",
                    (rid,)):
                cols, tail = _journal_block(blob, count, formats, dctx)
                own = [c.astype(np.int64) for c in cols[:11]]
                event, cause, tbits, kind, mod, place, pk, parent, fmt, bits, present = own
                lengths = cols[-1].astype(np.int64)
                starts = np.concatenate([[0], np.cumsum(lengths)])
                at, fcols = 11, {}
                for f in present.tolist():
                    n = len(formats[f][1])
                    fcols[f] = cols[at:at + n]
                    at += n
                rows = {f: 0 for f in fcols}
                fields = []
                for e in range(count):
                    f = int(fmt[e]) - 1
                    if f < 0:
                        fields.append({})
                        continue
                    row, rows[f] = rows[f], rows[f] + 1
                    d = {}
                    for (name, k), col in zip(formats[f][1], fcols[f]):
                        v = int(col[row])
                        if k == "structure":
                            d[name] = None if v == 0 else bytes(
                                tail[starts[v - 1]:starts[v]])
                        elif k == "packet":
                            d[name] = v or None
                        else:
                            d[name] = v - (1 << 64) if v >= 1 << 63 else v
                    fields.append(d)
                c = cause
                frames.append(pd.DataFrame({
                    "runId": rid, "event": event, "cause": np.where(c == 0, 0, event + 1 - c),
                    "time": cols[2].view(np.float64),
                    "kind": [JOURNAL_KINDS.get(int(k), "?") for k in kind],
                    "module": [modules.get(int(m) - 1, "") for m in mod],
                    "place": [places.get(int(p) - 1, "") for p in place],
                    "packet": pk, "parent": parent,
                    "format": [formats[int(x) - 1][0] if x > 0 else "" for x in fmt],
                    "bits": bits, "fields": fields}))
    if not frames:
        return pd.DataFrame(columns=JOURNAL_COLUMNS)
    return pd.concat(frames, ignore_index=True)


def main(argv):
    if len(argv) != 2:
        sys.stderr.write("usage: kestrom-results FILE\n")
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
