"""Plain text read as stored records: `read_arrow_reader` and `read_arrow`
over text handles frame logical records at a row header into batches of the
text root, and `row_size` counts the records a read yields. Python's codecs,
`gzip` and `re` are the peers."""
import bz2
import gzip
import io
import lzma
import re

import pyarrow as pa
import pytest

import tessmar._native as native
from test_storage_conformance import FACTORIES

HEADER = r"^(?P<stamp>\d{4}-\d\d-\d\d) (?P<level>[A-Z]+) "
LOG = (
    b"preamble one\n"
    b"preamble two\n"
    b"2024-01-01 INFO started\n"
    b"  detail a\n"
    b"2024-01-02 WARN slow\n"
    b"2024-01-03 INFO done"
)
FIXED = [
    "currunix", "creaunix", "execunix", "recdunix", "exprtime", "prevunix", "snapunix", "curruuid", "crossuuid",
    "crosscode", "currhashcode", "crosshashcode", "prevuuid", "seqnum", "srcuuids", "state", "body",
]


def text_buffer(data, media="text/plain"):
    handle = native.Buffer.from_bytes(data)
    handle.media_type = media
    return handle


def text_options(**settings):
    o = native.TextOptions()
    for name, value in settings.items():
        setattr(o, name, value)
    return o


def peer_bodies(data, header=None, framing=False, leading="keep", encoding="utf-8"):
    """The record bodies `re` frames from decoded text: lines ended by LF,
    CRLF or a lone CR, the header cut off, continuations joined by LF,
    records with an empty body left out."""
    lines = re.split(r"\r\n|\n|\r", data.decode(encoding))
    if lines and lines[-1] == "":
        lines.pop()
    rx = re.compile(header) if header else None
    if not framing:
        out = [rx.sub("", line, count=1) if rx else line for line in lines]
        return [body for body in out if body]
    records, current = [], None
    for line in lines:
        if rx.match(line):
            if current is not None:
                records.append(current)
            current = rx.sub("", line, count=1)
        elif current is None:
            if leading == "keep":
                current = line
        else:
            current += "\n" + line
    if current is not None:
        records.append(current)
    return [body for body in records if body]


def read_or_skip(handle, **kwargs):
    """The reader of a kind whose record surface reaches the stored-record
    reader; the others are skipped until their surface lands."""
    try:
        return handle.read_arrow_reader(**kwargs)
    except io.UnsupportedOperation as e:
        if "does not support read_arrow_reader" not in str(e):
            raise
        pytest.skip(str(e))


def bodies(reader):
    return reader.read_all().column("body").to_pylist()


# ---- framing ---------------------------------------------------------------

FRAMINGS = {
    "lines": (LOG, {}),
    "lines under a header": (LOG, {"rowheader": HEADER}),
    "framed, leading kept": (LOG, {"rowheader": HEADER, "framing": True}),
    "framed, leading dropped": (LOG, {"rowheader": HEADER, "framing": True, "leading_fragment": "drop"}),
    "no header line, kept": (b"a\nb\nc\n", {"rowheader": HEADER, "framing": True}),
    "no header line, dropped": (b"a\nb\nc\n", {"rowheader": HEADER, "framing": True, "leading_fragment": "drop"}),
    "blank lines": (b"a\n\n\r\nb\r\rc", {}),
    "final line without separator": (b"x\ny", {}),
    "header with no body": (b"2024-01-01 INFO \n2024-01-02 INFO b\n", {"rowheader": HEADER, "framing": True}),
}


@pytest.mark.parametrize("case", list(FRAMINGS))
def test_framings_match_a_re_peer(case):
    data, settings = FRAMINGS[case]
    expected = peer_bodies(data, settings.get("rowheader"), settings.get("framing", False),
                           settings.get("leading_fragment", "keep"))
    handle = text_buffer(data)
    assert bodies(handle.read_arrow_reader(options=text_options(**settings))) == expected
    # The same settings as keywords of the read, and the count agrees.
    assert bodies(handle.read_arrow_reader(options=native.TextOptions(), **settings)) == expected
    assert handle.into_text(text_options(**settings)).row_size == len(expected)


def test_linesep_and_retention():
    handle = text_buffer(b"abcdef|gh|ijklmnop|")
    table = handle.read_arrow_reader(options=text_options(linesep="|", max_record_byte_size=3)).read_all()
    assert table.column("body").to_pylist() == ["abc", "gh", "ijk"]
    assert table.column("dropped_byte_size").to_pylist() == [3, None, 5]


