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
import json
import math
import os
import pathlib
import re
import sqlite3
import struct
import sys

import numpy as np
import pandas as pd
import zstandard

TIMES_INLINE = 1
VALUES_AS_BITS = 4
TRIMMED_PLANES = 8

# The checks kestrom's own reader makes of a file, and the words of its
# messages: one table for both, so that they say the same.
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "kestrom_checks.json"),
          encoding="utf-8") as _f:
    CHECKS = json.load(_f)
CHUNK_SAMPLES = CHECKS["limits"]["chunk_samples"]
TRUSTED_TIMES = CHECKS["limits"]["trusted_times"]
OLDEST_LAYOUT = CHECKS["limits"]["oldest_layout"]  # PRAGMA user_version this reader knows
NEWEST_LAYOUT = CHECKS["limits"]["newest_layout"]


class ResultFileError(ValueError):
    """A result file that cannot be read as it is, with what is amiss."""


def _message(key, **names):
    return CHECKS["messages"][key].format(**names)


def _not_number(path, table, column, row, value):
    """The message for a value where a number belongs, or None when it is
    one (or a NULL where the table of checks has NULL for a value)."""
    if isinstance(value, (int, float)) and not isinstance(value, bool):
        return None
    names = dict(path=path, table=table, column="column " + column, row=row,
                 why=_message("not_number"))
    if value is None:
        if CHECKS["numbers"][table]["nulls"]:
            return None
        return _message("null_value", **names)
    text = value if isinstance(value, str) else _as_bytes(value).decode("utf-8", "replace")
    return _bad_value(text, **names)


def _bad_value(text, **names):
    # Enough of the text to know it by, and nothing that breaks the line.
    shown = "".join("?" if ord(c) < 0x20 else c for c in text[:40]) + ("..." if len(text) > 40
                                                                       else "")
    return _message("bad_value", text=shown, **names)


def check_numbers(db, path, table):
    """The first row of `table` (in rowid order) with a text, a blob or a
    NULL where a number belongs, in the words of the C++ reader."""
    numbers = CHECKS["numbers"][table]
    columns = numbers["columns"]
    bad = " OR ".join("typeof(%s) NOT IN ('integer', 'real'%s)"
                      % (c, ", 'null'" if numbers["nulls"] else "") for c in columns)
    row = db.execute("SELECT %s, %s FROM %s WHERE %s ORDER BY rowid LIMIT 1"
                     % (numbers["row"], ", ".join(columns), table, bad)).fetchone()
    if row is None:
        return
    for c, value in zip(columns, row[1:]):
        m = _not_number(path, table, c, "%s %s" % (numbers["row"], row[0]), value)
        if m is not None:
            raise ResultFileError(m)


def check_runs(db, path):
    """Each run's duration and simTime are seconds (finite, not below 0)
    and its exitCode a whole number, or NULL, in the words of the C++
    reader; the values as SQLite writes them out, as that reader shows them."""
    rows = db.execute(
        "SELECT runId, typeof(duration), duration, CAST(duration AS TEXT), typeof(simTime), "
        "simTime, CAST(simTime AS TEXT), CAST(exitCode AS TEXT) FROM run ORDER BY runId")
    for run, *fields in rows:
        where = dict(path=path, table="run", row="runId %d" % run)
        for column, (kind, value, text) in (("duration", fields[0:3]), ("simTime", fields[3:6])):
            if kind == "null":
                continue
            if kind not in ("integer", "real") or not math.isfinite(value) or value < 0:
                raise ResultFileError(_bad_value(text, column="column " + column,
                                                 why=_message("not_time"), **where))
        code = fields[6]
        if code is not None and not (re.fullmatch(r"-?[0-9]+", code)
                                     and -2**31 <= int(code) < 2**31):
            raise ResultFileError(_bad_value(code, column="column exitCode",
                                             why=_message("not_exit_code"), **where))


def check_schema(db, path):
    """The tables read are tables (a view could give endless rows), with
    the columns read."""
    for table, columns in CHECKS["tables"].items():
        row = db.execute("SELECT type, sql FROM sqlite_master WHERE name = ? COLLATE NOCASE",
                         (table,)).fetchone()
        if row is None:
            raise ResultFileError(_message("no_table", path=path, table=table))
        kind, sql = row[0], (row[1] or "")
        what = ("a view" if kind == "view" else "not a table" if kind != "table" else
                "a virtual table" if sql[:20].upper().startswith("CREATE VIRTUAL") else None)
        if what is not None:
            raise ResultFileError(_message("not_table", path=path, table=table, kind=what))
        have = {r[0].lower() for r in db.execute("SELECT name FROM pragma_table_info(?)", (table,))}
        for c in columns:
            if c.lower() not in have:
                raise ResultFileError(_message("no_column", path=path, table=table, column=c))


