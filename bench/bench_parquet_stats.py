"""Parquet inspection against the peers a user would pick.

The footer statistics of a file of 1,000 row groups x 20 columns, ours
(`LocalFile.read_parquet_statistics`) against
`pq.ParquetFile(f).metadata.to_dict()` (goal: at least 1.0); and the
bounds and geometry types of 10 M WKB points recomputed from a stored
column, ours (`read_parquet_geospatial_statistics`) against reading the
column with pyarrow and `shapely.bounds(shapely.from_wkb(column))` plus the
type ids (goal: at least 3). Ratios are the peer's time / ours (higher is
faster), measured in one run. Not a test: nothing here fails.
"""
import os
import sys
import tempfile

import numpy as np
import pyarrow as pa
import pyarrow.parquet as pq
import shapely

import tessmar._native as native
from _timing import best

POINTS = int(os.environ.get("BENCH_POINTS", 10_000_000))


def wide_file(path):
    rows = 1_000 * 10
    table = pa.table({f"c{i}": pa.array(np.arange(rows, dtype=np.int64) * (i + 1)) for i in range(20)})
    pq.write_table(table, path, row_group_size=10)


def point_column(n):
    """n WKB points built straight into one binary array."""
    rng = np.random.default_rng(1)
    record = np.dtype([("order", "u1"), ("type", "<u4"), ("x", "<f8"), ("y", "<f8")])
    values = np.empty(n, record)
    values["order"], values["type"] = 1, 1
    values["x"], values["y"] = rng.uniform(-180, 180, n), rng.uniform(-90, 90, n)
    offsets = np.arange(0, 21 * (n + 1), 21, dtype=np.int32)
    return pa.Array.from_buffers(pa.binary(), n, [None, pa.py_buffer(offsets), pa.py_buffer(values.tobytes())])


def peer_scan(path):
    column = pq.read_table(path, columns=["geom"]).column("geom").combine_chunks()
    geoms = shapely.from_wkb(column.to_numpy(zero_copy_only=False))
    bounds = shapely.bounds(geoms)
    types = np.unique(shapely.get_type_id(geoms) + 1 + 1000 * shapely.has_z(geoms) + 2000 * shapely.has_m(geoms))
    return np.nanmin(bounds[:, 0]), np.nanmax(bounds[:, 2]), types


def main():
    with tempfile.TemporaryDirectory() as scratch:
        wide = os.path.join(scratch, "wide.parquet")
        wide_file(wide)
        ours = best(lambda: native.LocalFile(wide).read_parquet_statistics())
        peer = best(lambda: pq.ParquetFile(wide).metadata.to_dict())
        print(f"footer statistics, 1,000 row groups x 20 columns: ours {ours * 1e3:.1f} ms, "
              f"peer {peer * 1e3:.1f} ms, ratio {peer / ours:.2f} (goal >= 1.0)")
        points = os.path.join(scratch, "points.parquet")
        pq.write_table(pa.table({"geom": point_column(POINTS)}), points)
        got = native.LocalFile(points).read_parquet_geospatial_statistics("geom")
        xmin, xmax, _ = peer_scan(points)
        assert got["bounding_box"]["xmin"] == xmin and got["bounding_box"]["xmax"] == xmax
        ours = best(lambda: native.LocalFile(points).read_parquet_geospatial_statistics("geom"), rounds=3)
        peer = best(lambda: peer_scan(points), rounds=3)
        print(f"geospatial scan, {POINTS:,} WKB points: ours {ours:.2f} s, peer {peer:.2f} s, "
              f"ratio {peer / ours:.2f} (goal >= 3)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
