"""Pickling the Iceberg value classes.

Prints the time to pickle and unpickle 100,000 DataFile values (reported, no
goal) and, beside it, the same round trip of the plain state dicts the values
carry through pickle (the floor any state-dict pickling pays). The listing of
a table's data files against pyiceberg's `inspect.files()` waits for
`Table.data_files`. Not a test: nothing here fails.
"""
import pickle

from tessmar._native import DataFile

from _timing import best, fmt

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


def main():
    count = 100_000
    files = [DataFile._from_pickle({**STATE, "file_path": f"s3://bucket/table/data/{i:05}.parquet"}) for i in range(count)]
    states = [f.__reduce__()[1][0] for f in files]
    ours = best(lambda: pickle.loads(pickle.dumps(files)), rounds=3)
    plain = best(lambda: pickle.loads(pickle.dumps(states)), rounds=3)
    print(f"{'pickle round trip, 100,000 DataFile':<40} {fmt(ours)} {fmt(plain)} ours/state-dicts {ours / plain:6.2f} (reported)")


if __name__ == "__main__":
    main()
