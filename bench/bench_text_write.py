"""Plain-text rows written onto a local file from a pyarrow table.

Times `LocalFile.overwrite_arrow_table` of ROWS bodies of 100 bytes against
`pyarrow.csv.write_csv(include_header=False, quoting_style="none")` and polars
`write_csv(include_header=False, quote_style="never")` (goal peer/ours >= 1.0),
utf-16le against `"".join(...)` encoded and written with `Path.write_bytes`
(>= 0.8), gzip level 6 against pyarrow.csv into `pa.CompressedOutputStream`
(>= 0.95), and reports 100 commits of 10,000 rows appended to a gzip text
(each append rewrites the payload whole, so the total grows quadratically).
TESSMAR_BENCH_ROWS sets ROWS (10M by default). Prints peer/ours.
Not a test: nothing here fails.
"""
import os
import sys
import tempfile
import time
from pathlib import Path

import pyarrow as pa
import pyarrow.csv as pacsv

import tessmar._native as native

from _timing import best, peer_row as row

ROWS = int(os.environ.get("TESSMAR_BENCH_ROWS", "10000000"))


def main():
    print(f"Python {sys.version.split()[0]}; {ROWS} bodies of 100 bytes")
    bodies = [f"{i:010d}" + "x" * 90 for i in range(ROWS)]
    table = pa.table({"body": bodies})
    with tempfile.TemporaryDirectory() as folder:
        ours_path = Path(folder) / "ours.txt"
        peer_path = Path(folder) / "peer.txt"

        def ours(media="text/plain"):
            handle = native.LocalFile(ours_path)
            handle.media_type = media
            return lambda: handle.overwrite_arrow_table(table)

        csv_options = pacsv.WriteOptions(include_header=False, quoting_style="none")
        row("identity utf-8 vs pyarrow.csv", ours(), lambda: pacsv.write_csv(table, peer_path, csv_options), 1.0)
        try:
            import polars as pl

            frame = pl.from_arrow(table)
            row("identity utf-8 vs polars", ours(),
                lambda: frame.write_csv(peer_path, include_header=False, quote_style="never"), 1.0)
        except ImportError:
            print("polars is not installed: its row is left out")
        row("utf-16le vs str.encode", ours("text/plain;charset=utf-16le"),
            lambda: peer_path.write_bytes("".join(b + "\n" for b in bodies).encode("utf-16le")), 0.8)

        def gzip_peer():
            with pa.CompressedOutputStream(str(peer_path), "gzip") as out:
                pacsv.write_csv(table, out, csv_options)

        row("gzip level 6 vs pyarrow.csv", ours("text/plain;encodings=application/gzip"), gzip_peer, 0.95)

        commit = pa.table({"body": bodies[:10000]})

        def appends():
            ours_path.unlink(missing_ok=True)
            handle = native.LocalFile(ours_path)
            handle.media_type = "text/plain;encodings=application/gzip"
            for _ in range(100):
                handle.append_arrow_table(commit)

        print(f"100 gzip appends of 10,000 rows: {best(appends, rounds=1):.2f} s (whole rewrite per commit)")


if __name__ == "__main__":
    main()
