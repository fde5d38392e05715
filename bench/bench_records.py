"""The record surface against the peers a user would pick.

The footer statistics of a Parquet file of 1,000 row groups through
`IOBase.read_parquet_statistics` against `pyarrow.parquet.read_metadata`
plus reading the same fields (goal: at least 1.0).

JSON Lines of 1,000,000 flat rows (an int64, a float64, a utf8 and a bool
column) written as one whole document: ours (the C++ driver
tessmar_bench_records, until the Python record doors exist) against
`json.dumps` over `to_pylist()` rows joined by line feeds (goal: at least 3
times as fast) and polars' `write_ndjson` (at least 0.5).

The row count of a 1,000,000-record deflate Avro container: `open` and
`row_size` of the Avro medium (the C++ driver tessmar_bench_avro_media, block
payloads skipped) against `sum(b.num_records for b in
fastavro.block_reader(f))` (goal: at least 10), one run each. Ratios are the
peer's time / ours (higher is faster), measured in one run. Not a test:
nothing here fails.
"""
import io
import json
import subprocess
import tempfile
from pathlib import Path

import pyarrow as pa
import pyarrow.ipc as ipc
import pyarrow.parquet as pq

from _timing import best

DRIVER = Path(__file__).resolve().parent.parent / "build" / "py" / "tessmar_bench_records"
AVRO_DRIVER = DRIVER.with_name("tessmar_bench_avro_media")
ROWS = 1_000_000


def table():
    n = pa.array(range(ROWS), pa.int64())
    return pa.table({
        "id": n,
        "price": pa.array([i * 0.25 for i in range(ROWS)], pa.float64()),
        "name": pa.array([f"name {i}" for i in range(ROWS)]),
        "flag": pa.array([i % 3 == 0 for i in range(ROWS)]),
    })


def footer_statistics():
    import tessmar._native as native

    groups = 1000
    values = pa.array([None if i % 7 == 0 else i for i in range(groups)], pa.int64())
    with tempfile.TemporaryDirectory() as folder:
        path = Path(folder) / "groups.parquet"
        pq.write_table(pa.table({"a": values}), path, row_group_size=1)

        def theirs():
            meta = pq.read_metadata(path)
            fields = [meta.num_rows, meta.created_by, meta.metadata]
            for g in range(meta.num_row_groups):
                group = meta.row_group(g)
                fields.append(group.num_rows)
                for c in range(group.num_columns):
                    chunk = group.column(c)
                    stats = chunk.statistics
                    fields += [chunk.path_in_schema, chunk.total_compressed_size, chunk.total_uncompressed_size,
                               chunk.file_offset, stats.null_count if stats.has_null_count else None,
                               stats.min_raw if stats.has_min_max else None]
            return fields

        def ours():
            return native.LocalFile(path).read_parquet_statistics()

        assert sum(c["null_count"] for g in ours()["row_groups"] for c in g["columns"]) == values.null_count
        peer, own = best(theirs), best(ours)
    print(f"records: footer statistics of {groups:,} row groups: ours {own * 1e3:.2f} ms, read_metadata and its "
          f"fields {peer * 1e3:.2f} ms, ratio {peer / own:.2f} (goal >= 1.0)")


def avro_counts():
    import time

    import fastavro

    if not AVRO_DRIVER.exists():
        print(f"records: {AVRO_DRIVER} is missing (build with the tests)")
        return
    schema = {"type": "record", "name": "R", "fields": [{"name": "id", "type": "long"}, {"name": "s", "type": "string"}]}
    with tempfile.TemporaryDirectory() as folder:
        path = Path(folder) / "rows.avro"
        with open(path, "wb") as f:
            fastavro.writer(f, schema, ({"id": i, "s": f"name {i}"} for i in range(ROWS)), codec="deflate")
        start = time.perf_counter()
        with open(path, "rb") as f:
            peer_rows = sum(b.num_records for b in fastavro.block_reader(f))
        peer = time.perf_counter() - start
        out = subprocess.run([str(AVRO_DRIVER), str(path)], check=True, capture_output=True, text=True).stdout.split()
    ours, rows = float(out[0]), int(out[1])
    assert rows == peer_rows == ROWS
    print(f"records: Avro row count of {ROWS:,} deflate records: ours (open and row_size) {ours * 1e3:.2f} ms, "
          f"fastavro block_reader {peer * 1e3:.2f} ms, ratio {peer / ours:.2f} (goal >= 10)")


def main():
    footer_statistics()
    avro_counts()
    if not DRIVER.exists():
        print(f"records: {DRIVER} is missing (build with the tests)")
        return
    data = table()
    with tempfile.TemporaryDirectory() as folder:
        path = Path(folder) / "rows.arrows"
        with pa.OSFile(str(path), "wb") as sink, ipc.new_stream(sink, data.schema) as writer:
            writer.write_table(data, max_chunksize=65536)
        out = subprocess.run([str(DRIVER), str(path)], check=True, capture_output=True, text=True).stdout.split()
        ours = float(out[0])

    def dumps():
        "\n".join(json.dumps(row, separators=(",", ":")) for row in data.to_pylist())

    peer_json = best(dumps, rounds=3)
    print(f"records: JSON Lines of {ROWS:,} rows: ours {ours:.3f} s ({int(out[1]):,} bytes), "
          f"json.dumps over to_pylist {peer_json:.3f} s, ratio {peer_json / ours:.2f} (goal >= 3)")
    try:
        import polars as pl
    except ImportError:
        print("records: polars is not installed")
        return
    frame = pl.from_arrow(data)
    peer_polars = best(lambda: frame.write_ndjson(io.BytesIO()), rounds=3)
    print(f"records: polars write_ndjson {peer_polars:.3f} s, ratio {peer_polars / ours:.2f} (goal >= 0.5)")


if __name__ == "__main__":
    main()
