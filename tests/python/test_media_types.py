"""MIME type, media type and encodings arguments, and the HTTP header doors."""

import mimetypes

import pytest

from tessmar import MediaType, MimeType, Uri

BIN = "s3://b/d/x.bin"


class Text(str):
    pass


def renamed(setter, value):
    u = Uri(BIN)
    getattr(u, setter)(value)
    return str(u)


@pytest.mark.parametrize(
    "value, expected",
    [
        ("csv", "s3://b/d/x.csv"),
        ("text/csv", "s3://b/d/x.csv"),
        ("  JSON\t", "s3://b/d/x.json"),
        ("gz", "s3://b/d/x.gz"),
        (Text("parquet"), "s3://b/d/x.parquet"),
        (MimeType("application/zstd"), "s3://b/d/x.zst"),
    ],
)
def test_set_mime_type_reads_types_and_extensions(value, expected):
    assert renamed("set_mime_type", value) == expected


@pytest.mark.parametrize(
    "value, expected",
    [
        ("text/csv", "s3://b/d/x.csv"),
        ("CSV", "s3://b/d/x.csv"),
        ("text/csv;charset=latin1;encodings=gzip,application/zstd", "s3://b/d/x.csv.gz.zst"),
        ("day.csv.gz", "s3://b/d/x.csv.gz"),
        ("/data/day.csv.gz", "s3://b/d/x.csv.gz"),
        ("C:\\data\\day.csv.gz", "s3://b/d/x.csv.gz"),
        ("s3://other/day.csv.gz", "s3://b/d/x.csv.gz"),
        # tar is the stem, so only the coding is named
        ("tar.gz", "s3://b/d/x.bin.gz"),
        # a leading dot marks a file name: the default media type
        (".json", "s3://b/d/x.bin"),
        ("folder/data.parquet", "s3://b/d/x.parquet"),
        ("text/b%d.csv", "s3://b/d/x.csv"),
        ("notaformat", "s3://b/d/x.bin"),
        ("", "s3://b/d/x.bin"),
        ("   ", "s3://b/d/x.bin"),
        (Text("day.json.xz"), "s3://b/d/x.json.xz"),
        (MimeType("json"), "s3://b/d/x.json"),
        (MediaType("text/csv;encodings=gzip"), "s3://b/d/x.csv.gz"),
    ],
)
def test_set_media_type_reads_every_form(value, expected):
    assert renamed("set_media_type", value) == expected


@pytest.mark.parametrize(
    "setter, value, error, message",
    [
        ("set_mime_type", "text/b%d", ValueError, "at byte 6: invalid character in MIME restricted name"),
        ("set_mime_type", "", ValueError, "expected one non-empty filename extension"),
        ("set_mime_type", "nope", ValueError, "unknown filename extension"),
        ("set_mime_type", b"csv", TypeError, "expected a tessmar.MimeType or MIME/extension string"),
        ("set_mime_type", None, TypeError, "expected a tessmar.MimeType or MIME/extension string"),
        ("set_mime_type", MediaType("csv"), TypeError, "expected a tessmar.MimeType or MIME/extension string"),
        ("set_media_type", "text/b%d", ValueError, "at byte 6: invalid character in MIME restricted name"),
        ("set_media_type", "text/csv;", ValueError, "at byte 9: expected charset= or encodings= after media base"),
        ("set_media_type", "text/csv;charset=utf-8;CHARSET=utf-8", ValueError, "at byte 23: duplicate charset"),
        ("set_media_type", "text/csv;encodings=", ValueError, "at byte 19: encodings list must not be empty"),
        (
            "set_media_type",
            "text/csv;encodings=gzip,csv",
            ValueError,
            "at byte 24: expected a MIME type whose is_encoding predicate is true",
        ),
        (
            "set_media_type",
            "text/csv;boundary=x",
            ValueError,
            "at byte 9: only the charset and encodings media attributes are supported",
        ),
        ("set_media_type", "data.csv;charset=utf-8", ValueError, "expected one non-empty filename extension"),
        ("set_media_type", b"x.csv", TypeError, "expected a tessmar.MediaType, tessmar.MimeType, or media string"),
        ("set_media_type", 3, TypeError, "expected a tessmar.MediaType, tessmar.MimeType, or media string"),
    ],
)
def test_refusals_leave_the_identifier_unchanged(setter, value, error, message):
    u = Uri(BIN)
    with pytest.raises(error) as raised:
        getattr(u, setter)(value)
    assert message in str(raised.value)
    assert str(u) == BIN


def test_positions_count_from_the_untrimmed_text():
    with pytest.raises(ValueError, match="at byte 8: invalid character"):
        MimeType("  text/b%d")
    with pytest.raises(ValueError, match="at byte 11: expected charset= or encodings="):
        MediaType("  text/csv;")


