"""Record statistics and options through storage handles against the peers a user would pick.

The footer statistics of a Parquet member of a stored zip archive held in
memory (100,000 rows in 100 row groups of 4 columns), the archive's
directory loaded afresh on each call: ours (the C++ driver
tessmar_bench_storage_records: zip handles have no Python door) against
`pyarrow.parquet.read_metadata` over `zipfile.ZipFile.open` and over
fsspec's zip file system (goal: at least 1.5 times as fast). On moto: the
footer statistics of the same Parquet file as one object, `S3File`
against `read_metadata` over `pyarrow.fs.S3FileSystem` (and s3fs where it
installs; goal at least 1.0, and no more requests than the peer), and the
record options of a 10,000-object prefix whose first file is Parquet
(the requests reported: one listing page beside the table probe). Ratios
are the peer's time / ours (higher is faster), measured in one run.
Requests are counted by a loopback server in front of moto. Not a test:
nothing here fails.
"""
import io
import os
import subprocess
import sys
import tempfile
import zipfile
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

import pyarrow as pa
import pyarrow.parquet as pq

from _timing import per_call

DRIVER = Path(__file__).resolve().parent.parent / "build" / "py" / "tessmar_bench_storage_records"
CALLS = 200


def parquet_file():
    n = 100_000
    table = pa.table({
        "id": pa.array(range(n), pa.int64()),
        "price": pa.array([i * 0.5 for i in range(n)], pa.float64()),
        "name": pa.array([f"n{i % 1000}" for i in range(n)]),
        "flag": pa.array([i % 2 == 0 for i in range(n)]),
    })
    sink = io.BytesIO()
    pq.write_table(table, sink, row_group_size=1000)
    return sink.getvalue()


def archive():
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_STORED) as z:
        z.writestr("notes.txt", "a note\n")
        z.writestr("data/part.parquet", parquet_file())
    return out.getvalue()


def zip_rows():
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


def object_store_rows():
    sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "python"))
    import object_stores
    import tessmar._native as native
    from pyarrow import fs as pafs

    for name in list(os.environ):
        if name.startswith(object_stores.CLEARED_PREFIXES):
            del os.environ[name]
    os.environ["AWS_EC2_METADATA_DISABLED"] = "true"
    try:
        store = object_stores.store_of("s3")
    except BaseException as skipped:  # pytest's skip outside pytest
        print(f"storage records: no moto here ({skipped})")
        return
    counting = object_stores.Counting(store)
    try:
        key = "bench/records/part.parquet"
        store.put(key, parquet_file())

        def arrow_over(endpoint):
            return pafs.S3FileSystem(access_key="testing", secret_key="testing", endpoint_override=endpoint,
                                     scheme="http", region="us-east-1")

        def statistics(options):
            return lambda: native.S3File(store.location(key), options=options).read_parquet_statistics()

        def metadata(filesystem):
            def read():
                with filesystem.open_input_file(f"{store.bucket}/{key}") as f:
                    pq.read_metadata(f)
            return read

        counting.take()
        statistics(counting.options)()
        ours_requests = len(counting.take())
        metadata(arrow_over(counting.options["endpoint"]))()
        peer_requests = len(counting.take())
        ours = per_call(statistics(store.options), 50)
        peer = per_call(metadata(arrow_over(store.server.endpoint)), 50)
        print(f"storage records: object footer statistics on moto: ours {ours * 1e3:.2f} ms ({ours_requests} "
              f"requests), read_metadata over S3FileSystem {peer * 1e3:.2f} ms ({peer_requests} requests), "
              f"ratio {peer / ours:.2f} (goal >= 1.0, no more requests)")
        try:
            import s3fs

            peer_s3fs = s3fs.S3FileSystem(key="testing", secret="testing", client_kwargs={
                "endpoint_url": store.server.endpoint, "region_name": "us-east-1"})

            def over_s3fs():
                with peer_s3fs.open(f"{store.bucket}/{key}", "rb") as f:
                    pq.read_metadata(f)

            peer = per_call(over_s3fs, 50)
            print(f"storage records: read_metadata over s3fs {peer * 1e3:.2f} ms, ratio {peer / ours:.2f} (goal >= 1.0)")
        except ImportError:
            print("storage records: s3fs is not installed (its aiobotocore pins another botocore)")

        # Options read no object, so empty ones serve.
        with ThreadPoolExecutor(16) as pool:
            list(pool.map(lambda i: store.put(f"bench/many/part-{i:05d}.parquet", b""), range(10_000)))
        prefix = store.location("bench/many/")
        counting.take()
        native.S3Folder(prefix, options=counting.options).record_options()
        sent = counting.take()
        pages = sum(1 for method, path, _ in sent if method == "GET" and "list-type=2" in path)
        options_time = per_call(lambda: native.S3Folder(prefix, options=store.options).record_options(), 20)
        print(f"storage records: options of a 10,000-object prefix: {options_time * 1e3:.2f} ms, {len(sent)} requests "
              f"({pages} listings: {[path for _, path, _ in sent]})")
    finally:
        counting.stop()
        object_stores.stop_all()


def main():
    zip_rows()
    object_store_rows()


if __name__ == "__main__":
    main()
