"""SerieReader: construction from every source, iteration, borrows and the one hand-over."""
import inspect
import threading

import pyarrow as pa
import pyarrow.dataset as ds
import pytest


@pytest.fixture(scope="module")
def R(native):
    return native.SerieReader


def table(batches=3):
    return pa.Table.from_batches([pa.record_batch({"a": [1, 2]})] * batches)


def test_class_facts(R):
    assert R.__hash__ is None
    with pytest.raises(TypeError):
        R()
    with pytest.raises(TypeError):
        type("Sub", (R,), {})
    signature = inspect.signature(R.from_)
    assert list(signature.parameters) == ["value", "root", "safe", "nullability", "representation"]
    assert R.field.__doc__ == "The record every yielded column is typed by."
    reader = R.from_(table())
    assert iter(reader) is reader
    with pytest.raises(TypeError):
        hash(reader)


def test_sources(R, native):
    columns = list(R.from_(table()))
    assert [type(c).__name__ for c in columns] == ["StructSerie"] * 3
    assert columns[0].field.name == "row" and columns[0].as_py() == [{"a": 1}, {"a": 2}]
    assert [c.as_py() for c in R.from_([{"a": 1}, {"a": 2}])] == [[{"a": 1}, {"a": 2}]]
    assert sum(len(c) for c in R.from_([table(1), table(2)])) == 6
    one = list(R.from_(42))
    assert len(one) == 1 and len(one[0]) == 1
    assert type(one[0]).__name__ == "StructSerie" and one[0].as_py() == [{"value": 42}]
    held = native.Serie.from_scalars("x int64", [1, 2])
    (record,) = R.from_serie(held)
    assert record.as_py() == [{"x": 1}, {"x": 2}]
    with pytest.raises(ValueError, match="a schema-free run declares no field"):
        R.from_serie(native.Serie([1]))
    chunked = native.ChunkedSerie.from_arrow_chunked_array(pa.chunked_array([[1], [2], [3]]))
    assert [c.as_py() for c in R.from_chunked(chunked)] == [[{"item": 1}], [{"item": 2}], [{"item": 3}]]
    with pytest.raises(TypeError, match="chunked"):
        R.from_chunked(held)


class ToReader:
    def to_reader(self):
        return table(2).to_reader()


class Scannable:
    def scanner(self):
        return ds.dataset(table(1)).scanner()

    def to_reader(self):
        return table(3).to_reader()


def test_stream_sources_are_read_by_protocol_whatever_defines_them(R):
    assert [c.as_py() for c in R.from_(ToReader())] == [[{"a": 1}, {"a": 2}]] * 2
    # `to_reader` first; `scanner` alone goes through the scanner's reader.
    assert len(list(R.from_(Scannable()))) == 3
    only_scanner = type("OnlyScanner", (), {"scanner": Scannable.scanner})()
    assert [c.as_py() for c in R.from_(only_scanner)] == [[{"a": 1}, {"a": 2}]]
    # An attribute whose lookup fails otherwise than by absence raises its error.
    broken = type("Broken", (), {"to_reader": property(lambda self: 1 / 0)})()
    with pytest.raises(ZeroDivisionError):
        R.from_(broken)


class StreamOnly:
    """A table or batch seen only through its Arrow C stream."""

    def __init__(self, records):
        self._records = records

    def __arrow_c_stream__(self, requested_schema=None):
        return self._records.__arrow_c_stream__(requested_schema)


def tagged(name, type):
    return pa.field(name, type, metadata={"k": name})


def misaligned():
    return pa.table({"a": pa.chunked_array([[1, 2], [3]]), "b": pa.chunked_array([["x"], ["y", None]])})


def broken_text():
    offsets = pa.array([0, 3, 1], pa.int32()).buffers()[1]
    return pa.Array.from_buffers(pa.utf8(), 2, [None, offsets, pa.py_buffer(b"abc")])


