"""Member walks of the scalar conversions, the shared refusals of the Python
readers, and Python columns read as values."""

import decimal
import pickle

import pyarrow as pa
import numpy as np
import pytest

from tessmar._native import ChunkedSerie, Field, Scalar, Serie

ROOT = Field("row", "struct<a: int64, b: utf8>", False)


def bad_date():
    # The last day a date32 counts lies far past the years datetime.date holds.
    return Scalar._from_pickle(("date32", (2**31 - 1, "d", "NAIVE")))


HUGE_DURATION = Scalar.duration(2**62, "s")


# ---- member walks -------------------------------------------------------------


def test_empty_containers_answer_empty_python_containers():
    for value, natural in [([], []), ({}, {})]:
        assert Scalar.from_(value).as_py() == natural
    assert Scalar.from_struct({}).as_py() == {}
    assert pickle.loads(pickle.dumps(Scalar.from_([]))) == Scalar.from_([])


def test_first_failing_member_decides_the_error():
    with pytest.raises(OverflowError, match="^timestamp exceeds the microseconds datetime holds$"):
        Scalar.from_([1, 2, HUGE_DURATION, bad_date()]).as_py()
    # A mapping whose key converts and whose value fails answers the value's error.
    with pytest.raises(OverflowError, match="^timestamp exceeds"):
        Scalar.from_({}).set(1, HUGE_DURATION).as_py()


def test_key_form_converts_the_key_before_the_value():
    # Both parts of the inner entry fail; the key's error is the one raised.
    inner = Scalar.from_({}).set(bad_date(), HUGE_DURATION)
    outer = Scalar.from_({}).set(inner, 1)
    with pytest.raises(OverflowError) as raised:
        outer.as_py()
    assert "timestamp exceeds" not in str(raised.value)
    with pytest.raises(OverflowError) as direct:
        bad_date().as_py()
    assert str(raised.value) == str(direct.value)


def test_pickle_pairs_keep_record_name_order_and_map_stored_order():
    record = Scalar.from_struct({"b": 1, "a": 2, "ñandú": 3})
    assert pickle.loads(pickle.dumps(record)).as_py() == {"a": 2, "b": 1, "ñandú": 3}
    assert [k.as_py() for k in pickle.loads(pickle.dumps(record)).keys()] == ["a", "b", "ñandú"]
    mapping = Scalar.from_({"z": 1, "a": 2, 3: 4})
    assert [k.as_py() for k in pickle.loads(pickle.dumps(mapping)).keys()] == ["z", "a", 3]


@pytest.mark.parametrize(
    "name, shown",
    [("a", '"a"'), ('q"x', r'"q\"x"'), ("back\\slash", r'"back\\slash"'), ("tab\there", r'"tab\there"')],
)
def test_missing_typed_field_is_named_quoted(name, shown):
    from tessmar._native import DataType

    field = Field("r", DataType.from_arrow(pa.struct([pa.field(name, pa.int8())])), True)
    with pytest.raises(ValueError) as raised:
        Scalar.from_struct({"other": 1})._typed_as_py(field)
    assert str(raised.value) == "typed record is missing field " + shown


# ---- shared refusals ----------------------------------------------------------


def test_decimal_coefficient_past_256_bits_overflows():
    with pytest.raises(OverflowError, match="^decimal coefficient exceeds the 256 bits D256 holds$"):
        Scalar.from_(decimal.Decimal("9" * 80))
    assert Scalar.from_(decimal.Decimal("9" * 70)).id == "decimal256"


def _frame_class(module, name, table):
    def to_arrow(self):
        return table

    def collect(self):
        return _frame_class(module, "DataFrame", table)()

    cls = type(name, (), {"to_arrow": to_arrow, "collect": collect})
    cls.__module__ = module
    cls.__qualname__ = name
    return cls


@pytest.mark.parametrize(
    "module, name, read",
    [
        ("polars.dataframe.frame", "DataFrame", True),
        ("polars.lazyframe.frame", "LazyFrame", True),
        ("polars", "DataFrame", True),
        ("polarsx", "DataFrame", False),
        ("polars.dataframe.frame", "Frame", False),
    ],
)
def test_polars_frames_are_known_by_their_own_type(module, name, read):
    table = pa.table({"a": pa.array([1, 2], pa.int64()), "b": ["x", "y"]})
    frame = _frame_class(module, name, table)()
    if read:
        assert ROOT.apply_arrow_reader(frame).read_all().column("a").to_pylist() == [1, 2]
    else:
        with pytest.raises(TypeError, match="^expected a pyarrow.RecordBatchReader"):
            ROOT.apply_arrow_reader(frame)


