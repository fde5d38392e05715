"""Plain-text reads against the loops a user would write, over one generated log.

The log holds 100-byte lines (TESSMAR_BENCH_TEXT_MIB MiB of them, 1024 by
default), every line starting with a ULBRIDGE_ROWHEADER header; it is read
plain and gzip-compressed from a temporary directory. Ratios are peer / ours
(higher is faster). Goals:
- `row_size` against `sum(1 for _ in open(f, "rb"))`: at least 3;
- `row_size` against polars `scan_csv(...).select(pl.len())` over one column: at least 0.5;
- `row_size` of the gzip file against the same line loop over `gzip.open`: at least 1.0;
- `read_text_lines` with the row header, reading every line's captures, against
  `for line in f: re.match(header, line)`: at least 2;
- `read_text_lines` without a row header, reading every body, against the
  one-column `csv.reader`: at least 1.5.
Not a test: nothing here fails.
"""
import csv
import gzip
import os
import re
import shutil
import tempfile
from pathlib import Path

import polars as pl

import tessmar._native as native
from _timing import best

MIB = int(os.environ.get("TESSMAR_BENCH_TEXT_MIB", "1024"))
ROUNDS = int(os.environ.get("TESSMAR_BENCH_TEXT_ROUNDS", "2"))
HEADER = native.ULBRIDGE_ROWHEADER


def write_log(path, mib):
    """Lines of exactly 100 bytes, newline included, each with a row header."""
    lines = []
    for k in range(4096):
        head = f"2024-03-0{1 + k % 9} 12:{k % 60:02d}:{k * 7 % 60:02d}.{k % 1000:03d} [{1 + k % 17}] [fix] (INFO) "
        body = f"35=D|11=ord{k}|55=SYM{k % 97}|54={1 + k % 2}|38={k * 10}|"
        lines.append((head + body).ljust(99, "x")[:99] + "\n")
    block = "".join(lines).encode()
    assert len(block) == 4096 * 100 and re.match(HEADER, lines[0])
    with open(path, "wb") as out:
        for _ in range(mib * 2**20 // len(block)):
            out.write(block)


def row(name, ours, theirs, goal):
    t_ours, t_theirs = best(ours, ROUNDS), best(theirs, ROUNDS)
    print(f"{name:<44} {t_ours:8.2f} s {t_theirs:8.2f} s peer/ours {t_theirs / t_ours:6.2f} (goal >= {goal})",
          flush=True)


def main():
    tmp = Path(tempfile.mkdtemp(prefix="tessmar-bench-text-"))
    try:
        plain = tmp / "ulbridge.log"
        zipped = tmp / "ulbridge.log.gz"
        write_log(plain, MIB)
        with open(plain, "rb") as source, gzip.open(zipped, "wb", compresslevel=6) as out:
            shutil.copyfileobj(source, out, 2**20)
        print(f"{MIB} MiB of 100-byte lines ({plain.stat().st_size // 100:,} lines), gzip "
              f"{zipped.stat().st_size / 2**20:.0f} MiB")
        plain_handle = native.LocalFile(plain)
        zipped_handle = native.LocalFile(zipped)

        def count_lines(opener):
            with opener() as f:
                return sum(1 for _ in f)

        row("row_size vs line loop", lambda: plain_handle.row_size, lambda: count_lines(lambda: open(plain, "rb")), 3)
        scan = pl.scan_csv(plain, has_header=False, quote_char=None, separator="\x1f")
        row("row_size vs polars scan_csv len", lambda: plain_handle.row_size, lambda: scan.select(pl.len()).collect(), 0.5)
        row("row_size gzip vs gzip.open line loop", lambda: zipped_handle.row_size,
            lambda: count_lines(lambda: gzip.open(zipped, "rb")), 1.0)

        options = native.TextOptions()
        options.rowheader = HEADER
        options.parse_mtime = False
        pattern = re.compile(HEADER)

        def ours_header():
            for line in plain_handle.read_text_lines(options=options):
                line.captures

        def peer_header():
            with open(plain, encoding="utf-8") as f:
                for line in f:
                    pattern.match(line)

        row("read_text_lines header vs re.match loop", ours_header, peer_header, 2)

        bare = native.TextOptions()
        bare.parse_mtime = False

        def ours_bodies():
            for line in plain_handle.read_text_lines(options=bare):
                line.body

        def peer_bodies():
            with open(plain, encoding="utf-8", newline="") as f:
                for fields in csv.reader(f, delimiter="\x1f", quoting=csv.QUOTE_NONE):
                    fields[0]

        row("read_text_lines bodies vs csv.reader", ours_bodies, peer_bodies, 1.5)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
