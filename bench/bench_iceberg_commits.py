"""Metadata-only commits against pyiceberg on tables of the same shape (a SqlCatalog on
sqlite in memory, a local warehouse), one timed run each:

- 200 tag creations against `manage_snapshots().create_tag(...).commit()` (goal peer/ours >= 3);
- 50 one-column schema updates against `update_schema().add_column(...)` (goal >= 3);
- `Tables.keys()` of a warehouse level of TABLES tables against `list_tables` (reported).

Prints peer/ours beside each goal. Not a test: nothing here fails.
"""
import os
import tempfile
import time
import warnings
from pathlib import Path

import pyarrow as pa
from pyiceberg.catalog.sql import SqlCatalog
from pyiceberg.types import IntegerType

from tessmar._native import Catalog, LocalFolder, Table

TAGS = 200
COLUMNS = 50
TABLES = int(os.environ.get("BENCH_ICEBERG_TABLES", "1000"))
ROWS = pa.table({"id": pa.array([1, 2, 3], pa.int64()), "name": ["a", "b", "c"]})


def timed(fn):
    started = time.perf_counter()
    fn()
    return time.perf_counter() - started


def row(name, ours, theirs, goal):
    print(f"{name:<40} {ours * 1e3:10.1f} ms {theirs * 1e3:10.1f} ms peer/ours {theirs / ours:6.2f} "
          f"(goal {goal})", flush=True)


def main():
    warnings.simplefilter("ignore")
    with tempfile.TemporaryDirectory() as scratch:
        peer_catalog = SqlCatalog("bench", uri="sqlite:///:memory:", warehouse=Path(scratch, "peer").as_uri())
        peer_catalog.create_namespace("b")
        peer = peer_catalog.create_table("b.t", schema=ROWS.schema)
        peer.append(ROWS)
        ours = Table.create(LocalFolder(Path(scratch, "ours").as_uri()), ROWS.schema)
        ours.append(ROWS)

        sid = ours.current_snapshot.snapshot_id
        t_ours = timed(lambda: [ours.create_tag(f"t{i}", sid) for i in range(TAGS)])
        peer_sid = peer.current_snapshot().snapshot_id

        def peer_tags():
            for i in range(TAGS):
                peer.manage_snapshots().create_tag(peer_sid, f"t{i}").commit()

        row(f"{TAGS} tag creations", t_ours, timed(peer_tags), ">= 3")

        def our_columns():
            for i in range(COLUMNS):
                ours.update_schema().add_column("", pa.field(f"c{i}", pa.int32())).commit()

        def peer_columns():
            for i in range(COLUMNS):
                with peer.update_schema() as update:
                    update.add_column(f"c{i}", IntegerType())

        row(f"{COLUMNS} one-column schema updates", timed(our_columns), timed(peer_columns), ">= 3")

        warehouse = Path(scratch, "wh")
        for i in range(TABLES):
            Table.create(LocalFolder((warehouse / "b" / f"t{i:04}").as_uri()), ROWS.schema)
            peer_catalog.create_table(f"b.t{i:04}", schema=ROWS.schema)
        level = Catalog(LocalFolder(warehouse.as_uri())).namespace("b").tables
        row(f"Tables.keys() of {TABLES} tables", timed(lambda: list(level.keys())),
            timed(lambda: peer_catalog.list_tables("b")), "reported")


if __name__ == "__main__":
    main()