def test_class_derived_from_a_polars_frame_elsewhere_is_not_one():
    table = pa.table({"a": pa.array([1], pa.int64()), "b": ["x"]})
    base = _frame_class("polars.dataframe.frame", "DataFrame", table)
    derived = type("DataFrame", (base,), {})
    derived.__module__ = "mine"
    with pytest.raises(TypeError, match="^expected a pyarrow.RecordBatchReader"):
        ROOT.apply_arrow_reader(derived())


def test_real_polars_frames_read():
    pl = pytest.importorskip("polars")
    frame = pl.DataFrame({"a": [1, 2], "b": ["x", "y"]})
    for source in (frame, frame.lazy()):
        assert ROOT.apply_arrow_reader(source).read_all().column("b").to_pylist() == ["x", "y"]


# ---- columns as values ----------------------------------------------------------


@pytest.mark.parametrize(
    "make, rows",
    [
        (lambda: pa.array([1, None, 3]), [1, None, 3]),
        (lambda: pa.chunked_array([[1], [], [2, 3]]), [1, 2, 3]),
        (lambda: ChunkedSerie.from_([4, 5]), [4, 5]),
        (lambda: ChunkedSerie.from_([4, 5]).into_serie(), [4, 5]),
        (lambda: pa.record_batch({"a": [1, 2]}), [{"a": 1}, {"a": 2}]),
        (lambda: pa.table({"a": [1, 2]}), [{"a": 1}, {"a": 2}]),
    ],
    ids=["array", "chunked_array", "chunked_serie", "serie", "batch", "table"],
)
def test_columns_read_as_the_sequence_of_their_rows(make, rows):
    value = Scalar.from_(make())
    assert value.id == "serie"
    assert value.as_py() == rows


def test_arrow_scalar_reads_as_its_value():
    assert Scalar.from_(pa.scalar(5, pa.int16())).as_py() == 5
    assert Scalar.from_([pa.scalar("x"), 1]).as_py() == ["x", 1]


@pytest.mark.parametrize("value", [object(), np.int64(5), np.float32(1.5), np.bool_(True)],
                         ids=["object", "int64", "float32", "bool_"])
def test_objects_without_attributes_are_refused_not_read_as_empty_records(value):
    with pytest.raises(TypeError, match="^unsupported value type"):
        Scalar.from_(value)


def test_as_serie():
    column = Scalar.from_([1, "x", None]).as_serie()
    assert isinstance(column, Serie)
    assert column.field is None
    assert len(column) == 3
    assert list(column.as_py()) == [1, "x", None]
    assert Scalar.from_([]).as_serie().as_py() == []
    for other in (1, "abc", {"a": 1}, None):
        assert Scalar.from_(other).as_serie() is None


def test_dict_rows_fill_a_struct_field():
    schema = pa.schema([pa.field("a", pa.int64(), nullable=False), ("b", pa.utf8())])
    assert ChunkedSerie.from_({"a": 1}, schema).as_py() == [{"a": 1, "b": None}]
    assert ChunkedSerie.from_([{"b": "x", "a": 1}, {"a": 2}], schema).as_py() == [
        {"a": 1, "b": "x"},
        {"a": 2, "b": None},
    ]
    with pytest.raises(ValueError, match='unknown field "c"'):
        ChunkedSerie.from_({"a": 1, "c": 2}, schema)
    with pytest.raises(ValueError, match="expected struct sequence, got map"):
        ChunkedSerie.from_({1: 1}, schema)


def test_dict_rows_fill_nested_struct_fields_and_maps_stay_maps():
    field = Field("s", "struct<inner: struct<a: int64>, m: map(utf8, int64)>", False)
    rows = [{"inner": {"a": 5}, "m": {"k": 1}}]
    column = ChunkedSerie.from_(rows, field)
    assert column.as_py() == rows
    assert column.into_arrow_chunked_array().type.field("m").type == pa.map_(pa.utf8(), pa.int64())
    assert ChunkedSerie.from_([[{"a": 1}, {"a": 2}]], Field("v", "serie(struct<a: int64>)", False)).as_py() == [
        [{"a": 1}, {"a": 2}]
    ]
