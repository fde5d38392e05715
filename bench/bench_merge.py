"""Merge by keys against polars doing the same rule on the same data.

100,000 incoming rows (half of them new keys) merged into 1,000,000 stored
rows, int64 keys (goal: polars time / ours at least 0.67) and string keys
(reported). Ours is the C++ driver tessmar_bench_merge, until a Python door
for merges exists; it builds the same data (see bench/merge_bench.cc). The
polars rule: the last incoming row per key, a left join of the stored rows
that takes its values, an anti-join for the new keys, `concat`. Not a test:
nothing here fails.
"""
import subprocess
from pathlib import Path

import polars as pl

from _timing import best

DRIVER = Path(__file__).resolve().parent.parent / "build" / "py" / "tessmar_bench_merge"
STORED = 1_000_000
INCOMING = 100_000


def frames(text):
    stored_keys = pl.int_range(0, STORED, eager=True)
    j = pl.int_range(0, INCOMING, eager=True)
    incoming_keys = pl.select(pl.when(j % 2 == 0).then((j * 7919) % STORED).otherwise(STORED + j)).to_series()
    if text:
        stored_keys = "key-" + stored_keys.cast(pl.Utf8)
        incoming_keys = "key-" + incoming_keys.cast(pl.Utf8)
    stored = pl.DataFrame({"k": stored_keys, "v": pl.int_range(0, STORED, eager=True) * 3})
    incoming = pl.DataFrame({"k": incoming_keys, "v": j * 3})
    return stored, incoming


def polars_merge(stored, incoming):
    last = incoming.unique(subset="k", keep="last", maintain_order=True)
    kept = stored.join(last, on="k", how="left", suffix="_new", maintain_order="left")
    kept = kept.select("k", pl.coalesce("v_new", "v").alias("v"))
    new = last.join(stored, on="k", how="anti", maintain_order="left")
    return pl.concat([kept, new])


def main():
    if not DRIVER.exists():
        print(f"merge: {DRIVER} is missing (build with the tests)")
        return
    out = subprocess.run([str(DRIVER)], check=True, capture_output=True, text=True).stdout.split()
    ours = {out[i]: float(out[i + 1]) for i in range(0, len(out), 2)}
    for kind, text in (("int64", False), ("string", True)):
        stored, incoming = frames(text)
        assert polars_merge(stored, incoming).height == STORED + INCOMING // 2
        theirs = best(lambda: polars_merge(stored, incoming))
        goal = "  (goal >= 0.67)" if kind == "int64" else ""
        print(f"merge {kind} keys: ours {ours[kind] * 1e3:.1f} ms, polars {theirs * 1e3:.1f} ms, "
              f"polars / ours {theirs / ours[kind]:.2f}{goal}")


if __name__ == "__main__":
    main()
