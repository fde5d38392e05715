"""The byte matcher against Python's peers on the ULBRIDGE row header.

One search with captures per line over 1,000,000 log lines (every tenth a
continuation line the header does not match), timed once each: the C++
driver `tessmar_bench_regex_search` against `re.match` per line (goal
peer/ours >= 1.5) and `pyarrow.compute.extract_regex` over the lines as one
array (goal >= 0.5). Not a test: nothing here fails.
"""
import pathlib
import re
import subprocess
import sys
import tempfile
import time

import pyarrow as pa
import pyarrow.compute as pc

from tessmar import _native as native

DRIVER = pathlib.Path(__file__).resolve().parent.parent / "build" / "py" / "tessmar_bench_regex_search"


def lines(n):
    out = []
    for i in range(n):
        line = (f"2024-03-05 12:{(i // 60) % 60:02d}:{i % 60:02d}.{i % 1000:03d} [{1 + i % 17}-0a1b2c3d:00aa11bb22:{i}]"
                f" [fix.session] (INFO) 8=FIX.4.4|35=D|11={i}")
        out.append("    continuation of the previous record " + line if i % 10 == 9 else line)
    return out


def once(fn):
    start = time.perf_counter()
    result = fn()
    return time.perf_counter() - start, result


def main():
    if not DRIVER.exists():
        print(f"{DRIVER} is not built; skipped")
        return
    pattern = native.ULBRIDGE_ROWHEADER
    text = lines(1_000_000)
    with tempfile.NamedTemporaryFile("w", suffix=".log", delete=False) as f:
        f.write("\n".join(text) + "\n")
        path = f.name
    try:
        out = subprocess.run([str(DRIVER), pattern, path], check=True, capture_output=True, text=True).stdout
    finally:
        pathlib.Path(path).unlink()
    ours = float(out.rsplit("seconds ", 1)[1])
    matched = int(out.split(" matched")[0].rsplit(" ", 1)[1])
    compiled = re.compile(pattern)
    t_re, found = once(lambda: sum(1 for line in text if compiled.match(line)))
    array = pa.array(text)
    t_arrow, extracted = once(lambda: pc.extract_regex(array, pattern))
    assert found == matched == len(text) - extracted.null_count, (found, matched, extracted.null_count)
    print(f"{'search with captures vs re.match per line':<52} ours {ours:.3f}s re {t_re:.3f}s "
          f"peer/ours {t_re / ours:6.2f} (goal 1.5)", flush=True)
    print(f"{'search with captures vs pc.extract_regex':<52} ours {ours:.3f}s arrow {t_arrow:.3f}s "
          f"peer/ours {t_arrow / ours:6.2f} (goal 0.5)", flush=True)


if __name__ == "__main__":
    sys.exit(main())
