"""The layout classes of Serie: nested layouts' parts and rows."""
import pyarrow as pa
import pytest


def column(native, array):
    return native.ChunkedSerie.from_arrow_chunked_array([array]).chunks[0]


@pytest.mark.parametrize(
    "array, cls",
    [
        (pa.array([[1]]), "SerieSerie"),
        (pa.array([[1]], pa.large_list(pa.int64())), "LargeSerieSerie"),
        (pa.array([[1]], pa.list_view(pa.int64())), "SerieViewSerie"),
        (pa.array([[1]], pa.large_list_view(pa.int64())), "LargeSerieViewSerie"),
        (pa.array([[1]], pa.list_(pa.int64(), 1)), "FixedSizeSerieSerie"),
        (pa.array([[("k", 1)]], pa.map_(pa.utf8(), pa.int64())), "MapSerie"),
        (pa.array([{"a": 1}]), "StructSerie"),
        (pa.array([1]), "Serie"),
    ],
)
def test_leaf_class_by_layout(native, array, cls):
    serie = column(native, array)
    assert type(serie).__name__ == cls
    assert isinstance(serie, native.Serie)
    if cls != "Serie":
        leaf = getattr(native, cls)
        with pytest.raises(TypeError):
            leaf()
        with pytest.raises(TypeError):
            type("Sub", (leaf,), {})


@pytest.mark.parametrize(
    "array, offsets, sizes",
    [
        (pa.array([[1, 2], None, []]), [0, 2, 2, 2], None),
        (pa.array([[1, 2], None, []], pa.large_list(pa.int64())), [0, 2, 2, 2], None),
        (pa.array([[1, 2], None, [3]], pa.list_view(pa.int64())), None, None),
    ],
)
def test_offsets_ranges_and_rows(native, array, offsets, sizes):
    serie = column(native, array)
    if offsets is not None:
        assert serie.offsets == offsets
    assert serie.range(0) == (serie.offsets[0], serie.offsets[0] + 2)
    assert serie.row(0).as_py() == [1, 2]
    assert serie.range(1) is None and serie.row(1) is None
    assert serie.range(3) is None and serie.row(3) is None
    with pytest.raises(OverflowError):
        serie.range(-1)
    with pytest.raises(TypeError, match="index"):
        serie.range("0")


def test_an_empty_row_is_an_empty_column_and_no_row_has_one_offset(native):
    serie = column(native, pa.array([[], [1]]))
    assert serie.row(0).as_py() == [] and type(serie.row(0)).__name__ == "Serie"
    empty = column(native, pa.array([], pa.list_(pa.int64())))
    assert empty.offsets == [0] and empty.range(0) is None
    records = column(native, pa.array([[{"a": 1}]]))
    assert type(records.row(0)).__name__ == "StructSerie"


def test_views_fixed_width_and_width_zero(native):
    view = column(native, pa.array([[1, 2], [3]], pa.list_view(pa.int8())))
    assert (view.offsets, view.sizes, view.range(1)) == ([0, 2], [2, 1], (2, 3))
    fixed = column(native, pa.array([[1, 2], [3, 4]], pa.list_(pa.int8(), 2)))
    assert (fixed.width, fixed.range(1), fixed.row(1).as_py()) == (2, (2, 4), [3, 4])
    zero = column(native, pa.array([[], []], pa.list_(pa.int8(), 0)))
    assert zero.range(1) == (0, 0) and zero.row(1).as_py() == []


def test_maps(native):
    m = column(native, pa.array([[("a", 1)], [("b", 2), ("c", 3)]], pa.map_(pa.utf8(), pa.int64())))
    assert m.offsets == [0, 1, 3]
    assert (len(m.keys), len(m.values), len(m.entries)) == (3, 3, 3)
    assert type(m.entries).__name__ == "StructSerie"
    assert m.keys.as_py() == ["a", "b", "c"]
    assert m.row(1).as_py() == [{"key": "b", "value": 2}, {"key": "c", "value": 3}]
    assert m.keys_sorted is False
    # Entries that start past their children's start are read from there
    # (pyarrow's own to_pylist reads this one from the children's start).
    entries = pa.StructArray.from_arrays(
        [pa.array([1, 2, 3], pa.int32()), pa.array([10, 20, 30])],
        fields=[pa.field("key", pa.int32(), nullable=False), pa.field("value", pa.int64())]).slice(1)
    offsets = pa.array([0, 2], pa.int32()).buffers()[1]
    shifted = pa.Array.from_buffers(pa.map_(pa.int32(), pa.int64()), 1, [None, offsets], children=[entries])
    assert column(native, shifted).as_py() == [{2: 20, 3: 30}]


def test_records_and_without_child(native):
    record = native.ChunkedSerie.from_(pa.table({"a": [1], "b": ["x"], "c": [2.0]})).chunks[0]
    assert record.names == ["a", "b", "c"]
    assert record.without_child("b").names == ["a", "c"]
    only = native.ChunkedSerie.from_(pa.table({"a": [1, 2]})).chunks[0].without_child("a")
    assert only.names == [] and len(only) == 2
    with pytest.raises(ValueError, match='invalid record value at row: row has no child named "B"'):
        record.without_child("B")
    with pytest.raises(TypeError, match="name"):
        record.without_child(1)
