"""Record data from Python read as one validated stream of batches."""
import threading

import pyarrow as pa
import pytest


def _table():
    return pa.table({"a": pa.array([1, 2, 3], pa.int64()), "s": pa.array(["x", "yy", None])})


def _rows(batches):
    return [row for b in batches for row in b.to_pylist()]


class Stream:
    """A bare Arrow C stream exporter (no iteration)."""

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
        lambda t: t.to_batches(max_chunksize=2),
        lambda t: iter(t.to_batches(max_chunksize=1)),
        lambda t: t.to_batches()[0],
    ],
    ids=["table", "reader", "c_stream", "batch_list", "batch_iterator", "batch"],
)
def test_sources_read_every_row(native, source):
    table = _table()
    batches = native._read_records(source(table))
    assert all(b.schema == table.schema for b in batches)
    assert _rows(batches) == table.to_pylist()


def test_table_is_read_through_its_stream_not_iterated(native):
    class NotIterable(Stream):
        def __iter__(self):
            raise AssertionError("iterated")

    assert _rows(native._read_records(NotIterable(_table()))) == _table().to_pylist()


def test_buffers_are_shared_not_copied(native):
    table = _table()
    (batch,) = native._read_records(table)
    assert batch.column(0).buffers()[1].address == table.column(0).chunks[0].buffers()[1].address


@pytest.mark.parametrize(
    "source, error, message",
    [
        ([], ValueError, "expected at least one batch to take a schema from, got an empty sequence"),
        (3, TypeError, "expected a pyarrow.RecordBatchReader, Table, RecordBatch, Arrow C stream exporter, "
                       "or iterable of RecordBatch"),
        ([1], TypeError, "Arrow C array exporter, got int"),
    ],
)
def test_source_refusals(native, source, error, message):
    with pytest.raises(error, match=message.replace(".", r"\.")):
        native._read_records(source)


def test_batches_of_different_schemas_are_refused(native):
    one = pa.record_batch({"a": [1]})
    other = pa.record_batch({"b": ["x"]})
    with pytest.raises(ValueError, match="batch 1 has another schema"):
        native._read_records([one, other])


def _corrupt_array():
    # Decreasing offsets: the structural check PyArrow runs here reads only the
    # first and last offset, so only a full validation finds them.
    offsets = pa.array([0, 3, 1], pa.int32()).buffers()[1]
    data = pa.py_buffer(b"abc")
    return pa.Array.from_buffers(pa.utf8(), 2, [None, offsets, data])


@pytest.mark.parametrize("wrap", [
    lambda b: [b],
    lambda b: pa.Table.from_batches([b]),
    lambda b: pa.RecordBatchReader.from_batches(b.schema, [b]),
], ids=["batch", "table", "reader"])
def test_corrupt_offsets_raise_value_error(native, wrap):
    batch = pa.RecordBatch.from_arrays([_corrupt_array()], ["s"])
    with pytest.raises(ValueError):
        native._read_records(wrap(batch))


def test_invalid_utf8_is_refused(native):
    offsets = pa.array([0, 2], pa.int32()).buffers()[1]
    bad = pa.Array.from_buffers(pa.utf8(), 1, [None, offsets, pa.py_buffer(b"\xff\xfe")])
    with pytest.raises(ValueError):
        native._read_records([pa.RecordBatch.from_arrays([bad], ["s"])])


# Rows ---------------------------------------------------------------------

def test_rows_default_batch_size(native):
    rows = [{"a": i} for i in range(65536 + 3)]
    batches = native._read_records(rows, "any")
    assert [b.num_rows for b in batches] == [65536, 3]
    assert batches[-1].column(0).to_pylist() == [65536, 65537, 65538]


@pytest.mark.parametrize("size, counts", [(0, [1, 1, 1]), (1, [1, 1, 1]), (2, [2, 1]), (5, [3])])
def test_rows_batch_size(native, size, counts):
    batches = native._read_records(iter([{"a": 1}, {"a": 2}, {"a": 3}]), "any", size)
    assert [b.num_rows for b in batches] == counts


def test_rows_keep_the_first_schema(native):
    batches = native._read_records([{"a": 1}, {"a": 2, "b": "extra"}], "any", 1)
    assert [b.schema.names for b in batches] == [["a"], ["a"]]


def test_rows_errors(native):
    with pytest.raises(ValueError, match="expected at least one item to take a schema from, got an empty iterable"):
        native._read_records(iter(()), "any")

    def failing():
        yield {"a": 1}
        raise KeyError("boom")

    with pytest.raises(KeyError, match="boom"):
        native._read_records(failing(), "any", 1)


# Iterables of batch sources ------------------------------------------------

def test_iterable_of_sources_in_order(native):
    import pyarrow.dataset as ds

    t = _table()
    batches = native._read_records([t, t.to_reader(), Stream(t), ds.dataset(t)], "any")
    assert _rows(batches) == t.to_pylist() * 4


def test_pull_error_is_reraised_unchanged(native):
    class Marker(Exception):
        pass

    marker = Marker("from the iterator")

    def items():
        yield _table()
        raise marker

    with pytest.raises(Marker) as caught:
        native._read_records(items(), "any")
    assert caught.value is marker


