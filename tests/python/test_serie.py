"""Serie: constructors, pickling, reading, indexing, exports, cast and mutation."""
import copy
import inspect
import pickle
import struct

import pyarrow as pa
import pytest


@pytest.fixture(scope="module")
def S(native):
    return native.Serie


def ints(S, values, field="x int64"):
    return S.from_scalars(field, values)


def records(S, rows):
    return S.from_arrow_batch(pa.RecordBatch.from_pylist(rows))


def test_class_facts(S):
    assert S.__doc__ == "Many values: a schema-free run, or the Arrow buffers of one field."
    assert str(inspect.signature(S)) == "(values=None)"
    assert S.__hash__ is None
    with pytest.raises(TypeError):
        hash(S([1]))
    signature = inspect.signature(S.from_)
    assert list(signature.parameters) == ["value", "field", "safe", "nullability", "representation"]
    assert signature.parameters["safe"].kind is inspect.Parameter.KEYWORD_ONLY
    assert S.splice.__doc__.endswith("Replace rows `start..end` by `rows`: the one mutation.")
    for name in ["from_scalars", "empty", "with_capacity", "from_default", "from_arrow_array", "from_arrow_batch",
                 "from_arrow_reader", "_from_pickle", "__reduce__", "slice", "cast", "set_cell"]:
        inspect.signature(getattr(S, name))


def test_the_constructor_builds_runs_of_the_class_called(S):
    assert S(values=(1, 2)).as_py() == [1, 2]
    for empty in (S(), S(None)):
        assert (len(empty), empty.field, empty.is_column) == (0, None, False)
    column = ints(S, [1, 2])
    run = S(column)
    assert run.field is None and run == column and run.as_py() == [1, 2]

    class Sub(S):
        pass

    assert type(Sub([1])) is Sub
    assert type(Sub.from_scalars("x int64", [1])) is S
    assert type(Sub.from_arrow_batch(pa.record_batch({"a": [1]}))).__name__ == "StructSerie"
    with pytest.raises(TypeError):
        type(records(S, [{"a": 1}]))()


def test_constructors(S):
    with pytest.raises(ValueError, match="non-nullable field received null$"):
        S.from_scalars("x int64 not null", [1, None])
    assert type(S.empty("r struct(a int64)")).__name__ == "StructSerie"
    empty = S.empty("x int64")
    assert len(empty) == 0 and empty.field.name == "x"
    assert len(S.with_capacity("x int64", 1000)) == 0
    assert type(S.with_capacity("r struct(a int64)", 10)).__name__ == "StructSerie"
    with pytest.raises(MemoryError):
        S.with_capacity("x int64", 2**62)
    with pytest.raises(OverflowError) as raised:
        S.with_capacity("x int64", -1)
    assert "while processing 'rows'" in raised.value.__notes__
    assert len(S.from_default("x int64 not null")) == 1
    assert len(S.from_default("x int64 not null", 0)) == 0
    three = S.from_default("x int64 not null", 3)
    assert three.as_py() == [three.as_py()[0]] * 3


def test_arrow_imports_share_buffers_and_cast_on_request(S):
    array = pa.array([1, None, 3])
    column = S.from_arrow_array(array)
    assert column.field.name == "item" and column.field.nullable
    assert column.into_arrow_array().buffers()[1].address == array.buffers()[1].address
    assert column[1:].into_arrow_array().buffers()[1].address == array.buffers()[1].address
    same = S.from_arrow_array(array, "x int64")
    assert same.into_arrow_array().buffers()[1].address == array.buffers()[1].address
    assert S.from_arrow_array(array, "x float64").as_py() == [1.0, None, 3.0]
    broken = pa.Array.from_buffers(pa.utf8(), 2, [None, pa.py_buffer(struct.pack("<3i", 0, 2, 1)),
                                                  pa.py_buffer(b"ab")])
    with pytest.raises(ValueError):
        S.from_arrow_array(broken)
    batch = pa.record_batch({"a": [1, 2], "b": ["x", "y"]})
    record = S.from_arrow_batch(batch)
    assert type(record).__name__ == "StructSerie" and record.field.name == "row"
    assert [c.field.name for c in record.children()] == ["a", "b"]
    with pytest.raises(TypeError, match="expected a pyarrow.RecordBatch, got"):
        S.from_arrow_batch(pa.table(batch))
    drained = S.from_arrow_reader(pa.Table.from_batches([batch, batch]))
    assert len(drained) == 4
    with pytest.raises(TypeError, match="expected rows, got one mapping"):
        S.from_arrow_reader({"a": 1})