@pytest.mark.parametrize(
    "records",
    [
        pa.table({"a": [1, None, 3], "s": ["x", "y", "z"]}).slice(1),
        misaligned(),
        misaligned().slice(1, 1),
        pa.table({"l": pa.array([[1]], pa.list_(tagged("x", pa.int8())))},
                 schema=pa.schema([tagged("l", pa.list_(tagged("x", pa.int8())))], metadata={"t": "1"})),
        pa.table({"a": pa.array([], pa.int64())}),
        pa.Table.from_batches([], pa.schema([("a", pa.int64())])),
        pa.table({"a": pa.array([], pa.int64())}).slice(0, 0),
        pa.table({"d": pa.chunked_array([pa.array(["b", None]).dictionary_encode(), pa.array(["c"]).dictionary_encode()])}),
        pa.table({"u": pa.array([b"\x00" * 16], pa.binary(16)).cast(pa.uuid())}),
        pa.table({"e": pa.array([1], pa.int64())}).select([]),
        pa.record_batch({"a": [1, 2]}, metadata={"t": "1"}),
        pa.record_batch({"a": pa.array([], pa.int64())}),
        pa.table({"a": pa.chunked_array([[1], [], pa.array([5, 6, 7]).slice(2, 0), [None, 2], [3]], pa.int64()),
                  "s": pa.chunked_array([["x", "y"], ["z"], [None]])}),
        pa.Table.from_batches([pa.record_batch({"t": pa.array([i], pa.timestamp("us", "UTC"))}) for i in range(3)]),
    ],
    ids=["sliced", "misaligned", "misaligned-window", "metadata", "empty", "no-chunk", "empty-window", "dictionary",
         "extension", "no-column", "batch", "empty-batch", "empty-chunks", "equal-type-objects"],
)
def test_pyarrow_objects_read_as_their_stream_reads(R, records):
    for door in (R.from_arrow_reader, R.from_):
        if door is R.from_ and isinstance(records, pa.RecordBatch):
            continue  # `from_` reads a batch as one record column, not as a stream
        direct, streamed = door(records), door(StreamOnly(records))
        assert repr(direct.field) == repr(streamed.field)
        ours, theirs = list(direct), list(streamed)
        assert [repr(c.field) for c in ours] == [repr(c.field) for c in theirs]
        assert [c.as_py() for c in ours] == [c.as_py() for c in theirs]
        back, again = door(records).into_arrow_reader().read_all(), door(StreamOnly(records)).into_arrow_reader().read_all()
        assert back.schema.equals(again.schema, check_metadata=True) and back.equals(again)
        assert [b.num_rows for b in back.to_batches()] == [b.num_rows for b in again.to_batches()]


def test_a_pyarrow_batch_is_one_record_column_as_its_export_reads(native):
    batch = pa.record_batch({"a": pa.array([1, None], pa.int64())}, metadata={"t": "1"})
    direct = native.Serie.from_(batch)
    exported = native.Serie.from_(StreamOnly(batch))
    assert repr(direct.field) == repr(exported.field) and direct.as_py() == exported.as_py()


def later_batch(broken):
    good = pa.record_batch([pa.array(["ok"])], names=["s"])
    return pa.Table.from_batches([good, good, broken, good])


@pytest.mark.parametrize("wrap", [lambda b: pa.Table.from_batches([b]), lambda b: b, later_batch],
                         ids=["table", "batch", "later-batch"])
def test_broken_pyarrow_data_is_refused_as_through_its_stream(R, native, wrap):
    records = wrap(pa.record_batch([broken_text()], names=["s"]))
    with pytest.raises(ValueError) as direct:
        list(R.from_arrow_reader(records))
    with pytest.raises(ValueError) as streamed:
        list(R.from_arrow_reader(StreamOnly(records)))
    assert str(direct.value) == str(streamed.value)
    if isinstance(records, pa.RecordBatch):
        with pytest.raises(ValueError, match=str(direct.value).split(":")[0]):
            native.Serie.from_(records)


def test_every_batch_is_cast_where_its_values_can_change(R):
    required = pa.schema([pa.field("a", pa.int64(), nullable=False), ("s", pa.utf8())])
    batch = pa.RecordBatch.from_arrays([pa.array([1, None]), pa.array(["x", None])], schema=required)
    filled = [{"a": 1, "s": "x"}, {"a": 0, "s": None}]
    assert [c.as_py() for c in R.from_(pa.Table.from_batches([batch] * 3))] == [filled] * 3
    plain = pa.Table.from_batches([pa.record_batch({"a": [1, None], "s": ["x", None]})] * 3)
    assert [c.as_py() for c in R.from_(plain)] == [[{"a": 1, "s": "x"}, {"a": None, "s": None}]] * 3
    assert [c.as_py() for c in R.from_(plain, root=required)] == [filled] * 3


