"""Answering bound terms against their peers, peer time over ours in one run.

Per row: `Bound.eval` of a two-column predicate over 100,000 row dicts against
a Python lambda over the same dicts (goal: at least 0.5). Not a test: nothing
here fails.
"""
import random

from tessmar._native import Term

from _timing import interleaved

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


def main():
    print(f"{'operation':<40} {'ours':>12} {'peer':>12}")
    eval_row()


if __name__ == "__main__":
    main()