def test_from_reads_columns_streams_and_values(S):
    assert S.from_(1).as_py() == [1]
    assert S.from_([1, 2, 3]).as_py() == [1, 2, 3]
    assert S.from_(pa.chunked_array([[1], [2, 3]])).as_py() == [1, 2, 3]
    assert S.from_(pa.table({"a": [1, 2]})).as_py() == [{"a": 1}, {"a": 2}]
    assert S.from_(pa.array([1, 2]), "x float64").as_py() == [1.0, 2.0]
    with pytest.raises(ValueError) as raised:
        S.from_(object(), nullability="maybe")
    assert "while processing 'nullability'" in raised.value.__notes__


@pytest.mark.parametrize(
    "column",
    [
        lambda S: S([1, None, "a"]),
        lambda S: S.from_scalars("x int64", [1, None]),
        lambda S: records(S, [{"a": 1, "b": "x"}]),
        lambda S: S.from_arrow_array(pa.array([[1], [2, 3]])),
        lambda S: S.from_arrow_array(pa.array([[("k", 1)]], pa.map_(pa.utf8(), pa.int64()))),
    ],
)
def test_pickling_and_copies_keep_rows_field_and_class(S, column):
    serie = column(S)
    for again in (pickle.loads(pickle.dumps(serie)), copy.copy(serie), copy.deepcopy(serie)):
        assert again == serie and type(again) is type(serie)
        assert (again.field is None) == (serie.field is None)
        if serie.field is not None:
            assert again.field == serie.field
    assert serie.__reduce__()[0] == S._from_pickle


def test_reading_and_indexing(S, native):
    s = ints(S, [1, 2, 3])
    assert s[-1].as_py() == 3 and s[-3].as_py() == 1
    for key in (-4, 3):
        with pytest.raises(IndexError) as raised:
            s[key]
        assert raised.value.args == (key,)
    assert s.get(3) is None
    with pytest.raises(ValueError, match="invalid record value at x: row 3 is past the 3 rows x holds"):
        s.scalar(3)
    with pytest.raises(TypeError, match="^Serie indexes must be int$"):
        s[True]
    for key in (1.0, "a"):
        with pytest.raises(TypeError, match="^Serie indexes must be int or slice$"):
            s[key]
    with pytest.raises(ValueError, match="a Serie slices with a step of 1 only"):
        s[::2]
    assert len(s[5:1]) == 0 and s[-2:].as_py() == [2, 3] and s[:] == s
    with pytest.raises(OverflowError):
        s.get(-1)
    with pytest.raises(ValueError, match="reach past the 3 rows"):
        s.slice(2, 2)
    assert None not in s and ints(S, [1, None]).__contains__(None) and "a" not in s
    assert (s.is_empty(), s.null_count(), s.is_null(0)) == (False, 0, False)
    assert [r.as_py() for r in s.rows()] == [1, 2, 3] and [r.as_py() for r in s] == [1, 2, 3]
    it = iter(s)
    s.push(4)
    assert len(list(it)) == 3
    assert s.child("a") is None and s.children() == [] and S([1]).items() is None
    assert str(s.dtype) == str(native.DataType.from_str('serie(field("item",int64,nullable=true,metadata={}))'))
    record = records(S, [{"a": 1, "b": {"c": "x"}}])
    assert record.child("a").as_py() == [1] and record.child("z") is None
    assert record.child_at(1).field.name == "b"
    assert record.get_child_by_path("b.c").as_py() == ["x"]
    for read, argument in ((record.child, "name"), (record.get_child_by_path, "path")):
        with pytest.raises(TypeError) as raised:
            read(1)
        assert str(raised.value) == "'int' object cannot be converted to 'PyString'"
        assert raised.value.__notes__ == [f"while processing '{argument}'"]
    assert repr(S([1, None])) == "Serie([1, None])"
    assert repr(s).startswith("Serie.from_scalars(")


@pytest.mark.parametrize("export", ["into_arrow_reader", "into_arrow_table", "into_pandas", "into_polars", "into_numpy"])
def test_shared_exports_refuse_a_run_and_any_argument(S, export):
    if export in ("into_pandas", "into_polars"):
        pytest.importorskip(export[len("into_"):])
    with pytest.raises(ValueError, match=r"^invalid record value at \$: a schema-free run declares no field$"):
        getattr(S([1]), export)()
    with pytest.raises(TypeError, match=f"^{export}\\(\\) takes 0 positional arguments but 1 was given$"):
        getattr(ints(S, [1]), export)(1)


