"""Partitioned appends against pyarrow.dataset.write_dataset (Hive layout).

10 M rows over 100 new partitions appended into an empty local folder, ours
against `write_dataset(..., partitioning_flavor="hive")` with the same codec
(zstd level 1, our Parquet default): goal peer time / ours at least 0.8. Also
reported: opening a 10,000-leaf tree and appending into existing partitions.
Grouping one 10 M-row batch by an int32 and a string column (the C++ driver
tessmar_bench_partition_group, see bench/partition_group_bench.cc) against
`pa.Table.group_by` plus one `filter` per group: goal peer / ours >= 1.0.
Not a test: nothing here fails.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import numpy as np
import pyarrow as pa
import pyarrow.compute as pc
import pyarrow.dataset as ds
import pyarrow.parquet as pq

import tessmar._native as native

ROWS = int(os.environ.get("BENCH_PARTITIONED_ROWS", 10_000_000))
DRIVER = Path(__file__).resolve().parent.parent / "build" / "py" / "tessmar_bench_partition_group"
PARTITIONS = 100


def table(rows, partitions):
    index = np.arange(rows, dtype=np.int64)
    return pa.table({"part": index % partitions, "v": index, "x": index * 3})


def timed(fn):
    start = time.perf_counter()
    fn()
    return time.perf_counter() - start


def best(make_dir, write, rounds=3):
    fastest = float("inf")
    for _ in range(rounds):
        target = make_dir()
        fastest = min(fastest, timed(lambda: write(target)))
        shutil.rmtree(target)
    return fastest


def main():
    if sys.argv[1:] == ["group"]:  # the grouping row alone
        return group_batch()
    data = table(ROWS, PARTITIONS)
    options = native.RecordOptions("application/vnd.apache.parquet")
    options.field = native.Field.from_arrow_schema(data.schema).with_partition_fields(["part"])
    scratch = tempfile.mkdtemp(prefix="bench-partitioned-")

    def fresh():
        return tempfile.mkdtemp(dir=scratch)

    def ours(target):
        native.LocalFolder(target).append_arrow_table(data, options=options)

    def theirs(target):
        ds.write_dataset(data, target, format="parquet", partitioning=["part"], partitioning_flavor="hive",
                         existing_data_behavior="overwrite_or_ignore",
                         file_options=ds.ParquetFileFormat().make_write_options(compression="zstd",
                                                                                compression_level=1))

    check = fresh()
    ours(check)
    assert ds.dataset(check, format="parquet", partitioning="hive").count_rows() == ROWS
    mine = best(fresh, ours)
    peer = best(fresh, theirs)
    print(f"append {ROWS:,} rows over {PARTITIONS} new partitions: ours {mine * 1e3:.0f} ms, "
          f"write_dataset {peer * 1e3:.0f} ms, peer / ours {peer / mine:.2f}  (goal >= 0.8)")

    # A 10,000-leaf tree: the listing and index of the opening, then appends into existing partitions.
    wide = fresh()
    leaf = pa.table({"v": pa.array([1], pa.int64())})
    for i in range(10_000):
        os.makedirs(os.path.join(wide, f"part={i}"))
        pq.write_table(leaf, os.path.join(wide, f"part={i}", "part-0.parquet"))
    few = pa.table({"part": pa.array([0, 5000, 9999], pa.int64()), "v": pa.array([2, 3, 4], pa.int64())})
    plain = native.RecordOptions("application/vnd.apache.parquet")
    spent = timed(lambda: native.LocalFolder(wide).append_arrow_table(few, options=plain))
    print(f"append 3 rows into a 10,000-leaf tree: {spent * 1e3:.0f} ms")
    read_tree(fresh())
    shutil.rmtree(scratch)
    group_batch()


def read_tree(target):
    """A 64-leaf two-level tree read whole, against pyarrow.dataset (polars beside)."""
    index = np.arange(ROWS, dtype=np.int64)
    data = pa.table({"year": index % 8, "month": index // 8 % 8, "v": index, "x": index * 3})
    pq.write_to_dataset(data, target, partition_cols=["year", "month"])
    media = "application/vnd.apache.parquet"
    ours = best_of(lambda: native.LocalFolder(target).read_arrow_reader(options=media).read_all())
    peer = best_of(lambda: ds.dataset(target, partitioning="hive").to_table())
    try:
        import polars as pl
        frame = best_of(lambda: pl.scan_parquet(os.path.join(target, "**", "*.parquet"),
                                                hive_partitioning=True).collect())
        beside = f", polars {frame * 1e3:.0f} ms"
    except ImportError:
        beside = ""
    print(f"read a 64-leaf tree of {ROWS:,} rows: ours {ours * 1e3:.0f} ms, pyarrow.dataset {peer * 1e3:.0f} ms"
          f"{beside}, peer / ours {peer / ours:.2f}  (goal >= 0.8)")


def group_batch():
    """The driver's batch grouped by pyarrow: group_by for the keys, then one filter per group."""
    index = np.arange(ROWS, dtype=np.int64)
    regions = np.array([f"r{i}" for i in range(8)], dtype=object)
    data = pa.table({"year": pa.array(2000 + index % 8, pa.int32()), "region": pa.array(regions[index // 8 % 8]),
                     "v": index})

    def theirs():
        keys = data.group_by(["year", "region"]).aggregate([])
        for year, region in zip(keys["year"].to_pylist(), keys["region"].to_pylist()):
            data.filter((pc.field("year") == year) & (pc.field("region") == region))
        return keys.num_rows

    peer = best_of(theirs)
    ran = subprocess.run([str(DRIVER)], capture_output=True, text=True, check=True,
                         env={**os.environ, "BENCH_PARTITIONED_ROWS": str(ROWS)})
    _, seconds, groups = ran.stdout.split()
    ours = float(seconds)
    assert int(groups) == theirs() == 64
    print(f"group a {ROWS:,}-row batch by an int32 and a string key: ours {ours * 1e3:.0f} ms, "
          f"group_by + filter {peer * 1e3:.0f} ms, peer / ours {peer / ours:.2f}  (goal >= 1.0)")


def best_of(fn, rounds=3):
    return min(timed(fn) for _ in range(rounds))


if __name__ == "__main__":
    sys.exit(main())
