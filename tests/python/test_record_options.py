"""The Python class of record options: defaults per encoding, the settings one
encoding has alone, merge keys, the hash lock and copies, the declared field,
and shaping a stream."""

from __future__ import annotations

import copy
import pickle
import re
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
            35840 if essence == TEXT else None, None, None, None)
        assert options.merge_by == N.Selector.all() and options.select == N.Selector.all() and str(options.filter) == "true"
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
    ],
)
def test_refused_settings_leave_the_options_unchanged(media_type, name, value, message):
    options = RecordOptions(media_type)
    before = options.stable_hash()
    with pytest.raises(ValueError, match="^invalid record value at " + message):
        setattr(options, name, value)
    assert options.stable_hash() == before


def test_an_unknown_block_codec_is_refused_with_the_codec_name_error():
    options = RecordOptions(AVRO)
    before = options.stable_hash()
    with pytest.raises(ValueError) as refused:
        options.block_codec = "Deflate"
    assert str(refused.value) == ("invalid avro data at byte 0: expected an Avro block codec this build implements "
                                  "(null, deflate, snappy, zstandard), got Deflate")
    assert (options.block_codec, options.stable_hash()) == ("deflate", before)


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
    # Keys of bare columns, aliased or quoted, feed what they fed before select lists held terms;
    # a computed key feeds its own text.
    keyed = RecordOptions(PARQUET)
    keyed.merge_by = 'id, name as n, "my col"'
    assert keyed.stable_hash() == 18000347848425698713
    computed = copy.copy(keyed)
    computed.merge_by = 'id, name as n, "my col" + 0'
    assert computed.stable_hash() not in (keyed.stable_hash(), parquet.stable_hash())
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
     (['"é"', '"É"'], None), (["id", "name"], None), (["id"], None), ([], None), ("id, name", None)],
)
def test_merge_keys_are_unique_and_stay_after_a_refusal(keys, repeated):
    options = RecordOptions(PARQUET)
    names = [k.strip().strip('"') for k in (keys.split(",") if isinstance(keys, str) else keys)]
    if repeated is None:
        options.merge_by = keys
    else:
        with pytest.raises(ValueError, match=rf"^invalid record value at \$\.merge_by: expected each match key column "
                                             rf"once, got {repeated} twice$"):
            options.merge_by = keys
    assert options.merge_by.names == names


def test_merge_keys_that_do_not_parse_are_refused():
    options = RecordOptions(PARQUET)
    options.merge_by = ["id"]
    with pytest.raises(ValueError, match=r"at byte 3: expected a value or a name, got the end of the expression$"):
        options.merge_by = "a +"
    assert options.merge_by.columns() == ["id"]
    options.merge_by = None
    assert options.merge_by == N.Selector("*")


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
        assert made.safe and made.merge_by == N.Selector(["id"])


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


def test_apply_arrow_reader_and_batch():
    table = pa.table({"a": pa.array([1, 2, 3], pa.int32())})
    batch = table.to_batches()[0]

    def reader():
        return pa.RecordBatchReader.from_batches(table.schema, table.to_batches())

    plain = RecordOptions(PARQUET)
    assert plain.apply_arrow_reader(reader()).read_all().equals(table)
    assert plain.apply_arrow_batch(batch).equals(batch)
    options = RecordOptions(PARQUET)
    options.field = pa.schema([("a", pa.int64())])
    assert options.apply_arrow_reader(reader()).read_all().column("a").type == pa.int64()
    assert options.apply_arrow_batch(batch).column("a").type == pa.int64()
    existing = pa.schema([("a", pa.int64()), ("b", pa.utf8())])
    for completed in (plain.apply_arrow_reader(reader(), existing).read_all(), plain.apply_arrow_batch(batch, existing)):
        assert completed.column_names == ["a", "b"] and completed.column("b").null_count == 3
    # Whole data is not a reader.
    for whole in (table, batch):
        with pytest.raises(TypeError, match=r"^expected a pyarrow.RecordBatchReader or Arrow C stream reader, got "):
            plain.apply_arrow_reader(whole)
    unsafe = RecordOptions(PARQUET)
    unsafe.field = pa.schema([("a", pa.int8())])
    big = pa.record_batch({"a": pa.array([1, 300], pa.int64())})
    with pytest.raises(ValueError):
        unsafe.apply_arrow_batch(big)
    unsafe.safe = True
    assert unsafe.apply_arrow_batch(big).column("a").to_pylist() == [1, None]