def test_leading_fragment_error_and_option_refusals():
    handle = text_buffer(LOG)
    reader = handle.read_arrow_reader(options=text_options(rowheader=HEADER, framing=True, leading_fragment="error"))
    with pytest.raises(ValueError, match=r"expected the leading physical line to match rowheader"):
        reader.read_all()
    for data in (LOG, b""):
        handle = text_buffer(data)
        with pytest.raises(ValueError, match=r"\$\.rowheader.*logical-record framing requires a rowheader expression"):
            handle.read_arrow_reader(options=text_options(framing=True))
        with pytest.raises(ValueError, match=r"\$\.max_record_byte_size.*expected a retained record limit that "
                                             r"keeps a body, got 0 with no rowheader to retain"):
            handle.read_arrow_reader(options=text_options(max_record_byte_size=0))


@pytest.mark.parametrize("settings, shape", [
    ({"batch_row_size": 2}, [2, 2, 1]),
    ({}, [5]),
    ({"max_row_size": 10}, [1] * 5),
    ({"batch_row_size": 1}, [1] * 5),
])
def test_batch_shapes(settings, shape):
    handle = text_buffer(b"a\nb\nc\nd\ne\n")
    assert [b.num_rows for b in handle.read_arrow_reader(options=native.TextOptions(), **settings)] == shape


def test_empty_and_missing_text(tmp_path):
    reader = text_buffer(b"").read_arrow_reader(options=native.TextOptions())
    assert [b for b in reader] == [] and reader.schema.names == FIXED
    with pytest.raises(FileNotFoundError):
        native.LocalFile(tmp_path / "missing.log").read_arrow_reader(options=native.TextOptions())


# ---- charsets, codings, handles ----------------------------------------------

TEXT = "première ligne\nzweite Zeile ß\n"
GZIP_TEXT = "text/plain;encodings=application/gzip"


@pytest.mark.parametrize("data, media", [
    (b"\xff\xfe" + TEXT.encode("utf-16le"), "text/plain; charset=utf-16le"),
    (TEXT.encode("utf-16le"), "text/plain; charset=utf-16le"),
    (TEXT.encode("windows-1252"), "text/plain; charset=windows-1252"),
    (gzip.compress(TEXT.encode()), GZIP_TEXT),
])
def test_charsets_and_codings_decode_before_framing(data, media):
    assert bodies(text_buffer(data, media).read_arrow_reader(options=native.TextOptions())) == TEXT.splitlines()


def test_a_utf8_mark_is_kept():
    data = b"\xef\xbb\xbfa\nb\n"
    assert bodies(text_buffer(data).read_arrow_reader(options=native.TextOptions())) == ["\ufeffa", "b"]


@pytest.mark.parametrize("name", list(FACTORIES))
def test_every_storage_kind_reads_and_counts_the_same_records(name, tmp_path):
    handle = FACTORIES[name].build(tmp_path)(LOG)
    settings = {"rowheader": HEADER, "framing": True}
    expected = peer_bodies(LOG, HEADER, True)
    assert bodies(read_or_skip(handle, options=text_options(**settings))) == expected
    assert handle.into_text(text_options(**settings)).row_size == len(expected)


def test_local_gzip_log_reads_and_counts(tmp_path):
    path = tmp_path / "app.log.gz"
    path.write_bytes(gzip.compress(LOG))
    handle = native.LocalFile(path)
    settings = {"rowheader": HEADER, "framing": True}
    table = handle.read_arrow_reader(options=text_options(**settings)).read_all()
    assert table.column("body").to_pylist() == peer_bodies(LOG, HEADER, True)
    assert table.column("level").to_pylist() == [None, "INFO", "WARN", "INFO"]
    # The reader owns its source: it outlives the handle.
    reader = handle.read_arrow_reader(options=text_options(**settings))
    assert handle.into_text(text_options(**settings)).row_size == table.num_rows
    del handle
    assert reader.read_all().num_rows == 4


# ---- the text root -------------------------------------------------------------

