"""Neighbours of the plan documents seen from Python: the placeholder variables
of the decode door, record options restored from a pickle state entry by entry
through their setters, and the record media a handle converts into."""
import re

import pyarrow as pa
import pytest

import tessmar._native as N

PARQUET = "application/vnd.apache.parquet"
AVRO = "application/avro"
STREAM = "application/vnd.apache.arrow.stream"
FILE = "application/vnd.apache.arrow.file"
FROZEN = "hashed RecordOptions are frozen; copy them before mutation"


def state_of(options):
    return options.__reduce__()[1][0]


def restored(media, **entries):
    state = state_of(N.RecordOptions(media))
    state.update(entries)
    return N.RecordOptions._from_pickle(state)


# ---- placeholder variables -------------------------------------------------------------


def test_placeholder_variables_keep_the_given_order_and_their_values_whole():
    document = b"v: '{{ a }}'\nw: '{{ b }}'\n"
    assert N._codec_decode(document, "yaml", placeholders={"b": [1, {"x": 2}], "a": {"k": "v"}}) == {
        "v": {"k": "v"},
        "w": [1, {"x": 2}],
    }
    assert N._codec_decode_text("v = '{{ a }}'\n", "toml", placeholders={"a": 3}) == {"v": 3}
    # No variables at all is an empty list, not a refusal.
    with pytest.raises(ValueError, match=re.escape("expected a value for {{ a }}")):
        N._codec_decode(document, "yaml", placeholders={})


@pytest.mark.parametrize(
    "placeholders, message",
    [
        ({"a": 1, 2: 3}, "expected string variable names, got i64"),
        ({None: 1}, "expected string variable names, got null"),
        ([1, 2], "expected a record or string-keyed mapping of variables, got serie"),
        ("a", "expected a record or string-keyed mapping of variables, got string"),
    ],
)
def test_placeholder_variables_refuse_what_names_no_variables(placeholders, message):
    with pytest.raises(ValueError, match=re.escape("invalid record value at $: " + message) + "$"):
        N._codec_decode(b"a: 1\n", "yaml", placeholders=placeholders)


# ---- setters of restored options -------------------------------------------------------


@pytest.mark.parametrize("level, kept", [(0, 0), (3, 3), (9, 9), (12, 9), (255, 9)])
@pytest.mark.parametrize("media", [STREAM, PARQUET, AVRO])
def test_a_restored_level_above_9_becomes_9(media, level, kept):
    assert restored(media, level=level).level == kept


def test_restored_entries_go_through_their_setters():
    options = restored(AVRO, safe=True, max_row_size=5, max_byte_size=None, block_codec="snappy")
    assert (options.safe, options.max_row_size, options.max_byte_size, options.block_codec) == (True, 5, None, "snappy")
    parquet = restored(PARQUET, compression="gzip(4)", max_row_group_size=1000, max_byte_size=7)
    assert (parquet.compression, parquet.max_row_group_size, parquet.max_byte_size) == ("gzip(4)", 1000, 7)
    text = state_of(N.TextOptions())
    text.update(lstrip=["a+", "b"], rstrip=["c"], linesep=None)
    again = N.TextOptions._from_pickle(text)
    assert (again.lstrip, again.rstrip, again.linesep) == (["a+", "b"], ["c"], None)


@pytest.mark.parametrize(
    "media, entries, message",
    [
        (PARQUET, {"block_codec": "deflate"},
         "invalid record value at $.block_codec: expected Avro options to set a block codec, got "
         "application/vnd.apache.parquet options"),
        (AVRO, {"compression": "zstd(1)"},
         "invalid record value at $.compression: expected Parquet options to set a page compression, got "
         "application/avro options"),
        (AVRO, {"max_row_group_size": 5},
         "invalid record value at $.max_row_group_size: expected Parquet options to set a row-group size, got "
         "application/avro options"),
        (AVRO, {"block_codec": "nope"}, "invalid avro data at byte 0: expected an Avro block codec this build implements"),
        (PARQUET, {"compression": "nope"}, "invalid record value at $.compression: expected a Parquet codec"),
    ],
)
def test_restored_entries_of_another_encoding_are_refused(media, entries, message):
    with pytest.raises(ValueError, match="^" + re.escape(message)):
        restored(media, **entries)


@pytest.mark.parametrize("entry", ["safe", "level", "max_row_size", "filter", "media_type"])
def test_a_state_without_a_required_entry_names_it(entry):
    state = state_of(N.RecordOptions(AVRO))
    del state[entry]
    with pytest.raises(ValueError, match=re.escape(f'native pickle state is missing "{entry}"') + "$"):
        N.RecordOptions._from_pickle(state)


def test_a_strip_pattern_that_does_not_compile_fails_at_its_setting_and_keeps_the_old_ones():
    state = state_of(N.TextOptions())
    state["lstrip"] = ["a", "("]
    with pytest.raises(ValueError, match=re.escape('invalid record value at $.lstrip: expected a valid byte regex, got "("')):
        N.TextOptions._from_pickle(state)
    options = N.TextOptions()
    options.rstrip = ["x"]
    with pytest.raises(ValueError, match=re.escape("invalid record value at $.rstrip")):
        options.rstrip = ["y", "["]
    assert options.rstrip == ["x"]


@pytest.mark.parametrize(
    "media, name, value",
    [
        (AVRO, "safe", True),
        (AVRO, "level", 3),
        (AVRO, "max_row_size", 4),
        (AVRO, "max_byte_size", None),
        (AVRO, "block_codec", "null"),
        (PARQUET, "compression", "snappy"),
        (PARQUET, "max_row_group_size", 10),
    ],
)
def test_hashed_options_refuse_the_restoring_setters(media, name, value):
    options = N.RecordOptions(media)
    before = state_of(options)
    hash(options)
    with pytest.raises(TypeError, match=re.escape(FROZEN)):
        setattr(options, name, value)
    assert state_of(options) == before


# ---- record media over a handle --------------------------------------------------------


@pytest.mark.parametrize("media, cls", [(STREAM, N.Ipc), (FILE, N.Ipc), (AVRO, N.Avro)])
def test_a_fresh_medium_holds_the_options_for_its_media_type(media, cls):
    handle = N.IOBase.from_bytes(b"")
    handle.media_type = media
    medium = handle.into_media()
    assert type(medium) is cls and not medium.opened
    options = medium.record_options()
    assert options == N.RecordOptions.for_media_type(media)
    assert options.stable_hash() == N.RecordOptions.for_media_type(media).stable_hash()
    assert (str(options.mime_type), options.name, options.level, options.safe) == (
        AVRO if cls is N.Avro else STREAM, "row", 6, False)
    counts = (options.batch_row_size, options.commit_row_size, options.max_row_size, options.max_byte_size)
    assert counts == (None, None, None, None)
    assert (str(options.select), str(options.merge_by), str(options.filter)) == ("*", "*", "true")
    if cls is N.Avro:
        assert (options.block_codec, options.sync_marker) == ("deflate", None)
    else:
        assert options.block_codec is None and options.sync_marker is None


@pytest.mark.parametrize("media", [STREAM, FILE, AVRO])
def test_a_fresh_medium_reads_back_every_row_it_wrote(media):
    handle = N.IOBase.from_bytes(b"")
    handle.media_type = media
    medium = handle.into_media()
    table = pa.table({"a": pa.array([1, None, 3], pa.int64()), "b": ["x", "y", None]})
    medium.overwrite_arrow_table(table)
    assert medium.read_arrow_reader().read_all().to_pylist() == table.to_pylist()
