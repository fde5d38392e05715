"""Rows of a local Parquet file handed to Python, against pyarrow.

A file of 1,000,000 rows of five scalar columns (int64, float64, utf8, bool,
int32):
- `read_records()` (one dict per row) against
  `pq.read_table(path).to_pylist()` (goal: at least 1.0);
- `read_pandas_frame()` against `pq.read_table(path).to_pandas()` (goal: at
  least 0.95);
- `scan_arrow().to_table()` against `pyarrow.dataset.dataset(path).to_table()`
  (reported: both are PyArrow's own scan of the file).

Ratios are the peer's time / ours (higher is faster), measured in one run,
the rounds of the two sides interleaved. Not a test: nothing here fails.
"""
import tempfile
from pathlib import Path

import pyarrow as pa
import pyarrow.dataset as pads
import pyarrow.parquet as pq

import tessmar._native as native
from _timing import interleaved

ROWS = 1_000_000


def table():
    n = pa.array(range(ROWS), pa.int64())
    return pa.table({
        "id": n,
        "price": pa.array([i * 0.25 for i in range(ROWS)], pa.float64()),
        "name": pa.array([f"name {i}" for i in range(ROWS)]),
        "flag": pa.array([i % 3 == 0 for i in range(ROWS)]),
        "qty": pa.array([i % 1000 for i in range(ROWS)], pa.int32()),
    })


def row(name, ours, theirs, goal, rounds=3):
    own, peer = interleaved(ours, theirs, 1, rounds)
    wanted = f"goal >= {goal}" if goal is not None else "reported"
    print(f"records: {name}: ours {own * 1e3:.1f} ms, peer {peer * 1e3:.1f} ms, ratio {peer / own:.2f} ({wanted})")


def main():
    with tempfile.TemporaryDirectory() as folder:
        path = Path(folder) / "rows.parquet"
        pq.write_table(table(), path)
        assert list(native.LocalFile(path).read_records())[:2] == pq.read_table(path).slice(0, 2).to_pylist()
        row("read_records of 1 M rows vs pq.read_table().to_pylist()",
            lambda: list(native.LocalFile(path).read_records()), lambda: pq.read_table(path).to_pylist(), 1.0)
        row("read_pandas_frame vs pq.read_table().to_pandas()",
            lambda: native.LocalFile(path).read_pandas_frame(), lambda: pq.read_table(path).to_pandas(), 0.95)
        row("scan_arrow().to_table() vs pyarrow.dataset.dataset().to_table()",
            lambda: native.LocalFile(path).scan_arrow().to_table(), lambda: pads.dataset(path).to_table(), None)


if __name__ == "__main__":
    main()