@pytest.mark.parametrize("settings, extra", [
    ({}, []),
    ({"max_record_byte_size": 10}, ["dropped_byte_size"]),
    ({"rowheader": HEADER, "max_record_byte_size": 0}, ["dropped_byte_size", "stamp", "level"]),
    ({"rowheader": r"^(?P<mtime>\S+) (?P<n>\d+) "}, ["n"]),
    ({"rowheader": r"^(?P<mtime>\S+) (?P<n>\d+) ", "parse_mtime": False}, ["mtime", "n"]),
    ({"rowheader": HEADER, "rename_columns": {"level": "severity", "body": "text"}}, ["stamp", "severity"]),
])
def test_text_root_columns(settings, extra):
    reader = text_buffer(b"").read_arrow_reader(options=text_options(**settings))
    names = FIXED + extra
    for old, new in settings.get("rename_columns", {}).items():
        names = [new if name == old else name for name in names]
    assert reader.schema.names == names
    assert reader.schema.field("currunix").type == pa.timestamp("ns", tz="UTC")
    assert not reader.schema.field(names[16]).nullable


def test_rename_refusals():
    handle = text_buffer(b"x\n")
    with pytest.raises(ValueError, match=r'\$\.rename_columns.*expected a column name to rename, got "nope"'):
        handle.read_arrow_reader(options=text_options(rename_columns={"nope": "x"}))
    with pytest.raises(ValueError, match=r'\$\.rename_columns.*expected one column per name, got "state" twice'):
        handle.read_arrow_reader(options=text_options(rename_columns={"body": "state"}))


def test_declared_field_casts_the_batches():
    root = native.Field("row", "struct(body: utf8, seqnum: uint64, currhashcode: uint64)", False)
    reader = text_buffer(b"a\nb\n").read_arrow_reader(options=native.TextOptions(), field=root)
    table = reader.read_all()
    assert table.schema.names == ["body", "seqnum", "currhashcode"]
    assert table.column("body").to_pylist() == ["a", "b"]


BODY_ONLY = native.Field("row", "struct(body: utf8)", False)


@pytest.mark.parametrize("data, media, settings, batch", [
    (b"a\nb\r\nc\rd", "text/plain", {}, None),
    (b"\n\n\r\nx\r\r\ny\n\n", "text/plain", {}, 1),
    (b"one|two||three|", "text/plain", {"linesep": "|"}, 2),
    (b"one||two|||three", "text/plain", {"linesep": "||"}, None),
    (b"ok\n\xff\xfe caf\xc3\xa9 \x80\n\xe2\x82\n", "text/plain", {}, None),
    ("h\u00e9\r\n\u20ac 1\n\n\U0001f600".encode("utf-16le"), "text/plain; charset=utf-16le", {}, None),
    (gzip.compress(b"a\nb\n" * 500), GZIP_TEXT, {}, 300),
    (b"  pad  \n   \nx  \n", "text/plain", {"lstrip": [r"\s+"], "rstrip": [r"\s+"]}, None),
    (b"", "text/plain", {}, None),
])
def test_a_root_of_the_body_alone_reads_the_bodies_of_the_full_root(data, media, settings, batch):
    kwargs = {"batch_row_size": batch} if batch else {}
    alone = list(text_buffer(data, media).read_arrow_reader(options=text_options(**settings), field=BODY_ONLY,
                                                             **kwargs))
    full = list(text_buffer(data, media).read_arrow_reader(options=text_options(**settings), **kwargs))
    assert [b.num_rows for b in alone] == [b.num_rows for b in full]
    assert [b.column("body") for b in alone] == [b.column("body") for b in full]
    assert all(b.schema.names == ["body"] and b.column(0).type == pa.utf8() for b in alone)


# ---- counts equal reads ----------------------------------------------------------

def corpus():
    lines = []
    for i in range(200):
        if i % 7 == 0:
            lines.append(f"2024-02-{i % 28 + 1:02d} INFO event {i}")
        elif i % 11 == 0:
            lines.append("")
        else:
            lines.append(f"  continuation {i} é")
    return "\r\n".join(lines).encode()


