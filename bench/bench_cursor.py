"""A local file through IOCursor and the PyArrow file over it, against their peers.

Ratios are peer time / our time (higher is faster). Goals:
`pq.read_table(LocalFile(p).open_input_file())` of a 256 MiB Parquet file
against `pq.read_table(p)` at least 0.7; `cursor().read(65536)` in a loop over
1 GiB against `io.FileIO` at least 0.8; `cursor().write` of 1 GiB in 1 MiB
chunks against `io.FileIO.write` at least 0.8.
Not a test: nothing here fails.
"""
import io
import os
import sys
import tempfile

import numpy as np
import pyarrow as pa
import pyarrow.parquet as pq
from _timing import best

import tessmar._native as n

GIB = 1 << 30
MIB = 1 << 20


def row(name, ours, theirs, goal):
    t_ours, t_theirs = best(ours, rounds=3), best(theirs, rounds=3)
    print(f"{name:<58} ours {t_ours * 1e3:9.1f} ms  peer {t_theirs * 1e3:9.1f} ms  peer/ours "
          f"{t_theirs / t_ours:5.2f} (goal >= {goal})", flush=True)


def read_loop(reader):
    while reader.read(65536):
        pass


def cursor_reads(path):
    read_loop(n.LocalFile(path).cursor())


def fileio_reads(path):
    with io.FileIO(path, "r") as f:
        read_loop(f)


def write_chunks(writer, chunk):
    for _ in range(GIB // MIB):
        writer.write(chunk)


def cursor_writes(path, chunk):
    handle = n.LocalFile(path)
    handle.remove()
    with handle.cursor() as cursor:
        write_chunks(cursor, chunk)
    handle.close()


def fileio_writes(path, chunk):
    with io.FileIO(path, "w") as f:
        write_chunks(f, chunk)


def main():
    print(f"Python {sys.version.split()[0]}")
    rng = np.random.default_rng(7)
    with tempfile.TemporaryDirectory() as temp:
        parquet = os.path.join(temp, "t.parquet")
        rows = 32 * MIB // 8
        table = pa.table({f"c{i}": rng.integers(0, 1 << 62, rows) for i in range(8)})
        pq.write_table(table, parquet, compression="none")
        print(f"parquet file: {os.path.getsize(parquet) / MIB:.0f} MiB")
        assert pq.read_table(n.LocalFile(parquet).open_input_file()).equals(pq.read_table(parquet))
        row("pq.read_table(open_input_file()) vs pq.read_table(p)",
            lambda: pq.read_table(n.LocalFile(parquet).open_input_file()), lambda: pq.read_table(parquet), 0.7)

        big = os.path.join(temp, "big.bin")
        chunk = rng.integers(0, 256, MIB, dtype=np.uint8).tobytes()
        fileio_writes(big, chunk)
        row("cursor().read(65536) over 1 GiB vs io.FileIO", lambda: cursor_reads(big), lambda: fileio_reads(big), 0.8)

        ours, theirs = os.path.join(temp, "ours.bin"), os.path.join(temp, "theirs.bin")
        row("cursor().write 1 GiB in 1 MiB chunks vs io.FileIO.write", lambda: cursor_writes(ours, chunk),
            lambda: fileio_writes(theirs, chunk), 0.8)
        assert os.path.getsize(ours) == GIB


if __name__ == "__main__":
    main()
