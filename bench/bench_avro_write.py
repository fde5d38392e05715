"""Record containers written into a buffer against their peers.

A 1M-row flat table overwritten into a memory buffer
(`overwrite_arrow_table(table, options=...)`):
- as Avro against `fastavro.writer` over the table's precomputed
  `to_pylist()` rows, same codec (goal: peer/ours at least 5, null and
  deflate, pinned to one CPU; the all-cores figures are reported beside);
- as Parquet against `pyarrow.parquet.write_table` with the same compression
  and row-group size (goal 0.95);
- as an Arrow IPC stream against `pyarrow.ipc.new_stream` (goal 0.95).
Best of 5, each side in one run. TESSMAR_BENCH_ROWS sets the row count.
Not a test: nothing here fails.
"""
import io
import os
import subprocess
import sys

import fastavro
import pyarrow as pa
import pyarrow.ipc as ipc
import pyarrow.parquet as pq

from _timing import best
from bench_avro_arrow import FLAT, flat_row

ROWS = int(os.environ.get("TESSMAR_BENCH_ROWS", "1000000"))


def line(name, ours, theirs, goal):
    print(f"{name:<44} {ours * 1e3:9.2f} ms {theirs * 1e3:9.2f} ms peer/ours {theirs / ours:6.2f} (goal >= {goal})",
          flush=True)


def flat_table():
    return pa.Table.from_pylist([flat_row(k) for k in range(ROWS)])


def run(all_cores):
    import tessmar._native as native

    cores = "all cores" if all_cores else "one cpu"
    table = flat_table()
    rows = table.to_pylist()
    schema = fastavro.parse_schema(FLAT)

    def write(media_type, options):
        handle = native.Buffer.from_bytes(b"")
        handle.media_type = media_type
        handle.overwrite_arrow_table(table, options=options)
        return handle

    for codec in ("null", "deflate"):
        options = native.RecordOptions("application/avro")
        options.block_codec = codec
        t_ours = best(lambda: write("application/avro", options))
        t_peer = best(lambda: fastavro.writer(io.BytesIO(), schema, rows, codec=codec), rounds=3)
        line(f"avro {codec} ({cores})", t_ours, t_peer, 5)

    options = native.RecordOptions("application/vnd.apache.parquet")
    options.compression = "snappy"
    options.max_row_group_size = 1_048_576
    t_ours = best(lambda: write("application/vnd.apache.parquet", options))
    t_peer = best(lambda: pq.write_table(table, io.BytesIO(), compression="snappy", row_group_size=1_048_576))
    line(f"parquet snappy ({cores})", t_ours, t_peer, 0.95)

    def peer_ipc():
        sink = pa.BufferOutputStream()
        with ipc.new_stream(sink, table.schema) as writer:
            writer.write_table(table)
        return sink.getvalue()

    options = native.RecordOptions("application/vnd.apache.arrow.stream")
    t_ours = best(lambda: write("application/vnd.apache.arrow.stream", options))
    line(f"ipc stream ({cores})", t_ours, best(peer_ipc), 0.95)


def main():
    if sys.argv[1:] == ["--pinned"]:
        os.sched_setaffinity(0, {min(os.sched_getaffinity(0))})
        run(False)
        return
    print(f"Python {sys.version.split()[0]}; fastavro {fastavro.__version__}; pyarrow {pa.__version__}; {ROWS} rows",
          flush=True)
    subprocess.run([sys.executable, __file__, "--pinned"], check=True)
    run(True)


if __name__ == "__main__":
    main()
