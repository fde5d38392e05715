"""Options and text lines as values: defaults, order, stable hashes across
interpreters, and the argument forms of bodies, paths and terminators."""
import subprocess
import sys

import pytest

import tessmar._native as N

PARQUET = "application/vnd.apache.parquet"
AVRO = "application/avro"
IPC = "application/vnd.apache.arrow.stream"
TEXT = "text/plain"


def test_default_text_options():
    options = N.TextOptions()
    expected = {
        "name": "row", "batch_row_size": 35840, "commit_row_size": None, "max_row_size": None,
        "max_byte_size": None, "start_rownum": None, "max_record_byte_size": None, "safe": False,
        "parse_mtime": True, "framing": False, "autotype": True, "leading_fragment": "keep", "level": 6,
        "field": None, "rowheader": None, "rename_columns": {},
    }
    assert {name: getattr(options, name) for name in expected} == expected


def changed(cls, *args, **settings):
    options = cls(*args)
    for name, value in settings.items():
        setattr(options, name, value)
    return options


def test_text_options_order_and_hash():
    assert N.TextOptions() == N.TextOptions() and hash(N.TextOptions()) == hash(N.TextOptions())
    assert N.TextOptions() < changed(N.TextOptions, level=7)
    # Lexicographic in declaration order: `safe` is declared before `framing`
    # and `level`, so it decides whatever the later settings say.
    assert changed(N.TextOptions, framing=True, level=9) < changed(N.TextOptions, safe=True)
    assert changed(N.TextOptions, name="a", safe=True) < changed(N.TextOptions, name="b")
    assert changed(N.TextOptions, framing=True, level=5) > changed(N.TextOptions, level=7)
    assert changed(N.TextOptions, start_rownum=1) > changed(N.TextOptions, safe=True, parse_mtime=False)


def test_record_options_order_kinds_first():
    ipc, parquet, avro, text = (N.RecordOptions(m) for m in (IPC, PARQUET, AVRO, TEXT))
    assert ipc < parquet < avro < text
    assert changed(N.RecordOptions, PARQUET, name="zzz", level=9) < avro
    assert sorted([text, avro, ipc, parquet]) == [ipc, parquet, avro, text]


@pytest.mark.parametrize("left, right", [
    (N.TextOptions(), N.RecordOptions(TEXT)),
    (N.RecordOptions(TEXT), N.TextOptions()),
    (N.TextOptions(), 1),
    (N.RecordOptions(IPC), "x"),
])
def test_comparisons_across_classes_answer_not_implemented(left, right):
    for op in ("__lt__", "__le__", "__gt__", "__ge__"):
        assert getattr(left, op)(right) is NotImplemented
    assert (left == right) is False


def test_stable_hashes_are_the_same_in_another_interpreter():
    code = ("import tessmar._native as N; o = N.TextOptions(); o.level = 3; o.linesep = b'|';"
            "print(o.stable_hash(), hash(o), N.RecordOptions('application/avro').stable_hash())")
    theirs = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True).stdout.split()
    ours = changed(N.TextOptions, level=3, linesep=b"|")
    assert [int(x) for x in theirs] == [ours.stable_hash(), hash(ours), N.RecordOptions(AVRO).stable_hash()]


def test_block_codecs_and_strip_patterns():
    avro = N.RecordOptions(AVRO)
    avro.block_codec = "deflate"
    assert avro.block_codec == "deflate"
    with pytest.raises(ValueError, match=r"\$\.block_codec: expected Avro options to set a block codec"):
        N.RecordOptions(PARQUET).block_codec = "deflate"
    with pytest.raises(ValueError, match=r"expected an Avro block codec this build implements "
                                         r"\(null, deflate, snappy, zstandard\), got gzip"):
        avro.block_codec = "gzip"
    assert avro.block_codec == "deflate"
    for setting in ("lstrip", "rstrip"):
        options = N.TextOptions()
        with pytest.raises(ValueError, match=rf"^invalid record value at \$\.{setting}: expected a valid byte regex, "
                                             r"got \"\(\": unclosed group at byte 0$"):
            setattr(options, setting, ["a", "(", ")"])


@pytest.mark.parametrize("given, terminator", [
    ("\\r\\n", b"\r\n"),
    (b"\r\n", b"\r\n"),
    (bytearray(b"\r\n"), b"\r\n"),
    (memoryview(b"\r\n"), b"\r\n"),
    (b"\\n", b"\\n"),  # bytes are taken as they are: no escape is read
    ("\\x00|", b"\x00|"),
])
def test_terminator_forms(given, terminator):
    assert changed(N.TextOptions, linesep=given).linesep == terminator


@pytest.mark.parametrize("given, error, message", [
    (b"", ValueError, r"^invalid record value at \$\.linesep: expected a non-empty record terminator, got an empty "
                      r"one, which would match everywhere and terminate nothing$"),
    ("", ValueError, r"\$\.linesep: expected a non-empty record terminator"),
    (5, TypeError, "^linesep must be str, bytes, bytearray, memoryview, or None$"),
    (["\n"], TypeError, "^linesep must be str, bytes, bytearray, memoryview, or None$"),
])
def test_terminator_refusals(given, error, message):
    with pytest.raises(error, match=message):
        N.TextOptions().linesep = given


def test_line_bodies_paths_and_order():
    assert N.TextLine(1, memoryview(b"ab")).body == N.TextLine(1, b"ab").body == N.TextLine(1, "ab").body
    with pytest.raises(TypeError, match="^a line body must be str, bytes, bytearray, or memoryview$"):
        N.TextLine(1, ["ab"])
    line = N.TextLine(1, "a")
    with pytest.raises(TypeError, match="^an entry value must be str, bytes, bytearray, or memoryview$"):
        line.set_entry_by_path("x", 1)
    with pytest.raises(TypeError, match="^expected a FieldPath or a path string$"):
        line.get_entry_by_path(5)
    # Lines differing only in an options object holding equal settings are
    # equal; other options order the lines as the options order.
    assert N.TextLine(1, "x", options=N.TextOptions()) == N.TextLine(1, "x", options=N.TextOptions())
    framed = changed(N.TextOptions, framing=True)
    assert N.TextLine(1, "x", options=N.TextOptions()) < N.TextLine(1, "x", options=framed)
    assert N.TextLine(1, "y") > N.TextLine(1, "x", options=framed)
    assert N.TextLine(0, "z") < N.TextLine(1, "a")


def test_setting_the_index_derives_the_row_number_again():
    line = N.TextLine(3, "body", options=changed(N.TextOptions, start_rownum=100))
    assert line.seqnum == 103
    line.index = 7
    assert (line.index, line.seqnum, line.body) == (7, 107, "body")
