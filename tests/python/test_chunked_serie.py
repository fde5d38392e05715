"""ChunkedSerie: chunked columns held apart, their rows, views, joins and exports."""
import copy
import inspect
import threading

import pyarrow as pa
import pytest


@pytest.fixture(scope="module")
def CS(native):
    return native.ChunkedSerie


def chunks_of(CS, *lists, type=pa.int64()):
    return CS.from_arrow_chunked_array(pa.chunked_array(list(lists), type=type))


def test_class_facts(native, CS):
    assert CS.__doc__ == "Many columns under one field, held apart: a chunked array, or a table."
    assert CS.__hash__ is None
    with pytest.raises(TypeError):
        CS()
    with pytest.raises(TypeError):
        type("Sub", (CS,), {})
    with pytest.raises(TypeError):
        hash(chunks_of(CS, [1]))
    signature = inspect.signature(CS.from_series)
    assert list(signature.parameters) == ["chunks", "field", "safe", "nullability", "representation"]
    assert signature.parameters["safe"].kind is inspect.Parameter.KEYWORD_ONLY
    assert str(inspect.signature(CS.slice)) == "(self, /, offset, length)"
    for name in ["empty", "from_serie", "from_arrow_chunked_array", "from_arrow_reader", "from_", "chunk",
                 "get", "rows", "as_py", "child", "push_chunk", "cast", "into_serie", "into_arrow_table",
                 "__reduce__", "__copy__", "__deepcopy__"]:
        inspect.signature(getattr(CS, name))
    assert CS.from_serie.__doc__.startswith("One held column as the one chunk it is")
    assert CS.num_chunks.__doc__ == "How many chunks the rows are cut into."


def test_pickling_round_trips_its_chunks(native, CS):
    import pickle

    cs = chunks_of(CS, [1], [2])
    again = pickle.loads(pickle.dumps(cs))
    assert again == cs and again.num_chunks == 2


def test_a_chunked_array_is_held_as_its_chunks_sharing_buffers(CS):
    arrow = pa.chunked_array([[1, 2], [3], [4, 5, 6]])
    cs = CS.from_arrow_chunked_array(arrow)
    assert (len(cs), cs.num_chunks) == (6, 3)
    assert cs.field.name == "item" and not cs.field.nullable
    back = cs.into_arrow_chunked_array()
    assert back.equals(arrow)
    for ours, theirs in zip(back.chunks, arrow.chunks):
        assert ours.buffers()[1].address == theirs.buffers()[1].address
    assert cs.into_arrow_table().column(0).num_chunks == 3


class StreamOnly:
    """A chunked array seen only through its Arrow C stream."""

    def __init__(self, chunked):
        self.chunks = chunked.chunks
        self._chunked = chunked

    def __arrow_c_stream__(self, requested_schema=None):
        return self._chunked.__arrow_c_stream__(requested_schema)


def tagged(name, type):
    return pa.field(name, type, metadata={"k": name})


@pytest.mark.parametrize(
    "chunked",
    [
        pa.chunked_array([pa.array([1, None, 3]).slice(1), pa.array([], pa.int64())]),
        pa.chunked_array([pa.array([{"a": [1]}], pa.struct([tagged("a", pa.list_(tagged("x", pa.int8())))]))]),
        pa.chunked_array([pa.array([["a"], ["b"]]).slice(1, 0), pa.array([["c"]])]),
        pa.chunked_array([pa.array(["a", "b"]).slice(2), pa.array(["c"])]),
        pa.chunked_array([pa.array(["b", None, "b"]).dictionary_encode()]),
        pa.chunked_array([pa.array([b"\x00" * 16], pa.binary(16)).cast(pa.uuid())]),
        pa.chunked_array([], pa.utf8()),
    ],
    ids=["sliced", "child-metadata", "empty-list-window", "empty-text-window", "dictionary", "extension", "no-chunk"],
)
def test_pyarrow_objects_read_as_their_stream_reads(CS, chunked):
    direct = CS.from_arrow_chunked_array(chunked)
    streamed = CS.from_arrow_chunked_array(StreamOnly(chunked))
    assert repr(direct.field) == repr(streamed.field) and direct.as_py() == streamed.as_py()
    back, again = direct.into_arrow_chunked_array(), streamed.into_arrow_chunked_array()
    assert back.type == again.type and back.equals(again) and back.num_chunks == again.num_chunks
    assert [c.to_pylist() for c in back.chunks] == [c.to_pylist() for c in again.chunks]