def test_record_rows_keep_their_field_order(S, native):
    kind = pa.struct([("b", pa.int64()), ("a", pa.int64())])
    column = S.from_arrow_array(pa.array([{"b": 1, "a": 2}, None], kind))
    # A stored row is the values in field order, not a record ordered by name.
    row = column.scalar(0)
    assert row.kind == "serie" and row.as_py() == [1, 2]
    assert [r.as_py() for r in column] == [[1, 2], None] == [r.as_py() for r in column.rows()]
    assert column[1].as_py() is None
    # Read out to Python, the field names the values in its declared order.
    assert [list(r) for r in column.as_py()[:1]] == [["b", "a"]] and column.as_py()[1] is None
    assert list(native.ChunkedSerie.from_(column).as_py()[0]) == ["b", "a"]
    declared = native.Field("r", "struct(b int64, a int64)", False)
    typed = S.from_scalars(declared, [native.Scalar.from_struct({"a": 1, "b": 2})])
    assert typed.as_py() == [{"b": 2, "a": 1}] and list(typed.as_py()[0]) == ["b", "a"]
    # A value that keeps the rows without the field keeps the names instead.
    assert column.into_scalar().as_py() == [{"a": 2, "b": 1}, None]
    assert native.Scalar.from_(column).as_py() == [{"a": 2, "b": 1}, None]


def test_order_ignores_fields_and_layouts(S):
    assert S([1, 2]) == ints(S, [1, 2])
    assert S([1]) < S([1, 2]) and S([1, 3]) > S([1, 2])
    assert (S([1]) == 1) is False


def test_exports(S, native):
    with pytest.raises(ValueError, match=r"^invalid record value at \$: a schema-free run declares no field$"):
        S([1]).into_arrow_array()
    assert S.from_scalars("x int64", [7]).into_arrow_scalar().as_py() == 7
    with pytest.raises(ValueError, match="incompatible Arrow record schema: an Arrow scalar is exactly one row, got 0"):
        S.empty("x int64").into_arrow_scalar()
    batch = ints(S, [1, 2]).into_arrow_batch()
    assert batch.schema.names == ["x"] and batch.num_rows == 2
    record = records(S, [{"a": 1, "b": "x"}])
    assert record.into_arrow_batch().schema.names == ["a", "b"]
    assert record.into_arrow_table().num_rows == 1
    assert len(list(record.into_arrow_reader())) == 1
    assert str(S.from_scalars("x float64", [1.5, None]).into_numpy()[1]) == "nan"
    assert S([1, 2]).into_scalar().kind == "serie"
    run = ints(S, [1, 2]).into_run()
    assert run.field is None and run.as_py() == [1, 2]
    # A DataType, and anything the data type conversion reads, is the
    # required column "value"; a str is a data type spelling, not a field.
    for target in (native.DataType.from_str("float64"), "float64", pa.float64()):
        cast = ints(S, [1]).cast(target)
        assert cast.field == native.Field("value", "float64", False) and cast.as_py() == [1.0]
    assert ints(S, [1]).cast(native.Field("y", "float64")).field == native.Field("y", "float64")
    with pytest.raises(ValueError, match='^invalid datatype expression at byte 0: unknown datatype y; near "y float64"'):
        ints(S, [1]).cast("y float64")
    same = ints(S, [1])
    assert same.cast(same.field) == same
    with pytest.raises(ValueError, match="a schema-free run declares no field"):
        S([1]).cast("int64")
    with pytest.raises(ValueError) as raised:
        same.cast(object(), nullability="maybe")
    assert "while processing 'nullability'" in raised.value.__notes__


@pytest.mark.parametrize("target, name, nullable, rows", [
    (pa.field("v", pa.int64()), "v", True, [1, None]),
    (pa.field("w", pa.int64(), nullable=False, metadata={"k": "x"}), "w", False, [1, 0]),
    (pa.int64(), "value", False, [1, 0]),
])
def test_a_pyarrow_field_is_read_as_a_field(S, target, name, nullable, rows):
    cast = ints(S, [1, None]).cast(target)
    assert (cast.field.name, cast.field.nullable, cast.as_py()) == (name, nullable, rows)
    exported = cast.into_arrow_batch().schema.field(0)
    assert exported.metadata == (target.metadata if isinstance(target, pa.Field) else None)


