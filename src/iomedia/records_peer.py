#!/usr/bin/env python3
"""The peer of the record-surface tests: writes the stored records the C++
tests read, and reads back what they write, with pyarrow, json, PyYAML,
tomllib and gzip.

    records_peer.py write ipc|parquet PATH    a table of a: int64 [1, 2, 3], s: utf8 ["x", "yy", null]
    records_peer.py read ipc|parquet PATH     the rows as one JSON list of objects
    records_peer.py doc json|jsonl|yaml|toml PATH [gzip]
                                              the document parsed by the standard reader, as JSON
"""
import gzip
import json
import sys

import pyarrow as pa
import pyarrow.ipc as ipc
import pyarrow.parquet as pq


def table():
    return pa.table({"a": pa.array([1, 2, 3], pa.int64()), "s": pa.array(["x", "yy", None])})


def write(kind, path):
    if kind == "ipc":
        with pa.OSFile(path, "wb") as sink, ipc.new_stream(sink, table().schema) as writer:
            writer.write_table(table(), max_chunksize=2)
    elif kind == "file":
        with pa.OSFile(path, "wb") as sink, ipc.new_file(sink, table().schema) as writer:
            writer.write_table(table(), max_chunksize=2)
    else:
        pq.write_table(table(), path)


def read(kind, path):
    if kind == "ipc":
        with pa.OSFile(path, "rb") as source:
            rows = ipc.open_stream(source).read_all().to_pylist()
    elif kind == "file":
        with pa.OSFile(path, "rb") as source:
            rows = ipc.open_file(source).read_all().to_pylist()
    else:
        rows = pq.read_table(path).to_pylist()
    print(json.dumps(rows))


def doc(kind, path, coding=None):
    with open(path, "rb") as f:
        data = f.read()
    if coding == "gzip":
        data = gzip.decompress(data)
    text = data.decode("utf-8")
    if kind == "json":
        value = json.loads(text)
    elif kind == "jsonl":
        value = [json.loads(line) for line in text.splitlines()]
    elif kind == "yaml":
        import yaml

        value = list(yaml.safe_load_all(text))
    else:
        import tomllib

        value = tomllib.loads(text)
    print(json.dumps(value, sort_keys=True))


if __name__ == "__main__":
    command, *rest = sys.argv[1:]
    {"write": write, "read": read, "doc": doc}[command](*rest)
