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
the same peer. Counts, no row decoded (BENCH_COUNT_MIB, 1024 unless told,
sizes the IPC stream): `row_size` of an IPC stream of 1,000 batches
against summing `num_rows` over `open_stream` (goal 50), of a Parquet file
against `ParquetFile(path).metadata.num_rows` (goal 1.0), of an Avro
container of 10^6 records against fastavro `block_reader` sums (goal 10),
and of a folder of 10,000 small Parquet files against
`pyarrow.dataset.dataset(path).count_rows()` (goal 0.8). Each row prints our time, the peer's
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
        ("text framed row_size vs re.match loop", lambda: native.LocalFile(path).into_text(framed).row_size,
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


COUNT_MIB = int(os.environ.get("BENCH_COUNT_MIB", "1024"))
COUNT_NAMES = ("count IPC", "count Parquet", "count Avro", "count folder")


def count_rows(scratch):
    import fastavro
    import pyarrow.dataset as ds
    import pyarrow.parquet as pq

    rows = []
    stream = os.path.join(scratch, "count.arrows")
    batch_rows = max(1, COUNT_MIB * 1024 * 1024 // 1000 // 16)
    batch = pa.record_batch({"id": pa.array(range(batch_rows), pa.int64()),
                             "px": pa.array(range(batch_rows), pa.float64())})
    with pa.OSFile(stream, "wb") as sink, ipc.new_stream(sink, batch.schema) as writer:
        for _ in range(1000):
            writer.write_batch(batch)
    rows.append(("count IPC 1,000 batches", lambda: native.LocalFile(stream).row_size,
                 lambda: sum(b.num_rows for b in ipc.open_stream(stream)), 50))
    parquet = os.path.join(scratch, "count.parquet")
    pq.write_table(pa.Table.from_batches([batch] * 8), parquet, row_group_size=batch_rows)
    rows.append(("count Parquet footer", lambda: native.LocalFile(parquet).row_size,
                 lambda: pq.ParquetFile(parquet).metadata.num_rows, 1.0))
    avro = os.path.join(scratch, "count.avro")
    with open(avro, "wb") as sink:
        fastavro.writer(sink, {"type": "record", "name": "r", "fields": [{"name": "id", "type": "long"}]},
                        ({"id": i} for i in range(1_000_000)), codec="deflate", sync_interval=16000)

    def avro_peer():
        with open(avro, "rb") as source:
            return sum(block.num_records for block in fastavro.block_reader(source))

    rows.append(("count Avro 10^6 records", lambda: native.LocalFile(avro).row_size, avro_peer, 10))
    folder = os.path.join(scratch, "parts")
    os.makedirs(folder)
    small = pa.table({"id": pa.array(range(10), pa.int64())})
    for i in range(10_000):
        pq.write_table(small, os.path.join(folder, f"part-{i:05}.parquet"))
    rows.append(("count folder 10,000 Parquet files", lambda: native.LocalFolder(folder).row_size,
                 lambda: ds.dataset(folder).count_rows(), 0.8))
    return rows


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
        if not words or any(word in name for word in words for name in COUNT_NAMES):
            rows += count_rows(scratch)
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