def test_options_and_roots(R):
    with pytest.raises(ValueError) as raised:
        R.from_(object(), nullability="maybe")
    assert "while processing 'nullability'" in raised.value.__notes__
    with pytest.raises(ValueError, match='cast target "x" is not a non-null record root, so it is not a table'):
        R.from_arrow_reader(table(), root="x int64")
    cast = R.from_(table(), root=pa.schema([("a", pa.float64())]))
    assert cast.into_arrow_reader().read_all().schema.field("a").type == pa.float64()
    assert R.from_arrow_reader(table()).field.name == "row"


def test_hand_over(R, native):
    reader = R.from_(table())
    next(reader)
    with pytest.raises(TypeError, match="takes 0 positional arguments"):
        reader.into_arrow_reader(1)
    assert reader.into_arrow_reader().read_all().num_rows == 4
    with pytest.raises(ValueError, match="^SerieReader was already handed over by into_arrow_reader$"):
        reader.into_arrow_reader()
    assert list(reader) == []
    assert repr(reader).startswith('SerieReader(field=field("row",struct(')
    assert reader.field.name == "row"
    old = R.from_(table())
    new = R.from_(old)
    assert list(old) == [] and len(list(new)) == 3
    with pytest.raises(ValueError, match="already handed over"):
        old.into_arrow_reader()
    with pytest.raises(ValueError, match="already handed over"):
        R.from_(old)
    assert native.ChunkedSerie.from_(R.from_(table())).num_chunks == 3
    assert len(native.Serie.from_(R.from_(table()))) == 6


def test_a_busy_reader_is_refused_at_once(R, native):
    started = threading.Event()
    release = threading.Event()

    def slow():
        started.set()
        release.wait(5)
        yield pa.record_batch({"a": [1]})

    reader = R.from_arrow_reader(pa.RecordBatchReader.from_batches(pa.schema([("a", pa.int64())]), slow()))
    worker = threading.Thread(target=lambda: next(reader))
    worker.start()
    assert started.wait(5)
    try:
        with pytest.raises(RuntimeError, match="^Already borrowed$"):
            next(reader)
        with pytest.raises(RuntimeError, match="^Already borrowed$"):
            native.Serie.from_(reader)
        with pytest.raises(RuntimeError, match="^Already mutably borrowed$"):
            reader.field
    finally:
        release.set()
        worker.join(5)
    assert not worker.is_alive()


def counting(pulled, batches=2):
    def gen():
        for i in range(batches):
            pulled.append(i)
            yield pa.record_batch({"a": [i]})

    return pa.RecordBatchReader.from_batches(pa.schema([("a", pa.int64())]), gen())


def test_combined_unites_by_name_and_pulls_lazily(native):
    left, right = pa.table({"a": [1], "B": [2]}), pa.table({"b": [3], "c": [4]})
    table = native.combined(left, right).read_all()
    assert table.schema.names == ["a", "B", "c"]
    assert table.schema.field("a").nullable and table.schema.field("c").nullable
    assert table.to_pylist() == [{"a": 1, "B": 2, "c": None}, {"a": None, "B": 3, "c": 4}]
    with pytest.raises(ValueError, match="expected one datatype for the merged column a, got int64 on the left"):
        native.combined(pa.table({"a": [1]}), pa.table({"a": ["x"]}))
    cast = native.combined(left, pa.table({"a": [5], "B": [6]}), pa.schema([("a", pa.float64()), ("B", pa.int64())]))
    assert cast.read_all().to_pylist() == [{"a": 1.0, "B": 2}, {"a": 5.0, "B": 6}]
    pulled = []
    reader = native.combined(counting(pulled), left)
    assert pulled == []
    reader.read_next_batch()
    assert pulled == [0]


