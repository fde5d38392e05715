"""A plan over a table, peer time over ours in one run.

"select a, b where a > 5 order by b desc limit 100" over 10 M rows (a and b
int64, c float64, d utf8) through `Plan.apply_arrow_table`, against
- pyarrow: `Table.filter`, `sort_by` and `slice` (goal >= 0.8);
- duckdb running the same statement as SQL over the same Arrow table
  (goal >= 0.3; it uses every core);
- polars' lazy plan of the same query (goal >= 0.3; it uses every core).

Then `Plan.execute()` of "select a from '<file>' where a > 5 limit 1000" over a
Parquet file of about 256 MiB written from the same columns, against
`pyarrow.dataset` `to_table(filter=..., columns=...)` then `slice` (goal >= 0.8).

Not a test: nothing here fails. `python bench_plans.py ROWS` sets the row count.
"""
import os
import sys
import tempfile
from pathlib import Path

import duckdb
import polars as pl
import pyarrow as pa
import pyarrow.compute as pc
import pyarrow.dataset as ds
import pyarrow.parquet as pq

import tessmar._native as native

from _timing import interleaved

STATEMENT = "select a, b where a > 5 order by b desc limit 100"
SQL = "select a, b from t where a > 5 order by b desc nulls last limit 100"


def table(rows):
    chunk = 1 << 20
    batches = []
    for start in range(0, rows, chunk):
        n = min(chunk, rows - start)
        index = pa.array(range(start, start + n), pa.int64())
        a = pc.bit_wise_and(pc.multiply(index, 7919), 15)
        b = pc.bit_wise_and(pc.multiply(index, 104729), (1 << 30) - 1)
        c = pc.divide(pc.cast(index, pa.float64()), 3.0)
        d = pc.cast(pc.bit_wise_and(index, 1023), pa.string())
        batches.append(pa.record_batch([a, b, c, d], names=["a", "b", "c", "d"]))
    return pa.Table.from_batches(batches)


def main():
    rows = int(sys.argv[1]) if len(sys.argv) > 1 else 10_000_000
    t = table(rows)
    plan = native.Plan.parse(STATEMENT)

    def ours():
        return plan.apply_arrow_table(t)

    def arrow():
        return t.filter(pc.field("a") > 5).sort_by([("b", "descending")]).slice(0, 100).select(["a", "b"])

    connection = duckdb.connect()
    connection.register("t", t)

    def duck():
        return connection.sql(SQL).arrow()

    frame = pl.from_arrow(t).lazy()

    def lazy():
        return frame.filter(pl.col("a") > 5).sort("b", descending=True, nulls_last=True).select("a", "b").head(100) \
            .collect()

    want = arrow()
    assert ours().to_pylist() == want.to_pylist()
    print(f"plans over {rows:,} rows: {STATEMENT!r}")
    for name, peer, goal in (("pyarrow filter/sort_by/slice", arrow, 0.8), ("duckdb", duck, 0.3),
                             ("polars lazy", lazy, 0.3)):
        t_ours, t_peer = interleaved(ours, peer, calls=1, rounds=3)
        print(f"{'against ' + name:<34} {t_ours * 1e3:9.2f} ms {t_peer * 1e3:9.2f} ms peer/ours "
              f"{t_peer / t_ours:6.2f} (goal >= {goal})", flush=True)

    execute_row(t)


def execute_row(t):
    # About 256 MiB of Parquet: the table repeated, uncompressed.
    with tempfile.TemporaryDirectory() as folder:
        path = Path(folder) / "rows.parquet"
        with pq.ParquetWriter(path, t.schema, compression="none") as writer:
            while not path.exists() or os.path.getsize(path) < 256 << 20:
                writer.write_table(t, row_group_size=1 << 20)
                if t.num_rows < 1000:
                    break
        plan = native.Plan.parse(f"select a from '{path.as_uri()}' where a > 5 limit 1000")

        def ours():
            return plan.execute().read_all()

        def peer():
            return ds.dataset(path).to_table(filter=pc.field("a") > 5, columns=["a"]).slice(0, 1000)

        assert ours().column("a").to_pylist() == peer().column("a").to_pylist()
        t_ours, t_peer = interleaved(ours, peer, calls=1, rounds=3)
        size = os.path.getsize(path) / (1 << 20)
        print(f"{'execute over ' + f'{size:.0f} MiB Parquet':<34} {t_ours * 1e3:9.2f} ms {t_peer * 1e3:9.2f} ms "
              f"peer/ours {t_peer / t_ours:6.2f} (goal >= 0.8)", flush=True)


if __name__ == "__main__":
    main()