@pytest.mark.parametrize("settings", [
    {},
    {"rowheader": HEADER, "framing": True},
    {"rowheader": HEADER, "framing": True, "leading_fragment": "drop"},
    {"rowheader": HEADER, "max_record_byte_size": 4},
    {"linesep": "\r\n"},
])
@pytest.mark.parametrize("coding", ["plain", "gzip", "utf-16le"])
def test_counts_equal_the_rows_read(settings, coding):
    data = corpus()
    media = "text/plain"
    if coding == "gzip":
        data, media = gzip.compress(data), GZIP_TEXT
    elif coding == "utf-16le":
        data, media = data.decode().encode("utf-16le"), "text/plain; charset=utf-16le"
    handle = text_buffer(data, media)
    rows = handle.read_arrow_reader(options=text_options(**settings), batch_row_size=17).read_all().num_rows
    assert rows > 0 and handle.into_text(text_options(**settings)).row_size == rows


def terminated_at(positions, size, terminator):
    """`size` bytes of "x" with the terminator written at each position."""
    data = bytearray(b"x" * size)
    for at in positions:
        data[at:at + len(terminator)] = terminator
    return bytes(data)


MIB = 1 << 20


@pytest.mark.parametrize("data, settings", [
    (terminated_at([62, 63, 64, 127, 128, 200], 300, b"\n"), {}),
    (terminated_at([63, 127], 192, b"\n"), {}),
    (terminated_at([0, 63, 65, 191], 256, b"\r\n"), {}),
    (terminated_at([63], 64, b"\r") + b"\n" + b"y" * 63 + b"\r", {}),
    (terminated_at([MIB - 1, MIB + 63, 2 * MIB - 64], 2 * MIB + 5, b"\r\n"), {}),
    (terminated_at([MIB - 1, MIB], MIB + 1, b"\n"), {}),
    (terminated_at([5, 64, 65, MIB], MIB + 70, b"|"), {"linesep": "|"}),
    (b"\n" * 200 + b"a" + b"\r" * 100, {}),
    (b"", {}),
])
def test_a_count_of_plain_lines_is_the_rows_a_read_yields(data, settings):
    handle = text_buffer(data)
    rows = handle.read_arrow_reader(options=text_options(**settings), field=BODY_ONLY).read_all().num_rows
    assert handle.into_text(text_options(**settings)).row_size == rows
    if not settings:
        assert rows == len([line for line in data.splitlines() if line])


