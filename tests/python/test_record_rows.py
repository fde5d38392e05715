"""Rows read as Python values, frames and scans: `read_records` and its
iterator, the pandas and polars reads, `scan_arrow` and `scan_polars`, over
every storage kind and against pyarrow, pandas and polars as peers."""

from __future__ import annotations

import dataclasses
import gzip
import io
import subprocess
import sys
import threading
import uuid
from typing import Optional

import pandas as pd
import polars as pl
import pyarrow as pa
import pyarrow.dataset as pads
import pyarrow.fs as pafs
import pyarrow.parquet as pq
import pytest

import tessmar._native as native
from object_stores import store_of

PARQUET = "application/vnd.apache.parquet"

TABLE = pa.table({
    "id": pa.array([1, 2, 3, 4], pa.int64()),
    "name": pa.array(["a", None, "c", "d"]),
    "score": pa.array([0.5, 1.5, None, 3.5]),
    "flag": pa.array([True, False, True, None]),
    "at": pa.array([{"x": 1, "y": "p"}, {"x": 2, "y": None}, None, {"x": 4, "y": "s"}],
                   pa.struct([("x", pa.int32()), ("y", pa.string())])),
})


def parquet_bytes(table=TABLE, **kwargs):
    sink = io.BytesIO()
    pq.write_table(table, sink, **kwargs)
    return sink.getvalue()


def ipc_stream(*batches, schema=None):
    sink = io.BytesIO()
    with pa.ipc.new_stream(sink, schema or batches[0].schema) as writer:
        for batch in batches:
            writer.write_batch(batch)
    return sink.getvalue()


def buffer_of(data, media):
    handle = native.IOBase.from_bytes(data)
    handle.media_type = media
    return handle


def local(tmp_path):
    path = tmp_path / "t.parquet"
    pq.write_table(TABLE, path)
    return native.LocalFile(path)


def hive_folder(tmp_path):
    # One leaf per id: the folder adds the partition column `part`.
    for part, rows in (("x", TABLE.slice(0, 2)), ("y", TABLE.slice(2))):
        (tmp_path / "tree" / f"part={part}").mkdir(parents=True)
        pq.write_table(rows, tmp_path / "tree" / f"part={part}" / "leaf.parquet")
    return native.LocalFolder(tmp_path / "tree")


def fs_file(tmp_path):
    path = tmp_path / "t.parquet"
    pq.write_table(TABLE, path)
    return native.FsFile(pafs.LocalFileSystem(), str(path))


def s3_file(tmp_path):
    store = store_of("s3")
    key = store.prefix() + "t.parquet"
    store.put(key, parquet_bytes())
    return native.S3File(store.location(key), options=store.options)


KINDS = {
    "buffer": lambda tmp_path: buffer_of(parquet_bytes(), PARQUET),
    "local file": local,
    "local folder": hive_folder,
    "fs file": fs_file,
    "s3 file": s3_file,
}


def expected_rows(kind):
    rows = TABLE.to_pylist()
    if kind == "local folder":
        rows = [dict(row, part="x" if i < 2 else "y") for i, row in enumerate(rows)]
    return rows


def by_id(rows):
    return sorted(rows, key=lambda row: row["id"])


@dataclasses.dataclass
class Inner:
    x: int
    y: Optional[str]


@dataclasses.dataclass
class Projected:
    score: Optional[float]
    id: float
    at: Optional[Inner]


# ---- read_records ------------------------------------------------------------


@pytest.mark.parametrize("kind", list(KINDS))
def test_records_of_every_kind_are_the_rows_pyarrow_reads(kind, tmp_path):
    handle = KINDS[kind](tmp_path)
    assert by_id(handle.read_records()) == expected_rows(kind)
    # A dataclass projects and casts the read to its fields, nested ones as instances.
    rows = sorted(handle.read_records(Projected), key=lambda row: row.id)
    assert rows == [Projected(r["score"], float(r["id"]), None if r["at"] is None else Inner(**r["at"]))
                    for r in TABLE.to_pylist()]
    assert all(type(row.id) is float for row in rows)


