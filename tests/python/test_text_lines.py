"""Text lines: the Python class of one decoded row, its key/value entries, and
the lines of a resource read through `IOBase.read_text_lines`, against the
standard library's readers, codecs and digests as peers."""
import csv
import gc
import gzip
import io
import re
import struct
import threading
import zlib
from datetime import datetime
from zoneinfo import ZoneInfo

import pytest
import xxhash
import zstandard

import tessmar._native as native
from test_storage_conformance import FACTORIES

HEADER = r"^(?P<mtime>\S+) (?P<state>\w+) "


def options(rowheader=None, **settings):
    o = native.TextOptions()
    if rowheader is not None:
        o.rowheader = rowheader
    for name, value in settings.items():
        setattr(o, name, value)
    return o


def bodies(handle, **kwargs):
    return [line.body for line in handle.read_text_lines(**kwargs)]


def csv_rows(text):
    """The one-column rows the csv module reads from decoded text, empty rows dropped."""
    reader = csv.reader(io.StringIO(text, newline=""), delimiter="\x1f", quoting=csv.QUOTE_NONE)
    return [row[0] for row in reader if row]


# ---- TextLine --------------------------------------------------------------


@pytest.mark.parametrize("body", ["a=1 é", "a=1 é".encode(), bytearray("a=1 é".encode()), memoryview("a=1 é".encode())])
def test_every_body_kind_builds_the_same_line(body):
    line = native.TextLine(2, body)
    assert line == native.TextLine(2, "a=1 é")
    assert (line.body, str(line), repr(line)) == ("a=1 é", "a=1 é", "TextLine(index=2, body=a=1 é)")
    assert line.decoded_byte_size == 0


def test_bodies_and_captures_with_a_non_ascii_character_anywhere():
    # The character in a whole word, in the last word that overlaps the one
    # before it, or in a text shorter than a word.
    for length in (5, 8, 17, 23):
        for at in range(length):
            text = "a" * at + "\u00e9" + "a" * (length - at - 1)
            line = native.TextLine(0, f"{text} {text}", captures=[text], options=options(r"^(?P<w>\S+) "))
            assert (line.body, line.captures) == (f"{text} {text}", (text,))


def test_construction_refusals():
    with pytest.raises(ValueError, match=r"\$\[0\]\.body.*expected a line body, got an empty one"):
        native.TextLine(0, b"")
    with pytest.raises(TypeError, match="a line body must be str, bytes, bytearray, or memoryview"):
        native.TextLine(0, 5)
    with pytest.raises(TypeError, match="Can't extract `str` to `Vec`"):
        native.TextLine(0, "x", "ab")
    for captures in (5, ["a", 1]):
        with pytest.raises(TypeError, match="captures"):
            native.TextLine(0, "x", captures)
    with pytest.raises(TypeError, match="options"):
        native.TextLine(0, "x", None, "no options")
    with pytest.raises((TypeError, OverflowError), match="index"):
        native.TextLine(-1, "x")


def test_stray_bytes_are_decoded_and_counted():
    line = native.TextLine(0, b"\x93quoted\x94")
    assert line.body == "\u201cquoted\u201d"
    assert line.decoded_byte_size == 2


def test_captures_stated_or_resolved():
    assert native.TextLine(0, "x", ["a", None]).captures == ("a", None)
    resolved = native.TextLine(0, "2024-01-01T00:00:00Z NEW rest", options=options(HEADER))
    assert resolved.captures == ("2024-01-01T00:00:00Z", "NEW")
    assert resolved.body == "2024-01-01T00:00:00Z NEW rest"
    assert native.TextLine(0, "noheader", options=options(HEADER)).captures == (None, None)


def test_a_line_built_in_python_has_no_source():
    line = native.TextLine(0, "x")
    assert (line.sourceuri, line.sourceurl, line.dropped_byte_size) == (None, None, None)
    assert (line.crosscode, line.crosshashcode, line.mtime, line.currunix) == ("", 0, None, 0)
    assert line.crossuuid == line.curruuid
    assert str(line.bodytype) == "application/octet-stream"


