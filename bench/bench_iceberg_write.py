"""Iceberg appends through `Table.append` against pyiceberg's `Table.append` on the same rows, each
side into a fresh table of a local warehouse (pyiceberg's in a SqlCatalog on sqlite in memory):

- ROWS rows x 8 columns into an unpartitioned table (goal peer/ours >= 1.0);
- the same rows into a table identity-partitioned over 32 values (goal >= 1.5);
- APPENDS appends of 1,000 rows each, where the commit dominates (goal >= 3).

Prints both times and peer/ours beside each goal, then the peak resident size of the process.
Set BENCH_ICEBERG_WRITE_ROWS and BENCH_ICEBERG_WRITE_APPENDS in the environment to change the sizes.
Not a test: nothing here fails.
"""
import itertools
import os
import resource
import tempfile
import time
import warnings
from pathlib import Path

import pyarrow as pa
from pyiceberg.catalog.sql import SqlCatalog
from pyiceberg.partitioning import PartitionField, PartitionSpec as PeerSpec
from pyiceberg.transforms import IdentityTransform

from tessmar._native import LocalFolder, PartitionSpec, Table

ROWS = int(os.environ.get("BENCH_ICEBERG_WRITE_ROWS", "10000000"))
APPENDS = int(os.environ.get("BENCH_ICEBERG_WRITE_APPENDS", "200"))
SMALL = 1000
counter = itertools.count()


def rows(n, offset=0):
    ids = pa.array(range(offset, offset + n), pa.int64())
    return pa.table({
        "id": ids,
        "part": pa.array([f"p{i % 32:02d}" for i in range(n)]),
        "a": pa.array(range(n), pa.int32()),
        "b": pa.array([i * 0.5 for i in range(n)], pa.float64()),
        "c": pa.array([f"v{i % 1000}" for i in range(n)]),
        "d": pa.array([i % 7 == 0 for i in range(n)]),
        "e": pa.array(range(n), pa.int64()),
        "f": pa.array([float(i % 100) for i in range(n)], pa.float32()),
    })


def ours_table(warehouse, schema, partitioned):
    folder = Path(warehouse, f"ours{next(counter)}")
    folder.mkdir()
    spec = None
    if partitioned:
        spec = PartitionSpec.from_json({"spec-id": 0, "fields": [
            {"name": "part", "transform": "identity", "source-id": 2, "field-id": 1000}]})
    return Table.create(LocalFolder(folder.as_uri() + "/"), schema, spec)


def peer_table(catalog, schema, partitioned):
    name = f"b.peer{next(counter)}"
    table = catalog.create_table(name, schema=schema)
    if partitioned:
        with table.update_spec() as update:
            update.add_field("part", IdentityTransform(), "part")
    return catalog.load_table(name)


def timed(fn):
    start = time.perf_counter()
    fn()
    return time.perf_counter() - start


def row(name, t_ours, t_peer, goal):
    print(f"{name:<40} {t_ours * 1e3:10.1f} ms {t_peer * 1e3:10.1f} ms peer/ours {t_peer / t_ours:6.2f} "
          f"(goal >= {goal})", flush=True)


def main():
    data = rows(ROWS)
    small = [rows(SMALL, i * SMALL) for i in range(APPENDS)]
    with tempfile.TemporaryDirectory() as warehouse, warnings.catch_warnings():
        warnings.simplefilter("ignore")
        catalog = SqlCatalog("bench", uri="sqlite:///:memory:", warehouse=Path(warehouse).as_uri())
        catalog.create_namespace("b")
        for partitioned, goal in ((False, 1.0), (True, 1.5)):
            ours = ours_table(warehouse, data.schema, partitioned)
            peer = peer_table(catalog, data.schema, partitioned)
            label = "identity over 32 values" if partitioned else "unpartitioned"
            row(f"{ROWS} rows x 8 columns, {label}", timed(lambda: ours.append(data)),
                timed(lambda: peer.append(data)), goal)

        ours = ours_table(warehouse, data.schema, False)
        peer = peer_table(catalog, data.schema, False)
        row(f"{APPENDS} appends of {SMALL} rows", timed(lambda: [ours.append(t) for t in small]),
            timed(lambda: [peer.append(t) for t in small]), 3)
    print(f"peak RSS {resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024:.0f} MiB")


if __name__ == "__main__":
    main()