def test_a_declared_field_wins_over_the_class_and_rows_still_build_it():
    handle = buffer_of(parquet_bytes(), PARQUET)

    @dataclasses.dataclass
    class Ids:
        id: int
        name: Optional[str] = "?"

    field = native.Field("row", "struct(id: int64)", False)
    assert list(handle.read_records(Ids, field=field)) == [Ids(i) for i in (1, 2, 3, 4)]
    # The options the call gives are the read's: a field there wins too.
    options = native.RecordOptions(PARQUET)
    options.field = field
    assert list(handle.read_records(cls=Ids, options=options))[0] == Ids(1)


def test_nested_structs_arrive_as_dicts_and_empty_batches_are_skipped():
    schema = pa.schema([("a", pa.int64()), ("s", pa.struct([("b", pa.list_(pa.string()))]))])
    empty = pa.RecordBatch.from_pylist([], schema=schema)
    full = pa.RecordBatch.from_pylist([{"a": 1, "s": {"b": ["u", None]}}, {"a": 2, "s": None}], schema=schema)
    handle = buffer_of(ipc_stream(empty, empty, full, empty, full, schema=schema), "application/vnd.apache.arrow.stream")
    rows = handle.read_records()
    assert iter(rows) is rows
    assert next(rows) == {"a": 1, "s": {"b": ["u", None]}}
    assert list(rows) == [{"a": 2, "s": None}, {"a": 1, "s": {"b": ["u", None]}}, {"a": 2, "s": None}]
    # After the end a later step asks the reader again, which has ended too.
    with pytest.raises(StopIteration):
        next(rows)
    no_rows = buffer_of(ipc_stream(empty, schema=schema), "application/vnd.apache.arrow.stream")
    assert list(no_rows.read_records()) == []


def extension_table():
    """Canonical extension columns at the top, under a list and in a struct,
    which Arrow's own readers answer typed by its extension registry."""
    key = uuid.UUID(int=5)
    keys = pa.ExtensionArray.from_storage(pa.uuid(), pa.array([key.bytes, None, key.bytes], pa.binary(16)))
    return pa.table({
        "key": keys,
        "doc": pa.array(['{"a": 1}', None, "[]"], pa.json_()),
        "flag": pa.array([1, 0, None], pa.bool8()),
        "blob": pa.ExtensionArray.from_storage(pa.opaque(pa.binary(), "t", "v"), pa.array([b"x", None, b""])),
        "pair": pa.ExtensionArray.from_storage(pa.fixed_shape_tensor(pa.int32(), [2]),
                                               pa.array([[1, 2], None, [3, 4]], pa.list_(pa.int32(), 2))),
        "keys": pa.ListArray.from_arrays(pa.array([0, 1, 1, 3], pa.int32()), keys),
        "inner": pa.StructArray.from_arrays([pa.array(["1", None, "2"], pa.json_())], names=["j"]),
    }), key


@pytest.mark.parametrize("media", [PARQUET, "application/vnd.apache.arrow.stream", "application/vnd.apache.arrow.file"])
def test_extension_columns_of_a_stored_file_read_as_rows(media):
    table, key = extension_table()
    handle = native.IOBase.from_bytes(b"")
    handle.media_type = media
    handle.write_arrow(table)
    assert handle.read_arrow_reader().read_all().schema.field("key").type == pa.uuid()
    text = str(key)
    assert list(handle.read_records()) == [
        {"key": text, "doc": '{"a": 1}', "flag": 1, "blob": b"x", "pair": [1, 2], "keys": [text], "inner": {"j": "1"}},
        {"key": None, "doc": None, "flag": 0, "blob": None, "pair": None, "keys": [], "inner": {"j": None}},
        {"key": text, "doc": "[]", "flag": None, "blob": b"", "pair": [3, 4], "keys": [None, text], "inner": {"j": "2"}},
    ]


