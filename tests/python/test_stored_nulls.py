"""Nulls under non-nullable columns through appends and merges.

A container pyarrow wrote may hold nulls in a column its schema declares
non-nullable. An append or a merge rewrites the container from its stored
rows: those nulls come back as stored, never as the column's default. A
null merge key under a non-nullable key column is refused, naming the row
and the column, before a byte changes: made the column's default, it would
match (and rewrite) the stored row of that key."""
import io
import re

import fastavro
import pyarrow as pa
import pyarrow.ipc as ipc
import pyarrow.parquet as pq
import pytest

import tessmar._native as native

MEDIA = {
    "parquet": "application/vnd.apache.parquet",
    "stream": "application/vnd.apache.arrow.stream",
    "file": "application/vnd.apache.arrow.file",
    "avro": "application/avro",
}


def sparse(values, dtype):
    return pa.UnionArray.from_sparse(pa.array([0] * len(values), pa.int8()), [pa.array(values, dtype)], field_names=["a"])


def dense(values, dtype):
    return pa.UnionArray.from_dense(pa.array([0] * len(values), pa.int8()), pa.array(range(len(values)), pa.int32()),
                                    [pa.array(values, dtype)], field_names=["a"])


# Two values of each layout, the second null.
LAYOUTS = {
    "int64": pa.array([1, None], pa.int64()),
    "bool": pa.array([True, None]),
    "float64": pa.array([1.5, None]),
    "timestamp": pa.array([1, None], pa.timestamp("us", "UTC")),
    "decimal": pa.array([1, None], pa.decimal128(10, 2)),
    "string": pa.array(["x", None]),
    "large_string": pa.array(["x", None], pa.large_string()),
    "string_view": pa.array(["x", None], pa.string_view()),
    "binary": pa.array([b"x", None]),
    "struct": pa.array([{"a": 1}, None], pa.struct([("a", pa.int64())])),
    "list": pa.array([[1], None], pa.list_(pa.int64())),
    "large_list": pa.array([[1], None], pa.large_list(pa.int64())),
    "fixed_size_list": pa.array([[1, 2], None], pa.list_(pa.int64(), 2)),
    "map": pa.array([[("a", 1)], None], pa.map_(pa.string(), pa.int64())),
    "dictionary_index": pa.DictionaryArray.from_arrays(pa.array([0, None], pa.int32()), pa.array(["x"])),
    "dictionary_value": pa.DictionaryArray.from_arrays(pa.array([0, 1], pa.int32()), pa.array(["x", None])),
    "sparse_union": sparse([True, None], pa.bool_()),
    "dense_union": dense([True, None], pa.bool_()),
    "run_end": pa.RunEndEncodedArray.from_arrays(pa.array([1, 2], pa.int32()), pa.array([1, None], pa.int64())),
}


def ipc_bytes(table, container):
    out = io.BytesIO()
    writer = ipc.new_stream(out, table.schema) if container == "stream" else ipc.new_file(out, table.schema)
    writer.write_table(table)
    writer.close()
    return out.getvalue()


def ipc_table(data, container):
    reader = ipc.open_stream(io.BytesIO(data)) if container == "stream" else ipc.open_file(io.BytesIO(data))
    table = reader.read_all()
    table.validate(full=True)
    return table


def buffer(container, data=b""):
    handle = native.Buffer.from_bytes(data)
    handle.media_type = MEDIA[container]
    return handle


def options(container, **settings):
    made = native.RecordOptions(MEDIA[container])
    for name, value in settings.items():
        setattr(made, name, value)
    return made


WRITES = ["append", "merge", "append in commits", "merge in commits"]
KEPT_CASES = [(layout, write, container) for layout in sorted(LAYOUTS) for write in WRITES
              for container in ["stream", "file"]]