class CountingReader:
    """A stream of int64 batches of the given sizes that counts its pulls."""

    def __init__(self, sizes):
        self.pulls = 0
        schema = pa.schema([("a", pa.int64())])

        def batches():
            for size in sizes:
                self.pulls += 1
                yield pa.record_batch({"a": pa.array(range(size), pa.int64())})

        self.reader = pa.RecordBatchReader.from_batches(schema, batches())


@pytest.mark.parametrize(
    ("rows", "byte_size", "sizes", "answered", "pulls"),
    [(10, None, [4, 4, 4, 4], [4, 4, 2], 3), (8, None, [4, 4, 4], [4, 4], 2), (0, None, [4], [], 0),
     (None, 0, [4], [], 0), (5, None, [0, 4, 0, 4], [0, 4, 0, 1], 4),
     # 8 bytes per int64 row: 20 bytes keep 2 rows of the first batch; 1 byte still yields one row.
     (None, 20, [4, 4], [2], 1), (None, 1, [4, 4], [1], 1), (3, 20, [4], [2], 1)],
)
def test_limit_arrow_reader(rows, byte_size, sizes, answered, pulls):
    options = RecordOptions(IPC)
    options.max_row_size, options.max_byte_size = rows, byte_size
    source = CountingReader(sizes)
    limited = options.limit_arrow_reader(source.reader)
    assert [b.num_rows for b in limited] == answered
    assert source.pulls == pulls


def test_limit_arrow_reader_without_limits_and_with_merge_keys():
    source = CountingReader([4, 4])
    assert RecordOptions(IPC).limit_arrow_reader(source.reader).read_all().num_rows == 8
    options = RecordOptions(IPC)
    options.merge_by = ["id"]
    assert RecordOptions(IPC).limit_arrow_reader(CountingReader([1]).reader).read_all().num_rows == 1
    options.max_byte_size = 20
    with pytest.raises(ValueError, match=r"^invalid record value at \$: expected max_row_size and max_byte_size "
                                         r"without merge_by - a truncated merge .*, got max_byte_size = 20 with "
                                         r"merge_by `id`$"):
        options.limit_arrow_reader(CountingReader([1]).reader)


def state_examples():
    parquet = RecordOptions(PARQUET)
    parquet.compression, parquet.key_value_metadata, parquet.max_row_group_size = "gzip(4)", {"k": "v"}, 7
    parquet.field = Field("r", "struct(a: int64, b: string)")
    parquet.merge_by, parquet.select, parquet.filter = "a as k, b", "* exclude (b)", "a > 1"
    avro = RecordOptions(AVRO)
    avro.sync_marker, avro.block_codec, avro.commit_row_size, avro.safe = b"0123456789abcdef", "null", 0, True
    text = RecordOptions(TEXT)
    text.timezone, text.max_row_size, text.level = "Europe/Paris", 3, 2
    ipc = RecordOptions("application/vnd.apache.arrow.file")
    ipc.batch_row_size, ipc.max_byte_size, ipc.name = 10, 0, "rows"
    return [parquet, avro, text, ipc, RecordOptions(IPC)]


@pytest.mark.parametrize("options", state_examples())
def test_state_round_trips(options):
    for made in (pickle.loads(pickle.dumps(options)), eval(repr(options), vars(N))):
        assert type(made) is RecordOptions
        assert made == options and made.stable_hash() == options.stable_hash()
        assert (made.merge_by, made.select, made.filter, made.field) == (
            options.merge_by, options.select, options.filter, options.field)
    hash(options)
    pickle.loads(pickle.dumps(options)).safe = False  # the lock stays behind