@pytest.mark.parametrize("cls, named", [(int, "type"), (3, "int"), (Projected(1.0, 1.0, None), "test_record_rows.Projected")])
def test_a_class_that_is_no_dataclass_type_is_refused(cls, named):
    with pytest.raises(TypeError) as refused:
        buffer_of(parquet_bytes(), PARQUET).read_records(cls)
    assert str(refused.value) == "expected a dataclass type or None, got " + named


def test_record_read_failures_are_value_errors(tmp_path):
    missing = native.LocalFile(tmp_path / "missing.parquet")
    with pytest.raises(ValueError, match="expected a file at"):
        missing.read_records()
    corrupt = buffer_of(b"PAR1 not parquet at all PAR1", PARQUET)
    for read in (corrupt.read_records, corrupt.read_pandas_frame, corrupt.read_polars):
        with pytest.raises(ValueError):
            read()


def test_a_failing_constructor_passes_its_row_and_the_next_goes_on():
    calls = []

    @dataclasses.dataclass
    class Picky:
        id: int

        def __post_init__(self):
            calls.append(self.id)
            if self.id == 2:
                raise RuntimeError("no two")

    rows = buffer_of(parquet_bytes(), PARQUET).read_records(Picky)
    assert next(rows).id == 1
    with pytest.raises(RuntimeError, match="no two"):
        next(rows)
    assert [row.id for row in rows] == [3, 4] and calls == [1, 2, 3, 4]


def test_an_iterator_belongs_to_the_thread_that_made_it():
    rows = buffer_of(parquet_bytes(), PARQUET).read_records()
    seen = []

    def elsewhere():
        for step in (lambda: next(rows), lambda: iter(rows)):
            try:
                step()
            except RuntimeError as error:
                seen.append(str(error))

    thread = threading.Thread(target=elsewhere)
    thread.start()
    thread.join()
    assert seen == ["RecordIterator is unsendable, but sent to another thread"] * 2
    assert len(list(rows)) == 4
    # Its own thread may read another handle's rows while this one waits.
    made = []
    thread = threading.Thread(target=lambda: made.append(list(buffer_of(parquet_bytes(), PARQUET).read_records())))
    thread.start()
    thread.join()
    assert made == [TABLE.to_pylist()]


def test_a_step_from_inside_its_own_constructor_is_refused():
    holder = {}

    @dataclasses.dataclass
    class Reentrant:
        id: int

        def __post_init__(self):
            next(holder["rows"])

    holder["rows"] = buffer_of(parquet_bytes(), PARQUET).read_records(Reentrant)
    with pytest.raises(RuntimeError, match="^Already borrowed$"):
        next(holder["rows"])


# ---- frames ------------------------------------------------------------------


def three_batches():
    batches = [TABLE.slice(i, n).to_batches()[0] for i, n in ((0, 1), (1, 2), (3, 1))]
    return buffer_of(ipc_stream(*batches), "application/vnd.apache.arrow.stream"), batches


@pytest.mark.parametrize("read, convert", [
    ("read_pandas", lambda batch: batch.to_pandas()),
    ("read_polars", pl.from_arrow),
])
def test_a_frame_per_batch_when_the_caller_steps(read, convert):
    handle, batches = three_batches()
    frames = getattr(handle, read)()
    assert type(frames) is map
    got = list(frames)
    assert len(got) == 3
    for frame, batch in zip(got, batches):
        expected = convert(batch)
        assert frame.equals(expected) if isinstance(frame, pl.DataFrame) else frame.equals(expected)


@pytest.mark.parametrize("kind", list(KINDS))
def test_one_frame_of_every_row(kind, tmp_path):
    handle = KINDS[kind](tmp_path)
    expected = pa.Table.from_pylist(expected_rows(kind))
    pandas_frame = handle.read_pandas_frame().sort_values("id", ignore_index=True)
    pd.testing.assert_frame_equal(pandas_frame, expected.to_pandas(), check_dtype=kind != "local folder")
    polars_frame = handle.read_polars_frame(batch_row_size=1).sort("id")
    assert polars_frame.equals(pl.from_arrow(expected))


