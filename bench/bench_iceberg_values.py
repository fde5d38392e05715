"""The Iceberg value classes.

- `Table.data_files()` of a table of FILES data files (10,000 unless set in the
  environment) that pyiceberg wrote in one append, one file per partition,
  against pyiceberg's `inspect.files()` on the same table (goal peer/ours >= 3);
- the time to pickle and unpickle 100,000 DataFile values (reported, no goal)
  and, beside it, the same round trip of the plain state dicts the values carry
  through pickle (the floor any state-dict pickling pays).

Not a test: nothing here fails.
"""
import os
import pickle
import tempfile
import warnings
from pathlib import Path

import pyarrow as pa

from tessmar._native import DataFile, LocalFolder, Table

from _timing import best, fmt, peer_row

FILES = int(os.environ.get("BENCH_ICEBERG_FILES", "10000"))

STATE = {
    "content": 0,
    "file_path": "s3://bucket/table/data/00000-0-file.parquet",
    "mime_type": "application/vnd.apache.parquet",
    "partition": (),
    "record_count": 1000,
    "file_size_in_bytes": 65536,
    "column_sizes": [(1, 4000), (2, 8000), (3, 12000)],
    "value_counts": [(1, 1000), (2, 1000), (3, 1000)],
    "null_value_counts": [(1, 0), (2, 3), (3, 0)],
    "nan_value_counts": [(3, 0)],
    "lower_bounds": [(1, b"\x00" * 8), (2, b"a")],
    "upper_bounds": [(1, b"\xff" * 8), (2, b"z")],
    "key_metadata": None,
    "split_offsets": [4],
    "equality_ids": None,
    "sort_order_id": 0,
    "first_row_id": None,
    "referenced_data_file": None,
    "content_offset": None,
    "content_size_in_bytes": None,
}


def data_files_row():
    from pyiceberg.catalog.sql import SqlCatalog
    from pyiceberg.partitioning import PartitionField, PartitionSpec
    from pyiceberg.schema import Schema
    from pyiceberg.transforms import IdentityTransform
    from pyiceberg.types import LongType, NestedField

    with tempfile.TemporaryDirectory() as warehouse, warnings.catch_warnings():
        warnings.simplefilter("ignore")
        catalog = SqlCatalog("bench", uri="sqlite:///:memory:", warehouse=Path(warehouse).as_uri())
        catalog.create_namespace("b")
        schema = Schema(NestedField(1, "k", LongType(), required=False), NestedField(2, "v", LongType(), required=False))
        spec = PartitionSpec(PartitionField(1, 1000, IdentityTransform(), "k"))
        peer = catalog.create_table("b.files", schema=schema, partition_spec=spec)
        keys = pa.array(range(FILES), pa.int64())
        peer.append(pa.table({"k": keys, "v": keys}))
        peer = catalog.load_table("b.files")
        ours = Table.open(LocalFolder(peer.metadata.location))
        assert len(ours.data_files()) == FILES
        peer_row(f"data_files of {FILES} files", ours.data_files, lambda: peer.inspect.files(), 3)


def main():
    data_files_row()
    count = 100_000
    files = [DataFile._from_pickle({**STATE, "file_path": f"s3://bucket/table/data/{i:05}.parquet"}) for i in range(count)]
    states = [f.__reduce__()[1][0] for f in files]
    ours = best(lambda: pickle.loads(pickle.dumps(files)), rounds=3)
    plain = best(lambda: pickle.loads(pickle.dumps(states)), rounds=3)
    print(f"{'pickle round trip, 100,000 DataFile':<40} {fmt(ours)} {fmt(plain)} ours/state-dicts {ours / plain:6.2f} (reported)")


if __name__ == "__main__":
    main()