def headed_text(whole_at_block_end, terminator):
    """Header lines, continuations, header-only lines and empty lines, with a
    terminator ending right at the 1 MiB mark, else its first byte there."""
    lines = ["leading fragment", "2024-01-01 INFO a", "", "2024-01-02 WARN ", "2024-01-03 INFO ",
             "  cont", "2024-01-04 INFO b"]
    data = terminator.join(line.encode() for line in lines) + terminator
    pad = (b"y" * 70 + terminator) * ((MIB - len(data)) // (71 + len(terminator)))
    data += pad
    filler = b"z" * (MIB - len(data) - (len(terminator) if whole_at_block_end else 1))
    data += filler + terminator
    return data + b"2024-02-01 INFO " + terminator + b"2024-02-02 INFO c" + terminator + b"tail"


@pytest.mark.parametrize("data", [
    headed_text(True, b"\n"), headed_text(True, b"\r\n"), headed_text(False, b"\r\n"), headed_text(True, b"\r"),
    b"2024-01-01 INFO x\r\n\r\n\r\r\n2024-01-02 INFO \r\n", b"2024-01-01 INFO ", b"",
])
@pytest.mark.parametrize("settings", [
    {"rowheader": HEADER, "framing": True},
    {"rowheader": HEADER, "framing": True, "leading_fragment": "drop"},
    {"rowheader": HEADER},
    {"rowheader": r"(?P<word>[a-z]+)", "framing": True},
    {"rowheader": r"(?P<any>.*)", "framing": True},
    {"rowheader": r"^(?P<two>\d\d)", "framing": True, "linesep": "\n"},
])
def test_a_count_under_a_row_header_is_the_records_a_read_yields(data, settings):
    handle = text_buffer(data)
    rows = handle.read_arrow_reader(options=text_options(**settings)).read_all().num_rows
    assert handle.into_text(text_options(**settings)).row_size == rows


def test_a_count_refuses_a_leading_fragment_as_a_read_does():
    handle = text_buffer(b"\n\nno header\n2024-01-01 INFO x\n")
    options = text_options(rowheader=HEADER, framing=True, leading_fragment="error")
    with pytest.raises(ValueError) as read:
        handle.read_arrow_reader(options=options).read_all()
    with pytest.raises(ValueError) as count:
        handle.into_text(options).row_size
    assert str(count.value) == str(read.value) and "physical line 1" in str(count.value)


def test_a_failed_open_of_a_foreign_file_reaches_the_reader():
    import fsspec
    import pyarrow.fs as pafs

    class Refusing(pafs.FSSpecHandler):
        def open_input_stream(self, path):
            raise OSError("stream refused")

        def open_input_file(self, path):
            raise OSError("stream refused")

    store = fsspec.filesystem("memory")
    store.pipe("/refused/app.log", LOG)
    handle = native.FsFile(pafs.PyFileSystem(Refusing(store)), "/refused/app.log")
    for field in (None, BODY_ONLY):
        reader = read_or_skip(handle, options=native.TextOptions(), field=field)
        with pytest.raises(OSError, match="stream refused"):
            reader.read_all()


WINDOW = 4 << 20  # the windows a local file's count is split into


def edge_text(pieces, size=2 * WINDOW + 1000):
    """`size` bytes of "a" with the given bytes written at their offsets."""
    data = bytearray(b"a" * size)
    for offset, piece in pieces:
        data[offset:offset + len(piece)] = piece
    return bytes(data)


@pytest.mark.parametrize("data, linesep", [
    (edge_text([(WINDOW - 1, b"\r\n"), (2 * WINDOW - 1, b"\n\n")]), None),
    (edge_text([(WINDOW - 1, b"\r"), (WINDOW + 5, b"\r\n\r\n"), (2 * WINDOW, b"\n")]) + b"\r\n", None),
    (edge_text([(0, b"\n"), (WINDOW, b"\r"), (2 * WINDOW - 1, b"\r\r")]), None),
    (edge_text([(WINDOW - 1, b";"), (WINDOW, b"\n;")]) + b";", ";"),
    (edge_text([(5, b"\n"), (WINDOW + 7, b"\r")]), None),
    (b"", None),
], ids=["crlf across an edge", "cr before an edge", "edge on a cr", "one-byte linesep", "lines across edges",
        "empty"])
def test_local_counts_across_windows_equal_the_general_count(tmp_path, data, linesep):
    path = tmp_path / "edges.log"
    path.write_bytes(data)
    settings = {"linesep": linesep} if linesep else {}
    peer = len([run for run in re.split(re.escape(linesep.encode()) if linesep else rb"[\r\n]", data) if run])
    local = native.LocalFile(path).into_text(text_options(**settings))
    assert local.row_size == text_buffer(data).into_text(text_options(**settings)).row_size == peer


@pytest.mark.parametrize(("suffix", "compress"), [(".bz2", bz2.compress), (".xz", lzma.compress)])
def test_text_under_a_coding_this_build_lacks_is_refused_not_read_as_its_bytes(tmp_path, suffix, compress):
    path = tmp_path / ("x.txt" + suffix)
    path.write_bytes(compress(b"hello\nworld\n"))
    handle = native.LocalFile(path)
    message = (r"\$\.media_type: expected content codings this build undoes \(application/gzip, application/zlib, "
               r"application/zstd\), got application/x-")
    for use in (lambda: handle.row_size, lambda: list(handle.read_text_lines()),
                lambda: handle.read_arrow_reader().read_all(),
                lambda: handle.append_arrow_table(pa.table({"body": ["more"]})),
                lambda: native.LocalFile(tmp_path / ("new.txt" + suffix)).overwrite_arrow_table(pa.table({"body": ["x"]}))):
        with pytest.raises((ValueError, pa.ArrowInvalid), match=message):
            use()
    assert path.read_bytes() == compress(b"hello\nworld\n")
    assert not (tmp_path / ("new.txt" + suffix)).exists()
    path.write_bytes(b"")  # no bytes are no text, whatever the name says
    assert native.LocalFile(path).row_size == 0



def test_a_digit_capture_types_digits_of_every_script_by_their_values():
    # `\d` matches the decimal digits of every script, as Python's `int` reads them.
    handle = native.Buffer.from_bytes("٢٣ a\n७ b\n12 c\n".encode())
    handle.media_type = "text/plain"
    table = handle.read_arrow_reader(options=native.TextOptions(), rowheader=r"^(?P<n>\d+) ").read_all()
    assert table.column("n").type == pa.int64()
    assert table.select(["n", "body"]).to_pylist() == [
        {"n": int("٢٣"), "body": "a"}, {"n": int("७"), "body": "b"}, {"n": 12, "body": "c"}]
