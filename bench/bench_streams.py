"""Coded reads, coding copies and copies between file systems against the
peers a user would pick: gzip, zstandard, pyarrow.fs.copy_files (fsspec's
put_file beside it).

Ratios are peer time / our time (higher is faster). Goals: Gzip and Zstd
`read_bytes` of 256 MiB decoded at least 0.95 of gzip.decompress and
zstandard; a sequential 1 MiB `pread_exact` walk at least 0.8 of our own
`read_bytes`; `compress_into` at level 6 at least 0.95 of gzip.compress(data,
6) and of zstandard at level 13; `copy_into` and `move_into` across file
systems at least 0.8 of pyarrow.fs.copy_files. Not a test: nothing here fails.
"""
import gzip
import os
import shutil
import sys
import tempfile

import fsspec
import zstandard
from pyarrow import fs as pafs

import tessmar._native as n

from _timing import best

MIB = 1 << 20


def row(name, ours, theirs, goal, rounds=3):
    t_ours, t_theirs = best(ours, rounds), best(theirs, rounds)
    print(f"{name:<44} ours {t_ours * 1e3:9.1f} ms  peer {t_theirs * 1e3:9.1f} ms  peer/ours "
          f"{t_theirs / t_ours:5.2f} (goal {goal})", flush=True)
    return t_ours


def lines(size):
    block = b"".join(b"%08d,trade,%d,%s\n" % (i, i * 7919 % 100003, b"x" * (i % 13)) for i in range(40_000))
    return (block * (size // len(block) + 1))[:size]


def main():
    print(f"Python {sys.version.split()[0]}, zstandard {zstandard.__version__}")
    data = lines(256 * MIB)
    packed_gzip = gzip.compress(data, 6)
    packed_zstd = zstandard.ZstdCompressor(level=13).compress(data)

    gz = n.IOBase.from_bytes(packed_gzip).into_coded("gzip")
    zs = n.IOBase.from_bytes(packed_zstd).into_coded("zstd")
    whole = row("Gzip read_bytes, 256 MiB decoded", gz.read_bytes, lambda: gzip.decompress(packed_gzip), 0.95)
    row("Zstd read_bytes, 256 MiB decoded", zs.read_bytes,
        lambda: zstandard.ZstdDecompressor().decompress(packed_zstd), 0.95)

    def walk():
        for offset in range(0, len(data), MIB):
            gz.pread_exact(offset, min(MIB, len(data) - offset))

    row("Gzip 1 MiB pread_exact walk vs our read_bytes", walk, gz.read_bytes, 0.8)

    sample = data[: 64 * MIB]
    source = n.IOBase.from_bytes(sample)
    target = n.IOBase.from_bytes(b"")
    row("compress_into gzip level 6, 64 MiB", lambda: source.compress_into(target, codec="gzip", level=6),
        lambda: gzip.compress(sample, 6), 0.95)
    row("compress_into zstd level 6 (zstd 13), 64 MiB", lambda: source.compress_into(target, codec="zstd", level=6),
        lambda: zstandard.ZstdCompressor(level=13).compress(sample), 0.95)

    root = tempfile.mkdtemp(prefix="tessmar-bench-")
    try:
        for side in ("one", "two"):
            os.mkdir(os.path.join(root, side))
        with open(os.path.join(root, "one", "a.bin"), "wb") as out:
            out.write(data)
        one = pafs.SubTreeFileSystem(os.path.join(root, "one"), pafs.LocalFileSystem())
        two = pafs.SubTreeFileSystem(os.path.join(root, "two"), pafs.LocalFileSystem())
        row("copy_into across file systems, 256 MiB",
            lambda: n.IOBase(one, "a.bin").copy_into(n.IOBase(two, "b.bin")),
            lambda: pafs.copy_files("a.bin", "c.bin", source_filesystem=one, destination_filesystem=two), 0.8)

        def move_there_and_back():
            n.IOBase(one, "a.bin").move_into(n.IOBase(two, "m.bin"))
            n.IOBase(two, "m.bin").move_into(n.IOBase(one, "a.bin"))

        def copy_there_and_back():
            pafs.copy_files("a.bin", "m.bin", source_filesystem=one, destination_filesystem=two)
            pafs.copy_files("m.bin", "a.bin", source_filesystem=two, destination_filesystem=one)

        row("move_into across file systems and back, 256 MiB", move_there_and_back, copy_there_and_back, 0.8)
        local = fsspec.filesystem("file")
        put = best(lambda: local.put_file(os.path.join(root, "one", "a.bin"), os.path.join(root, "two", "p.bin")), 3)
        print(f"{'fsspec put_file, 256 MiB (for reference)':<44} {put * 1e3:9.1f} ms", flush=True)
    finally:
        shutil.rmtree(root, ignore_errors=True)
    del whole


if __name__ == "__main__":
    main()
