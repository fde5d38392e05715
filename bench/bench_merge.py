"""Merge and append into stored Parquet files, and merge by keys alone,
against pyarrow and polars doing the same on the same data. Ratios are peer
time / ours (higher is faster), printed beside their goals.

- append: 100,000 rows appended to a 5,000,000-row Parquet file (goal >= 0.9)
  against pq.read_table + pa.concat_tables + pq.write_table.
- merge into a file: 100,000 rows, half of them new keys, merged by key into a
  1,000,000-row Parquet file (goal >= 0.67) against polars read_parquet + the
  join + concat below + write_parquet.
- merge by keys alone, int64 keys (goal >= 0.67) and string keys (reported):
  the C++ driver tessmar_bench_merge against polars in memory (see
  bench/merge_bench.cc).

Both sides write the same compression (zstd level 1) on local disk. The
polars rule: the last incoming row per key, a left join of the stored rows
that takes its values, an anti-join for the new keys, `concat`. Not a test:
nothing here fails.
"""
import subprocess
import tempfile
from pathlib import Path

import polars as pl
import pyarrow as pa
import pyarrow.parquet as pq

import tessmar._native as native
from _timing import best

DRIVER = Path(__file__).resolve().parent.parent / "build" / "py" / "tessmar_bench_merge"
STORED = 1_000_000
INCOMING = 100_000
APPEND_STORED = 5_000_000


def frames(text, stored_rows=STORED):
    stored_keys = pl.int_range(0, stored_rows, eager=True)
    j = pl.int_range(0, INCOMING, eager=True)
    incoming_keys = pl.select(pl.when(j % 2 == 0).then((j * 7919) % stored_rows).otherwise(stored_rows + j)).to_series()
    if text:
        stored_keys = "key-" + stored_keys.cast(pl.Utf8)
        incoming_keys = "key-" + incoming_keys.cast(pl.Utf8)
    stored = pl.DataFrame({"k": stored_keys, "v": pl.int_range(0, stored_rows, eager=True) * 3})
    incoming = pl.DataFrame({"k": incoming_keys, "v": j * 3})
    return stored, incoming


def polars_merge(stored, incoming):
    last = incoming.unique(subset="k", keep="last", maintain_order=True)
    kept = stored.join(last, on="k", how="left", suffix="_new", maintain_order="left")
    kept = kept.select("k", pl.coalesce("v_new", "v").alias("v"))
    new = last.join(stored, on="k", how="anti", maintain_order="left")
    return pl.concat([kept, new])


def row(name, ours, theirs, goal=None):
    aim = f"  (goal >= {goal})" if goal else ""
    print(f"{name:<28} ours {ours * 1e3:8.1f} ms, peer {theirs * 1e3:8.1f} ms, peer / ours {theirs / ours:5.2f}{aim}",
          flush=True)


def timed_on_copies(folder, original, fn, rounds=3):
    """The fastest of `fn(path)` over fresh copies of the original file, the
    copying left out of the time."""
    data = original.read_bytes()
    times = []
    for n in range(rounds):
        path = folder / f"copy-{n}.parquet"
        path.write_bytes(data)
        times.append(best(lambda: fn(path), rounds=1))
        path.unlink()
    return min(times)


def options(keys=None):
    made = native.RecordOptions("application/vnd.apache.parquet")
    if keys:
        made.merge_by = keys
    return made


def file_rows(folder):
    # Append: pyarrow reads the whole file, concatenates and writes it again.
    stored, incoming = frames(False, APPEND_STORED)
    original = folder / "append.parquet"
    pq.write_table(stored.to_arrow(), original, compression="zstd", compression_level=1)
    extra = incoming.to_arrow()

    def pyarrow_append(path):
        pq.write_table(pa.concat_tables([pq.read_table(path), extra]), path, compression="zstd",
                       compression_level=1)

    ours = timed_on_copies(folder, original, lambda p: native.LocalFile(p).append_arrow_table(extra, options=options()))
    theirs = timed_on_copies(folder, original, pyarrow_append)
    row("append 100k to 5M rows", ours, theirs, 0.9)

    # Merge: polars reads, joins, concatenates and writes.
    stored, incoming = frames(False)
    original = folder / "merge.parquet"
    pq.write_table(stored.to_arrow(), original, compression="zstd", compression_level=1)
    extra = incoming.to_arrow()

    def polars_file_merge(path):
        merged = polars_merge(pl.read_parquet(path), pl.from_arrow(extra))
        merged.write_parquet(path, compression="zstd", compression_level=1)

    ours = timed_on_copies(folder, original, lambda p: native.LocalFile(p).merge_arrow_table(extra, options=options("k")))
    theirs = timed_on_copies(folder, original, polars_file_merge)
    row("merge 100k into 1M rows", ours, theirs, 0.67)


def engine_rows():
    if not DRIVER.exists():
        print(f"merge by keys: {DRIVER} is missing (build with the tests)")
        return
    out = subprocess.run([str(DRIVER)], check=True, capture_output=True, text=True).stdout.split()
    ours = {out[i]: float(out[i + 1]) for i in range(0, len(out), 2)}
    for kind, text in (("int64", False), ("string", True)):
        stored, incoming = frames(text)
        assert polars_merge(stored, incoming).height == STORED + INCOMING // 2
        theirs = best(lambda: polars_merge(stored, incoming))
        row(f"merge by {kind} keys", ours[kind], theirs, 0.67 if kind == "int64" else None)


def main():
    with tempfile.TemporaryDirectory() as folder:
        file_rows(Path(folder))
    engine_rows()


if __name__ == "__main__":
    main()