def connect(path):
    """An SQLite connection to a result file of a layout this reader knows."""
    if not os.path.isfile(path):
        raise ResultFileError(_message("no_file", path=path))
    # Opened writable when it can be, as a killed run's unfinished
    # transaction is rolled back on first use; nothing is written, and a
    # file that is not there is not made.
    mode = "rw" if os.access(path, os.W_OK) else "ro"
    db = sqlite3.connect(pathlib.Path(path).absolute().as_uri() + "?mode=" + mode, uri=True)
    # Names as the file holds them, a byte that is not UTF-8 as U+FFFD.
    db.text_factory = lambda b: b.decode("utf-8", "replace")
    try:
        version = db.execute("PRAGMA user_version").fetchone()[0]
        layouts = dict(layout=str(version), oldest=str(OLDEST_LAYOUT), newest=str(NEWEST_LAYOUT))
        if version > NEWEST_LAYOUT:
            raise ResultFileError(_message("layout_newer", path=path, **layouts))
        if db.execute("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'run'"
                      ).fetchone() is None:
            raise ResultFileError(_message("no_run_table", path=path))
        if version < OLDEST_LAYOUT:
            raise ResultFileError(_message("layout_older", path=path, **layouts))
        check_schema(db, path)
    except Exception:
        db.close()
        raise
    return db


def layout_of(db):
    return db.execute("PRAGMA user_version").fetchone()[0]


def _as_bytes(blob):
    """What the file holds where a blob belongs, as its bytes."""
    if blob is None:
        return b""
    if isinstance(blob, str):
        return blob.encode("utf-8")
    if not isinstance(blob, (bytes, bytearray, memoryview)):
        return str(blob).encode()
    return bytes(blob)


def _frame(blob, most, what, dctx=None):
    """The content of one zstd frame, refused before it is decompressed
    when it says more than `most` bytes, and when its checksum fails."""
    blob = _as_bytes(blob)
    try:
        n = zstandard.frame_content_size(blob)
    except zstandard.ZstdError:
        n = -1
    if n < 0:
        raise ResultFileError(_message("not_frame", what=what))
    if n > most:
        raise ResultFileError(_message("frame_too_large", what=what, size=n, most=most))
    try:
        raw = (dctx or zstandard.ZstdDecompressor()).decompress(blob)
    except zstandard.ZstdError as e:
        key = "checksum" if "checksum" in str(e).lower() else "frame_damaged"
        raise ResultFileError(_message(key, what=what)) from None
    if len(raw) != n:
        raise ResultFileError(_message("frame_damaged", what=what))
    return raw


class _Reader:
    """Where a frame's columns are read from, every read checked against
    its end."""

    def __init__(self, raw, what):
        self.raw, self.at, self.what = raw, 0, what

    def take(self, n):
        if n > len(self.raw) - self.at:
            raise ResultFileError(_message("cut_short", what=self.what))
        self.at += n
        return self.at - n

    def column(self, n, trimmed):
        """A column of n unsigned 64-bit numbers: eight byte planes, or with
        `trimmed` the first number in 8 bytes, the width of the rest and
        their planes."""
        if not trimmed:
            return _planes(self.raw, self.take(8 * n), n, 8)
        if n == 0:
            return np.zeros(0, dtype=np.uint64)
        (first,) = struct.unpack_from("<Q", self.raw, self.take(8))
        width = self.raw[self.take(1)]
        if width > 8:
            raise ResultFileError(_message("too_wide", what=self.what, width=width))
        rest = _planes(self.raw, self.take(width * (n - 1)), n - 1, width)
        return np.concatenate([np.array([first], dtype=np.uint64), rest])

    def end(self):
        if self.at != len(self.raw):
            raise ResultFileError(_message("too_long", what=self.what,
                                           extra=len(self.raw) - self.at))


def _planes(raw, offset, n, width):
    """n unsigned 64-bit numbers stored as `width` byte planes, lowest first."""
    planes = np.frombuffer(raw, dtype=np.uint8, count=width * n, offset=offset).reshape(width, n)
    out = np.zeros(n, dtype=np.uint64)
    for b in range(width):
        out |= planes[b].astype(np.uint64) << np.uint64(8 * b)
    return out


