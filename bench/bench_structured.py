"""Whole structured documents read through a storage handle.

Ratio is peer time / our time (higher is faster). Goal: read_scalar of a
50 MB gzip JSON Buffer against json.loads(gzip.decompress(b)) at least 1.0.
The document stays under the fixed limits of a scalar read (1,000,000 nodes).
Not a test: nothing here fails.
"""
import gzip
import json
import random
import sys

from _timing import best

import tessmar._native as n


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


if __name__ == "__main__":
    main()