@pytest.mark.parametrize("layout, write, container", KEPT_CASES)
def test_stored_nulls_under_non_nullable_columns_are_kept(layout, write, container):
    values = LAYOUTS[layout]
    schema = pa.schema([pa.field("k", pa.int64()), pa.field("c", values.type, nullable=False)])
    stored = pa.Table.from_arrays([pa.array([1, 2], pa.int64()), values], schema=schema)
    # Two incoming rows, each of them a value: in commits of one row, the
    # second commit reads back the container the first one wrote.
    added = pa.Table.from_arrays([pa.array([3, 4], pa.int64()), pa.concat_arrays([values.slice(0, 1)] * 2)],
                                 schema=schema)
    handle = buffer(container, ipc_bytes(stored, container))
    settings = {"commit_row_size": 1} if write.endswith("in commits") else {}
    if write.startswith("merge"):
        handle.merge_arrow_table(added, options=options(container, merge_by="k", **settings))
    else:
        handle.append_arrow_table(added, options=options(container, **settings))
    got = ipc_table(handle.read_bytes(), container)
    assert got.schema == schema
    assert got.column("k").to_pylist() == [1, 2, 3, 4]
    expected = pa.concat_tables([stored, added]).column("c")
    assert got.column("c").to_pylist() == expected.to_pylist()
    if layout == "dictionary_value" and container == "file" and write.startswith("merge"):
        # An IPC file holds one dictionary a column: a merge whose new rows bring one of their own unifies the two,
        # and a key that named the null value becomes a null key.
        assert got.column("c").cast(pa.string()).null_count == expected.cast(pa.string()).null_count
    else:
        assert got.column("c").null_count == expected.null_count


# ---- null merge keys ----------------------------------------------------------

KEY_TYPES = {
    "int64": (pa.int64(), pa.array([0, 1], pa.int64()), pa.array([5, 6, None], pa.int64())),
    # The stored key 0 is "", the default of a string.
    "dictionary": (
        pa.dictionary(pa.int32(), pa.string()),
        pa.DictionaryArray.from_arrays(pa.array([0, 1], pa.int32()), pa.array(["", "b"])),
        pa.DictionaryArray.from_arrays(pa.array([0, 1, 2], pa.int32()), pa.array(["x", "y", None])),
    ),
}
REFUSAL = 'invalid record value at $[2].k: expected a value for the non-nullable merge key column "k", got null'


def read_rows(container, data):
    if container == "parquet":
        table = pq.read_table(io.BytesIO(data))
        table.validate(full=True)
        return table.to_pylist()
    if container == "avro":
        return list(fastavro.reader(io.BytesIO(data)))
    return ipc_table(data, container).to_pylist()


@pytest.mark.parametrize("container", ["parquet", "stream", "avro"])
@pytest.mark.parametrize("key", sorted(KEY_TYPES))
@pytest.mark.parametrize("road", ["stored root", "declared root", "declared, nothing stored", "in commits"])
def test_a_null_key_under_a_non_nullable_key_column_is_refused(container, key, road):
    key_type, stored_keys, incoming_keys = KEY_TYPES[key]
    schema = pa.schema([pa.field("k", key_type, nullable=False), pa.field("v", pa.int64())])
    handle = buffer(container)
    if road != "declared, nothing stored":
        handle.append_arrow_table(pa.Table.from_arrays([stored_keys, pa.array([1, 2])], schema=schema),
                                  options=options(container))
    before = handle.read_bytes()
    settings = {"merge_by": "k"}
    if road.startswith("declared"):
        settings["field"] = native.Field.from_arrow_schema(schema)
    if road == "in commits":
        settings["commit_row_size"] = 1
    # The incoming key column is nullable: the null is the third row's.
    incoming = pa.table({"k": incoming_keys, "v": pa.array([7, 8, 9])})
    with pytest.raises(ValueError) as raised:
        handle.merge_arrow_table(incoming, options=options(container, **settings))
    assert str(raised.value) == REFUSAL
    assert handle.read_bytes() == before
    # Without the null the same merge goes through; every stored row stays.
    handle.merge_arrow_table(incoming.slice(0, 2), options=options(container, **settings))
    rows = read_rows(container, handle.read_bytes())
    assert [row["v"] for row in rows] == ([7, 8] if road == "declared, nothing stored" else [1, 2, 7, 8])


