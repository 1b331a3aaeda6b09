"""The chunk and time-table decoders of docs/results.md's layout."""
import struct

import numpy as np
import zstandard

from ._checks import (
    TIMES_INLINE, VALUES_AS_BITS, TRIMMED_PLANES, CHUNK_SAMPLES, TRUSTED_TIMES,
    ResultFileError, _message, _not_number, layout_of,
)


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
