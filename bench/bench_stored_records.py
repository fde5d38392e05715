"""Stored Arrow IPC records read back through `read_arrow_reader` against pyarrow.

Over 256 MiB local files (set BENCH_STORED_MIB for another size): a stream of
int64, float64 and dictionary columns against
`pyarrow.ipc.open_stream(path).read_all()` (goal: peer/ours at least 0.95),
the same gzip-coded against `open_stream` over `pa.CompressedInputStream`
(goal 0.95), and, reported without a goal, a string-heavy stream and the
peer reading through `pa.memory_map`. Parquet: a file of 8 snappy row groups
against `pq.read_table(path, use_threads=False)` (goal 0.95), 2 of its 20
columns (goal 0.95; the threaded peer reported beside it), and `max_row_size=10` on a
file of four times the size against the first batch of
`ParquetFile.iter_batches(batch_size=10)` (goal 1.0). Plain text, over a log of 100-byte
lines (BENCH_STORED_TEXT_MIB, 1024 unless told): the framed `row_size`
against a `re.match` line loop (goal 3), the unframed read under a declared
root of one `body` column against `pyarrow.csv.read_csv` of the file as one
column (goal 0.5), and the default 17-column read reported in MB/s beside
the same peer. Each row prints our time, the peer's
and peer/ours (above 1: we are faster). Not a test: nothing here fails. Words
given on the command line keep only the rows whose name holds one.
"""
import gzip
import os
import re
import sys
import time
import tempfile

import pyarrow as pa
import pyarrow.csv as csv
import pyarrow.ipc as ipc

import tessmar._native as native

from _timing import peer_row

MIB = int(os.environ.get("BENCH_STORED_MIB", "256"))
TEXT_MIB = int(os.environ.get("BENCH_STORED_TEXT_MIB", "1024"))
HEADER = r"^(?P<at>\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d) (?P<level>[A-Z]+) "
ROWS_PER_BATCH = 65536