def test_second_item_must_name_batches(native):
    pulled = []

    def items():
        yield _table()
        pulled.append("first done")
        yield 3

    with pytest.raises(TypeError, match="expected every item of a sequence of batches to name batches too, got int"):
        native._read_records(items(), "any")
    assert pulled == ["first done"]


def test_later_item_of_another_schema_is_refused(native):
    with pytest.raises(ValueError, match="another schema"):
        native._read_records([_table(), pa.table({"z": [1.5]})], "any")


def test_pulls_from_an_unattached_thread(native):
    # The reader is drained with the lock released; each pull attaches itself.
    result = {}

    def run():
        result["rows"] = _rows(native._read_records(iter([{"a": i} for i in range(5)]), "any", 2))

    thread = threading.Thread(target=run)
    thread.start()
    thread.join()
    assert result["rows"] == [{"a": i} for i in range(5)]


# Frames -------------------------------------------------------------------

def test_pandas_frames(native):
    pd = pytest.importorskip("pandas")
    frames = [pd.DataFrame({"a": [1, 2]}), pd.DataFrame({"a": [3]})]
    for kind in ("any", "pandas"):
        assert _rows(native._read_records(frames, kind)) == [{"a": 1}, {"a": 2}, {"a": 3}]


def test_polars_frames(native):
    pl = pytest.importorskip("polars")
    frames = [pl.DataFrame({"a": [1, 2]}), pl.DataFrame({"a": [3]}).lazy()]
    for kind in ("any", "polars"):
        assert _rows(native._read_records(frames, kind)) == [{"a": 1}, {"a": 2}, {"a": 3}]


def test_missing_frame_library(native, monkeypatch):
    import sys

    monkeypatch.setitem(sys.modules, "polars", None)
    with pytest.raises(ImportError, match="reading rows as polars frames needs polars installed, and importing it failed: "):
        native._read_records([object()], "polars")


def test_frame_kind_refusal(native):
    pd = pytest.importorskip("pandas")
    pytest.importorskip("polars")
    with pytest.raises(TypeError, match="^expected one polars frame, got pandas.DataFrame$"):
        native._read_records([pd.DataFrame({"a": [1]})], "polars")


# ---- the Records class ---------------------------------------------------------


def test_records_iterate_once():
    from tessmar import Records

    table = _table()
    fresh = Records.from_arrow_reader(table.to_reader())
    assert list(fresh) == table.to_pylist()
    again = Records.from_arrow_reader(table.to_reader())
    assert again.collect() == table.to_pylist()
    for spent in (fresh, again):
        assert spent.collect() == []
        with pytest.raises(StopIteration):
            next(spent)
    assert repr(fresh).startswith('Records("') and repr(fresh).endswith('")')
    root = fresh.field
    assert root.name == "row" and [c.name for c in root] == ["a", "s"]
    with pytest.raises(TypeError):
        Records()
    with pytest.raises(TypeError, match="expected a pyarrow.RecordBatchReader or Arrow C stream reader"):
        Records.from_arrow_reader(table)


def test_records_into_arrow_reader_consumes():
    from tessmar import Records

    table = _table()
    records = Records.from_arrow_reader(table.to_reader())
    assert next(records) == table.to_pylist()[0]
    reader = records.into_arrow_reader()
    assert reader.read_all().to_pylist() == table.to_pylist()[1:]
    with pytest.raises(StopIteration):
        next(records)
    assert records.collect() == []
    with pytest.raises(ValueError, match="these records were already consumed"):
        records.into_arrow_reader()


def test_records_rebatch_at_most_65536_rows():
    from tessmar import Filter, Records

    table = pa.table({"a": pa.array(range(70_000), pa.int64())})
    batches = list(Records.from_arrow_reader(table.to_reader()).into_arrow_reader())
    assert max(b.num_rows for b in batches) <= 65_536 and sum(b.num_rows for b in batches) == 70_000
    kept = Filter("a >= 0").apply_records({"a": i} for i in range(70_000)).into_arrow_reader()
    sizes = [b.num_rows for b in kept]
    assert max(sizes) <= 65_536 and sum(sizes) == 70_000


def test_two_threads_take_distinct_rows_in_order():
    from tessmar import Records

    n = 20_000
    records = Records.from_arrow_reader(pa.table({"a": pa.array(range(n), pa.int64())}).to_reader())
    seen = {0: [], 1: []}

    def drain(k):
        for row in records:
            seen[k].append(row["a"])

    threads = [threading.Thread(target=drain, args=(k,)) for k in seen]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert sorted(seen[0] + seen[1]) == list(range(n))
    assert all(part == sorted(part) for part in seen.values())


def test_records_pull_errors_surface_at_the_pull():
    from tessmar import Filter

    rows = Filter("10 / a > 1").apply_records([{"a": 1}, {"a": 0}, {"a": 2}])
    assert next(rows) == {"a": 1}
    with pytest.raises(ValueError):
        next(rows)
    # An error item does not end the rows.
    assert next(rows) == {"a": 2}
