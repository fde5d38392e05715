"""The stream writers and the partition columns against what a user would
write by hand.

`_codec_encode_all_writer` of 200,000 flat records as JSON Lines into a file,
against a loop writing `json.dumps(v)` lines (goal: peer/ours at least 1.0)
and `orjson.dumps(v)` lines (at least 0.4); `with_partitions` of a
10,000,000-row batch with two pairs against pyarrow's `append_column` of
`pa.repeat` (at least 0.9, the fastest of three rounds). One run; each row prints our time, the peer's and
the peer's over ours (above 1: we are faster) beside its goal. Not a test:
nothing here fails. Words given on the command line keep only the rows whose
name holds one.
"""
import json
import os
import sys
import tempfile

import orjson
import pyarrow as pa

from tessmar._native import _codec_encode_all_writer, with_partitions

from _timing import best


def records(count):
    return [{"id": i, "name": f"instrument {i}", "price": 100.0 + i / 8, "qty": i % 1000, "active": i % 3 == 0,
             "venue": "XPAR" if i % 2 else "XLON"} for i in range(count)]


def main(words):
    rows = records(200_000)
    folder = tempfile.mkdtemp()
    path = os.path.join(folder, "rows.jsonl")

    def ours_lines():
        with open(path, "wb") as out:
            # The writer stops at 1,024 documents a call: the records go in runs.
            for start in range(0, len(rows), 1024):
                _codec_encode_all_writer(rows[start:start + 1024], out, "jsonl")

    def json_lines():
        with open(path, "w", encoding="utf-8") as out:
            for row in rows:
                out.write(json.dumps(row) + "\n")

    def orjson_lines():
        with open(path, "wb") as out:
            for row in rows:
                out.write(orjson.dumps(row) + b"\n")

    batch = pa.record_batch({"v": pa.array(range(10_000_000), pa.int64())})
    pairs = [("year", "2024"), ("venue", "XPAR")]

    def ours_partitions():
        with_partitions(batch, pairs)

    def by_hand():
        widened = batch
        for name, value in pairs:
            widened = widened.append_column(name, pa.repeat(value, widened.num_rows))

    cases = [
        ("jsonl file vs json.dumps lines", ours_lines, json_lines, 1.0, 1),
        ("jsonl file vs orjson.dumps lines", ours_lines, orjson_lines, 0.4, 1),
        # The first 160 MB either side allocates costs page faults alone:
        # the fastest of three rounds is the figure of the work.
        ("with_partitions vs append_column", ours_partitions, by_hand, 0.9, 3),
    ]
    for name, ours, theirs, goal, rounds in cases:
        if words and not any(word in name for word in words):
            continue
        t_ours, t_theirs = best(ours, rounds=rounds), best(theirs, rounds=rounds)
        print(f"{name:<34} {t_ours * 1e3:9.2f} ms {t_theirs * 1e3:9.2f} ms peer/ours {t_theirs / t_ours:6.2f} "
              f"(goal >= {goal})", flush=True)
    os.remove(path)
    os.rmdir(folder)


if __name__ == "__main__":
    main(sys.argv[1:])