def test_state_entries_and_refusals():
    state = RecordOptions(PARQUET).__reduce__()[1][0]
    assert list(state)[:12] == ["media_type", "name", "field", "safe", "batch_row_size", "commit_row_size",
                                "max_row_size", "max_byte_size", "level", "merge_by", "select", "filter"]
    assert (state["compression"], state["max_row_group_size"], state["key_value_metadata"]) == ("zstd(1)", 1048576, {})
    avro = RecordOptions(AVRO).__reduce__()[1][0]
    assert avro["block_codec"] == "deflate" and "sync_marker" not in avro
    assert RecordOptions("application/vnd.apache.arrow.file").__reduce__()[1][0]["media_type"] == IPC
    assert "timezone" in RecordOptions(TEXT).__reduce__()[1][0]
    read = RecordOptions._from_pickle
    assert read({**avro, "extra": 1}) == RecordOptions(AVRO)
    assert read({**avro, "commit_row_size": True}).commit_row_size == 1
    assert read({**avro, "level": 200}).level == 9
    with pytest.raises(OverflowError):
        read({**avro, "level": 256})
    with pytest.raises(ValueError, match=r'^native pickle state is missing "filter"$'):
        read({k: v for k, v in avro.items() if k != "filter"})
    with pytest.raises(ValueError, match=r"\$\.sync_marker: expected Avro options to set a synchronization marker, "
                                         r"got application/vnd.apache.parquet options"):
        read({**state, "sync_marker": bytes(16)})
    with pytest.raises(ValueError, match=r"\$\.sync_marker: expected exactly 16 bytes, got 15"):
        read({**avro, "sync_marker": bytes(15)})
    with pytest.raises(ValueError, match=r"\$\.merge_by: expected each match key column once, got ID twice"):
        read({**avro, "merge_by": "id, ID"})
    with pytest.raises(TypeError, match="state"):
        read([("media_type", AVRO)])


def test_comparison_is_a_total_order():
    kinds = [RecordOptions(m) for m in (TEXT, AVRO, PARQUET, IPC)]
    assert [str(o.mime_type) for o in sorted(kinds)] == [IPC, PARQUET, AVRO, TEXT]
    assert RecordOptions(IPC) == RecordOptions("application/vnd.apache.arrow.file")
    assert hash(RecordOptions(AVRO)) == hash(RecordOptions(AVRO))
    named = RecordOptions(IPC)
    named.name = "zzz"
    parquet = RecordOptions(PARQUET)
    parquet.compression = "uncompressed"
    assert named > RecordOptions(IPC) and parquet < RecordOptions(PARQUET) and named < parquet
    bounded = RecordOptions(IPC)
    bounded.batch_row_size = 1
    assert RecordOptions(IPC) < bounded  # an unset bound first
    assert RecordOptions(IPC) != 3 and RecordOptions(IPC).__eq__(3) is NotImplemented
    with pytest.raises(TypeError):
        RecordOptions(IPC) < 3  # noqa: B015


@pytest.mark.parametrize(
    ("commit", "batch", "expected"),
    [(1000, None, 1000), (100000, None, 65536), (None, 500, 500), (None, None, None), (0, None, 0), (100, 50, 50)],
)
def test_write_batch_row_size(commit, batch, expected):
    options = RecordOptions(PARQUET)
    options.commit_row_size, options.batch_row_size = commit, batch
    assert options.write_batch_row_size == expected


def test_row_setting_refusals_and_required_field():
    options = RecordOptions(PARQUET)
    with pytest.raises(ValueError, match=r"^expected a positive row count for batch_row_size, got 0; pass None "
                                         r"for no bound$"):
        options.batch_row_size = 0
    with pytest.raises(TypeError, match=r"^commit_row_size must be an integer or None, not bool$"):
        options.commit_row_size = True
    with pytest.raises(ValueError, match=r"^invalid record value at \$: expected a declared field to write records; "
                                         r"call with_field or with_dtype first$"):
        options.require_field()
    options.field = pa.schema([("a", pa.int64())])
    assert options.require_field() == options.field


def test_select_filter_and_partition_pairs():
    options = RecordOptions(PARQUET)
    assert options.partition_pairs() == []
    options.select = ["a", "b as c"]
    options.merge_by = "id as key"
    assert (options.select.names, str(options.select)) == (["a", "c"], "a, b as c")
    assert (options.merge_by.columns(), options.merge_by.names) == (["id"], ["key"])
    options.filter = ["a > 1", "b = 2"]
    assert str(options.filter) == "true and a > 1 and b = 2"
    assert options.partition_pairs() == [("b", "2")]
    before = options.stable_hash()
    with pytest.raises(ValueError, match="at byte 3"):
        options.select = "a +"
    assert options.stable_hash() == before
    options.select, options.filter, options.merge_by = None, True, None
    assert options == RecordOptions(PARQUET) and str(options.filter) == "true"


