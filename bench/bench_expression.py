"""Answering bound terms against their peers, peer time over ours in one run.

Per row: `Bound.eval` of a two-column predicate over 100,000 row dicts against
a Python lambda over the same dicts (goal: at least 0.5).

Per batch: 10 M rows of int64, float64 and utf8 with nulls; each predicate
through `Bound.filter_arrow_batch` against the same predicate as a
`pyarrow.compute` expression through `Table.filter` (goal >= 0.8), a polars
`filter` and a duckdb `WHERE` over the same Arrow table (goals >= 0.3, they
use every core); the per-row kinds against `pyarrow.compute` (goal >= 0.1).
Not a test: nothing here fails. `python bench_expression.py ROWS` sets the
batch size.
"""
import random
import sys

import numpy as np
import pyarrow as pa
import pyarrow.compute as pc

from tessmar._native import Term

from _timing import best, interleaved

ROOT = "row: struct<a: int64, s: utf8>"


def row_dicts(count=100_000, seed=7):
    rng = random.Random(seed)
    words = ["alpha", "beta", "gamma", "x", None]
    return [{"a": rng.choice([None, *range(10)]), "s": rng.choice(words)} for _ in range(count)]


def eval_row():
    rows = row_dicts()
    bound = Term("a > 5 and s = 'x'").bind(ROOT)
    evaluate = bound.eval

    def lam(r):
        a, s = r["a"], r["s"]
        return a is not None and s is not None and a > 5 and s == "x"

    def ours():
        for r in rows:
            evaluate(r)

    def theirs():
        for r in rows:
            lam(r)

    assert [evaluate(r) is True for r in rows[:1000]] == [lam(r) for r in rows[:1000]]
    t_ours, t_theirs = interleaved(ours, theirs, calls=1, rounds=5)
    print(f"{'Bound.eval, 100,000 row dicts':<40} {t_ours * 1e3:9.2f} ms {t_theirs * 1e3:9.2f} ms "
          f"lambda/ours {t_theirs / t_ours:6.2f} (goal >= 0.5)", flush=True)


ROWS = 10_000_000


def table(rows):
    rng = np.random.default_rng(7)
    nulls = rng.random(rows) < 0.1
    a = pa.array(rng.integers(-1000, 1000, rows), pa.int64(), mask=nulls)
    f = pa.array(rng.standard_normal(rows), pa.float64(), mask=np.roll(nulls, 1))
    words = np.array(["x", "alpha", "beta", "gamma", "delta", "X"])
    s = pa.array(words[rng.integers(0, len(words), rows)], pa.utf8(), mask=np.roll(nulls, 2))
    return pa.table({"a": a, "f": f, "s": s})


# Our term, the pyarrow expression, the polars expression builder, the duckdb condition.
def cases():
    import polars as pl

    return [
        ("a > 10", pc.field("a") > 10, pl.col("a") > 10, "a > 10"),
        ("f < 0.5", pc.field("f") < 0.5, pl.col("f") < 0.5, "f < 0.5"),
        ("s = 'beta'", pc.field("s") == "beta", pl.col("s") == "beta", "s = 'beta'"),
        ("a > 10 and f < 0.5", (pc.field("a") > 10) & (pc.field("f") < 0.5),
         (pl.col("a") > 10) & (pl.col("f") < 0.5), "a > 10 and f < 0.5"),
        ("a > 10 or s = 'x'", (pc.field("a") > 10) | (pc.field("s") == "x"),
         (pl.col("a") > 10) | (pl.col("s") == "x"), "a > 10 or s = 'x'"),
        ("a between -5 and 500", (pc.field("a") >= -5) & (pc.field("a") <= 500),
         pl.col("a").is_between(-5, 500), "a between -5 and 500"),
        ("a in (1, 2, 3, 500)", pc.field("a").isin([1, 2, 3, 500]), pl.col("a").is_in([1, 2, 3, 500]),
         "a in (1, 2, 3, 500)"),
        ("s is null", pc.field("s").is_null(), pl.col("s").is_null(), "s is null"),
    ]


PER_ROW = [
    ("a + 1 > 5", pc.field("a") + 1 > 5),
    ("lower(s) = 'x'", pc.utf8_lower(pc.field("s")) == "x"),
]


def batch_rows(rows=ROWS):
    t = table(rows)
    batch = t.combine_chunks().to_batches()[0]
    root = pa.field("row", pa.struct(list(t.schema)), nullable=False)
    print(f"{'predicate over ' + format(rows, ',') + ' rows':34} {'ours':>10} {'pyarrow':>10} {'pa/ours':>8}"
          f" {'polars/ours':>12} {'duckdb/ours':>12}")
    try:
        import duckdb
        import polars as pl

        frame = pl.from_arrow(t)
        con = duckdb.connect()
        con.register("t", t)
    except ImportError:
        pl = duckdb = None
    for text, expression, polars_expression, condition in cases():
        bound = Term(text).bind(root)
        ours = best(lambda: bound.filter_arrow_batch(batch), rounds=3)
        arrow = best(lambda: t.filter(expression), rounds=3)
        line = f"{text:34} {ours * 1e3:7.1f} ms {arrow * 1e3:7.1f} ms {arrow / ours:8.2f}"
        if pl is not None:
            polars = best(lambda: frame.filter(polars_expression), rounds=3)
            duck = best(lambda: con.sql(f"select * from t where {condition}").to_arrow_table(), rounds=3)
            line += f" {polars / ours:12.2f} {duck / ours:12.2f}"
        print(line + "   (goals 0.8 / 0.3 / 0.3)")
    small = batch.slice(0, min(rows, 1_000_000))
    small_table = pa.Table.from_batches([small])
    for text, expression in PER_ROW:
        bound = Term(text).bind(root)
        ours = best(lambda: bound.filter_arrow_batch(small), rounds=2)
        arrow = best(lambda: small_table.filter(expression), rounds=2)
        print(f"{text + ' (per row, ' + format(len(small), ',') + ')':34} {ours * 1e3:7.1f} ms {arrow * 1e3:7.1f} ms"
              f" {arrow / ours:8.2f}   (goal 0.1)")


def main():
    print(f"{'operation':<40} {'ours':>12} {'peer':>12}")
    eval_row()
    batch_rows(int(sys.argv[1]) if len(sys.argv) > 1 else ROWS)


if __name__ == "__main__":
    main()
