"""Where and select clauses over batch streams, peer time over ours in one run.

- where over a reader: `a > 5 and b < 3` over 1,000 batches of 10,000 rows,
  lazily through `Filter.apply_arrow_reader`, against `pyarrow.dataset`
  scanning the same batches with the same filter (goal >= 0.8);
- select over a reader: `a, c` through `Selector.apply_arrow_reader` against
  `RecordBatch.select` per batch (goal >= 0.8);
- a stored read: a Parquet file of about 256 MiB, written in the temporary
  folder, read with a selective `filter=` and two `select=` columns against
  `pyarrow.dataset` `to_table(filter=..., columns=...)` (goal >= 0.8);
- records: iterating the `Records` of 1 M rows (int64, float64, utf8 with
  nulls) row by row against `RecordBatch.to_pylist()` (goal >= 0.67).

Where the `Filter` and `Selector` classes are missing, the same clauses run
through `RecordOptions.apply_arrow_reader`, which shapes a stream alike.
Not a test: nothing here fails. `python bench_clauses.py BATCHES` sets the
batch count of the stream rows.
"""
import os
import sys
import tempfile

import pyarrow as pa
import pyarrow.compute as pc
import pyarrow.dataset as ds
import pyarrow.parquet as pq

import tessmar._native as native

from _timing import best, interleaved

ROWS = 10_000
STREAM = "application/vnd.apache.arrow.stream"


def batches(count):
    a = pa.array([i % 11 for i in range(ROWS)], pa.int64())
    b = pa.array([(i * 7) % 5 for i in range(ROWS)], pa.int64())
    c = pa.array([i / 3 for i in range(ROWS)], pa.float64())
    d = pa.array([f"w{i % 97}" for i in range(ROWS)])
    one = pa.record_batch([a, b, c, d], names=["a", "b", "c", "d"])
    return one.schema, [one] * count


def reader_of(schema, data):
    return pa.RecordBatchReader.from_batches(schema, data)


def where_reader(apply, schema, data):
    def ours():
        return sum(batch.num_rows for batch in apply(reader_of(schema, data)))

    def scan(threads):
        scanner = ds.Scanner.from_batches(reader_of(schema, data), filter=(pc.field("a") > 5) & (pc.field("b") < 3),
                                          use_threads=threads)
        return sum(batch.num_rows for batch in scanner.to_batches())

    assert ours() == scan(True)
    t_ours, t_theirs = interleaved(ours, lambda: scan(True), calls=1, rounds=5)
    print(f"{'where over ' + format(len(data), ',') + ' batches':<44} {t_ours * 1e3:9.2f} ms "
          f"{t_theirs * 1e3:9.2f} ms dataset/ours {t_theirs / t_ours:6.2f} (goal >= 0.8)", flush=True)
    # The scanner filters on its thread pool; ours filters each batch as it
    # is pulled, on the consumer's thread. The same scan on one thread:
    t_ours, t_single = interleaved(ours, lambda: scan(False), calls=1, rounds=3)
    print(f"{'  the scan on one thread':<44} {t_ours * 1e3:9.2f} ms "
          f"{t_single * 1e3:9.2f} ms dataset/ours {t_single / t_ours:6.2f}", flush=True)


def select_reader(apply, schema, data):
    def passthrough():
        return sum(batch.num_columns for batch in native.RecordOptions(STREAM).apply_arrow_reader(reader_of(schema, data)))

    def ours():
        return sum(batch.num_columns for batch in apply(reader_of(schema, data)))

    def theirs():
        return sum(batch.select(["a", "c"]).num_columns for batch in reader_of(schema, data))

    assert ours() == theirs()
    t_ours, t_theirs = interleaved(ours, theirs, calls=1, rounds=5)
    print(f"{'select over ' + format(len(data), ',') + ' batches':<44} {t_ours * 1e3:9.2f} ms "
          f"{t_theirs * 1e3:9.2f} ms per-batch/ours {t_theirs / t_ours:6.2f} (goal >= 0.8)", flush=True)
    # Most of ours is the stream crossing into the module and back, which a
    # reader the options hand back unshaped pays alike.
    print(f"{'  the same stream passed through unshaped':<44} {best(passthrough) * 1e3:9.2f} ms", flush=True)


def stored_read(folder):
    path = os.path.join(folder, "clauses.parquet")
    rows = 10_710_000
    with pq.ParquetWriter(path, pa.schema([("a", pa.int64()), ("b", pa.int64()), ("c", pa.float64()),
                                           ("d", pa.int64())]), compression="none") as writer:
        step = 1_071_000
        for start in range(0, rows, step):
            a = pa.array(range(start, start + step), pa.int64())
            writer.write_table(pa.table({"a": a, "b": pc.bit_wise_and(a, 7), "c": pc.divide(pc.cast(a, pa.float64()), 3),
                                         "d": pc.multiply(a, 13)}), row_group_size=step)
    size = os.path.getsize(path)
    handle = native.LocalFile(path)
    where = "b = 3 and a > 2000000"

    def ours():
        return handle.read_arrow_reader(filter=where, select="a, c").read_all()

    def theirs():
        return ds.dataset(path).to_table(filter=(pc.field("b") == 3) & (pc.field("a") > 2_000_000), columns=["a", "c"])

    assert ours().num_rows == theirs().num_rows
    t_ours, t_theirs = interleaved(ours, theirs, calls=1, rounds=3)
    print(f"{'Parquet read of ' + format(size >> 20, ',') + ' MiB, where + 2 columns':<44} {t_ours * 1e3:9.2f} ms "
          f"{t_theirs * 1e3:9.2f} ms dataset/ours {t_theirs / t_ours:6.2f} (goal >= 0.8)", flush=True)


def records_rows():
    n = 1_000_000
    table = pa.table({"a": pa.array([i % 10 if i % 10 else None for i in range(n)], pa.int64()),
                      "b": pa.array([i / 7 for i in range(n)], pa.float64()),
                      "s": pa.array([None if i % 13 == 0 else f"w{i % 31}" for i in range(n)])})
    batch = table.combine_chunks().to_batches()[0]

    def ours():
        for _ in native.Records.from_arrow_reader(table.to_reader()):
            pass

    def theirs():
        for _ in batch.to_pylist():
            pass

    t_ours, t_theirs = interleaved(ours, theirs, calls=1, rounds=3)
    print(f"{'iterate Records of 1 M rows':<44} {t_ours * 1e3:9.2f} ms "
          f"{t_theirs * 1e3:9.2f} ms to_pylist/ours {t_theirs / t_ours:6.2f} (goal >= 0.67)", flush=True)


def clause_appliers():
    if hasattr(native, "Filter") and hasattr(native, "Selector") and hasattr(native.Filter, "apply_arrow_reader"):
        where = native.Filter("a > 5 and b < 3")
        select = native.Selector("a, c")
        return where.apply_arrow_reader, select.apply_arrow_reader
    where = native.RecordOptions(STREAM)
    where.filter = "a > 5 and b < 3"
    select = native.RecordOptions(STREAM)
    select.select = "a, c"
    return where.apply_arrow_reader, select.apply_arrow_reader


if __name__ == "__main__":
    schema, data = batches(int(sys.argv[1]) if len(sys.argv) > 1 else 1_000)
    apply_where, apply_select = clause_appliers()
    where_reader(apply_where, schema, data)
    select_reader(apply_select, schema, data)
    records_rows()
    with tempfile.TemporaryDirectory() as folder:
        stored_read(folder)