def _undelta(z):
    """Running sum of zigzag-coded differences, modulo 2**64."""
    d = (z >> np.uint64(1)) ^ (~(z & np.uint64(1)) + np.uint64(1))
    return np.cumsum(d, dtype=np.uint64)


def decode_times(blob, dctx=None, layout=2, count=None):
    """A block's time table: float64 seconds, ascending. `layout` is the
    file's: layout 1 had no layout byte in front. `count` is its block's
    timeCount: a table of another count is refused."""
    what = _message("times")
    most = 14 + 8 * (count if count is not None else TRUSTED_TIMES)
    raw = _frame(blob, most, what, dctx)
    r = _Reader(raw, what)
    trimmed = False
    if layout >= 2:
        trimmed = bool(raw[r.take(1)] & TRIMMED_PLANES)
    (n,) = struct.unpack_from("<I", raw, r.take(4))
    if count is not None and n != count:
        raise ResultFileError(_message("too_many_times", what=what, n=n, count=count))
    col = r.column(n, trimmed)
    r.end()
    return _undelta(col).view(np.float64)


def decode_chunk(blob, table=None, dctx=None):
    """(times, values) of one chunk; `table` is its block's time table."""
    what = _message("chunk")
    raw = _frame(blob, 5 + 2 * (9 + 8 * CHUNK_SAMPLES), what, dctx)
    r = _Reader(raw, what)
    layout = raw[r.take(1)]
    (n,) = struct.unpack_from("<I", raw, r.take(4))
    if n > CHUNK_SAMPLES:
        raise ResultFileError(_message("too_many_samples", what=what, n=n, most=CHUNK_SAMPLES))
    if not layout & TIMES_INLINE and table is None:
        raise ResultFileError(_message("no_times", what=what))
    trimmed = bool(layout & TRIMMED_PLANES)
    t = r.column(n, trimmed)
    v = r.column(n, trimmed)
    r.end()
    t = _undelta(t)
    if layout & TIMES_INLINE:
        times = t.view(np.float64)
    else:
        past = np.nonzero(t >= np.uint64(len(table)))[0]
        if len(past):
            raise ResultFileError(_message("past_times", what=what, at=int(t[past[0]]),
                                           size=len(table)))
        times = table[t.astype(np.int64)]
    if layout & VALUES_AS_BITS:
        values = v.view(np.float64)
    else:
        values = _undelta(v).view(np.int64).astype(np.float64)
    return times, values


def _checked_chunk(blob, count, table, dctx):
    """decode_chunk, and its count against the one its row says."""
    times, values = decode_chunk(blob, table, dctx)
    if not isinstance(count, (int, float)) or int(count) != len(times):
        raise ResultFileError(_message("count_differs", what=_message("chunk"), n=len(times),
                                       count=count))
    return times, values


class _Blocks:
    """The time tables of a file's blocks, each read once and checked
    against its timeCount, and a large one against the samples of its
    block's chunks."""

    def __init__(self, db, path):
        self.db, self.path, self.tables, self.sums = db, path, {}, None
        self.layout = layout_of(db)
        self.dctx = zstandard.ZstdDecompressor()

    def table(self, block):
        """The block's times, or None when the file has no such block."""
        if block in self.tables:
            return self.tables[block]
        row = self.db.execute("SELECT timeCount, times FROM vectorBlock WHERE blockId = ?",
                              (block,)).fetchone()
        if row is None:
            return None
        count, blob = row
        where = lambda why: _message("where_block", path=self.path, block=block, why=why)
        bad = _not_number(self.path, "vectorBlock", "timeCount", "blockId %d" % block, count)
        if bad is not None:
            raise ResultFileError(bad)
        count = int(count)
        if count < 0 or count > TRUSTED_TIMES:
            if self.sums is None:
                self.sums = dict(self.db.execute(
                    "SELECT blockId, sum(min(max(sampleCount, 0), ?)) FROM vectorChunk "
                    "GROUP BY blockId", (CHUNK_SAMPLES,)).fetchall())
            most = self.sums.get(block, 0)
            if count < 0 or count > most:
                raise ResultFileError(where(_message("block_count", count=count, most=most)))
        try:
            self.tables[block] = decode_times(blob, self.dctx, self.layout, count)
        except ResultFileError as e:
            raise ResultFileError(where(str(e))) from None
        return self.tables[block]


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
