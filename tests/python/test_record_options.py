"""The Python class of record options: defaults per encoding, the settings one
encoding has alone, merge keys, the hash lock and copies, the declared field,
and shaping a stream."""

from __future__ import annotations

import copy
import subprocess
import sys

import pyarrow as pa
import pytest

import tessmar._native as N
from tessmar._native import Field, RecordOptions

PARQUET = "application/vnd.apache.parquet"
AVRO = "application/avro"
IPC = "application/vnd.apache.arrow.stream"
TEXT = "text/plain"


@pytest.mark.parametrize(
    ("media_type", "essence", "compression", "row_group", "codec"),
    [
        (PARQUET, PARQUET, "zstd(1)", 1048576, None),
        (AVRO, AVRO, None, None, "deflate"),
        (IPC, IPC, None, None, None),
        ("application/vnd.apache.arrow.file", IPC, None, None, None),
        (TEXT, TEXT, None, None, None),
    ],
)
def test_defaults_per_encoding(media_type, essence, compression, row_group, codec):
    for options in (RecordOptions(media_type), RecordOptions.for_media_type(N.MimeType(media_type))):
        assert str(options.mime_type) == essence
        assert (options.name, options.field, options.safe, options.level) == ("row", None, False, 6)
        assert (options.batch_row_size, options.commit_row_size, options.max_row_size, options.max_byte_size) == (
            None, None, None, None)
        assert options.merge_by == []
        assert (options.compression, options.max_row_group_size, options.block_codec) == (compression, row_group, codec)
        assert options.key_value_metadata == ({} if media_type == PARQUET else None)
        assert options.sync_marker is None and options.timezone is None


def test_unknown_media_types_are_refused():
    with pytest.raises(ValueError, match=r"^invalid record value at \$: expected a record encoding .*got text/csv$"):
        RecordOptions("text/csv")
    with pytest.raises(TypeError):
        RecordOptions(3)


@pytest.mark.parametrize(
    ("media_type", "name", "value", "message"),
    [
        (PARQUET, "sync_marker", b"0" * 16, r"\$\.sync_marker: expected Avro options to set a synchronization marker, "
         r"got application/vnd.apache.parquet options"),
        (PARQUET, "sync_marker", b"abc", r"\$\.sync_marker: expected Avro options"),
        (AVRO, "sync_marker", b"0" * 15, r"\$\.sync_marker: expected exactly 16 bytes, got 15"),
        (AVRO, "sync_marker", b"0" * 17, r"\$\.sync_marker: expected exactly 16 bytes, got 17"),
        (AVRO, "key_value_metadata", {"k": "v"}, r"\$\.key_value_metadata: expected Parquet options to set footer metadata"),
        (PARQUET, "timezone", "UTC", r"\$\.timezone: expected text options to set an autotyping timezone"),
        (IPC, "compression", "snappy", r"\$\.compression: expected Parquet options to set a page compression"),
        (AVRO, "max_row_group_size", 10, r"\$\.max_row_group_size: expected Parquet options to set a row-group size"),
        (TEXT, "block_codec", "snappy", r"\$\.block_codec: expected Avro options to set a block codec, got text/plain"),
        (PARQUET, "max_row_group_size", 0,
         r"\$\.max_row_group_size: expected max_row_group_size to be a non-zero row count, got 0"),
        (PARQUET, "compression", "gzip(10)", r"\$\.compression: expected a gzip level from 1 to 9"),
        (PARQUET, "batch_row_size", 0, r"\$\.batch_row_size: expected batch_row_size to be a non-zero row count"),
    ],
)
def test_refused_settings_leave_the_options_unchanged(media_type, name, value, message):
    options = RecordOptions(media_type)
    before = options.stable_hash()
    with pytest.raises(ValueError, match="^invalid record value at " + message):
        setattr(options, name, value)
    assert options.stable_hash() == before


def test_encoding_settings_round_trip():
    parquet = RecordOptions(PARQUET)
    parquet.compression = "SNAPPY"
    parquet.max_row_group_size = 10
    parquet.key_value_metadata = {"a": "1", "b": "2"}
    parquet.key_value_metadata = {"c": "3"}
    assert (parquet.compression, parquet.max_row_group_size, parquet.key_value_metadata) == ("snappy", 10, {"c": "3"})
    avro = RecordOptions(AVRO)
    avro.sync_marker = b"0123456789abcdef"
    avro.block_codec = "null"
    assert (avro.sync_marker, avro.block_codec) == (b"0123456789abcdef", "null")
    avro.sync_marker = None
    assert avro.sync_marker is None
    text = RecordOptions(TEXT)
    text.timezone = "UTC"
    assert str(text.timezone) == "UTC"


