"""Avro containers read as Arrow against fastavro.

One container of 1M rows (a flat 10-column record and a nested one, each
codec), read by `IOBase.from_bytes(data).read_arrow_reader().read_all()`
against `fastavro.reader` to a list of dicts (goal: peer/ours at least 5) and
against fastavro plus `pa.Table.from_pylist` (goal 10), best of 5, the file
read excluded. The figures run in a subprocess pinned to one CPU, so the
reader decodes on one worker; the flat null-codec figure is then repeated
with every core. TESSMAR_BENCH_ROWS sets the row count. Prints peer/ours.
Not a test: nothing here fails.
"""
import datetime
import io
import os
import subprocess
import sys

import fastavro
import fastavro.read
import pyarrow as pa

from _timing import best
from bench_avro import NESTED, container, nested_row, zstd_read

ROWS = int(os.environ.get("TESSMAR_BENCH_ROWS", "1000000"))

FLAT = {"type": "record", "name": "Flat", "fields": [
    {"name": "id", "type": "long"}, {"name": "qty", "type": "int"}, {"name": "px", "type": "double"},
    {"name": "fee", "type": "float"}, {"name": "ok", "type": "boolean"}, {"name": "sym", "type": "string"},
    {"name": "maybe", "type": ["null", "long"]},
    {"name": "ts", "type": {"type": "long", "logicalType": "timestamp-micros"}},
    {"name": "day", "type": {"type": "int", "logicalType": "date"}}, {"name": "raw", "type": "bytes"}]}

EPOCH = datetime.datetime(2024, 1, 1, tzinfo=datetime.timezone.utc)
DAY = datetime.date(2024, 1, 1)


def flat_row(k):
    return {"id": k, "qty": k % 1000, "px": k * 0.25, "fee": 0.5, "ok": k % 2 == 0, "sym": "ABC" if k % 3 else "XNYS",
            "maybe": None if k % 3 else k, "ts": EPOCH + datetime.timedelta(microseconds=k),
            "day": DAY + datetime.timedelta(days=k % 1000), "raw": b"\x01\x02\x03"}


def line(name, ours, theirs, goal):
    print(f"{name:<44} {ours * 1e3:9.2f} ms {theirs * 1e3:9.2f} ms peer/ours {theirs / ours:6.2f} (goal >= {goal})",
          flush=True)


def run(codecs, schemas, all_cores):
    import tessmar._native as native

    fastavro.read.BLOCK_READERS["zstandard"] = zstd_read
    cores = "all cores" if all_cores else "one cpu"
    for name, schema, make in schemas:
        rows = [make(k) for k in range(ROWS)]
        for codec in codecs:
            data = container(schema, rows, codec)

            def ours():
                handle = native.Buffer.from_bytes(data)
                handle.media_type = "application/avro"
                return handle.read_arrow_reader().read_all()

            arrow_schema = ours().schema
            t_ours = best(ours)
            t_dicts = best(lambda: list(fastavro.reader(io.BytesIO(data))))
            line(f"{name} {codec} to dicts ({cores})", t_ours, t_dicts, 5)
            if not all_cores:
                t_table = best(lambda: pa.Table.from_pylist(list(fastavro.reader(io.BytesIO(data))),
                                                            schema=arrow_schema), rounds=3)
                line(f"{name} {codec} to a table ({cores})", t_ours, t_table, 10)


def main():
    if sys.argv[1:] == ["--pinned"]:
        os.sched_setaffinity(0, {min(os.sched_getaffinity(0))})
        run(("null", "deflate", "snappy", "zstandard"), (("flat", FLAT, flat_row), ("nested", NESTED, nested_row)),
            False)
        return
    print(f"Python {sys.version.split()[0]}; fastavro {fastavro.__version__}; {ROWS} rows", flush=True)
    subprocess.run([sys.executable, __file__, "--pinned"], check=True)
    run(("null",), (("flat", FLAT, flat_row),), True)


if __name__ == "__main__":
    main()
