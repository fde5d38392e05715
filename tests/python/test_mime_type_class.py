"""The MimeType class: constants, constructors, predicates, text and JSON forms, hashing."""

import copy
import os
import pickle

import pytest
import xxhash

from tessmar import MimeType

# name, essence, extension, format, content coding, and the predicates that hold
# (t textual, s structured, b binary, T tabular, e encoding, a archive, f filesystem).
CONSTANTS = [
    ("OCTET_STREAM", "application/octet-stream", "bin", None, None, "b"),
    ("DIRECTORY", "inode/directory", None, None, None, "f"),
    ("FILE", "inode/file", None, None, None, "fb"),
    ("JSON", "application/json", "json", "json", None, "ts"),
    ("JSON_LINES", "application/x-ndjson", "jsonl", "json_lines", None, "ts"),
    ("YAML", "application/yaml", "yaml", "yaml", None, "ts"),
    ("TOML", "application/toml", "toml", "toml", None, "ts"),
    ("CSV", "text/csv", "csv", None, None, "tsT"),
    ("TSV", "text/tab-separated-values", "tsv", None, None, "tsT"),
    ("PARQUET", "application/vnd.apache.parquet", "parquet", None, None, "sbT"),
    ("ARROW_FILE", "application/vnd.apache.arrow.file", "arrow", None, None, "sbT"),
    ("ARROW_STREAM", "application/vnd.apache.arrow.stream", "arrows", None, None, "sbT"),
    ("AVRO", "application/avro", "avro", None, None, "sbT"),
    ("ORC", "application/vnd.apache.orc", "orc", None, None, "sbT"),
    ("PUFFIN", "application/vnd.apache.puffin", "puffin", None, None, "sb"),
    ("PLAIN_TEXT", "text/plain", "txt", None, None, "t"),
    ("ULLINK", "text/ullink", None, None, None, "t"),
    ("FIX", "text/fix", None, None, None, "t"),
    ("FIXUL", "text/fixul", None, None, None, "t"),
    ("KEYVALUE", "text/key-value", None, None, None, "t"),
    ("FIXML", "text/fixml", None, None, None, "t"),
    ("MARKDOWN", "text/markdown", "md", None, None, "t"),
    ("HTML", "text/html", "html", None, None, "t"),
    ("CSS", "text/css", "css", None, None, "t"),
    ("JAVASCRIPT", "text/javascript", "js", None, None, "t"),
    ("XML", "application/xml", "xml", None, None, "ts"),
    ("PDF", "application/pdf", "pdf", None, None, "b"),
    ("CBOR", "application/cbor", "cbor", None, None, "sb"),
    ("MESSAGE_PACK", "application/vnd.msgpack", "msgpack", None, None, "sb"),
    ("PROTOBUF", "application/protobuf", "pb", None, None, "sb"),
    ("SQLITE3", "application/vnd.sqlite3", "sqlite3", None, None, "sb"),
    ("PNG", "image/png", "png", None, None, "b"),
    ("JPEG", "image/jpeg", "jpg", None, None, "b"),
    ("GIF", "image/gif", "gif", None, None, "b"),
    ("WEBP", "image/webp", "webp", None, None, "b"),
    ("SVG", "image/svg+xml", "svg", None, None, "ts"),
    ("MP3", "audio/mpeg", "mp3", None, None, "b"),
    ("WAV", "audio/wav", "wav", None, None, "b"),
    ("OGG", "audio/ogg", "ogg", None, None, "b"),
    ("FLAC", "audio/flac", "flac", None, None, "b"),
    ("MP4", "video/mp4", "mp4", None, None, "b"),
    ("WEBM", "video/webm", "webm", None, None, "b"),
    ("WOFF", "font/woff", "woff", None, None, "b"),
    ("WOFF2", "font/woff2", "woff2", None, None, "b"),
    ("TTF", "font/ttf", "ttf", None, None, "b"),
    ("OTF", "font/otf", "otf", None, None, "b"),
    ("XLS", "application/vnd.ms-excel", "xls", None, None, "sbT"),
    ("XLSX", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", "xlsx", None, None, "sbT"),
    ("ODS", "application/vnd.oasis.opendocument.spreadsheet", "ods", None, None, "sbT"),
    ("DOC", "application/msword", "doc", None, None, "b"),
    ("DOCX", "application/vnd.openxmlformats-officedocument.wordprocessingml.document", "docx", None, None, "b"),
    ("GZIP", "application/gzip", "gz", None, "gzip", "be"),
    ("ZSTD", "application/zstd", "zst", None, "zstd", "be"),
    ("BROTLI", "application/x-brotli", "br", None, "br", "be"),
    ("ZLIB", "application/zlib", "zz", None, "deflate", "be"),
    ("COMPRESS", "application/x-compress", "Z", None, "compress", "be"),
    ("BZIP2", "application/x-bzip2", "bz2", None, None, "be"),
    ("XZ", "application/x-xz", "xz", None, None, "be"),
    ("LZ4", "application/x-lz4", "lz4", None, None, "be"),
    ("SNAPPY", "application/x-snappy-framed", "snappy", None, None, "be"),
    ("ZIP", "application/zip", "zip", None, None, "ba"),
    ("SEVEN_ZIP", "application/x-7z-compressed", "7z", None, None, "ba"),
    ("RAR", "application/vnd.rar", "rar", None, None, "ba"),
    ("TAR", "application/x-tar", "tar", None, None, "ba"),
]

TOP_LEVELS = ["application", "audio", "font", "haptics", "image", "message", "model", "multipart", "text", "video"]
FLAGS = {"t": "is_textual", "s": "is_structured", "b": "is_binary", "T": "is_tabular", "e": "is_encoding",
         "a": "is_archive", "f": "is_filesystem"}


def test_constants_in_class_dictionary_order():
    names = [k for k, v in vars(MimeType).items() if isinstance(v, MimeType)]
    assert names == [row[0] for row in CONSTANTS]


@pytest.mark.parametrize("name,essence,extension,fmt,coding,flags", CONSTANTS)
def test_constant(name, essence, extension, fmt, coding, flags):
    m = getattr(MimeType, name)
    top, sub = essence.split("/")
    assert (str(m), m.top_level, m.subtype, m.extension, m.format, m.content_coding) == (
        essence, top, sub, extension, fmt, coding)
    assert {flag: getattr(m, method)() for flag, method in FLAGS.items()} == {f: f in flags for f in FLAGS}
    assert [getattr(m, "is_" + t)() for t in TOP_LEVELS] == [t == top for t in TOP_LEVELS]
    assert m.is_known() and m.is_directory() == (name == "DIRECTORY") and m.is_io() == (name != "DIRECTORY")
    assert MimeType.from_str(essence) == m and pickle.loads(pickle.dumps(m)) == m
    assert repr(m) == 'MimeType.from_str("%s")' % essence


@pytest.mark.parametrize(
    "essence,suffix,extension,fmt,textual,structured",
    [
        ("application/vnd.x+json", "json", "json", "json", True, True),
        ("application/vnd.x+toml", "toml", None, None, True, True),
        ("application/vnd.x+cbor", "cbor", "cbor", None, False, True),
        ("application/vnd.x+yaml", "yaml", "yaml", "yaml", True, True),
        ("application/vnd.x", None, None, None, False, False),
    ],
)
def test_custom_types_by_suffix(essence, suffix, extension, fmt, textual, structured):
    m = MimeType(essence)
    assert (m.structured_suffix, m.extension, m.format, m.is_textual(), m.is_structured()) == (
        suffix, extension, fmt, textual, structured)
    assert not (m.is_known() or m.is_tabular() or m.is_encoding() or m.is_archive())
    assert m.is_io() and copy.copy(m) == m and copy.deepcopy(m) == m
    assert pickle.loads(pickle.dumps(m)) == m


@pytest.mark.parametrize("value", [None, "csv", ".csv", "text/csv", "CSV", " text/CSV\t", MimeType.CSV])
def test_constructor_spellings(value):
    expected = MimeType.OCTET_STREAM if value is None else MimeType.CSV
    made = MimeType() if value is None else MimeType(value)
    assert made == expected and made is not expected
    assert MimeType.from_extension("CSV") == MimeType.CSV


@pytest.mark.parametrize(
    "call,error,message",
    [
        (lambda: MimeType.from_value(None), TypeError, "expected a tessmar.MimeType or MIME/extension string"),
        (lambda: MimeType(b"csv"), TypeError, "expected a tessmar.MimeType or MIME/extension string"),
        (lambda: MimeType.from_str(1), TypeError, "cannot be converted"),
        (lambda: MimeType.infer_text(b"x"), TypeError, "cannot be converted"),
        (lambda: MimeType.from_content_coding("identity"), ValueError, "identity must not appear in Content-Encoding"),
        (lambda: MimeType.from_content_coding("x-gzip"), ValueError, "unknown or unsupported HTTP content coding"),
        (lambda: MimeType.infer_bytes("text"), TypeError, "a captured line must be bytes, bytearray, or memoryview"),
    ],
)
def test_constructor_refusals(call, error, message):
    with pytest.raises(error) as raised:
        call()
    assert message in str(raised.value)


def test_content_codings():
    assert MimeType.from_content_coding(" DEFLATE ") == MimeType.ZLIB
    assert MimeType.from_content_type("text/csv; charset=utf-8") == MimeType.CSV


@pytest.mark.parametrize(
    "path,expected",
    [
        ("data/t.parquet", MimeType.PARQUET),
        ("a/b.tar/", MimeType.TAR),
        ("x.JSON", MimeType.JSON),
        ("noext", "path has no supported UTF-8 extension"),
        (".hidden", "path has no supported UTF-8 extension"),
        ("/", "path has no supported UTF-8 extension"),
        ("a/..", "path has no supported UTF-8 extension"),
        ("trailing.", "expected one non-empty filename extension"),
        ("x.nope", "unknown filename extension"),
    ],
)
def test_from_path(path, expected):
    if isinstance(expected, MimeType):
        assert MimeType.from_path(path) == expected
    else:
        with pytest.raises(ValueError, match=expected):
            MimeType.from_path(path)


def test_from_local_path(tmp_path):
    folder = tmp_path / "looks.csv"
    folder.mkdir()
    os.symlink(folder, tmp_path / "link.json")
    (tmp_path / "plain").write_text("x")
    cases = {
        folder: MimeType.DIRECTORY,
        tmp_path / "link.json": MimeType.DIRECTORY,
        tmp_path / "missing.csv": MimeType.CSV,
        tmp_path / "plain": MimeType.FILE,
        str(tmp_path / "x.nope"): MimeType.FILE,
        tmp_path / "trailing.": MimeType.FILE,
    }
    assert {p: MimeType.from_local_path(p) for p in cases} == cases


def test_comparisons_and_hashes():
    assert MimeType.JSON < MimeType.CSV and MimeType.CSV >= MimeType.JSON and MimeType.CSV != "text/csv"
    assert sorted([MimeType.CSV, MimeType.JSON, MimeType("text/a")]) == [MimeType.JSON, MimeType("text/a"),
                                                                         MimeType.CSV]
    for m in [MimeType.CSV, MimeType("application/vnd.x+json"), MimeType("a/" + "b" * 60)]:
        digest = xxhash.xxh3_64_intdigest(str(m).encode())
        assert m.stable_hash() == digest
        signed = digest - (1 << 64) if digest >= 1 << 63 else digest
        assert hash(m) == (-2 if signed == -1 else signed)


@pytest.mark.parametrize(
    "document,expected",
    [
        (' "text/csv" ', MimeType.CSV),
        ('"csv"\n', MimeType.CSV),
        ("3", "expected a MIME type/subtype string"),
        ('"text/csv" x', "trailing characters"),
        ('\n  "nope"', "unknown filename extension"),
    ],
)
def test_json_forms(document, expected):
    if isinstance(expected, MimeType):
        value = MimeType.from_json(document)
        assert value == expected and MimeType.from_json(value.into_json()) == value
        assert value.into_json() == '"%s"' % value
    else:
        with pytest.raises(ValueError, match=expected):
            MimeType.from_json(document)


def test_json_content_error_carries_the_position():
    with pytest.raises(ValueError) as raised:
        MimeType.from_json('\n  "nope"')
    assert str(raised.value).endswith(" at line 2 column 3")


@pytest.mark.parametrize(
    "line,expected",
    [
        ('{"a": 1}', MimeType.JSON),
        ("  [1, 2]  ", MimeType.JSON),
        ('received {"a": 1} ok', MimeType.JSON),
        ("42", MimeType.OCTET_STREAM),
        ("{not json}", MimeType.JSON),
        ("<?xml version='1.0'?><a/>", MimeType.XML),
        ("</end>", MimeType.XML),
        ("<FIXML><Order/></FIXML>", MimeType.XML),
        ("prefix <FIXML><Order/></FIXML>", MimeType.FIXML),
        ("prefix <Order/>", MimeType.XML),
        ("a=1 <x>", MimeType.KEYVALUE),
        ("plain words", MimeType.OCTET_STREAM),
        ("", MimeType.OCTET_STREAM),
        ("8=FIX.4.4\x019=5\x0135=D\x0110=123\x01", MimeType.FIX),
        ("8=FIX.4.4|9=5|35=D|10=123", MimeType.FIX),
        ("Sending 8=FIX.4.4^A9=5^A35=D^A10=123^A", MimeType.FIX),
        ("8=FIX.4.4 9=5 35=D 10=123", MimeType.FIX),
        ("8=FIX.4.4\x0135=D\x01Account=A1\x0110=1\x01", MimeType.FIXUL),
        ("8=FIX.4.4|#35=D|10=1", MimeType.FIXUL),
        ("8=FIX.4.4|35=n|213=<FIXML><Order/></FIXML>|10=1", MimeType.FIXML),
        ("msgType=D|ClOrdID=7|Side=1", MimeType.ULLINK),
        ("ClOrdID=7|Side=1", MimeType.KEYVALUE),
    ],
)
def test_captured_lines(line, expected):
    assert MimeType.infer_text(line) == expected
    data = line.encode()
    assert MimeType.infer_bytes(data) == MimeType.infer_bytes(bytearray(data)) == expected
    assert MimeType.infer_bytes(memoryview(data)) == expected