def test_constructors_read_through_the_argument_readers():
    assert MimeType() == MimeType("application/octet-stream") == MimeType(None)
    assert MediaType() == MediaType("application/octet-stream")
    assert MimeType(MimeType("csv")) == MimeType("text/csv") == MimeType("csv")
    media = MediaType(MimeType("csv"))
    assert media.base == MimeType("text/csv") and media.charset is None and media.encodings == ()
    copy = MediaType(MediaType("text/csv;charset=latin1;encodings=gzip"))
    assert str(copy) == "text/csv;charset=iso-8859-1;encodings=application/gzip"
    assert MediaType(Text("day.csv.gz")) == MediaType("text/csv;encodings=gzip")
    with pytest.raises(TypeError, match="expected a tessmar.MimeType or MIME/extension string"):
        MimeType(b"csv")
    with pytest.raises(TypeError, match="expected a tessmar.MediaType, tessmar.MimeType, or media string"):
        MediaType(b"csv")


def raising_items():
    yield "gzip"
    raise KeyError("from the iterator")


@pytest.mark.parametrize(
    "encodings, error, message",
    [
        ("gzip", TypeError, "encodings must be an iterable of MimeType values or strings, not one string"),
        (Text("gzip"), TypeError, "not one string"),
        ([1], TypeError, "expected a tessmar.MimeType or MIME/extension string"),
        (["gzip", b"zstd"], TypeError, "expected a tessmar.MimeType or MIME/extension string"),
        (["gzip", "nope"], ValueError, "unknown filename extension"),
        (5, TypeError, "'int' object is not iterable"),
        (raising_items(), KeyError, "from the iterator"),
        # the reader takes any type; the list's check refuses what is not an encoding
        (["text/csv"], ValueError, "at byte 0: expected a MIME type whose is_encoding predicate is true"),
        (["gz", "csv"], ValueError, "media type encoding expression at byte 1"),
    ],
)
def test_from_parts_refusals(encodings, error, message):
    with pytest.raises(error) as raised:
        MediaType.from_parts("csv", encodings)
    assert message in str(raised.value)


@pytest.mark.parametrize(
    "base, encodings, expected",
    [
        ("csv", ["gzip"], "text/csv;encodings=application/gzip"),
        ("text/csv", (), "text/csv"),
        (MimeType("json"), iter([MimeType("gz"), "application/zstd"]), "application/json;encodings=application/gzip,application/zstd"),
        ("csv", (e for e in ["xz"]), "text/csv;encodings=application/x-xz"),
    ],
)
def test_from_parts(base, encodings, expected):
    media = MediaType.from_parts(base, encodings)
    assert str(media) == expected and media.charset is None


def test_from_parts_arguments():
    assert MediaType.from_parts(base="csv", encodings=[]) == MediaType("text/csv")
    with pytest.raises(TypeError, match="expected a tessmar.MimeType"):
        MediaType.from_parts(5, [])
    with pytest.raises(TypeError):
        MediaType.from_parts("csv")


@pytest.mark.parametrize(
    "token, expected",
    [
        (" BR ", "application/x-brotli"),
        ("gzip", "application/gzip"),
        ("GZip", "application/gzip"),
        ("\tzstd", "application/zstd"),
        # HTTP's deflate is the zlib format
        ("deflate", "application/zlib"),
        ("Compress", "application/x-compress"),
    ],
)
def test_from_content_coding(token, expected):
    assert MimeType.from_content_coding(token) == MimeType(expected)


@pytest.mark.parametrize(
    "token, message",
    [
        ("identity", "identity must not appear in Content-Encoding"),
        ("", "unknown or unsupported HTTP content coding"),
        ("x-gzip", "unknown or unsupported HTTP content coding"),
        ("gzip,br", "unknown or unsupported HTTP content coding"),
        (" xz", "unknown or unsupported HTTP content coding"),
    ],
)
def test_from_content_coding_refusals(token, message):
    with pytest.raises(ValueError, match=message):
        MimeType.from_content_coding(token)


def test_from_content_coding_arguments():
    assert MimeType.from_content_coding(value="br") == MimeType("application/x-brotli")
    for value in (5, b"gzip", None):
        with pytest.raises(TypeError):
            MimeType.from_content_coding(value)


@pytest.mark.parametrize(
    "value, expected",
    [
        ("text/plain", "text/plain"),
        ("TEXT/CSV; charset=utf-8", "text/csv"),
        ('text/plain; a="x;y"', "text/plain"),
        ("application/json ;q=1", "application/json"),
    ],
)
def test_from_content_type(value, expected):
    assert MimeType.from_content_type(value) == MimeType(expected)