def test_a_list_of_arrays_differing_in_child_metadata_keeps_the_first_type(CS):
    first = pa.array([[1]], pa.list_(tagged("x", pa.int8())))
    second = pa.array([[2]], pa.list_(tagged("y", pa.int8()).with_metadata({"k": "other"}).with_name("x")))
    direct = CS.from_arrow_chunked_array([first, second])
    streamed = CS.from_arrow_chunked_array(StreamOnly(pa.chunked_array([first, second])))
    assert repr(direct.field) == repr(streamed.field)
    assert direct.into_arrow_chunked_array().type.value_field.metadata == {b"k": b"x"}


@pytest.mark.parametrize(
    "arrays, field, message",
    [
        ([], None, "a chunked serie of no array names no field; pass one"),
        ([pa.array([1]), pa.array(["a"])], None, 'chunk 1 of "item" is utf8, and the first chunk int64'),
    ],
)
def test_arrow_import_refusals(CS, arrays, field, message):
    with pytest.raises(ValueError, match=message):
        CS.from_arrow_chunked_array(arrays, field)


def test_arrow_import_nullability_casts_and_item_names(CS):
    cs = CS.from_arrow_chunked_array([pa.array([1]), pa.array([None], pa.int64())])
    assert cs.field.nullable
    cast = CS.from_arrow_chunked_array([pa.array([1]), pa.array(["2"])], "n utf8")
    assert cast.as_py() == ["1", "2"]
    lists = CS.from_arrow_chunked_array(
        [pa.array([[1]], pa.list_(pa.int8())), pa.array([[2]], pa.list_(pa.field("element", pa.int8())))]
    )
    assert lists.as_py() == [[1], [2]]
    assert lists.into_arrow_chunked_array().type == pa.list_(pa.int8())


def test_backward_offsets_are_refused_before_anything_is_read(CS):
    offsets = pa.array([0, 3, 1], pa.int32()).buffers()[1]
    data = pa.py_buffer(b"abc")
    broken = pa.Array.from_buffers(pa.utf8(), 2, [None, offsets, data])
    with pytest.raises(ValueError):
        CS.from_arrow_chunked_array([broken])


@pytest.mark.parametrize(
    "chunks",
    [
        [pa.array([1, None, 3, 4]).slice(1), pa.array([5, 6]), pa.array([], pa.int64())],
        [pa.array([True, None, False]).slice(1), pa.array([True])],
        [pa.array([0.5, None]), pa.array([1.5])],
        [pa.array([1, 2], pa.timestamp("us", "UTC")), pa.array([3], pa.timestamp("us", "UTC"))],
        [pa.array([b"ab", None, b"cd"], pa.binary(2)).slice(1)],
    ],
    ids=["sliced-int64-with-nulls", "bool", "float64", "timestamps-of-two-type-objects", "fixed-size-binary"],
)
def test_flat_chunks_cross_both_ways_as_they_are(CS, chunks):
    cs = CS.from_arrow_chunked_array(chunks)
    assert cs.as_py() == [v for chunk in chunks for v in chunk.to_pylist()]
    back = cs.into_arrow_chunked_array()
    assert back.equals(pa.chunked_array(chunks)) and back.num_chunks == len(chunks)
    for ours, theirs in zip(back.chunks, chunks):
        assert ours.offset == theirs.offset and ours.null_count == theirs.null_count
        assert [b and b.address for b in ours.buffers()] == [b and b.address for b in theirs.buffers()]


def test_a_flat_chunk_counting_its_nulls_wrongly_is_refused_in_arrows_words(CS):
    good = pa.array([1, None, 3])
    bad = pa.Array.from_buffers(pa.int64(), 3, good.buffers(), null_count=2)
    message = r"null_count value \(2\) doesn't match actual number of nulls in array \(1\)"
    for chunks in ([good, bad], [bad]):
        with pytest.raises(ValueError, match=message):
            CS.from_arrow_chunked_array(chunks)


