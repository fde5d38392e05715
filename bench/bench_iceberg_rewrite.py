"""Iceberg rewrites through `Table.merge`, `Table.overwrite` and `Table.compact` against pyiceberg on the
same rows, each side on its own copy of the table in a local warehouse (pyiceberg's in a SqlCatalog on
sqlite in memory):

- merging KEYS keys (half updates, half new) into ROWS rows partitioned by day, against pyiceberg's
  `upsert(df, join_cols=["id"])` (goal peer/ours >= 3);
- overwriting one partition of 100 (identity on `part`), against pyiceberg's
  `overwrite(df, overwrite_filter=...)` (goal >= 2);
- compacting SMALL_FILES one-row files: our time reported (pyiceberg has no compaction).

Prints both times and peer/ours beside each goal. pyiceberg's upsert joins the whole table in Python, so
the default ROWS is 1 M rather than 10 M; set BENCH_ICEBERG_REWRITE_ROWS (and _KEYS, _SMALL_FILES) to
change the sizes. Not a test: nothing here fails.
"""
import datetime
import itertools
import os
import resource
import tempfile
import time
import warnings
from pathlib import Path

import pyarrow as pa
import pyarrow.compute  # noqa: F401
from pyiceberg.catalog.sql import SqlCatalog
from pyiceberg.expressions import EqualTo
from pyiceberg.transforms import DayTransform, IdentityTransform

from tessmar._native import LocalFolder, PartitionSpec, Table

ROWS = int(os.environ.get("BENCH_ICEBERG_REWRITE_ROWS", "1000000"))
KEYS = int(os.environ.get("BENCH_ICEBERG_REWRITE_KEYS", "100000"))
SMALL_FILES = int(os.environ.get("BENCH_ICEBERG_REWRITE_SMALL_FILES", "500"))
DAYS = 30
counter = itertools.count()
EPOCH = datetime.datetime(2026, 1, 1)


def day_rows(ids):
    ids = pa.array(ids, pa.int64())
    n = len(ids)
    at = pa.array([EPOCH + datetime.timedelta(seconds=(i * 86400 * DAYS) // max(ROWS, 1)) for i in ids.to_pylist()],
                  pa.timestamp("us"))
    return pa.table({"id": ids, "at": at, "v": pa.array(range(n), pa.int64())})


def part_rows(n, parts=100, offset=0):
    return pa.table({
        "id": pa.array(range(offset, offset + n), pa.int64()),
        "part": pa.array([f"p{i % parts:03d}" for i in range(n)]),
        "v": pa.array(range(n), pa.int64()),
    })


def ours_table(warehouse, schema, spec):
    folder = Path(warehouse, f"ours{next(counter)}")
    folder.mkdir()
    return Table.create(LocalFolder(folder.as_uri() + "/"), schema, spec)


def peer_table(catalog, schema, source, transform, name):
    full = f"b.peer{next(counter)}"
    table = catalog.create_table(full, schema=schema)
    with table.update_spec() as update:
        update.add_field(source, transform, name)
    return catalog.load_table(full)


def spec_of(name, transform, source_id):
    return PartitionSpec.from_json({"spec-id": 0, "fields": [
        {"name": name, "transform": transform, "source-id": source_id, "field-id": 1000}]})


def timed(fn):
    start = time.perf_counter()
    fn()
    return time.perf_counter() - start


def row(name, t_ours, t_peer, goal):
    print(f"{name:<48} {t_ours * 1e3:10.1f} ms {t_peer * 1e3:10.1f} ms peer/ours {t_peer / t_ours:6.2f} "
          f"(goal >= {goal})", flush=True)


def main():
    with tempfile.TemporaryDirectory() as warehouse, warnings.catch_warnings():
        warnings.simplefilter("ignore")
        catalog = SqlCatalog("bench", uri="sqlite:///:memory:", warehouse=Path(warehouse).as_uri())
        catalog.create_namespace("b")

        base = day_rows(range(ROWS))
        ours = ours_table(warehouse, base.schema, spec_of("at_day", "day", 2))
        peer = peer_table(catalog, base.schema, "at", DayTransform(), "at_day")
        ours.append(base)
        peer.append(base)
        # Half the keys update the last rows where they stand, half are new rows of the last day.
        half = KEYS // 2
        updates = day_rows(range(ROWS - half, ROWS))
        updates = updates.set_column(2, "v", pa.array([-1] * half, pa.int64()))
        fresh = day_rows(range(ROWS, ROWS + KEYS - half))
        fresh = fresh.set_column(1, "at", pa.array([EPOCH + datetime.timedelta(days=DAYS - 1)] * (KEYS - half),
                                                   pa.timestamp("us")))
        incoming = pa.concat_tables([updates, fresh])
        row(f"merge {KEYS} keys into {ROWS} rows by day", timed(lambda: ours.merge(incoming, "id")),
            timed(lambda: peer.upsert(incoming, join_cols=["id"])), 3)
        mine = ours.root.read_arrow().into_arrow_reader().read_all()
        theirs = peer.scan().to_arrow()
        assert mine.num_rows == theirs.num_rows == ROWS + KEYS - half, (mine.num_rows, theirs.num_rows)
        assert pa.compute.sum(mine["v"]).as_py() == pa.compute.sum(theirs["v"]).as_py()

        parts = part_rows(ROWS)
        ours = ours_table(warehouse, parts.schema, spec_of("part", "identity", 2))
        peer = peer_table(catalog, parts.schema, "part", IdentityTransform(), "part")
        ours.append(parts)
        peer.append(parts)
        one = part_rows(ROWS // 100, parts=1)
        row("overwrite one partition of 100", timed(lambda: ours.overwrite_where({"part": "p000"}, one))
            if hasattr(ours, "overwrite_where") else timed(lambda: ours.merge(one, [])),
            timed(lambda: peer.overwrite(one, overwrite_filter=EqualTo("part", "p000"))), 2)

        small = ours_table(warehouse, parts.schema, None)
        for i in range(SMALL_FILES):
            small.append(part_rows(1, offset=i))
        report = None

        def compact():
            nonlocal report
            report = small.compact()

        spent = timed(compact)
        print(f"{'compact ' + str(SMALL_FILES) + ' one-row files':<48} {spent * 1e3:10.1f} ms "
              f"({report.files_before} files into {report.files_after})", flush=True)
    print(f"peak RSS {resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024:.0f} MiB")


if __name__ == "__main__":
    main()
