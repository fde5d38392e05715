"""The partition view's transform and term, and applying a root's views to an Arrow batch."""

import pyarrow as pa
import pytest

from tessmar._native import DataType, Field, TxHasher

NAMES = ("lower, upper, length, substring, trim, starts_with, ends_with, contains, concat, year, month, day, hour, "
         "truncate, coalesce, if_null, size, get, slice")


def field(metadata=None):
    return Field("p", "int32", True, metadata or {})


def root(*columns):
    return Field("row", DataType.from_fields(columns), False)


@pytest.mark.parametrize(("given", "stored"), [("YEAR", "year"), ("dayofmonth", "day"), ("len", "length"),
                                                ("concat", "concat")])
def test_transform_stores_the_canonical_name(given, stored):
    f = field()
    assert f.partition.transform is None and f.partition.term is None
    f.partition.transform = given
    assert f.partition.transform == stored and f.metadata["PARTITION:transform"] == stored


@pytest.mark.parametrize(
    ("given", "error", "message"),
    [
        ("substring", ValueError,
         'invalid metadata value for "PARTITION:transform": expected a transform of one argument, got substring taking 2 to 3'),
        ("median", ValueError, f'expected one of {NAMES}, got "median"'),
        (None, TypeError, None),
    ],
)
def test_transform_refusals(given, error, message):
    f = field({"PARTITION:transform": "year"})
    with pytest.raises(error) as refused:
        f.partition.transform = given
    if message is not None:
        assert str(refused.value) == message
    assert f.partition.transform == "year"


@pytest.mark.parametrize(
    ("metadata", "term"),
    [
        ({"PARTITION:sources": '["event"]', "PARTITION:transform": "year"}, "year(event)"),
        ({"PARTITION:sources": '["event"]'}, "event"),
        ({"PARTITION:sources": '["a.b"]'}, "a.b"),
        ({"PARTITION:transform": "year"},
         'invalid metadata value for "PARTITION:sources": expected a PARTITION:sources beside PARTITION:transform, got none'),
        ({"PARTITION:sources": '["a","b"]'},
         'invalid metadata value for "PARTITION:sources": expected exactly one source, the only shape a transform '
         "reads today, got 2 of them"),
        ({"PARTITION:sources": "[]"},
         'invalid metadata value for "PARTITION:sources": expected exactly one source, the only shape a transform '
         "reads today, got 0 of them"),
    ],
)
def test_term_builds_the_declaration(metadata, term):
    view = field(metadata).partition
    try:
        answer = str(view.term)
    except ValueError as refused:
        answer = str(refused)
    assert answer == term


def test_partition_members_are_scoped():
    with pytest.raises(TypeError, match="^transform is a partition property, and this is a digest view$"):
        field().digest.transform  # noqa: B018
    with pytest.raises(TypeError, match="^term is a partition property, and this is a fix view$"):
        field().fix.term  # noqa: B018


def test_transform_and_partition_views_compute_transform_declarations_only():
    declared = root(Field("a", "int64", False), Field("b", "int64", True, {"TRANSFORM:expression": "a + 1"}),
                    Field("y", "int32", True, {"PARTITION:transform": "year"}))
    batch = pa.record_batch({"a": pa.array([1, 2], pa.int64())})
    for view in (declared.partition, declared.transform):
        out = view.apply_arrow_batch(batch)
        assert out.schema.names == ["a", "b"] and out.column("b").to_pylist() == [2, 3]
        assert view.apply_arrow_batch(batch=out).equals(out)
    only_partition = root(Field("a", "int64", False), Field("y", "int32", True, {"PARTITION:transform": "year"}))
    assert only_partition.partition.apply_arrow_batch(batch) is batch


def test_digest_view_fills_holders_as_the_hasher_does():
    declared = root(Field("a", "int64", False), Field("h", "int64", True, {"DIGEST:role": "holder"}))
    batch = pa.record_batch({"a": pa.array([1, 2], pa.int64()), "h": pa.array([None, 7], pa.int64())})
    out = declared.digest.apply_arrow_batch(batch)
    assert out.equals(TxHasher().apply_arrow_batch(declared, batch))
    assert out.column("h").to_pylist()[1] == 7
    # Every holder filled: the batch itself comes back.
    assert declared.digest.apply_arrow_batch(out) is out


def test_apply_refusals():
    declared = root(Field("a", "int64", False))
    batch = pa.record_batch({"a": pa.array([1], pa.int64())})
    with pytest.raises(TypeError, match="^apply_arrow_batch is a transform, partition or digest operation, and this is a fix view$"):
        declared.fix.apply_arrow_batch(batch)
    # The batch is imported before the scheme is looked at.
    with pytest.raises(TypeError, match="RecordBatch"):
        declared.fix.apply_arrow_batch({"a": [1]})
    with pytest.raises(ValueError, match='expected a struct root, got field "p" of int32'):
        field().transform.apply_arrow_batch(batch)
    broken = root(Field("a", "int64", False), Field("b", "int64", True, {"TRANSFORM:expression": "zz + 1"}))
    with pytest.raises(ValueError, match="zz"):
        broken.transform.apply_arrow_batch(batch)
