"""Record statistics through storage handles against the peers a user would pick.

The footer statistics of a Parquet member of a stored zip archive held in
memory (100,000 rows in 100 row groups of 4 columns), the archive's
directory loaded afresh on each call: ours (the C++ driver
tessmar_bench_storage_records, until the Python record doors exist) against
`pyarrow.parquet.read_metadata` over `zipfile.ZipFile.open` and over
fsspec's zip file system (goal: at least 1.5 times as fast). Ratios are the
peer's time / ours (higher is faster), measured in one run. The object-store
rows wait for the object-store listing and file record operations. Not a
test: nothing here fails.
"""
import io
import subprocess
import tempfile
import zipfile
from pathlib import Path

import pyarrow as pa
import pyarrow.parquet as pq

from _timing import per_call

DRIVER = Path(__file__).resolve().parent.parent / "build" / "py" / "tessmar_bench_storage_records"
CALLS = 200


def archive():
    n = 100_000
    table = pa.table({
        "id": pa.array(range(n), pa.int64()),
        "price": pa.array([i * 0.5 for i in range(n)], pa.float64()),
        "name": pa.array([f"n{i % 1000}" for i in range(n)]),
        "flag": pa.array([i % 2 == 0 for i in range(n)]),
    })
    sink = io.BytesIO()
    pq.write_table(table, sink, row_group_size=1000)
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_STORED) as z:
        z.writestr("notes.txt", "a note\n")
        z.writestr("data/part.parquet", sink.getvalue())
    return out.getvalue()


def main():
    if not DRIVER.exists():
        print(f"storage records: {DRIVER} is missing (build with the tests)")
        return
    data = archive()
    with tempfile.TemporaryDirectory() as folder:
        path = Path(folder) / "a.zip"
        path.write_bytes(data)
        out = subprocess.run([str(DRIVER), "zipstats", str(path), "data/part.parquet", str(CALLS)],
                             check=True, capture_output=True, text=True).stdout.split()
    ours = float(out[0])

    def over_zipfile():
        with zipfile.ZipFile(io.BytesIO(data)) as z, z.open("data/part.parquet") as f:
            pq.read_metadata(f)

    peer_zipfile = per_call(over_zipfile, CALLS)
    print(f"storage records: zip member footer statistics: ours {ours * 1e6:.1f} us ({int(out[1]):,} rows), "
          f"read_metadata over zipfile {peer_zipfile * 1e6:.1f} us, ratio {peer_zipfile / ours:.2f} (goal >= 1.5)")
    try:
        from fsspec.implementations.zip import ZipFileSystem
    except ImportError:
        print("storage records: fsspec is not installed")
        return

    def over_fsspec():
        zipped = ZipFileSystem(fo=io.BytesIO(data))
        with zipped.open("data/part.parquet") as f:
            pq.read_metadata(f)

    peer_fsspec = per_call(over_fsspec, CALLS)
    print(f"storage records: read_metadata over fsspec's zip file system {peer_fsspec * 1e6:.1f} us, "
          f"ratio {peer_fsspec / ours:.2f} (goal >= 1.5)")


if __name__ == "__main__":
    main()