def test_a_chunk_changed_after_its_import_exports_its_new_rows(CS):
    arrow = pa.array([1, 2, 3])
    cs = CS.from_arrow_chunked_array([arrow])
    chunk = cs.chunks[0]
    chunk[0] = 9
    assert chunk.into_arrow_array().to_pylist() == [9, 2, 3]
    assert cs.into_arrow_chunked_array().to_pylist() == [1, 2, 3]
    assert arrow.to_pylist() == [1, 2, 3]


def test_from_series_gathers_under_one_field(native, CS):
    required = CS.from_arrow_chunked_array([pa.array([1])]).chunks[0]
    nullable = CS.from_arrow_chunked_array([pa.array([None, 2], pa.int64())]).chunks[0]
    cs = CS.from_series([required, nullable])
    assert cs.field.nullable
    assert cs.as_py() == [1, None, 2]
    with pytest.raises(ValueError, match="a chunked serie of no chunk names no field; pass one"):
        CS.from_series([])
    empty = CS.from_series([], "x int8")
    assert (len(empty), empty.num_chunks, empty.field.name) == (0, 0, "x")
    with pytest.raises(TypeError, match="expected every chunk to be a Serie, got int"):
        CS.from_series([required, 5])
    with pytest.raises(TypeError):
        CS.from_series(5)
    text = CS.from_arrow_chunked_array([pa.array(["a"])]).chunks[0]
    with pytest.raises(ValueError, match="chunk 1 of .* pass a field to cast into"):
        CS.from_series([required, text])
    with pytest.raises(TypeError):
        CS.from_series([required], safe=1)
    with pytest.raises(ValueError):
        CS.from_series(iter([required]), nullability="lenient")


@pytest.mark.parametrize(
    "key, answer",
    [(0, 1), (-1, 5), (2, 3), (4, 5), (-5, 1)],
)
def test_row_keys(CS, key, answer):
    cs = chunks_of(CS, [1, 2], [], [3, 4, 5])
    assert cs[key].as_py() == answer


@pytest.mark.parametrize(
    "key, error, text",
    [
        (5, IndexError, "5"),
        (-6, IndexError, "-6"),
        (True, TypeError, "ChunkedSerie indexes must be int"),
        (1.5, TypeError, "ChunkedSerie indexes must be int or slice"),
        (2**70, TypeError, "ChunkedSerie indexes must be int or slice"),
        (slice(0, 4, 2), ValueError, "a ChunkedSerie slices with a step of 1 only"),
        (slice(None, None, -1), ValueError, "a ChunkedSerie slices with a step of 1 only"),
    ],
)
def test_row_key_refusals(CS, key, error, text):
    cs = chunks_of(CS, [1, 2], [], [3, 4, 5])
    with pytest.raises(error) as raised:
        cs[key]
    assert str(raised.value) == text


def test_slices_keep_the_chunks_they_reach(CS):
    cs = chunks_of(CS, [1, 2], [], [3, 4, 5])
    window = cs[1:4]
    assert window.as_py() == [2, 3, 4]
    assert [len(c) for c in window.chunks] == [1, 0, 2]
    assert cs[3:1].as_py() == [] and cs[2:100].as_py() == [3, 4, 5]
    assert cs.slice(0, 2).num_chunks == 1
    with pytest.raises(ValueError, match="reach past the 5 rows item holds"):
        cs.slice(5, 1)
    with pytest.raises(OverflowError):
        cs.get(-1)
    with pytest.raises(ValueError):
        cs[::0]


def test_an_empty_instance(native, CS):
    cs = CS.empty("x int64")
    assert (len(cs), cs.is_empty(), bool(cs)) == (0, True, False)
    assert cs.get(0) is None
    with pytest.raises(ValueError, match="row 0 is past the end of 0 rows"):
        cs.scalar(0)
    with pytest.raises(IndexError):
        cs[0]
    assert cs[0:3].num_chunks == 0
    assert cs.into_arrow_chunked_array().type == pa.int64()
    assert cs.into_serie().as_py() == []


def test_membership_and_order(native, CS):
    small = CS.from_arrow_chunked_array([pa.array([1, 3], pa.int8())])
    wide = chunks_of(CS, [1], [3])
    assert 3 in small and 3 in wide and 4 not in wide
    assert small == wide
    assert chunks_of(CS, [1]) < wide
    assert wide == wide.into_serie()
    assert (wide == 5) is False
    with pytest.raises(TypeError):
        wide < 5
    with pytest.raises(TypeError):
        object() in wide