def test_a_failing_mtime_raises_only_from_mtime():
    line = native.TextLine(0, "yesterday NEW rest", options=options(HEADER))
    for _ in range(2):
        with pytest.raises(ValueError, match=r"\$\[0\]\.mtime"):
            line.mtime
    assert line.currunix == 0
    assert line.seqnum == 0


def test_row_numbers_and_their_fallback():
    assert native.TextLine(3, "x", options=options(start_rownum=10)).seqnum == 13
    assert native.TextLine(2, "x", options=options(start_rownum=-5)).seqnum == 2


def uuid_fields(scalar):
    value = int(scalar.as_py().replace("-", ""), 16) if isinstance(scalar.as_py(), str) else scalar.as_py().int
    return value >> 80, (value >> 76) & 0xF, (value >> 64) & 0xFFF


def test_digest_and_identity_of_a_line():
    o = options(HEADER)
    line = native.TextLine(7, "2024-05-06T07:08:09.123Z FILLED body text", options=o)
    block = b"state\0" + b"80FILLED\0" + b"seqnum\0" + struct.pack("<Q", 7) + b"\0"
    assert line.currhashcode == xxhash.xxh3_64_intdigest(block + line.body.encode())
    millis, version, sequence = uuid_fields(line.curruuid)
    assert (millis, version, sequence) == (line.currunix // 1_000_000, 7, 7)
    expected = datetime(2024, 5, 6, 7, 8, 9, 123000, tzinfo=ZoneInfo("UTC"))
    assert line.mtime == int(expected.timestamp()) * 10**9 + 123_000_000


def test_setting_the_index_derives_again():
    line = native.TextLine(1, "x")
    before = (line.seqnum, line.curruuid, line.currhashcode)
    line.index = 4
    assert line.index == 4 and line.seqnum == 4 and line.body == "x"
    assert line.curruuid != before[1] and line.currhashcode != before[2]
    assert uuid_fields(line.curruuid)[2] == 4


def test_order_and_hashing():
    a, b = native.TextLine(1, "zzz"), native.TextLine(2, "aaa")
    assert a < b and a != b and native.TextLine(1, "zzz") == a
    assert (a == 1) is False
    with pytest.raises(TypeError):
        hash(a)


def test_naive_times_take_the_options_zone():
    o = options(HEADER, timezone=native.Timezone("Europe/Paris"))
    line = native.TextLine(0, "2024-01-01T00:00:00 NEW x", options=o)
    local = datetime(2024, 1, 1, tzinfo=ZoneInfo("Europe/Paris"))
    assert line.mtime == int(local.timestamp()) * 10**9


class Five:
    def __index__(self):
        return 5


# Each property of a line built in Python: its type, and the value where it is fixed.
PROPERTIES = [
    ("index", int, 5), ("body", str, "a=1"), ("captures", tuple, ()), ("mtime", type(None), None),
    ("currunix", int, 0), ("seqnum", int, 5), ("bodytype", native.MimeType, None), ("curruuid", native.Scalar, None),
    ("crossuuid", native.Scalar, None), ("crosscode", str, ""), ("currhashcode", int, None),
    ("crosshashcode", int, 0), ("sourceuri", type(None), None), ("sourceurl", type(None), None),
    ("decoded_byte_size", int, 0), ("dropped_byte_size", type(None), None),
]


def test_properties_of_a_line_built_by_keyword():
    line = native.TextLine(index=Five(), body="a=1", captures=None, options=native.TextOptions())
    for name, kind, value in PROPERTIES:
        got = getattr(line, name)
        assert isinstance(got, kind), name
        assert value is None or got == value, name
    for cls in (native.TextEntry, native.TextEntries, native.TextLines):
        with pytest.raises(TypeError):
            cls()


# ---- entries ----------------------------------------------------------------


def test_a_line_carrying_no_entries():
    line = native.TextLine(0, "plain words")
    assert line.entries is None
    assert line.get_entry_by_path("a") is None
    with pytest.raises(ValueError, match=r"\$\.entries\.a: expected an entry at a, got a line carrying none$"):
        line.entry_by_path("a")
    assert line.remove_entry_by_path("a") is None
    with pytest.raises(TypeError, match="expected a FieldPath or a path string"):
        line.get_entry_by_path(3)


def test_entry_edits():
    line = native.TextLine(0, "plain words")
    line.set_entry_by_path("a.b", "1")
    line.set_entry_by_path(native.FieldPath("a.c"), b"\xff2")
    before = line.entries
    line.set_entry_by_path("a.b", bytearray(b"3"))
    assert line.entry_by_path("a.b").value == "3"
    assert str(before[0].entries) == "b=1 c=\ufffd2" and repr(before[0].entries) == "TextEntries(b=1 c=\ufffd2)"
    a = line.entry_by_path("a")
    assert (a.key, a.value, a.key_bytes, a.value_bytes, str(a), repr(a)) == ("a", "", b"a", b"", "a=", "TextEntry(a=)")
    assert a.entries[-1].value_bytes == b"\xff2"
    assert line.entries.entry_by_path("a[-1]").key == "c"
    assert line.entries.get_entry_by_path("a[5]") is None
    with pytest.raises(IndexError, match="entry index out of range"):
        a.entries[2]
    with pytest.raises(ValueError, match=r"\$\.entries: expected a path naming an entry, got the root"):
        line.set_entry_by_path("", "x")
    with pytest.raises(ValueError, match="position"):
        line.set_entry_by_path("z[0]", "x")
    assert line.get_entry_by_path("z") is None
    with pytest.raises(TypeError, match="an entry value must be str, bytes, bytearray, or memoryview"):
        line.set_entry_by_path("a", 1)
    removed = line.remove_entry_by_path("a.b")
    assert str(removed) == "b=3"
    assert [str(e) for e in line.entry_by_path("a").entries] == ["c=\ufffd2"]
    assert str(before[0].entries[0]) == "b=1"


def test_a_fix_body_carries_its_pairs_as_entries():
    import simplefix

    message = simplefix.FixMessage()
    for tag, value in ((8, "FIX.4.4"), (35, "D"), (49, "BUY"), (56, "SELL"), (11, "ord-1"), (453, "2"),
                       (448, "P1"), (452, "1"), (448, "P2"), (452, "3"), (58, "a b")):
        message.append_pair(tag, value)
    wire = message.encode()
    parser = simplefix.FixParser()
    parser.append_buffer(wire)
    pairs = [(tag.decode(), value.decode()) for tag, value in parser.get_message().pairs]
    for body in (wire.decode(), "12:00:00 [OUT] " + wire.decode().replace("\x01", "|")):
        line = native.TextLine(0, body)
        assert line.bodytype == native.MimeType.FIX
        assert [(e.key, e.value) for e in line.entries] == pairs
        assert line.entry_by_path("35").value == "D"


def test_entry_values_holding_pairs_nest():
    line = native.TextLine(0, "MsgType=D|Parties=PartyID=P1 PartyRole=3|#Side=1")
    assert line.bodytype == native.MimeType.ULLINK
    assert [str(e) for e in line.entries] == ["MsgType=D", "Parties=PartyID=P1 PartyRole=3", "#Side=1"]
    assert line.entries[2].key == "Side"
    assert [str(e) for e in line.entry_by_path("Parties").entries] == ["PartyID=P1", "PartyRole=3"]
    assert line.entry_by_path("Parties.PartyRole").value == "3"
    assert line.entry_by_path("MsgType").entries is None


def test_entries_compare_by_key_value_and_children():
    line = native.TextLine(0, "x")
    for path, value in (("a", "1"), ("b", "1"), ("c.d", "")):
        line.set_entry_by_path(path, value)
    a, b, c = line.entries
    assert a < b and a == line.entry_by_path("a") and (a == "a=1") is False
    with pytest.raises(TypeError):
        hash(a)
    line.set_entry_by_path("c", "1")
    assert line.entry_by_path("b") < line.entry_by_path("c")  # same value, a key after it


# ---- reads -----------------------------------------------------------------


TEXT = "one\r\ntwo\n\nthree\rfour é\n"


@pytest.mark.parametrize("name", list(FACTORIES))
def test_every_storage_kind_reads_the_same_lines(name, tmp_path):
    handle = FACTORIES[name].build(tmp_path)(TEXT.encode())
    assert bodies(handle) == csv_rows(TEXT)
    # Text settings count lines whatever the media type names (a buffer's sniffed type names no encoding).
    assert handle.into_text(native.TextOptions()).row_size == len(csv_rows(TEXT))


def test_default_terminators_split_as_bytes_splitlines():
    data = b"a\rb\r\n\r\nc\nd\r"
    assert bodies(native.IOBase.from_bytes(data)) == [x.decode() for x in data.splitlines() if x]


@pytest.mark.parametrize(
    "charset,codec",
    [("utf-16le", "utf-16"), ("utf-16le", "utf-16-le"), ("utf-16be", "utf-16-be"), ("iso-8859-2", "iso-8859-2"),
     ("windows-1251", "cp1251"), ("ibm850", "cp850"), ("macintosh", "mac_roman")],
)
def test_charsets_decode_as_python_codecs_do(charset, codec):
    text = "Ünïcode\nдва\rœuvre ½\r\n"
    data = text.encode(codec, errors="replace")
    handle = native.IOBase.from_bytes(data)
    handle.media_type = native.MediaType(f"text/plain; charset={charset}")
    assert bodies(handle) == csv_rows(data.decode(codec))


@pytest.mark.parametrize(
    "suffix,encode",
    [(".gz", lambda b: gzip.compress(b[:7]) + gzip.compress(b[7:])), (".zz", zlib.compress),
     (".zst", zstandard.ZstdCompressor().compress)],
)
def test_codings_are_undone(tmp_path, suffix, encode):
    path = tmp_path / f"log.txt{suffix}"
    path.write_bytes(encode(TEXT.encode()))
    handle = native.LocalFile(path)
    assert bodies(handle) == csv_rows(TEXT)
    assert handle.row_size == len(csv_rows(TEXT))


def test_lines_of_a_read_know_their_source(tmp_path):
    path = tmp_path / "events.log"
    path.write_bytes(b"2024-01-01T00:00:00Z NEW a\nbogus NEW b\nplain\n")
    handle = native.LocalFile(path)
    lines = list(handle.read_text_lines(options=options(HEADER, parse_mtime=False)))
    assert [line.body for line in lines] == ["a", "b", "plain"]
    assert lines[0].captures == ("2024-01-01T00:00:00Z", "NEW")
    first = lines[0]
    assert str(first.sourceuri) == path.as_uri() and str(first.sourceurl) == path.as_uri()
    assert first.crosscode == path.as_uri()
    assert first.crosshashcode == xxhash.xxh3_64_intdigest(first.crosscode.encode())
    code = first.crosscode.encode()
    block = b"crosscode\0" + code + b"\0state\0" + b"20NEW\0" + b"seqnum\0" + struct.pack("<Q", 0) + b"\0"
    assert first.currhashcode == xxhash.xxh3_64_intdigest(block + b"a")
    # The modification time dates lines without an instant of their own only when asked,
    # and a failing instant then fails currunix's column but never the property.
    assert lines[2].mtime is None and lines[1].currunix == 0
    dated = list(handle.read_text_lines(options=options(HEADER, parse_mtime=True)))
    assert dated[2].mtime == dated[2].currunix == path.stat().st_mtime_ns
    with pytest.raises(ValueError, match=r"\$\[1\]\.mtime"):
        dated[1].mtime


def test_captures_that_repeat_from_line_to_line(tmp_path):
    # Each capture position as the one before it, then changed (at its ends
    # or only in its middle): short and long texts, one character, an empty
    # capture, non-ASCII, and a group that took no part; every tuple kept
    # alive to the end.
    rows = [("INFO", "x"), ("INFO", "x"), ("INFO", "yy"), ("WARN", "yy"), ("\u00e91", "yy"), ("\u00e91", "a" * 17),
            ("ab", "a" * 17), ("ab", "a" * 16), ("ab", "a" * 16), ("", "a" * 16), ("", None), ("ab", None),
            ("ab", "b"), ("abc", "b"), ("aXc", "b"), ("abcdef", "b"), ("abcXef", "b"), ("abcXeY", "b"),
            ("abcdefghijkl", "b"), ("abcdefXhijkl", "b"), ("abcdefXhijYl", "b")]
    text = "".join(f"{a} {b or '-'} body\n" for a, b in rows)
    path = tmp_path / "repeats.log"
    path.write_text(text, encoding="utf-8")
    pattern = r"^(?P<a>[^ ]*) (?:(?P<b>[^ -]+)|-) "
    captures = [line.captures for line in native.LocalFile(path).read_text_lines(options=options(pattern))]
    assert captures == rows
    assert captures == [re.match(pattern, line).group("a", "b") for line in text.splitlines()]

    # Each tuple dropped before the next line's is asked, as a loop does,
    # with a collection between some (which may stop tracking a tuple of
    # strs); one still held keeps its own items.
    seen, held = [], []
    for k, line in enumerate(native.LocalFile(path).read_text_lines(options=options(pattern))):
        if k % 5 == 2:
            gc.collect()
        got = line.captures
        assert gc.is_tracked(got)
        seen.append(list(got))
        if k % 7 == 3:
            held.append((got, list(got)))
        del got
    assert seen == [list(row) for row in rows]
    assert all(list(kept) == copy for kept, copy in held)


def test_lines_held_across_many_windows_keep_their_text(tmp_path):
    # Some lines kept to the end, others for a while and then dropped, while
    # the reader goes on through some forty windows of the file: the pages
    # a read writes again are never the ones a held line lies in.
    bodies = [f"{k % 7} {'x' * (k * 37 % 150)} line {k}" for k in range(30_000)]
    path = tmp_path / "many.log"
    path.write_text("".join(b + "\n" for b in bodies), encoding="utf-8")
    kept, recent = [], []
    for k, line in enumerate(native.LocalFile(path).read_text_lines(options=options(r"^(?P<n>\d) "))):
        assert line.body == bodies[k][2:]
        if k % 997 == 0:
            kept.append((k, line))
        recent.append((k, line))
        if len(recent) > 1 + k % 2500:
            recent.clear()
    for k, line in kept + recent:
        assert (line.body, line.captures) == (bodies[k][2:], (bodies[k][0],))

def test_what_read_text_lines_refuses(tmp_path):
    with pytest.raises(ValueError, match="^read_text_lines expects plain-text record options$"):
        native.LocalFile(tmp_path / "t.parquet").read_text_lines()
    handle = native.IOBase.from_bytes(b"x")
    # A media string stands for the default options of the encoding it names.
    with pytest.raises(ValueError, match="^invalid record value at \\$: expected a record encoding this build"):
        handle.read_text_lines(options="framing")
    with pytest.raises(ValueError, match="^read_text_lines expects plain-text record options$"):
        handle.read_text_lines(options="application/avro")
    assert [line.body for line in handle.read_text_lines(options="text/plain")] == ["x"]
    message = r"^invalid record value at \$\.rowheader: logical-record framing requires a rowheader expression$"
    with pytest.raises(ValueError, match=message):
        handle.read_text_lines(options=options(framing=True))
    with pytest.raises(ValueError, match=message):
        handle.read_text_lines(framing=True)
    with pytest.raises(ValueError, match=message):
        native.IOBase.from_bytes(b"x").into_text(options(framing=True)).row_size
    with pytest.raises(AttributeError):
        handle.read_text_lines(no_such_setting=1)


def test_framing_by_properties_and_a_retained_limit():
    data = b"1 a\ncontinued\n2 b\n"
    handle = native.IOBase.from_bytes(data)
    lines = list(handle.read_text_lines(rowheader=r"^(?P<n>\d+) ", framing=True, max_record_byte_size=3))
    assert [(line.captures, line.body, line.dropped_byte_size) for line in lines] == [
        (("1",), "a\nc", 8), (("2",), "b", None)]
    assert handle.into_text(options(rowheader=r"^(?P<n>\d+) ", framing=True)).row_size == 2


@pytest.mark.parametrize(("text", "charset", "limit", "body", "dropped"), [
    ("éé€", "utf-8", 3, "é", 5),       # the cut ends before the character it would split
    ("a😀b", "utf-8", 4, "a", 5),
    ("a😀b", "utf-8", 5, "a😀", 1),
    ("éé€", "utf-16le", 3, "é", 5),    # counted in the decoded bytes
    ("1 éé", "utf-8", 3, "1 é", 2),     # after a kept row header
])
def test_a_retained_limit_cuts_between_characters(text, charset, limit, body, dropped):
    handle = native.Buffer.from_bytes((text + "\n").encode(charset))
    handle.media_type = "text/plain;charset=" + charset
    settings = {"max_record_byte_size": limit, "rowheader": r"^(?P<n>\d) " if text[0] == "1" else None}
    lines = list(handle.read_text_lines(**settings))
    kept = body[2:] if settings["rowheader"] else body
    assert [(line.body, line.dropped_byte_size) for line in lines] == [(kept, dropped)]
    assert handle.read_arrow_reader(options=options(**settings)).read_all().column("body").to_pylist() == [kept]


FRAMED = b"H1 a\nx\nH2 b\ny\nz"


def framed_text(**settings):
    o = native.TextOptions()
    for name, value in settings.items():
        setattr(o, name, value)
    return native.IOBase.from_bytes(FRAMED).into_text(o)


def test_a_text_handle_counts_and_reads_under_its_own_settings():
    t = framed_text(framing=True, rowheader="^H")
    assert (t.row_size, t.read_arrow_reader().read_all().num_rows, len(list(t.read_text_lines()))) == (2, 2, 2)
    # Properties apply over the handle's settings; `options` replaces them.
    assert len(list(t.read_text_lines(framing=False))) == 5
    assert len(list(t.read_text_lines(options=native.TextOptions()))) == 5
    message = r"^invalid record value at \$\.rowheader: logical-record framing requires a rowheader expression$"
    for count in (lambda: framed_text(framing=True).row_size, lambda: t.read_text_lines(rowheader=None)):
        with pytest.raises(ValueError, match=message):
            count()


def test_a_text_handle_answers_its_root_from_its_settings(tmp_path):
    settings = {"rowheader": r"^(?P<account>\w+) ", "max_record_byte_size": 4}
    expected = framed_text(**settings).record_options().source_field()
    for source in (native.IOBase.from_bytes(FRAMED), native.LocalPath(str(tmp_path / "missing.log"))):
        o = native.TextOptions()
        for name, value in settings.items():
            setattr(o, name, value)
        t = source.into_text(o)
        root = t.read_arrow_field()
        assert root == expected and len(root.into_arrow().type) == t.column_size == 19
        assert root.field_at(18).name == "account"
    reader = framed_text(**settings).read_arrow_reader()
    assert reader.schema.names == [f.name for f in expected.into_arrow().type]


@pytest.mark.parametrize(
    "media, data",
    [
        ("application/json", b'{"a": 1}\n{"a": 2}\n'),
        ("application/x-ndjson", b'{"a": 1}\n{"a": 2}\n'),
        ("application/json;encodings=application/gzip", gzip.compress(b'{"a": 1}\n{"a": 2}\n')),
        (None, b"\x00\x01\x02\n\x03"),
    ],
)
def test_a_count_of_a_type_naming_no_record_encoding_is_refused(media, data):
    handle = native.IOBase.from_bytes(data)
    if media is not None:
        handle.media_type = media
    base = str(handle.media_type).split(";")[0]
    message = ("invalid record value at $: expected a record encoding this build implements (application/vnd.apache."
               "arrow.stream, application/vnd.apache.parquet, application/avro, text/plain), got " + base)
    for count in (lambda: handle.row_size, lambda: handle.column_size, handle.record_options):
        with pytest.raises(ValueError) as refused:
            count()
        assert str(refused.value) == message
    # Their lines read as plain text, where a record read would refuse them.
    assert len(list(handle.read_text_lines())) == 2
    # Read as text, the same bytes count their lines.
    assert handle.into_text(native.TextOptions()).row_size == 2


def test_the_source_is_the_read_own(tmp_path):
    path = tmp_path / "a.txt"
    path.write_bytes(b"x\ny\n")
    handle = native.LocalFile(path)
    lines = handle.read_text_lines()
    handle.close()
    assert [line.body for line in lines] == ["x", "y"]
    buffer = native.IOBase.from_bytes(b"p\nq\n")
    lines = buffer.read_text_lines()
    buffer.write_bytes(b"changed\n")
    assert [line.body for line in lines] == ["p", "q"]


def test_a_failing_read_raises_once_then_stops(tmp_path):
    path = tmp_path / "cut.txt.gz"
    path.write_bytes(gzip.compress(b"a\nb\n" * 100000)[:-12])
    lines = native.LocalFile(path).read_text_lines()
    bodies = []
    with pytest.raises(ValueError, match="unexpected end of file"):
        for line in lines:
            bodies.append(line.body)
    # Every line decoded before the cut comes first, in order, framed ahead
    # or not.
    assert len(bodies) == 199049 and bodies == ["a", "b"] * 99524 + ["a"]
    with pytest.raises(StopIteration):
        next(lines)
    assert list(lines) == []


def test_lines_belong_to_their_thread():
    lines = native.IOBase.from_bytes(b"a\n").read_text_lines()
    failures = []

    def step():
        try:
            next(lines)
        except RuntimeError as error:
            failures.append(str(error))

    worker = threading.Thread(target=step)
    worker.start()
    worker.join()
    assert failures == ["TextLines is unsendable, but sent to another thread"]
    assert [line.body for line in lines] == ["a"]


def test_a_count_of_short_lines_stays_in_bounded_memory(tmp_path):
    path = tmp_path / "many.txt.gz"
    lines = 2**27
    with gzip.open(path, "wb", compresslevel=1) as out:
        block = b"a\n" * 2**20
        for _ in range(lines // 2**20):
            out.write(block)
    count, max_rss_kib = run_measured("count = native.LocalFile(sys.argv[1]).row_size", "count", path)
    assert count == lines
    assert max_rss_kib < 64 * 1024 + baseline_rss_kib()


def run_measured(statement, answer, path):
    """Runs `statement` over `path` (sys.argv[1]) in a fresh interpreter with
    the module imported as `native`: the integer `answer` and the peak
    resident size in KiB."""
    import subprocess
    import sys

    script = (
        "import resource, sys, tessmar._native as native\n"
        f"{statement}\n"
        f"print(int({answer}), resource.getrusage(resource.RUSAGE_SELF).ru_maxrss)\n"
    )
    done = subprocess.run([sys.executable, "-c", script, str(path)], capture_output=True, text=True, check=True)
    value, max_rss_kib = map(int, done.stdout.split())
    return value, max_rss_kib


def baseline_rss_kib():
    """What the interpreter holds with the module imported and nothing read."""
    import subprocess
    import sys

    script = "import resource, tessmar._native\nprint(resource.getrusage(resource.RUSAGE_SELF).ru_maxrss)\n"
    return int(subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, check=True).stdout)


# ---- reads against a line-by-line oracle ------------------------------------

OPTIONAL_HEADER = r"^(?P<at>[0-9]{4}-[0-9]{2})(?:#(?P<seq>[0-9]+))? (?P<level>[A-Z]+) "


def expected_lines(text, header, linesep=None):
    """(index, body, captures) as the standard library reads them: each physical
    line is a record, its header cut off, the empty ones dropped."""
    physical = text.split(linesep) if linesep else re.split(r"\r\n|\r|\n", text)
    pattern = re.compile(header) if header else None
    names = sorted(pattern.groupindex, key=pattern.groupindex.get) if pattern else []
    rows = []
    for index, line in enumerate(physical):
        match = pattern.match(line) if pattern else None
        body = line[match.end():] if match else line
        if body:
            rows.append((index, body, tuple(match.group(n) for n in names) if match else (None,) * len(names)))
    return rows


READ_CASES = {
    "mixed terminators": ("2024-01 INFO a\r\n2024-01#7 WARN b é\rplain\n\n2024-02 INFO \nlast", OPTIONAL_HEADER,
                          None, None),
    "header only and empty lines": ("\n\n2024-01 INFO \n2024-01#1 INFO x\n\n", OPTIONAL_HEADER, None, None),
    "multi-byte captures": ("2024-01 ÉTÉ x\n2024-01 INFO 日本語\n", r"^(?P<at>[0-9-]+) (?P<word>\S+) ", None, None),
    "no header": ("a\r\nb\rc\n\nd", None, None, None),
    "one-byte terminator": ("2024-01 INFO a|x\r\ny||2024-03#2 DEBUG z|", OPTIONAL_HEADER, b"|", None),
    "two-byte terminator": ("2024-01 INFO a<>b<><>2024-01 INFO é<", OPTIONAL_HEADER, b"<>", None),
    "latin-9": ("2024-01 INFO café\n2024-02#3 WARN € œ\n", OPTIONAL_HEADER, None, "iso-8859-15"),
    "utf-16": ("2024-01 INFO ünï\r\nдва\n2024-01#9 INFO x", OPTIONAL_HEADER, None, "utf-16le"),
    # A one-pass row header over ASCII and Unicode digits, its captures
    # recurring from line to line or differing by a byte.
    "recurring captures": ("".join(
        f"{'٢٠٢٤-٠١' if k % 7 == 0 else f'2024-0{1 + k % 9}'} {level} x{k}\n"
        for k, level in enumerate(["INFO", "INFO", "INFOX", "A" * 16, "A" * 17, "B" * 16, "INF", "I", "ÉTÉ"] * 15)),
        r"^(?P<at>\d{4}-\d{2}) (?P<level>\w+) ", None, None),
}


@pytest.mark.parametrize("text,header,linesep,charset", READ_CASES.values(), ids=list(READ_CASES))
def test_reads_match_the_line_by_line_oracle(text, header, linesep, charset):
    settings = options(header, parse_mtime=False)
    if linesep is not None:
        settings.linesep = linesep
    data = text.encode(charset or "utf-8")
    handle = native.IOBase.from_bytes(data)
    if charset is not None:
        handle.media_type = native.MediaType(f"text/plain; charset={charset}")
    lines = list(handle.read_text_lines(options=settings))
    want = expected_lines(text, header, linesep.decode() if linesep else None)
    assert [(line.index, line.body, line.captures) for line in lines] == want
    # Asked twice, or after the body, a line answers the same.
    assert [(line.captures, line.body) for line in lines] == [(c, b) for _, b, c in want]
    # A line built alone from the same text resolves the same captures.
    physical = text.split(linesep.decode()) if linesep else re.split(r"\r\n|\r|\n", text)
    for line in lines:
        assert native.TextLine(line.index, physical[line.index], options=settings).captures == line.captures