def numeric_table(rows):
    words = pa.array([f"venue-{i % 16}" for i in range(ROWS_PER_BATCH)]).dictionary_encode()
    batch = pa.record_batch({"id": pa.array(range(ROWS_PER_BATCH), pa.int64()),
                             "px": pa.array([i * 0.5 for i in range(ROWS_PER_BATCH)]), "venue": words})
    return pa.Table.from_batches([batch] * max(1, rows // ROWS_PER_BATCH))


def string_table(rows):
    batch = pa.record_batch({"text": pa.array([f"order {i} filled at the open" for i in range(ROWS_PER_BATCH)])})
    return pa.Table.from_batches([batch] * max(1, rows // ROWS_PER_BATCH))


def write_stream(path, table, coded=False):
    sink = gzip.open(path, "wb", compresslevel=1) if coded else pa.OSFile(path, "wb")
    with sink, ipc.new_stream(sink, table.schema) as writer:
        writer.write_table(table)


def ours(path):
    return lambda: native.LocalFile(path).read_arrow_reader().read_all()


def wide_table(rows):
    columns = {f"c{i}": pa.array(range(i, i + ROWS_PER_BATCH), pa.int64()) if i % 2 == 0 else
               pa.array([j * 0.25 + i for j in range(ROWS_PER_BATCH)]) for i in range(20)}
    return pa.Table.from_batches([pa.record_batch(columns)] * max(1, rows // ROWS_PER_BATCH))


PARQUET_NAMES = ("Parquet 8 row groups, snappy", "Parquet 2 of 20 columns", "Parquet 2 of 20 columns, threaded peer",
                 "Parquet max_row_size=10, first batch")


def parquet_rows(scratch):
    import pyarrow.parquet as pq
    rows = MIB * 1024 * 1024 // 160  # 20 columns of 8 bytes
    path = os.path.join(scratch, "wide.parquet")
    table = wide_table(rows)
    pq.write_table(table, path, row_group_size=max(1, table.num_rows // 8), compression="snappy")
    big = os.path.join(scratch, "big.parquet")
    with pq.ParquetWriter(big, table.schema, compression="snappy") as writer:
        for _ in range(4):
            writer.write_table(table, row_group_size=max(1, table.num_rows // 8))
    del table
    two = native.Field("row", "struct(c3: float64, c12: int64)", False)
    first = lambda: next(pq.ParquetFile(big).iter_batches(batch_size=10))
    return [
        ("Parquet 8 row groups, snappy", ours(path), lambda: pq.read_table(path, use_threads=False), 0.95),
        ("Parquet 2 of 20 columns", lambda: native.LocalFile(path).read_arrow_reader(field=two).read_all(),
         lambda: pq.read_table(path, columns=["c3", "c12"], use_threads=False), 0.95),
        ("Parquet 2 of 20 columns, threaded peer",
         lambda: native.LocalFile(path).read_arrow_reader(field=two).read_all(),
         lambda: pq.read_table(path, columns=["c3", "c12"]), "-"),
        ("Parquet max_row_size=10, first batch",
         lambda: native.LocalFile(big).read_arrow_reader(max_row_size=10).read_next_batch(), first, 1.0),
    ]


def write_log(path, mib):
    """100-byte lines, one in four a continuation without a header."""
    lines = []
    for i in range(4096):
        if i % 4 == 3:
            line = f"    continued detail of event {i}"
        else:
            line = f"2026-12-01T09:{i % 60:02d}:{i % 60:02d} INFO order {i} filled at the open"
        lines.append((line + " " * 100)[:99] + "\n")
    block = "".join(lines).encode()
    with open(path, "wb") as out:
        for _ in range(max(1, mib * 1024 * 1024 // len(block))):
            out.write(block)


def text_rows(path):
    framed = native.TextOptions()
    framed.rowheader = HEADER
    framed.framing = True
    rx = re.compile(HEADER.encode())

    def peer_count():
        with open(path, "rb") as f:
            return sum(1 for line in f if rx.match(line))

    one_column = native.Field("row", "struct(body: utf8)", False)
    as_column = lambda: csv.read_csv(path, read_options=csv.ReadOptions(column_names=["body"]),
                                     parse_options=csv.ParseOptions(delimiter="\x1f", quote_char=False))
    return [
        ("text framed row_size vs re.match loop", lambda: native.LocalFile(path).row_size(options=framed),
         peer_count, 3),
        ("text body read vs csv one column",
         lambda: native.LocalFile(path).read_arrow_reader(options=native.TextOptions(), field=one_column).read_all(),
         as_column, 0.5),
    ]


def report_default_read(path):
    started = time.perf_counter()
    native.LocalFile(path).read_arrow_reader(options=native.TextOptions()).read_all()
    seconds = time.perf_counter() - started
    print(f"text default 17-column read: {os.path.getsize(path) / seconds / 1e6:.0f} MB/s")


def main(words):
    numeric_rows = MIB * 1024 * 1024 // 21  # about 21 bytes a row
    string_rows = MIB * 1024 * 1024 // 36
    with tempfile.TemporaryDirectory() as scratch:
        plain = os.path.join(scratch, "numeric.arrows")
        coded = os.path.join(scratch, "numeric.arrows.gz")
        strings = os.path.join(scratch, "strings.arrows")
        table = numeric_table(numeric_rows)
        write_stream(plain, table)
        write_stream(coded, table, coded=True)
        write_stream(strings, string_table(string_rows))
        del table
        rows = [
            ("IPC int64/float64/dictionary", ours(plain), lambda: ipc.open_stream(plain).read_all(), 0.95),
            ("IPC vs memory_map", ours(plain), lambda: ipc.open_stream(pa.memory_map(plain)).read_all(), "-"),
            ("IPC string-heavy", ours(strings), lambda: ipc.open_stream(strings).read_all(), "-"),
            ("gzip IPC", ours(coded),
             lambda: ipc.open_stream(pa.CompressedInputStream(pa.OSFile(coded), "gzip")).read_all(), 0.95),
        ]
        # The Parquet files take a while to write: only when a row of theirs is wanted.
        if not words or any(word in name for word in words for name in PARQUET_NAMES):
            rows += parquet_rows(scratch)
        for name, mine, peer, goal in rows:
            if words and not any(word in name for word in words):
                continue
            peer_row(name, mine, peer, goal)
        if words and not any("text" in word for word in words):
            return
        log = os.path.join(scratch, "app.log")
        write_log(log, TEXT_MIB)
        for name, mine, peer, goal in text_rows(log):
            if words and not any(word in name for word in words):
                continue
            peer_row(name, mine, peer, goal)
        report_default_read(log)


if __name__ == "__main__":
    main(sys.argv[1:])