def test_push_chunk_appends_or_changes_nothing(native, CS):
    cs = chunks_of(CS, [1, 2])
    cs.push_chunk(cs.chunks[0])
    assert (len(cs), cs.num_chunks) == (4, 2)
    texts = CS.from_arrow_chunked_array([pa.array(["x"])]).chunks[0]
    with pytest.raises(ValueError):
        cs.push_chunk(texts, safe=False)
    assert (len(cs), cs.num_chunks, cs.as_py()) == (4, 2, [1, 2, 1, 2])
    with pytest.raises(TypeError):
        cs.push_chunk(5)


@pytest.mark.parametrize("arrays", [
    [pa.array([1, 2]), pa.array([3])],
    [pa.array([1, None]), pa.array([None, 4])],
    # an offset, and an empty window past its array's start
    [pa.array([1, 2, 3]).slice(1), pa.array([4, 5]).slice(2)],
    [pa.array([1.5]), pa.array([], pa.float64())],
    [pa.array([1], pa.timestamp("us", "UTC")), pa.array([2], pa.timestamp("us", "UTC"))],
])
def test_arrays_read_as_they_stand_go_back_out_as_pyarrow_holds_them(CS, arrays):
    cs = CS.from_arrow_chunked_array(arrays)
    expected = pa.chunked_array(arrays)
    for back in [cs.into_arrow_chunked_array(), cs.into_arrow_chunked_array()]:
        back.validate(full=True)
        assert (back.type, back.num_chunks, back.to_pylist()) == (expected.type, expected.num_chunks,
                                                                 expected.to_pylist())
    # An appended chunk is in what goes out next.
    cs.push_chunk(cs.chunks[0])
    back = cs.into_arrow_chunked_array()
    assert back.num_chunks == len(arrays) + 1
    assert back.to_pylist() == expected.to_pylist() + expected.chunk(0).to_pylist()


def test_a_callback_pushing_during_a_read_meets_the_borrow(native, CS):
    cs = chunks_of(CS, [1])

    class Value:
        def __index__(self):
            cs.push_chunk(cs.chunks[0])
            return 0

    with pytest.raises(RuntimeError, match="Already borrowed"):
        cs.get(Value())
    assert len(cs) == 1


def test_cast_by_datatype_and_field(native, CS):
    cs = chunks_of(CS, [1, 2], [3])
    by_type = cs.cast(native.DataType.from_str("int32"))
    assert by_type.field.name == "value" and not by_type.field.nullable
    assert by_type.num_chunks == 2
    assert by_type.into_arrow_chunked_array().type == pa.int32()


def test_views_and_paths(native, CS):
    table = pa.table({"a": [1, 2], "m": [[{"x": 1}], [{"x": 2}]]})
    cs = CS.from_arrow_reader(pa.Table.from_batches(table.to_batches(max_chunksize=1)))
    assert cs.num_chunks == 2
    assert cs.child("a").as_py() == [1, 2]
    assert cs.child("zz") is None
    assert [c.field.name for c in cs.children()] == ["a", "m"]
    assert cs.get_child_by_path("m.x").as_py() == [1, 2]
    assert cs.child("a").children() == []
    with pytest.raises(ValueError):
        cs.get_child_by_path("[")
    assert cs.into_arrow_table().to_batches()[1].num_rows == 1


def test_joins(native, CS):
    cs = chunks_of(CS, [1], [2, 3])
    one = chunks_of(CS, [7])
    assert one.into_serie().as_py() == [7]
    assert cs.into_serie().as_py() == [1, 2, 3]
    dictionary = pa.chunked_array(
        [
            pa.DictionaryArray.from_arrays(pa.array([0, 1], pa.int8()), pa.array(["a", None])),
            pa.DictionaryArray.from_arrays(pa.array([0], pa.int8()), pa.array(["b"])),
        ]
    )
    joined = CS.from_arrow_chunked_array(dictionary).into_serie()
    assert joined.as_py() == ["a", None, "b"]
    # Such dictionaries deeper down join through a copy; a null fixed-size
    # row's fill in a member of no value stays valid Arrow data.
    def nested(values):
        b = pa.DictionaryArray.from_arrays(pa.array([0, None], pa.int8()), pa.array(values, pa.utf8()))
        a = pa.DictionaryArray.from_arrays(pa.array([None, None], pa.int8()), pa.array([], pa.utf8()))
        members = pa.UnionArray.from_sparse(pa.array([0, 0], pa.int8()), [b, a], ["b", "a"])
        return pa.FixedSizeListArray.from_arrays(members, 1, mask=pa.array([False, True]))

    joined = CS.from_arrow_chunked_array(pa.chunked_array([nested(["x", None]), nested(["y"])])).into_serie()
    out = joined.into_arrow_array()
    out.validate(full=True)
    assert out.to_pylist() == [["x"], None, ["y"], None]