def test_stable_hash():
    parquet, ipc = RecordOptions(PARQUET), RecordOptions(IPC)
    assert parquet.stable_hash() != ipc.stable_hash()
    assert copy.copy(parquet).stable_hash() == parquet.stable_hash()
    avro = RecordOptions(AVRO)
    unmarked = avro.stable_hash()
    avro.sync_marker = bytes(16)
    assert avro.stable_hash() != unmarked
    # The same in a fresh interpreter (no per-process seed).
    code = "import tessmar._native as N; print(N.RecordOptions('application/vnd.apache.parquet').stable_hash())"
    fresh = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    assert int(fresh.stdout) == parquet.stable_hash()


@pytest.mark.parametrize(
    ("keys", "repeated"),
    [(["id", "ID"], "ID"), (["a", "b", "a"], "a"), (["a", "A", "a"], "A"), ("a, b, A", "A"),
     (["é", "É"], None), (["id", "name"], None), (["id"], None), ([], None), ("id, name", None)],
)
def test_merge_keys_are_unique_and_stay_after_a_refusal(keys, repeated):
    options = RecordOptions(PARQUET)
    names = [k.strip() for k in keys.split(",")] if isinstance(keys, str) else keys
    if repeated is None:
        options.merge_by = keys
    else:
        with pytest.raises(ValueError, match=rf"^invalid record value at \$\.merge_by: expected each match key column "
                                             rf"once, got {repeated} twice$"):
            options.merge_by = keys
    assert options.merge_by == names


def test_merge_keys_beyond_column_names_are_unsupported():
    options = RecordOptions(PARQUET)
    options.merge_by = ["id"]
    with pytest.raises(Exception, match="expression language"):
        options.merge_by = "a + 1"
    assert options.merge_by == ["id"]
    options.merge_by = None
    assert options.merge_by == []


def test_hashed_options_are_frozen_and_copies_are_not():
    options = RecordOptions(PARQUET)
    digest = options.stable_hash()
    hash(options)
    for name, value in [("safe", True), ("merge_by", ["id"]), ("commit_row_size", 10),
                        ("field", pa.schema([("a", pa.int64())])), ("max_row_size", 5), ("name", "x"),
                        ("compression", "snappy")]:
        with pytest.raises(TypeError, match=r"^hashed RecordOptions are frozen; copy them before mutation$"):
            setattr(options, name, value)
    with pytest.raises(TypeError, match="frozen"):
        options.remove_field()
    # A typed setter converts its value first.
    with pytest.raises(TypeError) as wrong:
        options.safe = "yes"
    assert "frozen" not in str(wrong.value)
    assert options.stable_hash() == digest
    for made in (copy.copy(options), copy.deepcopy(options)):
        made.safe = True
        made.merge_by = ["id"]
        assert made.safe and made.merge_by == ["id"]


def test_declared_field():
    options = RecordOptions(PARQUET)
    options.name = "r"
    options.field = pa.schema([("a", pa.int64())])
    assert options.field.name == "r" and not options.field.nullable
    options.field = Field("x", "struct(a: int64)")
    assert (options.name, options.field.nullable) == ("x", False)
    options.name = "y"
    assert options.field.name == "y"
    removed = options.remove_field()
    assert removed.name == "y" and options.field is None and options.name == "y"
    assert options.remove_field() is None
    options.field = pa.schema([("a", pa.int64())])
    options.field = None
    assert options.field is None and options.name == "y"


def test_apply_arrow_reader():
    table = pa.table({"a": pa.array([1, 2, 3], pa.int32())})
    shaped = RecordOptions(PARQUET).apply_arrow_reader(table).read_all()
    assert shaped.equals(table)
    options = RecordOptions(PARQUET)
    options.field = pa.schema([("a", pa.int64())])
    assert options.apply_arrow_reader(table).read_all().column("a").type == pa.int64()
    existing = pa.schema([("a", pa.int64()), ("b", pa.utf8())])
    completed = RecordOptions(PARQUET).apply_arrow_reader(table, existing).read_all()
    assert completed.column_names == ["a", "b"] and completed.column("b").null_count == 3


def test_handles_answer_fresh_options(tmp_path):
    parquet = N.LocalFile(tmp_path / "x.parquet").record_options()
    assert isinstance(parquet, RecordOptions) and parquet.compression == "zstd(1)"
    parquet.safe = True
    assert isinstance(N.LocalFile(tmp_path / "x.txt").record_options(), N.TextOptions)


def test_read_doors_take_the_options():
    table = pa.table({"a": pa.array(range(5), pa.int64())})
    sink = pa.BufferOutputStream()
    with pa.ipc.new_stream(sink, table.schema) as writer:
        writer.write_table(table)
    handle = N.IOBase.from_bytes(sink.getvalue().to_pybytes())
    options = RecordOptions(IPC)
    options.max_row_size = 2
    assert handle.read_arrow_reader(options=options).read_all().num_rows == 2
    options.name = "rows"
    assert handle.read_arrow_field(options=options).name == "rows"