def test_combined_takes_one_absent_field_id_for_no_conflict(native):
    def side(*ids):
        fields = [pa.field("id", pa.int64(), metadata=None if i is None else {"PARQUET:field_id": i}) for i in ids]
        return pa.RecordBatchReader.from_batches(pa.schema(fields), [])

    merged = native.combined(side("1"), side(None)).schema
    assert merged.field("id").metadata == {b"PARQUET:field_id": b"1"}
    assert native.combined(side(None), side("1")).schema.names == ["id"]
    with pytest.raises(ValueError, match="PARQUET:field_id for the merged column id, got 1 on the left and 2 on the"):
        native.combined(side("1"), side("2"))


def test_exports_pull_nothing_before_pyarrow_asks(R):
    pulled = []
    exported = R.from_arrow_reader(counting(pulled)).into_arrow_reader()
    assert pulled == []
    assert exported.read_next_batch().num_rows == 1 and pulled == [0]


def test_an_os_error_of_a_source_reaches_pyarrow_as_its_io_error(R):
    def failing():
        yield pa.record_batch({"a": [1]})
        raise OSError("disk gone")

    source = pa.RecordBatchReader.from_batches(pa.schema([("a", pa.int64())]), failing())
    exported = R.from_arrow_reader(source, root=pa.schema([("a", pa.float64())])).into_arrow_reader()
    assert exported.read_next_batch().num_rows == 1
    with pytest.raises(pa.ArrowIOError, match="disk gone"):
        exported.read_next_batch()
    again = R.from_arrow_reader(pa.RecordBatchReader.from_batches(pa.schema([("a", pa.int64())]), failing()))
    next(again)
    with pytest.raises(ValueError, match="disk gone"):
        next(again)


# A dataset over a Python file system, drained by `Serie.from_`: its I/O
# threads call the handler, which needs the interpreter; the drain must not
# hold it. Run apart, so pyarrow's own threads never outlive this process.
DATASET_SCRIPT = r"""
import io, threading
import pyarrow as pa, pyarrow.fs as pafs, pyarrow.dataset as ds, pyarrow.ipc as ipc
import tessmar._native as n

class Handler(pafs.FileSystemHandler):
    def __init__(self, files): self.files = files
    def __eq__(self, other): return self is other
    def __ne__(self, other): return self is not other
    def get_type_name(self): return "memory-handler"
    def normalize_path(self, path): return path
    def _info(self, path):
        if path in self.files: return pafs.FileInfo(path, pafs.FileType.File, size=len(self.files[path]))
        return pafs.FileInfo(path, pafs.FileType.Directory if path in ("", "/", "d") else pafs.FileType.NotFound)
    def get_file_info(self, paths): return [self._info(p) for p in paths]
    def get_file_info_selector(self, selector): return [self._info(p) for p in self.files]
    def open_input_file(self, path): return pa.PythonFile(io.BytesIO(self.files[path]), mode="r")
    def open_input_stream(self, path): return self.open_input_file(path)
    def create_dir(self, *a): raise NotImplementedError
    def delete_dir(self, *a): raise NotImplementedError
    def delete_dir_contents(self, *a): raise NotImplementedError
    def delete_root_dir_contents(self, *a): raise NotImplementedError
    def delete_file(self, *a): raise NotImplementedError
    def move(self, *a): raise NotImplementedError
    def copy_file(self, *a): raise NotImplementedError
    def open_output_stream(self, *a): raise NotImplementedError
    def open_append_stream(self, *a): raise NotImplementedError

def ipc_file(table):
    sink = pa.BufferOutputStream()
    with ipc.new_file(sink, table.schema) as w: w.write_table(table)
    return sink.getvalue().to_pybytes()

files = {f"d/{i}.arrow": ipc_file(pa.table({"a": list(range(i * 10, i * 10 + 10))})) for i in range(4)}
dataset = ds.dataset(list(files), filesystem=pafs.PyFileSystem(Handler(files)), format="ipc")
out = {}
out["s"]=n.Serie.from_(dataset)

print("rows", len(out["s"]), flush=True)
import os
os._exit(0)
"""


def test_a_dataset_over_a_python_file_system_drains_without_a_deadlock():
    import subprocess
    import sys

    done = subprocess.run([sys.executable, "-c", DATASET_SCRIPT], capture_output=True, text=True, timeout=60)
    assert "rows 40" in done.stdout, done.stderr