def test_from_reads_every_columnar_shape(native, CS):
    arrow = pa.chunked_array([[1], [2, 3]])
    assert CS.from_(arrow).num_chunks == 2
    assert CS.from_(pa.table({"a": [1, 2]})).num_chunks == 1
    assert CS.from_(pa.array([1, 2])).as_py() == [1, 2]
    assert CS.from_([1, 2, 3]).as_py() == [1, 2, 3]
    held = CS.from_(arrow)
    copied = CS.from_(held)
    copied.push_chunk(copied.chunks[0])
    assert (held.num_chunks, copied.num_chunks) == (2, 3)
    assert CS.from_(held.chunks[0]).num_chunks == 1


def test_text_form_copies_and_reduce(native, CS):
    cs = chunks_of(CS, [1], [2])
    assert repr(cs).startswith("ChunkedSerie.from_series([")
    assert repr(CS.empty("x int8")).startswith("ChunkedSerie.from_series([], ")
    for clone in (copy.copy(cs), copy.deepcopy(cs)):
        assert clone == cs and clone.num_chunks == 2
        clone.push_chunk(clone.chunks[0])
        assert (cs.num_chunks, len(cs)) == (2, 2)
    rebuild, arguments = cs.__reduce__()
    assert rebuild(*arguments) == cs


def test_exports_to_frames(native, CS):
    cs = chunks_of(CS, [1], [2])
    assert cs.into_numpy().tolist() == [1, 2]
    pandas = pytest.importorskip("pandas")
    assert cs.into_pandas()["item"].tolist() == [1, 2]
    assert isinstance(cs.into_pandas(), pandas.DataFrame)


def test_two_threads_read_while_one_pushes(native, CS):
    cs = chunks_of(CS, list(range(1000)))
    errors = []

    def read():
        for _ in range(200):
            try:
                cs.as_py()
            except RuntimeError as error:
                errors.append(str(error))

    def push():
        for _ in range(200):
            try:
                cs.push_chunk(cs.chunks[0])
            except RuntimeError as error:
                errors.append(str(error))

    threads = [threading.Thread(target=read), threading.Thread(target=push)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert set(errors) <= {"Already borrowed", "Already mutably borrowed"}
    assert len(cs) % 1000 == 0


@pytest.mark.parametrize(
    "make, rows",
    [
        (lambda: __import__("numpy").array([1, 2, 3]), [1, 2, 3]),
        (lambda: pytest.importorskip("pandas").Series([1.5, None]), [1.5, None]),
        (lambda: pytest.importorskip("polars").Series([1, 2]), [1, 2]),
        (lambda: pa.scalar(5), [5]),
        (lambda: pytest.importorskip("pandas").DataFrame({"a": [1]}), [{"a": 1}]),
    ],
    ids=["numpy", "pandas_series", "polars_series", "arrow_scalar", "pandas_frame"],
)
def test_from_reads_foreign_columns_as_one_chunk(CS, make, rows):
    cs = CS.from_(make())
    assert cs.num_chunks == 1
    assert cs.as_py() == rows


def test_from_casts_sources_into_a_given_field(native, CS):
    cast = CS.from_(pa.chunked_array([[1], [2]]), "x int32")
    assert (cast.num_chunks, cast.field.name) == (2, "x")
    assert cast.into_arrow_chunked_array().type == pa.int32()
    table = pa.table({"a": pa.array([1, 2], pa.int32())})
    rooted = CS.from_(table, pa.schema([pa.field("a", pa.int64())]))
    assert rooted.field.name == "row" and not rooted.field.nullable
    assert rooted.child("a").into_arrow_chunked_array().type == pa.int64()
