"""Whole structured documents read through a storage handle.

Ratio is peer time / our time (higher is faster). Goals: read_scalar of a
50 MB gzip JSON Buffer against json.loads(gzip.decompress(b)) at least 1.0
(the document stays under the fixed limits of a scalar read, 1,000,000
nodes); read_arrow of a 1,000,000-line .jsonl (the C++ driver
tessmar_bench_structured, until the Python record doors exist) against
pyarrow.json.read_json(use_threads=False) at least 1.0, polars.read_ndjson
beside it. Not a test: nothing here fails.
"""
import gzip
import json
import random
import subprocess
import sys
import tempfile
from pathlib import Path

from _timing import best

import tessmar._native as n

DRIVER = Path(__file__).resolve().parent.parent / "build" / "py" / "tessmar_bench_structured"
LINES = 1_000_000


def records():
    if not DRIVER.exists():
        print(f"read_arrow: {DRIVER} is missing (build with the tests)")
        return
    import pyarrow.json as pj

    with tempfile.TemporaryDirectory() as folder:
        path = Path(folder) / "rows.jsonl"
        with open(path, "w") as out:
            for i in range(LINES):
                out.write(json.dumps({"id": i, "price": i * 0.25, "name": f"name {i}", "flag": i % 3 == 0}) + "\n")
        found = subprocess.run([str(DRIVER), str(path)], check=True, capture_output=True, text=True).stdout.split()
        ours = float(found[0])
        assert int(found[1]) == LINES
        options = pj.ReadOptions(use_threads=False)
        theirs = best(lambda: pj.read_json(path, read_options=options), rounds=3)
        print(f"{'read_arrow 1,000,000-line .jsonl':<44} ours {ours * 1e3:9.2f} ms  pyarrow.json {theirs * 1e3:9.2f} ms"
              f"  peer/ours {theirs / ours:5.2f} (goal 1.0)", flush=True)
        try:
            import polars as pl
        except ImportError:
            print("read_arrow: polars is not installed")
            return
        peer = best(lambda: pl.read_ndjson(path), rounds=3)
        print(f"{'':<44} polars.read_ndjson {peer * 1e3:9.2f} ms  peer/ours {peer / ours:5.2f}", flush=True)


def main():
    rng = random.Random(65)
    rows = []
    size = 0
    while size < 50_000_000:
        # Long texts keep the document under the read's fixed node limit.
        row = {"id": len(rows), "note": rng.randbytes(200).hex()}
        rows.append(row)
        size += len(json.dumps(row)) + 2
    text = json.dumps(rows).encode()
    packed = gzip.compress(text, 6)
    handle = n.IOBase.from_bytes(packed)
    handle.media_type = "application/json"
    assert handle.read_scalar() == json.loads(text)
    ours = best(lambda: handle.read_scalar(), rounds=3)
    theirs = best(lambda: json.loads(gzip.decompress(packed)), rounds=3)
    print(f"Python {sys.version.split()[0]}; {len(text) / 1e6:.1f} MB of JSON, {len(packed) / 1e6:.1f} MB gzip")
    print(f"{'read_scalar gzip JSON Buffer':<44} ours {ours * 1e3:9.2f} ms  peer {theirs * 1e3:9.2f} ms  peer/ours "
          f"{theirs / ours:5.2f} (goal 1.0)", flush=True)
    records()


if __name__ == "__main__":
    main()