@pytest.mark.parametrize(
    "value, message",
    [
        ("csv", "at byte 0: expected a MIME type/subtype before parameters"),
        ("text/plain;", "at byte 11: Content-Type parameter name must not be empty"),
        ("text/plain; a", "at byte 13: expected equals after Content-Type parameter name"),
        ("text/plain; a=", "at byte 14: Content-Type parameter value must not be empty"),
        ("text/plain; a=b; a=c", "at byte 17: duplicate Content-Type parameter"),
        ('text/plain; a="x', "at byte 16: unterminated quoted Content-Type parameter"),
    ],
)
def test_from_content_type_refusals(value, message):
    with pytest.raises(ValueError, match=message):
        MimeType.from_content_type(value)


@pytest.mark.parametrize(
    "args, kwargs, expected",
    [
        ((), {}, "application/octet-stream"),
        ((None, None), {}, "application/octet-stream"),
        (("text/plain; charset=utf-8",), {}, "text/plain;charset=utf-8"),
        ((None, "gzip, br"), {}, "application/octet-stream;encodings=application/gzip,application/x-brotli"),
        ((), {"content_encoding": "deflate"}, "application/octet-stream;encodings=application/zlib"),
        (('text/csv; charset="latin1"', "zstd"), {}, "text/csv;charset=iso-8859-1;encodings=application/zstd"),
        # a charset inside another parameter's quoted value is not the charset
        (('text/plain; a="x;charset=latin1;"',), {}, "text/plain"),
        ((), {"content_type": "application/json", "content_encoding": " GZIP "}, "application/json;encodings=application/gzip"),
    ],
)
def test_from_content_headers(args, kwargs, expected):
    assert str(MediaType.from_content_headers(*args, **kwargs)) == expected


@pytest.mark.parametrize(
    "content_type, content_encoding, error, message",
    [
        (None, "", ValueError, "Content-Encoding must contain at least one coding"),
        (None, "  ", ValueError, "Content-Encoding must contain at least one coding"),
        (None, "identity", ValueError, "identity must not appear in Content-Encoding"),
        (None, "gzip,,zstd", ValueError, "unknown or unsupported HTTP content coding"),
        ("text/plain; charset=nope", None, ValueError, 'got "nope"'),
        ("csv", "gzip", ValueError, "expected a MIME type/subtype before parameters"),
        (5, None, TypeError, "cannot be converted"),
        (None, b"gzip", TypeError, "cannot be converted"),
    ],
)
def test_from_content_headers_refusals(content_type, content_encoding, error, message):
    with pytest.raises(error, match=message):
        MediaType.from_content_headers(content_type, content_encoding)


# The standard library's own tables (no system files), token for each coding.
PEER = mimetypes.MimeTypes()
PEER_CODING = {
    "gzip": "application/gzip",
    "bzip2": "application/x-bzip2",
    "xz": "application/x-xz",
    "br": "application/x-brotli",
    "compress": "application/x-compress",
}

# Where the two differ by design:
# - a bare coding extension (x.gz): the default base application/octet-stream, where mimetypes has none;
# - x.csv.zst: zstd is a coding here, a type to mimetypes (application/zstd, no encoding);
# - data formats mimetypes lacks (parquet, avro, yaml, ndjson, feather) are known here;
# - x.orc is Apache ORC here, audio/csound to mimetypes; x.wav is audio/wav, not audio/x-wav;
# - x.xml is application/xml and x.js text/javascript (the registered types), text/xml and
#   application/javascript in older built-in tables;
# - extensions outside this system's table (ico, bmp, tif, epub, sql, ics, rtf, wasm) read as the default.
AGREED = [
    "day.csv", "day.json", "page.html", "page.htm", "notes.txt", "a.tar.gz", "day.csv.bz2", "day.json.xz",
    "day.csv.gz", "x.pdf", "x.png", "x.jpg", "x.jpeg", "x.gif", "x.svg", "x.zip", "x.tar", "x.css",
    "x.tsv", "x.mp3", "x.mp4", "x.tgz", "x.json.br", "x.csv.Z", "x.webm", "DAY.CSV",
]


@pytest.mark.parametrize("name", AGREED)
def test_agrees_with_mimetypes(name):
    base, coding = PEER.guess_type(name)
    media = MediaType(name)
    assert str(media.base) == base
    outermost = str(media.encodings[-1]) if media.encodings else None
    assert outermost == (PEER_CODING[coding] if coding else None)


def test_equality_stays_within_each_class():
    assert MediaType("csv") == MediaType("text/csv") and MediaType("csv") != MediaType("csv.gz")
    assert MediaType("csv") != MimeType("csv") and MimeType("csv") != "text/csv"
    assert (MediaType("csv") == "text/csv") is False
