"""Iceberg scans over tables pyiceberg writes (a SqlCatalog on sqlite in memory, a local
warehouse), against pyiceberg on the same tables:

- planning with a pruning filter, through `row_size` of one partition directory (the pair is
  settled by the partition tuples, so the count comes from the manifests), against
  `scan(row_filter=...).plan_files()` (goal peer/ours >= 5). The goal's table has 1,000
  manifests of 100 files; writing that many files through pyiceberg takes far too long on a
  shared machine, so the table here has MANIFESTS manifests of FILES files (set them in the
  environment to run the full size);
- `read_arrow` of 10^7 rows in 100 files against `scan().to_arrow()` (goal >= 1.0);
- `Table.scan_where` of the same 10^7 rows against `scan().to_arrow()` (goal >= 1.0);
- `row_size` of the table against pyiceberg's `scan().count()` (goal >= 10).

Prints peer/ours beside each goal. Not a test: nothing here fails.
"""
import os
import tempfile
import warnings
from pathlib import Path

import pyarrow as pa
from pyiceberg.catalog.sql import SqlCatalog
from pyiceberg.expressions import EqualTo
from pyiceberg.partitioning import PartitionField, PartitionSpec
from pyiceberg.schema import Schema
from pyiceberg.transforms import IdentityTransform
from pyiceberg.types import LongType, NestedField, StringType

from tessmar._native import IOBase, LocalFolder, Table

from _timing import peer_row

MANIFESTS = int(os.environ.get("BENCH_ICEBERG_MANIFESTS", "100"))
FILES = int(os.environ.get("BENCH_ICEBERG_FILES", "20"))
ROWS = int(os.environ.get("BENCH_ICEBERG_ROWS", "10000000"))
READ_FILES = 100

SCHEMA = Schema(NestedField(1, "k", LongType(), required=False), NestedField(2, "v", StringType(), required=False))


def catalog(warehouse):
    made = SqlCatalog("bench", uri="sqlite:///:memory:", warehouse=Path(warehouse).as_uri())
    made.create_namespace("b")
    return made


def planning_table(cat):
    spec = PartitionSpec(PartitionField(1, 1000, IdentityTransform(), "k"))
    table = cat.create_table("b.planned", schema=SCHEMA, partition_spec=spec)
    for m in range(MANIFESTS):
        keys = pa.array([m * FILES + f for f in range(FILES)], pa.int64())
        table.append(pa.table({"k": keys, "v": pa.array(["x"] * FILES)}))
    return cat.load_table("b.planned")


def read_table(cat):
    table = cat.create_table("b.read", schema=SCHEMA)
    per_file = ROWS // READ_FILES
    for f in range(READ_FILES):
        start = f * per_file
        table.append(pa.table({"k": pa.array(range(start, start + per_file), pa.int64()),
                               "v": pa.array([f"v{i % 1000}" for i in range(per_file)])}))
    return cat.load_table("b.read")


def location(table):
    return Path(table.location().removeprefix("file://"))


def main():
    with tempfile.TemporaryDirectory() as warehouse, warnings.catch_warnings():
        warnings.simplefilter("ignore")
        cat = catalog(warehouse)
        planned = planning_table(cat)
        key = (MANIFESTS // 2) * FILES + 3
        directory = (location(planned) / "data" / f"k={key}").as_uri() + "/"
        assert IOBase(directory).row_size == 1
        peer_row(f"plan {MANIFESTS}x{FILES} files, one partition", lambda: IOBase(directory).row_size,
                 lambda: list(planned.scan(row_filter=EqualTo("k", key)).plan_files()), 5)

        table = read_table(cat)
        root = IOBase(location(table).as_uri() + "/")
        assert root.read_arrow().into_arrow_reader().read_all().num_rows == ROWS // READ_FILES * READ_FILES
        peer_row(f"read {ROWS} rows in {READ_FILES} files", lambda: root.read_arrow().into_arrow_reader().read_all(),
                 lambda: table.scan().to_arrow(), 1.0)
        ours = Table.open(LocalFolder(location(table).as_uri() + "/"))
        assert ours.scan_where().read_all().num_rows == ROWS // READ_FILES * READ_FILES
        peer_row(f"Table.scan_where of {ROWS} rows", lambda: ours.scan_where().read_all(),
                 lambda: table.scan().to_arrow(), 1.0)
        peer_row("row_size of the table", lambda: IOBase(location(table).as_uri() + "/").row_size,
                 lambda: table.scan().count(), 10)


if __name__ == "__main__":
    main()
