"""Python values read as columns, cast targets, and rows read as batch streams."""
import collections
import datetime
import decimal

import pyarrow as pa
import pytest


@pytest.mark.parametrize(
    "value, field, rows, pyarrow_type",
    [
        (5, 'field("value",int64,nullable=false,metadata={})', [5], pa.int64()),
        (None, 'field("value",null,nullable=true,metadata={})', [None], pa.null()),
        ("x", 'field("value",utf8,nullable=false,metadata={})', ["x"], pa.string()),
        (2**63, 'field("value",uint64,nullable=false,metadata={})', [2**63], pa.uint64()),
        ([1, 2, 3], 'field("item",int64,nullable=false,metadata={})', [1, 2, 3], pa.int64()),
        ([1, None], 'field("item",int64,nullable=true,metadata={})', [1, None], pa.int64()),
        ((1.5, 2.0), 'field("item",float64,nullable=false,metadata={})', [1.5, 2.0], pa.float64()),
        ([[1], [2, 3]], None, [[1], [2, 3]], pa.list_(pa.field("item", pa.int64(), nullable=False))),
    ],
    ids=["int", "none", "str", "u64", "list", "nullable_list", "tuple", "nested"],
)
def test_values_infer_their_field(native, value, field, rows, pyarrow_type):
    got_field, array = native._serie_from_value(value)
    if field is not None:
        assert str(got_field) == str(native.Field.from_str(field))
    assert array.type == pyarrow_type
    assert array.to_pylist() == rows


def test_a_declared_field_types_the_rows(native):
    field, array = native._serie_from_value([1, 2], "x int32")
    assert field.name == "x"
    assert array.type == pa.int32()
    field, array = native._serie_from_value([], "x int64")
    assert len(array) == 0 and field.name == "x"
    field, array = native._serie_from_value(7, "x int16 not null")
    assert array.to_pylist() == [7]
    # A schema is the record root "row" of its fields.
    root, array = native._serie_from_value([], pa.schema([pa.field("a", pa.int64())]))
    assert root.name == "row" and not root.nullable
    assert array.type == pa.struct([pa.field("a", pa.int64())])


@pytest.mark.parametrize(
    "value, field, message",
    [
        ([], None, "invalid record value at $: cannot infer an array item Field from an empty Sequence; pass a Field"),
        ([1, None], "x int64 not null", "non-nullable field received null"),
        ([1, "a"], None, "every sequence item must name one datatype, got int64 and utf8"),
    ],
)
def test_inference_and_canonical_refusals_are_value_errors(native, value, field, message):
    with pytest.raises(ValueError) as raised:
        native._serie_from_value(value, field)
    assert message in str(raised.value)


def test_an_integer_past_64_bits_infers_a_decimal(native):
    field, array = native._serie_from_value(2**70)
    assert str(array.type) == "decimal128(22, 0)"
    assert array.to_pylist()[0] == 2**70


def test_unreadable_values_name_their_type(native):
    class Opaque:
        __slots__ = ()

    with pytest.raises(TypeError) as raised:
        native._serie_from_value(Opaque())
    text = str(raised.value)
    assert text.startswith("expected a pyarrow Scalar, Array, ChunkedArray, RecordBatch, Table")
    assert "got test_serie_input.test_unreadable_values_name_their_type.<locals>.Opaque: " in text


def test_option_spellings_are_checked(native):
    with pytest.raises(ValueError, match="nullability"):
        native._serie_from_value(1, nullability="lenient")
    with pytest.raises(TypeError):
        native._serie_from_value(1, safe=1)


def test_cast_target_reads_a_datatype_as_a_required_value_column(native):
    target = native._cast_target_field(native.DataType.from_str("int64"))
    assert target.name == "value"
    assert not target.nullable
    assert str(target.dtype) == "int64"
    assert native._cast_target_field("n utf8").name == "n"
    with pytest.raises(TypeError, match="expected a tessmar.Field"):
        native._cast_target_field(5)


class Stream:
    def __init__(self, table):
        self.table = table

    def __arrow_c_stream__(self, requested_schema=None):
        return self.table.__arrow_c_stream__(requested_schema)


@pytest.mark.parametrize(
    "source",
    [
        lambda t: t,
        lambda t: t.to_reader(),
        lambda t: Stream(t),
        lambda t: t.to_batches(),
        lambda t: [{"a": 1}, {"a": 2}],
        lambda t: (row for row in [{"a": 1}, {"a": 2}]),
    ],
    ids=["table", "reader", "c_stream", "batch_list", "mappings", "generator"],
)
def test_rows_and_readers_become_one_stream(native, source):
    table = pa.table({"a": pa.array([1, 2], pa.int64())})
    assert native._rows_reader(source(table)).read_all().to_pylist() == table.to_pylist()


class Row(collections.abc.Mapping):
    def __init__(self):
        self.data = {"a": 1}

    def __getitem__(self, key):
        return self.data[key]

    def __iter__(self):
        return iter(self.data)

    def __len__(self):
        return 1


@pytest.mark.parametrize(
    "value, error, message",
    [
        ({"a": 1}, TypeError, "expected rows, got one mapping; wrap it in a list to write it as a single row"),
        (Row(), TypeError, "expected rows, got one mapping"),
        (5, TypeError, "expected rows as a pyarrow RecordBatchReader, Table, RecordBatch, Dataset, Scanner"),
        ([], ValueError, "expected at least one item to take a schema from, got an empty iterable"),
        (iter([]), ValueError, "expected at least one item to take a schema from, got an empty iterable"),
    ],
    ids=["dict", "mapping", "int", "empty_list", "empty_iterator"],
)
def test_rows_refusals(native, value, error, message):
    with pytest.raises(error) as raised:
        native._rows_reader(value)
    assert message in str(raised.value)


def test_a_table_is_read_whole_never_row_by_row(native):
    class Table(Stream):
        def __iter__(self):
            raise AssertionError("iterated")

    table = pa.table({"a": [1, 2, 3]})
    assert native._rows_reader(Table(table)).read_all().num_rows == 3
