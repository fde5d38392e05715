"""A digest view's apply_arrow_batch against TxHasher.apply_arrow_batch of the same root and batch.

The ratio is hasher time / view time (higher is faster). Goal: at least 0.95 over a
1,000,000-row batch: the view adds nothing to the digest pass.
Not a test: nothing here fails.
"""
import pyarrow as pa

import tessmar._native as n

from _timing import best


def main():
    rows = 1_000_000
    root = n.Field("row", n.DataType.from_fields([
        n.Field("a", "int64", False), n.Field("b", "utf8", True),
        n.Field("h", "int64", True, {"DIGEST:role": "holder"}),
    ]), False)
    batch = pa.record_batch({
        "a": pa.array(range(rows), pa.int64()),
        "b": pa.array([f"v{i % 1000}" for i in range(rows)]),
        "h": pa.nulls(rows, pa.int64()),
    })
    view, hasher = root.digest, n.TxHasher()
    assert view.apply_arrow_batch(batch).equals(hasher.apply_arrow_batch(root, batch))
    # Rounds alternate so that neither side alone meets a cold allocator or a busy spell.
    t_view, t_hasher = float("inf"), float("inf")
    for _ in range(4):
        t_view = min(t_view, best(lambda: view.apply_arrow_batch(batch), rounds=2))
        t_hasher = min(t_hasher, best(lambda: hasher.apply_arrow_batch(root, batch), rounds=2))
    print(f"digest view over {rows:,} rows   view {t_view * 1e3:8.2f} ms  TxHasher {t_hasher * 1e3:8.2f} ms  "
          f"TxHasher/view {t_hasher / t_view:5.2f} (goal 0.95)", flush=True)


if __name__ == "__main__":
    main()