@pytest.mark.parametrize("container", ["parquet", "stream", "avro"])
def test_non_key_columns_keep_the_default_nullability(container):
    # Under a declared field a null in a non-nullable column that is no key
    # still takes the column's default.
    schema = pa.schema([pa.field("k", pa.int64(), nullable=False), pa.field("v", pa.int64(), nullable=False)])
    handle = buffer(container)
    made = options(container, merge_by="k", field=native.Field.from_arrow_schema(schema))
    handle.merge_arrow_table(pa.table({"k": [1, 2], "v": pa.array([None, 5], pa.int64())}), options=made)
    assert [(row["k"], row["v"]) for row in read_rows(container, handle.read_bytes())] == [(1, 0), (2, 5)]


# ---- nulls Parquet cannot state -------------------------------------------------


def _required_list_in_a_struct():
    lists = pa.ListArray.from_arrays(pa.array([0, 1, 1], pa.int32()), pa.array([1]), mask=pa.array([False, True]))
    return pa.StructArray.from_arrays([lists], fields=[pa.field("l", pa.list_(pa.int64()), nullable=False)])


PARQUET_REFUSED = {
    "list": (lambda: pa.array([[1], None], pa.list_(pa.int64())), "$.c"),
    "map": (lambda: pa.array([[("a", 1)], None], pa.map_(pa.string(), pa.int64())), "$.c"),
    "list in a struct": (_required_list_in_a_struct, "$.c.l"),
}


@pytest.mark.parametrize("layout", sorted(PARQUET_REFUSED))
def test_parquet_refuses_a_null_under_a_required_list_struct_or_map(layout):
    # The Parquet writer would store the null row as [] (a value): the write
    # is refused and nothing is stored. (Into a container that holds rows
    # the cast to its root refuses the null first.)
    build, path = PARQUET_REFUSED[layout]
    values = build()
    table = pa.Table.from_arrays([values], schema=pa.schema([pa.field("c", values.type, nullable=False)]))
    for commit_row_size in (None, 1):
        handle = native.Buffer.from_bytes(b"")
        handle.media_type = MEDIA["parquet"]
        with pytest.raises(ValueError, match=rf"required Arrow field {re.escape(path)} holds 1 null values"):
            handle.overwrite_arrow_table(table, options=options("parquet", commit_row_size=commit_row_size))
        if commit_row_size is None:
            assert handle.read_bytes() == b""
        else:
            # The first commit, of the row that is no null, stays.
            assert pq.read_table(io.BytesIO(handle.read_bytes())).column("c").to_pylist() == values[:1].to_pylist()


AVRO_REFUSED = {
    "dictionary value": (lambda: pa.DictionaryArray.from_arrays(pa.array([0, 1], pa.int32()), pa.array(["x", None])),
                         "$.c"),
    "large list item": (lambda: pa.LargeListArray.from_arrays(
        pa.array([0, 1, 2], pa.int64()), pa.array([1, None]),
        type=pa.large_list(pa.field("item", pa.int64(), nullable=False))), "$.c[]"),
}


@pytest.mark.parametrize("layout", sorted(AVRO_REFUSED))
def test_avro_refuses_a_null_its_record_cannot_spell(layout):
    # The Avro writer's cast to the record's layout once wrote "" and 0 there.
    build, path = AVRO_REFUSED[layout]
    values = build()
    nullable = layout == "large list item"  # the required part is the item
    table = pa.Table.from_arrays([values], schema=pa.schema([pa.field("c", values.type, nullable=nullable)]))
    handle = native.Buffer.from_bytes(b"")
    handle.media_type = MEDIA["avro"]
    with pytest.raises(ValueError, match=rf"required Arrow field {re.escape(path)} holds 1 null values"):
        handle.overwrite_arrow_table(table)
    assert handle.read_bytes() == b""
    if layout == "dictionary value":
        # Under a nullable column the null is the record's null.
        handle.overwrite_arrow_table(pa.table({"c": values}))
        assert [record["c"] for record in fastavro.reader(io.BytesIO(handle.read_bytes()))] == ["x", None]
