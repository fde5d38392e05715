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
Caches and appends: sequential 256-byte reads through Buffered over a
LocalFile against pyarrow.BufferedInputStream at least 1.0; sequential 4 KiB
pwrite appends of a LocalFile against pyarrow.OSFile and open(..., "wb") at
least 1.0; sequential 4 KiB Buffer pwrites against io.BytesIO at least 1.0;
LocalFile.read_range_bytes of 4 KiB and 8 MiB against a copy out of
pyarrow.memory_map at least 0.8 and 1.0.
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
    caches_and_appends(rng)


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


def caches_and_appends(rng):
    import pyarrow as pa

    data = rng.randbytes(8 << 20)
    chunk = rng.randbytes(4096)
    chunks = 4096  # 16 MiB written per run
    with tempfile.TemporaryDirectory() as tmp:
        path = pathlib.Path(tmp) / "cached.bin"
        path.write_bytes(data)
        cached = n.LocalFile(path).buffered(page_size=65536)
        starts = range(0, len(data), 256)

        def ours_cached():
            read = cached.pread_exact
            for offset in starts:
                read(offset, 256)

        def peer_cached():
            stream = pa.BufferedInputStream(pa.OSFile(str(path)), buffer_size=65536)
            read = stream.read
            for _ in starts:
                read(256)

        row("Buffered 256-byte reads of 8 MiB vs pyarrow", ours_cached, peer_cached, 1.0)
        target = pathlib.Path(tmp) / "appended.bin"

        def ours_appends():
            out = n.LocalFile(target)
            out.truncate(0)
            write = out.pwrite
            for i in range(chunks):
                write(i * 4096, chunk)
            out.close()

        def osfile_appends():
            with pa.OSFile(str(target), "wb") as out:
                for _ in range(chunks):
                    out.write(chunk)

        def open_appends():
            with open(target, "wb") as out:
                for _ in range(chunks):
                    out.write(chunk)

        row("4 KiB pwrite appends x 4096 vs pyarrow.OSFile", ours_appends, osfile_appends, 1.0)
        row("4 KiB pwrite appends x 4096 vs open(wb)", ours_appends, open_appends, 1.0)

        def ours_buffer():
            buffer = n.IOBase.from_bytes()
            write = buffer.pwrite
            for i in range(chunks):
                write(i * 4096, chunk)

        def peer_buffer():
            buffer = io.BytesIO()
            write = buffer.write
            for _ in range(chunks):
                write(chunk)

        row("4 KiB Buffer pwrites x 4096 vs BytesIO", ours_buffer, peer_buffer, 1.0)
        local = n.LocalFile(path)
        mapped = pa.memory_map(str(path))
        offsets = [rng.randrange(0, len(data) - 4096) for _ in range(100_000)]

        def ours_small():
            read = local.read_range_bytes
            for offset in offsets:
                read(offset, 4096)

        def peer_small():
            read = mapped.read_at
            for offset in offsets:
                read(4096, offset)

        row("4 KiB read_range_bytes x 100000 vs memory_map", ours_small, peer_small, 0.8)
        row("8 MiB read_range_bytes vs memory_map", lambda: local.read_range_bytes(0, len(data)),
            lambda: mapped.read_at(len(data), 0), 1.0)
        mapped.close()


if __name__ == "__main__":
    main()
