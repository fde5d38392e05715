#!/usr/bin/env python3
"""The peer of the record-surface tests: writes the stored records the C++
tests read, and reads back what they write, with pyarrow, json, PyYAML,
tomllib, gzip and fastavro.

    records_peer.py write ipc|parquet|avro PATH
                                              a table of a: int64 [1, 2, 3], s: utf8 ["x", "yy", null]
                                              (fastavro's deflate container of one row a block for avro)
    records_peer.py read ipc|parquet|avro PATH
                                              the rows as one JSON list of objects
    records_peer.py groups PATH               a Parquet file of two row groups with nulls
    records_peer.py stats PATH                the footer statistics pyarrow reads, as JSON
    records_peer.py doc json|jsonl|yaml|toml PATH [gzip]
                                              the document parsed by the standard reader, as JSON
    records_peer.py zip PATH stored|deflated [FOLDER] [stub]
                                              zipfile's archive of notes.txt and part.parquet (the
                                              table above), under FOLDER/ when given ("-" for none),
                                              behind a prepended stub when asked
    records_peer.py zipdoc PATH               a zip archive of one member, d/data.json.gz: the table's
                                              rows as JSON, packed by gzip
"""
import gzip
import io
import json
import sys
import zipfile

import pyarrow as pa
import pyarrow.ipc as ipc
import pyarrow.parquet as pq


def table():
    return pa.table({"a": pa.array([1, 2, 3], pa.int64()), "s": pa.array(["x", "yy", None])})


AVRO_SCHEMA = {"type": "record", "name": "row", "fields": [{"name": "a", "type": "long"},
                                                           {"name": "s", "type": ["null", "string"]}]}


def write(kind, path):
    if kind == "avro":
        import fastavro
        with open(path, "wb") as f:
            fastavro.writer(f, AVRO_SCHEMA, table().to_pylist(), codec="deflate", sync_interval=1)
    elif kind == "ipc":
        with pa.OSFile(path, "wb") as sink, ipc.new_stream(sink, table().schema) as writer:
            writer.write_table(table(), max_chunksize=2)
    elif kind == "file":
        with pa.OSFile(path, "wb") as sink, ipc.new_file(sink, table().schema) as writer:
            writer.write_table(table(), max_chunksize=2)
    else:
        pq.write_table(table(), path)


def read(kind, path):
    if kind == "avro":
        import fastavro
        with open(path, "rb") as f:
            rows = list(fastavro.reader(f))
    elif kind == "ipc":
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


def zipdoc(path):
    import zipfile

    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as archive:
        archive.writestr("d/data.json.gz", gzip.compress(json.dumps(table().to_pylist()).encode()))


def groups(path):
    data = pa.table({"a": pa.array([1, None, 3, None], pa.int64()), "s": pa.array(["x", None, None, None])})
    pq.write_table(data, path, row_group_size=2)


def stats(path):
    meta = pq.read_metadata(path)
    row_groups = []
    for g in range(meta.num_row_groups):
        group = meta.row_group(g)
        columns = []
        for c in range(group.num_columns):
            chunk = group.column(c)
            st = chunk.statistics
            columns.append(
                {
                    "path": chunk.path_in_schema,
                    "compressed": chunk.total_compressed_size,
                    "uncompressed": chunk.total_uncompressed_size,
                    "nulls": st.null_count if st is not None and st.has_null_count else None,
                    "bounds": bool(st is not None and st.has_min_max),
                }
            )
        row_groups.append({"rows": group.num_rows, "compressed": sum(c["compressed"] for c in columns), "columns": columns})
    keys = sorted((k.decode(), len(v)) for k, v in (meta.metadata or {}).items())
    print(json.dumps({"rows": meta.num_rows, "created_by": meta.created_by, "keys": keys, "row_groups": row_groups}))


def archive(path, method, folder="-", stub=None):
    sink = io.BytesIO()
    pq.write_table(table(), sink)
    prefix = "" if folder == "-" else folder + "/"
    compression = zipfile.ZIP_STORED if method == "stored" else zipfile.ZIP_DEFLATED
    with open(path, "wb") as f:
        if stub:
            f.write(b"#!/bin/sh\necho a stub before the archive\n")
        with zipfile.ZipFile(f, "w", compression) as z:
            z.writestr(prefix + "notes.txt", "first line\nsecond line\n")
            z.writestr(prefix + "part.parquet", sink.getvalue())


if __name__ == "__main__":
    command, *rest = sys.argv[1:]
    {"write": write, "read": read, "doc": doc, "zipdoc": zipdoc, "groups": groups, "stats": stats, "zip": archive}[
        command
    ](*rest)
