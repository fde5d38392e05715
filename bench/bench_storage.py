"""Memory-buffer reads, byte streams, streamed digests and local and
file-system handles against their peers.

Ratios are peer time / our time (higher is faster). Goals: 4 KiB
read_range_bytes at random offsets of a Buffer against BytesIO seek+read at
least 1.0; pstream_bytes of 256 MiB against a BytesIO.read(65536) loop at least
0.8; read_digest of 256 MiB against xxhash.xxh3_64 at least 0.9;
LocalFile.read_bytes of 256 MiB against Path.read_bytes and pyarrow's
open_input_file().readall() at least 0.95; LocalFile.write_bytes against
Path.write_bytes at least 0.9; 4 KiB pread_exact at random offsets against
os.pread at least 0.7; FsFile.read_bytes over pyarrow's LocalFileSystem against
the pyarrow call it wraps at least 0.9 (fsspec's cat_file beside it).
Not a test: nothing here fails.
"""
import io
import os
import pathlib
import random
import sys
import tempfile

import xxhash as peer
from _timing import best

import tessmar._native as n


def row(name, ours, theirs, goal):
    t_ours, t_theirs = best(ours), best(theirs)
    print(f"{name:<44} ours {t_ours * 1e3:9.2f} ms  peer {t_theirs * 1e3:9.2f} ms  peer/ours "
          f"{t_theirs / t_ours:5.2f} (goal {goal})", flush=True)


def main():
    rng = random.Random(48)
    print(f"Python {sys.version.split()[0]}, xxhash {peer.VERSION}")
    small = rng.randbytes(64 << 20)
    handle = n.IOBase.from_bytes(small)
    peer_file = io.BytesIO(small)
    offsets = [rng.randrange(0, len(small) - 4096) for _ in range(100_000)]

    def ours_ranges():
        read = handle.read_range_bytes
        for offset in offsets:
            read(offset, 4096)

    def peer_ranges():
        seek, read = peer_file.seek, peer_file.read
        for offset in offsets:
            seek(offset)
            read(4096)

    row("4 KiB read_range_bytes x 100000", ours_ranges, peer_ranges, 1.0)
    big = rng.randbytes(1 << 20) * 256
    del small, handle
    handle = n.IOBase.from_bytes(big)
    peer_file = io.BytesIO(big)

    def ours_stream():
        for _ in handle.pstream_bytes(0, 65536):
            pass

    def peer_stream():
        peer_file.seek(0)
        read = peer_file.read
        while read(65536):
            pass

    row("pstream_bytes of 256 MiB", ours_stream, peer_stream, 0.8)
    row("read_digest of 256 MiB", lambda: handle.read_digest("xxh3-64"), lambda: peer.xxh3_64(big).intdigest(), 0.9)
    del handle
    local_files(rng, big)


def local_files(rng, big):
    import fsspec
    from pyarrow import fs as pafs

    with tempfile.TemporaryDirectory() as tmp:
        path = pathlib.Path(tmp) / "big.bin"
        path.write_bytes(big)
        local = n.LocalFile(path)
        arrow = pafs.LocalFileSystem()
        row("LocalFile.read_bytes of 256 MiB vs Path", local.read_bytes, path.read_bytes, 0.95)
        row("LocalFile.read_bytes of 256 MiB vs pyarrow", local.read_bytes,
            lambda: arrow.open_input_file(str(path)).readall(), 0.95)
        target = pathlib.Path(tmp) / "out.bin"
        out = n.LocalFile(target)
        row("LocalFile.write_bytes of 256 MiB", lambda: out.write_bytes(big), lambda: target.write_bytes(big), 0.9)
        offsets = [rng.randrange(0, len(big) - 4096) for _ in range(100_000)]
        fd = os.open(path, os.O_RDONLY)

        def ours_preads():
            read = local.pread_exact
            for offset in offsets:
                read(offset, 4096)

        def peer_preads():
            for offset in offsets:
                os.pread(fd, 4096, offset)

        row("4 KiB pread_exact x 100000 vs os.pread", ours_preads, peer_preads, 0.7)
        os.close(fd)
        bound = n.FsFile(arrow, str(path))
        row("FsFile.read_bytes of 256 MiB vs pyarrow", bound.read_bytes,
            lambda: arrow.open_input_file(str(path)).readall(), 0.9)
        spec = fsspec.filesystem("file")
        row("FsFile.read_bytes of 256 MiB vs fsspec cat_file", bound.read_bytes, lambda: spec.cat_file(str(path)), "none")


if __name__ == "__main__":
    main()
