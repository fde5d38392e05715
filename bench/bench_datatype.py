"""DataType construction costs, and how they grow with the size of the type.

Prints the time of each row and the ratio of the wide row over the narrow one
(near 1: the cost does not grow with the number of children). Not a test:
nothing here fails. Words given on the command line keep only the rows whose
name holds one.
"""
import sys
import time

import pyarrow as pa

from tessmar._native import DataType, Field


def best(fn, calls=20000):
    times = []
    for _ in range(5):
        start = time.perf_counter()
        for _ in range(calls):
            fn()
        times.append((time.perf_counter() - start) / calls)
    return min(times)


def struct_of(width):
    return DataType.from_fields([Field(f"c{i}", "int64") for i in range(width)])


def arrow_struct_of(width):
    return pa.struct([(f"c{i}", pa.int64()) for i in range(width)])


def main(words):
    narrow, wide = struct_of(10), struct_of(10000)
    arrow_narrow, arrow_wide = arrow_struct_of(10), arrow_struct_of(10000)
    rows = [
        ("DataType(dt)", lambda: DataType(narrow), lambda: DataType(wide)),
        ("from_value(dt)", lambda: DataType.from_value(narrow), lambda: DataType.from_value(wide)),
        ("DataType(pa.struct)", lambda: DataType(arrow_narrow), lambda: DataType(arrow_wide)),
    ]
    print(f"{'row':24} {'10 children':>14} {'10,000 children':>16} {'ratio':>8}")
    for name, small, large in rows:
        if words and not any(w in name for w in words):
            continue
        calls = 20000 if "pa." not in name else 20
        t_small, t_large = best(small, calls), best(large, calls)
        print(f"{name:24} {t_small * 1e6:11.2f} us {t_large * 1e6:13.2f} us {t_large / t_small:8.2f}")


if __name__ == "__main__":
    main(sys.argv[1:])
