"""Zip reads and writes against Python's zipfile, over the same bytes held in memory.

Ratios are zipfile's time / ours (higher is faster). Goals: 10,000 deflated
1 KiB members read whole at least 3; one deflated 256 MiB member at least 1.0
(the same zlib); a directory of 65,536 members loaded at least 5. Writes: one
256 MiB member at level 6 at least 0.9 (the same zlib and a full flush per
64 KiB); 1,000 members of 1 KiB each committed at least 0.3 (every commit
writes the whole directory back, where zipfile writes it once); 200 reads of
4 KiB at scattered offsets of a 256 MiB member we wrote, against zipfile's
seek and read, at least 10 (reads start at checkpoints). Ours is
the C++ driver tessmar_bench_zip (build/py, built with the tests). Not a test:
nothing here fails.
"""
import io
import random
import subprocess
import sys
import tempfile
import zipfile
from pathlib import Path

from _timing import best

DRIVER = Path(__file__).resolve().parent.parent / "build" / "py" / "tessmar_bench_zip"


def archive(members, method):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", method) as z:
        for name, data in members:
            z.writestr(name, data)
    return buf.getvalue()


def peer_members(data):
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        for info in z.infolist():
            z.read(info)


def peer_directory(data):
    zipfile.ZipFile(io.BytesIO(data)).close()


def ours(mode, path, *more):
    out = subprocess.run([str(DRIVER), mode, str(path), *map(str, more)], check=True, capture_output=True,
                         text=True).stdout
    return float(out.split()[0])


def peer_write(data):
    with zipfile.ZipFile(io.BytesIO(), "w", zipfile.ZIP_DEFLATED, compresslevel=6) as z:
        z.writestr("big.csv", data)


def peer_commits(data):
    with zipfile.ZipFile(io.BytesIO(), "w", zipfile.ZIP_DEFLATED, compresslevel=6) as z:
        for k in range(1000):
            z.writestr(f"m/{k}.txt", data)


def peer_seeks(archive_bytes, size):
    state = 88172645463325252
    mask = (1 << 64) - 1
    with zipfile.ZipFile(io.BytesIO(archive_bytes)) as z, z.open("big.csv") as f:
        for _ in range(200):
            state ^= (state << 13) & mask
            state ^= state >> 7
            state ^= (state << 17) & mask
            f.seek(state % (size - 4096))
            f.read(4096)


def main():
    rng = random.Random(57)
    words = [bytes(rng.choice(b"abcdefghij klmnop") for _ in range(rng.randrange(3, 9))) for _ in range(400)]

    def text(n):
        out = bytearray()
        while len(out) < n:
            out += rng.choice(words) + b" "
        return bytes(out[:n])

    print(f"Python {sys.version.split()[0]}")
    with tempfile.TemporaryDirectory() as tmp:
        cases = [
            ("10000 deflated 1 KiB members", "members", peer_members, 3,
             archive([(f"m/{k:05d}.txt", text(1024)) for k in range(10000)], zipfile.ZIP_DEFLATED)),
            ("one deflated 256 MiB member", "members", peer_members, 1.0,
             archive([("big.txt", text(1 << 20) * 256)], zipfile.ZIP_DEFLATED)),
            ("directory of 65536 members", "directory", peer_directory, 5,
             archive([(f"d/{k:05d}", b"") for k in range(65536)], zipfile.ZIP_STORED)),
        ]
        for name, mode, peer, goal, data in cases:
            path = Path(tmp) / "case.zip"
            path.write_bytes(data)
            t_ours = ours(mode, path)
            t_peer = best(lambda: peer(data), rounds=5)
            print(f"{name:<34} {t_ours * 1e3:9.2f} ms {t_peer * 1e3:9.2f} ms zipfile/ours {t_peer / t_ours:6.2f} "
                  f"(goal >= {goal})", flush=True)

        def report(name, t_ours, t_peer, goal):
            print(f"{name:<34} {t_ours * 1e3:9.2f} ms {t_peer * 1e3:9.2f} ms zipfile/ours {t_peer / t_ours:6.2f} "
                  f"(goal >= {goal})", flush=True)

        big = text(1 << 20) * 256
        content = Path(tmp) / "content.bin"
        content.write_bytes(big)
        written = Path(tmp) / "written.zip"
        report("write one 256 MiB member", ours("write", content, written), best(lambda: peer_write(big), rounds=5),
               0.9)
        small = text(1024)
        content.write_bytes(small)
        report("1000 members of 1 KiB committed", ours("commits", content),
               best(lambda: peer_commits(small), rounds=5), 0.3)
        ours_archive = written.read_bytes()
        report("200 scattered 4 KiB reads", ours("seeks", written),
               best(lambda: peer_seeks(ours_archive, len(big)), rounds=1), 10)


if __name__ == "__main__":
    main()