def test_mutation(S):
    run = S()
    run.push(1)
    column = S.empty("x int64")
    column.push(1)
    assert run.as_py() == column.as_py() == [1]
    assert S().pop() is None
    s = ints(S, [1, 2, 3])
    s.insert(3, 4)
    with pytest.raises(ValueError, match="rows 6..6 reach past the 4 rows x holds"):
        s.insert(6, 0)
    with pytest.raises(ValueError, match="rows 2..1 run backwards in x"):
        s.splice(2, 1, [])
    s.splice(1, 1, [9])
    assert s.as_py() == [1, 9, 2, 3, 4]
    strict = ints(S, [1], "x int64 not null")
    with pytest.raises(ValueError, match="non-nullable field received null$"):
        strict.set(0, None)
    assert strict.as_py() == [1]
    with pytest.raises(ValueError):
        strict.resize(3, None)
    strict.resize(3, 5)
    assert strict.as_py() == [1, 5, 5]
    before = copy.copy(strict)
    strict.push(6)
    assert len(before) == 3
    strict.truncate(10)
    assert len(strict) == 4
    strict[-1] = 7
    assert strict.as_py()[-1] == 7
    with pytest.raises(IndexError) as raised:
        strict[4] = 1
    assert raised.value.args == (4,)
    with pytest.raises(TypeError) as raised:
        del strict[0:1]
    assert "while processing 'index'" in raised.value.__notes__
    del strict[0]
    assert strict.as_py() == [5, 5, 7]
    strict.clear()
    assert len(strict) == 0
    for same in (lambda: s.extend_from_serie(s), lambda: s.extend(s), lambda: s.splice(0, 0, s)):
        with pytest.raises(RuntimeError, match="^Already mutably borrowed$"):
            same()
    with pytest.raises(TypeError) as raised:
        s.extend_from_serie([1])
    assert "while processing 'other'" in raised.value.__notes__
    s.extend_from_serie(ints(S, [8]))
    s.extend_from_serie(S([10]))
    assert s.as_py()[-2:] == [8, 10]


def test_record_mutation(S):
    record = records(S, [{"a": 1}, {"a": 2}])
    child = record.child("a")
    record.set_cell("a", 0, 5)
    assert record.as_py() == [{"a": 5}, {"a": 2}] and child.as_py() == [1, 2]
    record.set_child(S.from_scalars("b utf8", ["x", "y"]))
    record.set_child(S.from_scalars("a int64", [3, 4]))
    assert record.as_py() == [{"a": 3, "b": "x"}, {"a": 4, "b": "y"}]
    with pytest.raises(ValueError, match="does not fit the 2 rows"):
        record.set_child(S.from_scalars("c int64", [1]))
    with pytest.raises(ValueError, match=r"a cell of .* is a child's name, got \[a > 1\]$"):
        record.set_cell("[a > 1]", 0, 5)
    with pytest.raises(ValueError, match="x is not a record column, so it holds no cell"):
        ints(S, [1]).set_cell("a", 0, 1)
    with pytest.raises(ValueError, match="a schema-free run holds no cell"):
        S([1]).set_cell("a", 0, 1)


def test_the_columnar_ladder_edges(S):
    np = pytest.importorskip("numpy")
    for array, dims in [(np.array(5), 0), (np.array([[1, 2]]), 2)]:
        with pytest.raises(TypeError, match=f"Arrow has no {dims}-dimensional column"):
            S.from_(array)
    plain = S.from_(np.array([1, 2]))
    assert plain.field.name == "item" and not plain.field.nullable
    structured = S.from_(np.array([(1, 2.0)], dtype=[("a", "i8"), ("b", "f8")]))
    assert type(structured).__name__ == "StructSerie" and structured.field.name == "row"
    assert [c.field.name for c in structured.children()] == ["a", "b"]
    scalar = S.from_(pa.scalar(5))
    assert scalar.field.name == "value" and scalar.as_py() == [5]
    assert type(S.from_(pa.record_batch({"a": [1]}))).__name__ == "StructSerie"
    assert S.from_(pa.array([1, None])).field.nullable


def test_frames_and_series_of_the_frame_libraries(S, native):
    pandas = pytest.importorskip("pandas")
    assert S.from_(pandas.Series([1.5, None])).as_py() == [1.5, None]
    frame = pandas.DataFrame({"a": [1, 2]})
    assert [c.as_py() for c in native.SerieReader.from_(frame)] == [[{"a": 1}, {"a": 2}]]
    record = S.from_(frame)
    assert record.into_pandas().equals(pa.table(frame).to_pandas())
    polars = pytest.importorskip("polars")
    assert S.from_(polars.Series([1, 2])).as_py() == [1, 2]
    assert S.from_(polars.DataFrame({"a": [1]}).lazy()).as_py() == [{"a": 1}]
    assert record.into_polars().equals(polars.from_arrow(pa.table(frame)))


def test_a_broken_array_exporter_raises_instead_of_being_read_as_rows(S):
    class Broken:
        def __arrow_c_array__(self, requested_schema=None):
            return ("not", "capsules")

        def __iter__(self):
            return iter([1, 2])

    with pytest.raises(ValueError, match="arrow_schema"):
        S.from_(Broken())

    class Exporter:
        def __init__(self, array):
            self.array = array

        def __arrow_c_array__(self, requested_schema=None):
            return self.array.__arrow_c_array__(requested_schema)

    array = pa.array([1, 2])
    column = S.from_(Exporter(array))
    assert column.as_py() == [1, 2]
    assert column.into_arrow_array().buffers()[1].address == array.buffers()[1].address
