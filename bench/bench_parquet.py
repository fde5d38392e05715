"""Parquet files read back through `read_arrow_reader` against pyarrow and polars.

A local file of 16 row groups (1 GiB unless BENCH_PARQUET_MIB says otherwise)
holding numbers, strings and a nested column, read whole against
`pq.read_table(path, use_threads=True)` (goal: peer/ours at least 0.95), with
`pl.read_parquet` reported beside it; then 2 of 20 columns of a wide file
against the same peers (reported). Both sides run in this process on the same
cores, each round alternating. Each row prints our time, the peer's and
peer/ours (above 1: we are faster). Not a test: nothing here fails. Words given
on the command line keep only the rows whose name holds one.
"""
import os
import sys
import tempfile

import pyarrow as pa
import pyarrow.parquet as pq

import tessmar._native as native

from _timing import fmt, interleaved

MIB = int(os.environ.get("BENCH_PARQUET_MIB", "1024"))
ROWS_PER_BATCH = 65536
GROUPS = 16


def mixed_batch():
    ids = pa.array(range(ROWS_PER_BATCH), pa.int64())
    prices = pa.array([i * 0.5 for i in range(ROWS_PER_BATCH)])
    names = pa.array([f"order {i} filled at the open" for i in range(ROWS_PER_BATCH)])
    legs = pa.array([{"venue": f"v{i % 16}", "qty": i % 1000} for i in range(ROWS_PER_BATCH)])
    return pa.record_batch({"id": ids, "px": prices, "name": names, "leg": legs})


def wide_batch():
    return pa.record_batch({f"c{i}": pa.array(range(i, i + ROWS_PER_BATCH), pa.int64()) if i % 2 == 0 else
                            pa.array([j * 0.25 + i for j in range(ROWS_PER_BATCH)]) for i in range(20)})


def write(path, batch, mib):
    """A file of about `mib` MiB on disk: a sample sizes the rows."""
    sample = pa.Table.from_batches([batch] * 4)
    pq.write_table(sample, path, compression="snappy")
    per_batch = os.path.getsize(path) / 4
    repeats = max(GROUPS, round(mib * 1024 * 1024 / per_batch))
    table = pa.Table.from_batches([batch] * repeats)
    pq.write_table(table, path, row_group_size=-(-table.num_rows // GROUPS), compression="snappy")
    return table.num_rows


def row(name, ours, theirs, goal, rounds=5):
    mine, peer = interleaved(ours, theirs, 1, rounds)
    goal_text = f"(goal >= {goal})" if goal else "(reported)"
    print(f"{name:44s} {fmt(mine)} {fmt(peer)} peer/ours {peer / mine:6.2f} {goal_text}")


def main(words):
    try:
        import polars as pl
    except ImportError:
        pl = None
    with tempfile.TemporaryDirectory() as scratch:
        mixed = os.path.join(scratch, "mixed.parquet")
        wide = os.path.join(scratch, "wide.parquet")
        rows = []
        if not words or any(w in "whole file numbers strings nested" for w in words):
            write(mixed, mixed_batch(), MIB)
            ours = lambda: native.LocalFile(mixed).read_arrow_reader().read_all()
            rows.append(("whole file vs pq.read_table(threads)", ours, lambda: pq.read_table(mixed), 0.95))
            if pl is not None:
                rows.append(("whole file vs pl.read_parquet", ours, lambda: pl.read_parquet(mixed), None))
        if not words or any(w in "2 of 20 columns" for w in words):
            write(wide, wide_batch(), MIB)
            two = native.Field("row", "struct(c3: float64, c12: int64)", False)
            ours_two = lambda: native.LocalFile(wide).read_arrow_reader(field=two).read_all()
            rows.append(("2 of 20 columns vs pq.read_table(threads)", ours_two,
                         lambda: pq.read_table(wide, columns=["c3", "c12"]), None))
            if pl is not None:
                rows.append(("2 of 20 columns vs pl.read_parquet", ours_two,
                             lambda: pl.read_parquet(wide, columns=["c3", "c12"]), None))
        print(f"{os.path.getsize(mixed) / 2**20 if os.path.exists(mixed) else 0:.0f} MiB mixed file, "
              f"{GROUPS} row groups, {os.cpu_count()} CPUs")
        for name, mine, peer, goal in rows:
            if words and not any(word in name for word in words):
                continue
            row(name, mine, peer, goal)


if __name__ == "__main__":
    main(sys.argv[1:])