@pytest.mark.parametrize(
    ("value", "text"),
    [(None, "true"), (True, "true"), (False, "false"), ([], "true"), ("WHERE x>1", "x > 1"),
     (["a > 1 and b < 2"], "true and a > 1 and b < 2"), ("x in (1,2)", "x in (1, 2)")],
)
def test_filter_texts_are_parsed(value, text):
    options = RecordOptions(PARQUET)
    options.filter = value
    assert str(options.filter) == text
    # The state carries the canonical text, which reads back equal.
    assert pickle.loads(pickle.dumps(options)) == options


@pytest.mark.parametrize(
    ("value", "message"),
    [("a >", r"^invalid expression expression at byte 3: expected a value or a name, got the end of the expression$"),
     (["a = 1", "b = = 2"], r"^invalid expression expression at byte 4: "),
     ("a = 'x", r"^invalid expression expression at byte 4: ")],
)
def test_filter_text_that_does_not_parse_is_refused_at_the_setter(value, message):
    options = RecordOptions(PARQUET)
    options.filter = "k = 1"
    before = options.stable_hash()
    with pytest.raises(ValueError, match=message):
        options.filter = value
    assert (str(options.filter), options.stable_hash()) == ("k = 1", before)


@pytest.mark.parametrize("setter", ["select", "merge_by"])
def test_selector_setters_read_texts_and_lists(setter):
    options = RecordOptions(PARQUET)
    setattr(options, setter, "select id, region as area")
    assert getattr(options, setter).names == ["id", "area"]
    setattr(options, setter, ["id", "x + 1 as y"])
    assert str(getattr(options, setter)) == "id, x + 1 as y"
    before = options.stable_hash()
    # A list element that does not parse is refused at its own byte.
    with pytest.raises(ValueError, match=r"^invalid expression expression at byte 4: "):
        setattr(options, setter, ["id", "x + "])
    assert (str(getattr(options, setter)), options.stable_hash()) == ("id, x + 1 as y", before)


def test_selector():
    keys = N.Selector("select id, name as n")
    assert (str(keys), repr(keys), len(keys)) == ("id, name as n", 'Selector("id, name as n")', 2)
    assert (keys.columns(), keys.names, keys.excluded) == (["id", "name"], ["id", "n"], [])
    assert keys == N.Selector(["id", "name as n"]) and hash(keys) == hash(N.Selector(keys))
    assert pickle.loads(pickle.dumps(keys)) == keys
    rest = N.Selector("* exclude (a, b)")
    assert (str(rest), len(rest), rest.excluded) == ("* exclude (a, b)", 0, ["a", "b"])
    assert N.Selector.all() == N.Selector(None) == N.Selector([]) != rest
    computed = N.Selector("a + 1, b.c as d, m['k']")
    assert (computed.columns(), computed.names, str(computed)) == (["a", "b", "m"], ["a + 1", "d", "k"],
                                                                  "a + 1, b.c as d, m['k']")
    assert pickle.loads(pickle.dumps(computed)) == computed and hash(computed) != hash(N.Selector("a"))
    with pytest.raises(ValueError, match="at byte 3"):
        N.Selector("a +")
    with pytest.raises(ValueError, match="expected the text of a select clause"):
        N.Selector(3)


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


@pytest.mark.parametrize(
    ("value", "stored"),
    [(b"0123456789abcdef", b"0123456789abcdef"), (bytearray(b"0123456789abcdef"), b"0123456789abcdef"),
     (memoryview(b"0123456789abcdef"), b"0123456789abcdef"), (None, None)],
)
def test_sync_marker_forms(value, stored):
    options = RecordOptions(AVRO)
    options.sync_marker = value
    assert options.sync_marker == stored


@pytest.mark.parametrize(
    ("media", "name", "value", "error", "message"),
    [
        (AVRO, "sync_marker", "0123456789abcdef", TypeError, "sync_marker must be bytes, bytearray, memoryview, or None"),
        (AVRO, "sync_marker", [0] * 16, TypeError, "sync_marker must be bytes, bytearray, memoryview, or None"),
        (PARQUET, "key_value_metadata", None, TypeError, "'NoneType' object is not iterable"),
        (PARQUET, "max_row_group_size", "x", TypeError, "argument 'rows'"),
    ],
)
def test_setting_refusals_of_one_encoding(media, name, value, error, message):
    options = RecordOptions(media)
    before = getattr(options, name)
    with pytest.raises(error, match=re.escape(message)):
        setattr(options, name, value)
    assert getattr(options, name) == before
