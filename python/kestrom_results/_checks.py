"""The checks this reader makes of a file, from the table kestrom's own
reader makes them from, so that both say the same."""
import json
import math
import os
import pathlib
import re
import sqlite3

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
