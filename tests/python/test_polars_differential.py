"""Random polars frames through the record media, with polars as the oracle.

polars' own generator draws the frames: chunked, with values masked out under
nulls, categoricals, enums, structs and lists of every dtype it has. Each frame
is written to Arrow IPC, Parquet and Avro, and must read back as it was, by
polars and by us, or be refused with nothing stored; an append of a window of
it must read back as the two frames one after the other, and a merge of rows
drawn again under old and new keys as the merge rule gives them. Partitioned
appends into a local folder read back leaf by leaf as the rows were.
"""
import io
import os
import tempfile

import pyarrow as pa
import pytest
from hypothesis import HealthCheck, given, note, settings
from hypothesis import strategies as st

from conftest import read_avro
import tessmar._native as native

pl = pytest.importorskip("polars")
from polars.testing import assert_frame_equal  # noqa: E402
from polars.testing.parametric import dataframes  # noqa: E402

_CHECKS = [HealthCheck.too_slow, HealthCheck.data_too_large, HealthCheck.filter_too_much]
_HUNT = os.environ.get("TESSMAR_HYPOTHESIS_PROFILE") == "hunt"
SETTINGS = settings(max_examples=1500 if _HUNT else 200, derandomize=not _HUNT, deadline=None,
                    database=None, suppress_health_check=_CHECKS)

MEDIA = {"ipc": "application/vnd.apache.arrow.stream", "ipc_file": "application/vnd.apache.arrow.file",
         "parquet": "application/vnd.apache.parquet", "avro": "application/avro"}
# Objects never cross; 128-bit integers cross as polars' own format, which Arrow does not read.
FRAMES = dataframes(max_cols=4, max_size=30, excluded_dtypes=[pl.Object, pl.Int128, pl.UInt128, pl.Extension],
                    allow_time_zones=False)
REFUSALS = (ValueError, TypeError, NotImplementedError)


def written(frame, medium, commit_row_size=None):
    handle = native.Buffer.from_bytes(b"")
    handle.media_type = MEDIA[medium]
    options = native.RecordOptions(MEDIA[medium])
    if commit_row_size is not None:
        # Each commit after the first reads the stored rows back and casts the new ones to them.
        options.commit_row_size = commit_row_size
    try:
        handle.overwrite_polars_frame(frame, options=options)
    except REFUSALS as refused:
        note(f"refused: {refused}")
        assert handle.read_bytes() == b""
        return None
    return handle


@SETTINGS
@given(FRAMES, st.sampled_from(sorted(MEDIA)), st.sampled_from([None, 1, 3]))
def test_frames_read_back_as_written(frame, medium, commit_row_size):
    note(repr(frame.schema))
    handle = written(frame, medium, commit_row_size)
    if handle is None:
        # Avro spells no unsigned 64-bit integer, no nanosecond time of day and no duration.
        assert medium == "avro"
        return
    data = handle.read_bytes()
    ours = handle.read_polars_frame()
    if medium == "ipc":
        assert_frame_equal(ours, frame)
        assert_frame_equal(pl.read_ipc_stream(io.BytesIO(data)), frame)
        return
    if medium == "ipc_file":
        assert_frame_equal(ours, frame)
        assert_frame_equal(pl.read_ipc(io.BytesIO(data)), frame)
        return
    assert_frame_equal(ours, frame, check_dtypes=False)
    if medium == "parquet":
        assert_frame_equal(pl.read_parquet(io.BytesIO(data)), frame, check_dtypes=False)
    else:
        assert len(read_avro(data)) == frame.height


@SETTINGS
@given(FRAMES, st.sampled_from(sorted(MEDIA)), st.data())
def test_appended_windows_follow_the_stored_rows(frame, medium, data):
    handle = written(frame, medium)
    if handle is None:
        return
    first = handle.read_polars_frame()
    window = frame.slice(data.draw(st.integers(0, frame.height), label="start"))
    handle.append_polars_frame(window)
    assert_frame_equal(handle.read_polars_frame(), pl.concat([first, window.cast(first.schema, strict=False)]),
                       check_dtypes=False)
    if medium.startswith("ipc"):
        # A stream replaces dictionaries; a file states each once, as polars reads no replacement there.
        read = pl.read_ipc if medium == "ipc_file" else pl.read_ipc_stream
        assert_frame_equal(read(io.BytesIO(handle.read_bytes())), handle.read_polars_frame())


# The files polars writes itself: an IPC file's bytes after its magic are no
# stream there (its schema lies bare before the batches), bodies compressed
# or not.
POLARS_WRITES = {
    "ipc_file": lambda frame, out: frame.write_ipc(out, compression="uncompressed"),
    "ipc_file_zstd": lambda frame, out: frame.write_ipc(out, compression="zstd"),
    "ipc_file_lz4": lambda frame, out: frame.write_ipc(out, compression="lz4"),
    "ipc": lambda frame, out: frame.write_ipc_stream(out),
    "parquet": lambda frame, out: frame.write_parquet(out),
}