@pytest.mark.parametrize("library", ["polars"])
def test_a_missing_frame_library_is_named_twice(library):
    script = f"""
import sys
sys.modules[{library!r}] = None
import pyarrow as pa, io, pyarrow.parquet as pq
import tessmar._native as native
sink = io.BytesIO()
pq.write_table(pa.table({{"a": [1]}}), sink)
handle = native.IOBase.from_bytes(sink.getvalue())
handle.media_type = "{PARQUET}"
for read in (handle.read_{library}, handle.read_{library}_frame):
    try:
        read()
    except ImportError as error:
        print(error)
"""
    out = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, check=True).stdout
    line = (f"reading rows as {library} frames needs {library} installed, and importing it failed: "
            f"import of {library} halted; None in sys.modules")
    assert out.splitlines() == [line, line]


# ---- scans -------------------------------------------------------------------


def gz_parquet(tmp_path):
    path = tmp_path / "t.parquet.gz"
    path.write_bytes(gzip.compress(parquet_bytes()))
    return native.LocalFile(path)


def ipc_file(tmp_path):
    path = tmp_path / "t.arrow"
    with pa.ipc.new_file(path, TABLE.schema) as writer:
        writer.write_table(TABLE)
    return native.LocalFile(path)


@pytest.mark.parametrize("make, library_road", [
    (local, True),
    (lambda tmp_path: buffer_of(parquet_bytes(), PARQUET), False),
    (ipc_file, False),
])
def test_scans_take_the_library_road_only_for_a_local_parquet_file(make, library_road, tmp_path):
    for scan in ("scan_arrow", "scan_polars"):
        handle = make(tmp_path)
        handle.open()
        got = getattr(handle, scan)()
        # The library's own scan reads the file as stored: the handle is closed first.
        assert handle.closed or not library_road
        if scan == "scan_arrow":
            assert isinstance(got, pads.Scanner) and got.to_table().equals(TABLE)
        else:
            assert isinstance(got, pl.LazyFrame) and got.collect().equals(pl.from_arrow(TABLE))
        # A closed handle opens again on its next operation.
        assert handle.row_size == 4


def test_a_compressed_parquet_name_takes_the_native_road(tmp_path):
    # The native reader refuses what PyArrow would be handed as a plain file.
    for scan in ("scan_arrow", "scan_polars"):
        with pytest.raises(ValueError, match="expected an uncompressed parquet handle, got gzip coding"):
            getattr(gz_parquet(tmp_path), scan)()


@pytest.mark.parametrize("given", ["options", "properties"])
def test_options_or_properties_alone_shape_a_local_parquet_scan(given, tmp_path):
    settings = {"field": native.Field("row", "struct(id: int64, name: utf8)", False), "max_row_size": 3}
    options = native.RecordOptions(PARQUET)
    for name, value in settings.items():
        setattr(options, name, value)
    call = {"options": options} if given == "options" else settings
    expected = TABLE.select(["id", "name"]).slice(0, 3)
    assert local(tmp_path).scan_arrow(**call).to_table().equals(expected)
    assert local(tmp_path).scan_polars(**call).collect().equals(pl.from_arrow(expected))


def test_scan_failures_keep_their_kind_or_become_value_errors(tmp_path):
    missing = native.LocalFile(tmp_path / "missing.arrow")
    missing.media_type = "application/vnd.apache.arrow.file"
    with pytest.raises(FileNotFoundError):
        missing.scan_arrow()
    with pytest.raises(ValueError, match="expected a file at"):
        missing.scan_polars()


def test_a_chunked_record_column_reads_one_batch_per_chunk():
    field = native.Field("row", "struct(a: int64)", False)
    empty = native.ChunkedSerie.empty(field).into_arrow_reader()
    assert empty.schema == pa.schema([pa.field("a", pa.int64())]) and list(empty) == []
    serie = native.Serie.from_arrow_array(pa.array([{"a": 1}, {"a": 2}]))
    chunked = native.ChunkedSerie.from_series([serie, serie.slice(0, 1), serie])
    assert [b.to_pylist() for b in chunked.into_arrow_reader()] == [[{"a": 1}, {"a": 2}], [{"a": 1}],
                                                                     [{"a": 1}, {"a": 2}]]
