"""The record writes' doors: inputs of the wrong shape refused before a
one-shot input moves, rows as strings refused, dataclass records through
`into_dict` and back through `from_dict`, frames told by their class's name
and module, and the forms of `write_arrow` and the one-batch writes."""

from __future__ import annotations

import dataclasses
import io
from typing import Optional

import pandas as pd
import pyarrow as pa
import pyarrow.parquet as pq
import pytest

import tessmar._native as native
from tessmar._classes import from_dict, into_dict

PARQUET = "application/vnd.apache.parquet"
TABLE = pa.table({"id": [1, 2]})


def parquet_file(tmp_path, name="t.parquet"):
    return native.LocalFile(tmp_path / name)


def untouched():
    """A generator, and whether anything asked it for an item."""
    asked = []

    def rows():
        asked.append(True)
        yield {"id": 1}

    return rows(), asked


@pytest.mark.parametrize("method, text", [
    ("overwrite_arrow_reader", "expected a pyarrow.RecordBatchReader or Arrow C stream reader, got object"),
    ("overwrite_arrow_table", "expected a pyarrow.Table, got object"),
    ("overwrite_arrow_batch", "expected a pyarrow.RecordBatch, got object"),
    ("overwrite_pandas", "expected a pandas frame or an iterable of them, got object"),
    ("overwrite_polars", "expected a polars frame or an iterable of them, got object"),
    ("overwrite_pandas_frame", "expected one pandas frame, got object"),
    ("overwrite_polars_frame", "expected one polars frame, got object"),
    ("overwrite_records", "expected an iterable of mapping, sequence, or dataclass records, got object"),
])
def test_inputs_of_the_wrong_shape_and_refused_options_leave_the_input_alone(tmp_path, method, text):
    target = parquet_file(tmp_path)
    with pytest.raises(TypeError) as refused:
        getattr(target, method)(object())
    assert str(refused.value) == text
    # Options refused by the write preparation come before the input: a generator is never asked.
    for properties, message in [
        ({"merge_by": ["id"]}, "write mode overwrite does not accept merge_by"),
        ({"commit_row_size": 0}, "expected commit_row_size to be a non-zero row count, got 0"),
    ]:
        rows, asked = untouched()
        with pytest.raises(ValueError, match=message):
            getattr(target, method)(rows, **properties)
        assert asked == []
    assert not (tmp_path / "t.parquet").exists()


@pytest.mark.parametrize("records, error, text", [
    (["ab"], TypeError, "expected a row as a mapping or a sequence of its values, got a string"),
    ([(1, 2)], TypeError,
     "expected a row as a mapping, got a sequence of values and no field on the options naming the columns they fill"),
    ({"id": 1}, TypeError, "expected an iterable of records, got one mapping; wrap it in a list"),
    # A later row is read as a first one.
    ([{"id": 1}, "ab"], TypeError, "expected a row as a mapping or a sequence of its values, got a string"),
    ([{"id": 1}, (2,)], TypeError,
     "expected a row as a mapping, got a sequence of values and no field on the options naming the columns they fill"),
])
def test_rows_that_name_no_columns_are_refused(tmp_path, records, error, text):
    with pytest.raises(error) as refused:
        parquet_file(tmp_path).overwrite_records(records)
    assert str(refused.value) == text


@dataclasses.dataclass
class Pair:
    a: int
    b: int


def test_sequence_rows_fill_the_declared_columns_exactly(tmp_path):
    field = native.Field("row", "struct(a: int64, b: int64)", False)
    target = parquet_file(tmp_path)
    target.overwrite_records([(1, 2), [3, 4], {"a": 5, "b": 6}, Pair(7, 8)], field=field)
    assert pq.read_table(tmp_path / "t.parquet").to_pylist() == [
        {"a": 1, "b": 2}, {"a": 3, "b": 4}, {"a": 5, "b": 6}, {"a": 7, "b": 8}]
    for row, text in [
        ((1,), "expected a value for every declared column, got a row missing 'b'"),
        ((1, 2, 3), "expected a value for every declared column, got a row with more values than the schema has columns"),
    ]:
        with pytest.raises(ValueError) as refused:
            target.overwrite_records([row], field=field)
        assert str(refused.value) == text


@dataclasses.dataclass
class Point:
    x: float
    y: float


@dataclasses.dataclass
class Track:
    name: str
    start: Point
    stops: list[Point]
    end: Optional[Point] = None


TRACKS = [Track("a", Point(0, 0), [Point(1, 2), Point(3, 4)], Point(5, 6)), Track("b", Point(1, 1), [], None)]


def test_dataclass_records_round_trip_through_into_dict_and_from_dict(tmp_path):
    assert into_dict(TRACKS[0]) == {"name": "a", "start": {"x": 0, "y": 0},
                                    "stops": [{"x": 1, "y": 2}, {"x": 3, "y": 4}], "end": {"x": 5, "y": 6}}
    assert [from_dict(Track, into_dict(t)) for t in TRACKS] == TRACKS
    target = parquet_file(tmp_path)
    target.overwrite_records(TRACKS)
    assert list(target.read_records(Track)) == TRACKS
    # Entries the class does not declare are left out; absent ones take the default.
    assert from_dict(Track, {"name": "c", "start": {"x": 1, "y": 2}, "stops": [], "extra": 1}) == Track(
        "c", Point(1, 2), [])


def test_frames_are_told_by_the_name_and_module_of_their_class(tmp_path):
    class Renamed(pd.DataFrame):
        pass

    class DataFrame(pd.DataFrame):  # the right name, in another module
        pass

    for frame in (Renamed({"id": [1]}), DataFrame({"id": [1]})):
        with pytest.raises(TypeError) as refused:
            parquet_file(tmp_path).overwrite_pandas_frame(frame)
        assert str(refused.value) == f"expected one pandas frame, got {type(frame).__module__}.{type(frame).__qualname__}"
    parquet_file(tmp_path).overwrite_pandas([pd.DataFrame({"id": [1]}), pd.DataFrame({"id": [2]})])
    assert pq.read_table(tmp_path / "t.parquet").column("id").to_pylist() == [1, 2]


def test_write_arrow_with_properties_alone_falls_back_to_the_stream_defaults():
    handle = native.IOBase.from_bytes(b"")
    handle.media_type = "application/octet-stream"
    handle.write_arrow(TABLE, batch_row_size=1)
    with pa.ipc.open_stream(io.BytesIO(handle.read_bytes())) as reader:
        assert reader.read_all().equals(TABLE)


def test_a_failed_one_batch_write_is_a_value_error_with_the_reader_write_text(tmp_path):
    import pyarrow.fs as pafs

    def target():
        missing = pafs.SubTreeFileSystem(str(tmp_path / "nope"), pafs.LocalFileSystem())
        return native.FsFile(missing, "t.parquet")

    with pytest.raises(FileNotFoundError) as by_kind:
        target().append_arrow_table(TABLE)
    with pytest.raises(ValueError) as as_value:
        target().append_arrow_batch(TABLE.to_batches()[0])
    # The same text but for the staging file's random name.
    assert type(as_value.value) is ValueError
    assert str(as_value.value).split("tessmar-write")[0] == str(by_kind.value).split("tessmar-write")[0]