@SETTINGS
@given(FRAMES, st.sampled_from(sorted(POLARS_WRITES)), st.data())
def test_files_polars_writes_read_back_and_keep_their_rows_under_appends(frame, writer, data):
    note(repr(frame.schema))
    sink = io.BytesIO()
    POLARS_WRITES[writer](frame, sink)
    medium = "parquet" if writer == "parquet" else writer[:8].rstrip("_")
    handle = native.Buffer.from_bytes(sink.getvalue())
    handle.media_type = MEDIA[medium]
    first = handle.read_polars_frame()
    assert_frame_equal(first, frame, check_dtypes=writer != "parquet")
    window = frame.slice(data.draw(st.integers(0, frame.height), label="start"))
    try:
        handle.append_polars_frame(window)
    except REFUSALS as refused:
        note(f"refused: {refused}")
        assert handle.read_bytes() == sink.getvalue()
        return
    want = pl.concat([first, window.cast(first.schema, strict=False)])
    assert_frame_equal(handle.read_polars_frame(), want, check_dtypes=False)
    read = {"ipc_file": pl.read_ipc, "ipc": pl.read_ipc_stream, "parquet": pl.read_parquet}[medium]
    assert_frame_equal(read(io.BytesIO(handle.read_bytes())), handle.read_polars_frame(), check_dtypes=False)


def merged_rows(stored, incoming):
    """The merge rule: a stored row whose key comes in takes the last incoming
    row of that key; a new key follows at the place of its first appearance,
    with its last row."""
    last = {k: i for i, k in enumerate(incoming["k"].to_list())}
    stored_keys = set(stored["k"].to_list())
    rows = [incoming[last[k]] if k in last else stored[i] for i, k in enumerate(stored["k"].to_list())]
    seen = set()
    for k in incoming["k"].to_list():
        if k not in stored_keys and k not in seen:
            seen.add(k)
            rows.append(incoming[last[k]])
    return pl.concat(rows) if rows else stored.head(0)


# Avro has no 64-bit unsigned integers, nanosecond times nor durations: those merge nowhere there.
MERGED = dataframes(min_cols=1, max_cols=2, max_size=8, allow_time_zones=False,
                    excluded_dtypes=[pl.Object, pl.Int128, pl.UInt128, pl.Extension, pl.UInt64, pl.Time, pl.Duration])


@SETTINGS
@given(MERGED, st.sampled_from(sorted(MEDIA)), st.sampled_from([None, 1, 3]), st.data())
def test_merges_follow_the_rule(frame, medium, commit_row_size, data):
    keys = st.lists(st.integers(0, 5), min_size=frame.height, max_size=frame.height)
    stored_frame = frame.with_columns(pl.Series("k", data.draw(keys, label="stored keys"), dtype=pl.Int16))
    handle = written(stored_frame, medium)
    if handle is None or frame.height == 0:
        return
    stored = handle.read_polars_frame()
    # Incoming rows: stored values drawn again under old and new keys.
    picks = data.draw(st.lists(st.integers(0, frame.height - 1), max_size=6), label="rows")
    new_keys = data.draw(st.lists(st.integers(0, 7), min_size=len(picks), max_size=len(picks)), label="keys")
    incoming = stored_frame[picks].with_columns(pl.Series("k", new_keys, dtype=pl.Int16))
    options = native.RecordOptions(MEDIA[medium])
    if commit_row_size is not None:
        options.commit_row_size = commit_row_size
    handle.merge_polars_frame(incoming, merge_by=["k"], options=options)
    assert_frame_equal(handle.read_polars_frame(), merged_rows(stored, incoming.cast(stored.schema, strict=False)),
                       check_dtypes=False)


@SETTINGS
@given(dataframes(max_cols=3, max_size=20, allow_time_zones=False,
                  excluded_dtypes=[pl.Object, pl.Int128, pl.UInt128, pl.Extension]),
       st.sampled_from(["ipc", "parquet"]), st.sampled_from([None, 1, 3]), st.data())
def test_partitioned_appends_read_back_leaf_by_leaf(frame, medium, commit_row_size, data):
    parts = data.draw(st.lists(st.sampled_from(["a", "b", "c"]), min_size=frame.height, max_size=frame.height))
    rows = frame.with_columns(pl.Series("at", range(frame.height), dtype=pl.Int64), pl.Series("part", parts))
    options = native.RecordOptions(MEDIA[medium])
    options.field = native.Field.from_arrow_schema(pa.table(rows).schema).with_partition_fields(["part"])
    if commit_row_size is not None:
        options.commit_row_size = commit_row_size
    with tempfile.TemporaryDirectory() as root:
        native.LocalFolder(root).append_polars_frame(rows, options=options)
        back = native.LocalFolder(root).read_polars_frame(options=MEDIA[medium])
    if frame.height == 0:
        return
    got = back.sort("at").select(rows.columns)
    assert_frame_equal(got, rows.with_columns(pl.col("part").cast(got.schema["part"])), check_dtypes=False)
