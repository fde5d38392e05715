"""How a record read or write turns `options` and keyword properties into the
options it runs with, and the counts read without rows."""

from __future__ import annotations

import io
import threading

import pyarrow as pa
import pyarrow.parquet as pq
import pytest

import tessmar._native as native

PARQUET = "application/vnd.apache.parquet"
IPC = "application/vnd.apache.arrow.stream"
CONSUMED = "this handle was consumed by a conversion; use the handle it returned instead"
TABLE = pa.table({"a": [1, 2, 3], "b": ["x", "y", "z"]})


def handle_of(data, media):
    handle = native.IOBase.from_bytes(data)
    handle.media_type = media
    return handle


def parquet_handle():
    sink = io.BytesIO()
    pq.write_table(TABLE, sink)
    return handle_of(sink.getvalue(), PARQUET)


def ipc_bytes():
    sink = io.BytesIO()
    with pa.ipc.new_stream(sink, TABLE.schema) as writer:
        writer.write_table(TABLE)
    return sink.getvalue()


def test_the_optional_form_falls_back_to_the_stream_defaults():
    # The handle's media type names no record encoding; its bytes are an IPC stream.
    handle = handle_of(ipc_bytes(), "application/octet-stream")
    assert handle.read_arrow(max_row_size=2).into_arrow_reader().read_all().equals(TABLE.slice(0, 2))
    with pytest.raises(ValueError, match="expected a record encoding this build implements"):
        handle.read_arrow_reader(max_row_size=2)


def test_properties_apply_to_a_copy_in_call_order_and_ellipsis_is_skipped():
    handle = parquet_handle()
    options = native.RecordOptions(PARQUET)
    options.batch_row_size = 7
    sizes = [len(b) for b in handle.read_arrow_reader(options=options, batch_row_size=2)]
    assert sizes == [2, 1] and options.batch_row_size == 7
    assert [len(b) for b in handle.read_arrow_reader(options=options, batch_row_size=...)] == [3]
    # Properties apply in call order: a root name set after the field renames it, one set before does not.
    field = native.Field("x", "struct(a: int64)", False)
    assert handle.read_arrow_field(field=field, name="r").name == "r"
    assert handle.read_arrow_field(name="r", field=field).name == "x"
    assert handle.read_arrow_field(options=options, max_row_size=1, name=...).name == "row"


def test_an_unknown_or_refused_property_stops_before_anything_is_read(tmp_path):
    missing = native.LocalFile(tmp_path / "missing.parquet")
    with pytest.raises(AttributeError):
        missing.read_arrow_reader(options=PARQUET, no_such_setting=1)
    with pytest.raises(TypeError):
        missing.read_arrow_reader(options=PARQUET, batch_row_size="many", no_such_setting=1)
    with pytest.raises(FileNotFoundError):
        missing.read_arrow_reader(options=PARQUET, batch_row_size=...)


def test_a_subclass_copy_and_setters_run():
    seen = []

    class Checked(native.RecordOptions):
        def __copy__(self):
            seen.append("copy")
            return Checked(PARQUET)

        def __setattr__(self, name, value):
            seen.append(name)
            if name == "max_row_size" and value > 2:
                raise ValueError("at most two rows here")
            super().__setattr__(name, value)

    options = Checked(PARQUET)
    seen.clear()
    with pytest.raises(ValueError, match="^at most two rows here$"):
        parquet_handle().read_arrow_reader(options=options, batch_row_size=1, max_row_size=3, safe=True)
    assert seen == ["copy", "batch_row_size", "max_row_size"]
    assert parquet_handle().read_arrow_reader(options=options, max_row_size=2).read_all().num_rows == 2


@pytest.mark.parametrize("options, error, message", [
    (5, TypeError, "^expected a tessmar.MediaType, tessmar.MimeType, or media string$"),
    ("text/html", ValueError, "expected a record encoding this build implements"),
])
def test_options_that_are_no_record_options_are_refused(options, error, message):
    for read in ("read_arrow_reader", "read_records", "read_pandas_frame", "scan_arrow"):
        with pytest.raises(error, match=message):
            getattr(parquet_handle(), read)(options=options)


def test_options_another_thread_is_changing_are_refused_with_the_borrow_error():
    options = native.RecordOptions(PARQUET)
    holding, done, seen = threading.Event(), threading.Event(), []

    class SlowField:
        def __arrow_c_schema__(self):
            holding.set()
            done.wait(10)
            return pa.field("row", pa.struct([("a", pa.int64())]), nullable=False).__arrow_c_schema__()

    def other():
        holding.wait(10)
        handle = parquet_handle()
        for call in (lambda: handle.read_arrow_reader(options=options),
                     lambda: handle.overwrite_arrow_table(TABLE, options=options),
                     lambda: handle.read_records(options=options, max_row_size=1)):
            try:
                call()
            except RuntimeError as error:
                seen.append(str(error))
        done.set()

    thread = threading.Thread(target=other)
    thread.start()
    options.field = SlowField()
    thread.join()
    assert seen == ["Already mutably borrowed"] * 3


def test_counts_are_attributes_refusing_with_value_errors(tmp_path):
    handle = parquet_handle()
    assert (handle.row_size, handle.column_size) == (3, 2)
    missing = native.LocalFile(tmp_path / "missing.parquet")
    handle.into_text()
    for source in (missing, handle):
        for count in ("row_size", "column_size"):
            with pytest.raises(ValueError) as refused:
                getattr(source, count)
            if source is handle:
                assert str(refused.value) == CONSUMED
            else:
                assert "expected a file at" in str(refused.value)
    with pytest.raises(ValueError, match="^" + CONSUMED + "$"):
        handle.record_options()
    with pytest.raises(AttributeError):
        handle.row_size = 3
