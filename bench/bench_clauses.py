"""Where and select clauses over record streams against their peers, peer time
over ours in one run (higher is faster). One function per row; `ROWS` lists
them in the order they print.

- records: iterating the `Records` of 1 M rows (int64, float64, utf8 with
  nulls) against `RecordBatch.to_pylist()` of the same rows (goal >= 0.67).

Not a test: nothing here fails.
"""
import numpy as np
import pyarrow as pa

from tessmar import Records

from _timing import best


def mixed_table(rows, seed=11):
    rng = np.random.default_rng(seed)
    ints = pa.array(rng.integers(0, 10, rows), pa.int64(), mask=rng.random(rows) < 0.1)
    floats = pa.array(rng.random(rows), pa.float64())
    words = np.array(["alpha", "beta", "gamma", "x"])
    texts = pa.array(words[rng.integers(0, len(words), rows)], pa.utf8(), mask=rng.random(rows) < 0.1)
    return pa.table({"a": ints, "b": floats, "s": texts})


def row(name, ours, theirs, goal):
    t_ours, t_theirs = best(ours, rounds=3), best(theirs, rounds=3)
    print(f"{name:<40} {t_ours * 1e3:9.1f} ms {t_theirs * 1e3:9.1f} ms peer/ours {t_theirs / t_ours:6.2f} "
          f"(goal >= {goal})", flush=True)


def records_row():
    table = mixed_table(1_000_000)
    batch = table.combine_chunks().to_batches()[0]

    def ours():
        for _ in Records.from_arrow_reader(table.to_reader()):
            pass

    def theirs():
        for _ in batch.to_pylist():
            pass

    row("iterate Records of 1 M rows", ours, theirs, 0.67)


ROWS = [records_row]

if __name__ == "__main__":
    for bench in ROWS:
        bench()
