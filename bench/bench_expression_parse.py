"""Field path texts with a predicate step against Python's own expression parser.

Reads 10,000 path texts such as `items[price > 10 and qty < 5].name` with
`FieldPath` and the same texts with `ast.parse(text, mode="eval")`; prints our
time, the peer's and the peer's over ours (goal: at least 1.0). Not a test:
nothing here fails.
"""
import ast

from tessmar import FieldPath

from _timing import best


def texts(count=10_000):
    return [f"items[price > {i % 97} and qty < {i % 13}].name{i % 7}" for i in range(count)]


def main():
    paths = texts()
    ours = best(lambda: [FieldPath(text) for text in paths], rounds=7)
    theirs = best(lambda: [ast.parse(text, mode="eval") for text in paths], rounds=7)
    print(f"{'operation (ours vs ast.parse)':40} {'ours':>12} {'ast':>12} {'ast/ours':>9}")
    print(f"{'FieldPath of 10,000 predicate paths':40} {ours * 1e3:9.2f} ms {theirs * 1e3:9.2f} ms "
          f"{theirs / ours:9.2f} (goal >= 1.0)")


if __name__ == "__main__":
    main()
