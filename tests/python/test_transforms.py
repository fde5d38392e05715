import datetime

import pyarrow as pa
import pytest

from tessmar._native import DataType, Field


def root(*columns):
    return Field("row", DataType.from_fields(columns), False)


A = Field("a", "int64", False)


def source():
    return pa.record_batch({"a": pa.array([1, 2, 3], pa.int64())})


@pytest.mark.parametrize("cast", [True, False])
def test_declared_columns_arrive_computed(cast):
    declared = root(A, Field("b", "int64", True, {"TRANSFORM:expression": "a * 10"}),
                    Field("c", "utf8", True, {"TRANSFORM:function": "upper", "TRANSFORM:sources": '["n"]'}),
                    Field("n", "utf8", True))
    batch = pa.record_batch({"a": pa.array([1, 2, 3], pa.int64()), "n": ["x", None, "z"]})
    out = declared.apply_arrow_batch(batch, cast=cast)
    assert out.column("b").to_pylist() == [10, 20, 30]
    assert out.column("c").to_pylist() == ["X", None, "Z"]
    # Cast first, the batch takes the root's layout; without it the computed columns are appended.
    assert out.schema.names == (["a", "b", "c", "n"] if cast else ["a", "n", "b", "c"])
    assert declared.apply_arrow_schema(batch.schema, cast=cast) == out.schema
    # A second pass writes nothing the first did.
    assert declared.apply_arrow_batch(out, cast=cast).equals(out)


def test_values_already_there_are_kept_and_transform_false_computes_nothing():
    declared = root(A, Field("b", "int64", True, {"TRANSFORM:expression": "a + 1"}))
    given = pa.record_batch({"a": pa.array([1, 2], pa.int64()), "b": pa.array([None, 9], pa.int64())})
    assert declared.apply_arrow_batch(given, cast=False).equals(given)
    assert declared.apply_arrow_batch(given).column("b").to_pylist() == [None, 9]
    nulls = pa.record_batch({"a": pa.array([1, 2], pa.int64()), "b": pa.array([None, None], pa.int64())})
    assert declared.apply_arrow_batch(nulls).column("b").to_pylist() == [2, 3]
    assert declared.apply_arrow_batch(nulls, transform=False).column("b").to_pylist() == [None, None]


def test_partition_columns_compute_their_transform_over_their_source():
    declared = root(Field("ts", "date32", True),
                    Field("y", "int32", True, {"PARTITION:transform": "YEAR", "PARTITION:sources": '["ts"]'}))
    batch = pa.record_batch({"ts": pa.array([datetime.date(2024, 5, 1), None], pa.date32())})
    assert declared.apply_arrow_batch(batch).column("y").to_pylist() == [2024, None]


def test_nested_struct_columns_are_computed_first():
    inner = DataType.from_fields([Field("name", "utf8", True),
                                  Field("c", "utf8", True, {"TRANSFORM:expression": "upper(name)"})])
    declared = root(Field("s", inner, True), Field("d", "utf8", True, {"TRANSFORM:expression": "concat(s.c, '!')"}))
    batch = pa.record_batch({"s": pa.array([{"name": "x"}, None], pa.struct([("name", pa.string())]))})
    out = declared.apply_arrow_batch(batch)
    assert out.column("s").to_pylist() == [{"name": "x", "c": "X"}, None]
    assert out.column("d").to_pylist() == ["X!", None]


def test_reader_computes_every_batch():
    declared = root(A, Field("b", "int64", True, {"TRANSFORM:expression": "a + 1"}))
    reader = pa.RecordBatchReader.from_batches(source().schema, [source(), source().slice(1)])
    applied = declared.apply_arrow_reader(reader)
    assert applied.schema.names == ["a", "b"]
    assert [b.column("b").to_pylist() for b in applied] == [[2, 3, 4], [3, 4]]


def test_a_declaration_that_does_not_bind_fails_at_planning():
    declared = root(A, Field("b", "int64", True, {"TRANSFORM:expression": "missing + 1"}))
    with pytest.raises(ValueError, match="missing"):
        declared.apply_arrow_batch(source())
    with pytest.raises(ValueError, match="missing"):
        declared.apply_arrow_schema(source().schema)
    assert declared.apply_arrow_batch(source(), transform=False).column("b").null_count == 3


def test_a_value_the_column_cannot_hold_fails_the_batch():
    declared = root(A, Field("b", "int8", True, {"TRANSFORM:expression": "a * 100"}))
    with pytest.raises(ValueError):
        declared.apply_arrow_batch(source())


def test_a_declaration_read_from_arrow_metadata_must_be_utf8_text():
    # Arrow metadata is bytes: a text literal that is no UTF-8 would fill a
    # utf8 column with bytes no reader accepts.
    schema = pa.schema([pa.field("a", pa.int64(), False),
                        pa.field("v", pa.utf8(), metadata={b"TRANSFORM:expression": b"'p\xdf'"})])
    with pytest.raises(ValueError, match="expected UTF-8 inside the quotes, got the byte 0xDF"):
        Field.from_arrow(schema)
