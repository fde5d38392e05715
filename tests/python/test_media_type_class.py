"""The MediaType class: constructors, parts, mutators frozen by hash, the coding sequence, JSON forms, hashes."""

import copy
import json
import pickle

import pytest
import xxhash

from tessmar import MediaType, MimeType

GZIP, ZSTD, JSON = MimeType.GZIP, MimeType.ZSTD, MimeType.JSON


def test_defaults_and_falsiness():
    for media in (MediaType(), MediaType(None)):
        assert media == MediaType.from_str("application/octet-stream")
        assert len(media) == 0 and not media and media.encodings == () and media.encoding is None
    assert repr(MediaType()) == 'MediaType.from_str("application/octet-stream")'
    with pytest.raises(TypeError, match="expected a tessmar.MediaType, tessmar.MimeType, or media string"):
        MediaType.from_value(None)


def test_parts_of_a_coded_path():
    media = MediaType.from_path("some/dir/data.json.gz")
    assert (media.base, media.encodings, media.encoding, media.extension, media.extensions) == (
        JSON, (GZIP,), GZIP, "gz", ["json", "gz"])
    assert media.is_encoded() and media.is_binary() and media.is_textual() and media.is_structured()
    assert str(media) == "application/json;encodings=application/gzip"
    assert MediaType.from_file_name("data.json.gz") == media and bool(media)
    assert MediaType.from_path("/") == MediaType.from_path("") == MediaType()
    assert MediaType.from_extension("tgz") == MediaType.from_parts(MimeType.TAR, [GZIP])
    assert MediaType.from_extension("gz") == MediaType.from_parts(MimeType.OCTET_STREAM, [GZIP])


@pytest.mark.parametrize(
    "extensions,base,codings",
    [
        (["tar", "gz"], MimeType.TAR, (GZIP,)),
        (["json", "gz", "zst"], JSON, (GZIP, ZSTD)),
        (["gz", "json"], JSON, ()),
        (["json", "nope"], MimeType.OCTET_STREAM, ()),
        (["gz"], MimeType.OCTET_STREAM, (GZIP,)),
        (["json", "gz", "svgz"], MimeType.SVG, (GZIP,)),
        ([], MimeType.OCTET_STREAM, ()),
    ],
)
def test_from_extensions(extensions, base, codings):
    media = MediaType.from_extensions(extensions)
    assert (media.base, media.encodings, media.charset) == (base, codings, None)


def test_from_extensions_refuses_one_string():
    with pytest.raises(TypeError, match="^extensions must be an iterable of strings, not one string$"):
        MediaType.from_extensions("gz")


CODING_CHECK = "invalid media type encoding expression at byte {}: expected a MIME type whose is_encoding predicate is true"


@pytest.mark.parametrize(
    "change,error,message",
    [
        (lambda m: m.set_base("csv"), None, None),
        (lambda m: m.set_charset("utf-8"), None, None),
        (lambda m: m.push_encoding("zst"), None, None),
        (lambda m: m.set_encodings(["gz"]), None, None),
        (lambda m: m.push_encoding("json"), ValueError, CODING_CHECK.format(2)),
        (lambda m: m.set_encodings(["gz", "json"]), ValueError, CODING_CHECK.format(1)),
        (lambda m: m.set_charset("nope"), ValueError, "nope"),
        (lambda m: m.set_charset(5), TypeError, "cannot be converted"),
        (lambda m: m.set_base(5), TypeError, "expected a tessmar.MimeType or MIME/extension string"),
        (lambda m: m.set_encodings("gz"), TypeError, "not one string"),
    ],
)
def test_mutators(change, error, message):
    media = MediaType.from_parts("json", ["gz", "zst"])
    before = str(media)
    if error is None:
        assert change(media) is None and str(media) != before
    else:
        with pytest.raises(error) as raised:
            change(media)
        assert message in str(raised.value) and str(media) == before


@pytest.mark.parametrize(
    "change",
    [
        lambda m: m.set_base("csv"), lambda m: m.set_charset(None), lambda m: m.push_encoding("gz"),
        lambda m: m.set_encodings([]), lambda m: m.clear_encodings(),
    ],
)
def test_hash_freezes(change):
    media = MediaType.from_str("application/json")
    hash(media)
    with pytest.raises(TypeError, match="^a hashed MediaType is frozen; copy it before mutation$"):
        change(media)
    twin = copy.copy(media)
    assert twin == media and change(twin) in (None, False)


def test_set_charset_reads_its_argument_before_the_frozen_check():
    media = MediaType()
    hash(media)
    with pytest.raises(TypeError, match="cannot be converted"):
        media.set_charset(5)
    twin = copy.deepcopy(media)
    twin.set_charset("utf-8")
    assert twin > media


def test_sequence_of_codings():
    media = MediaType()
    media.set_encodings(["gz", "zst"])
    assert media[-1] == media.encoding == ZSTD and media[0] == GZIP
    with pytest.raises(IndexError) as raised:
        media[2]
    assert raised.value.args == (2,)
    assert "gz" in media and GZIP in media and 42 not in media and JSON not in media
    iterator = iter(media)
    assert iter(iterator) is iterator and iterator.__length_hint__() == 2
    assert media.clear_encodings() is True and media.clear_encodings() is False
    assert next(iterator) == GZIP and iterator.__length_hint__() == 1
    assert list(iterator) == [ZSTD] and iterator.__length_hint__() == 0
    with pytest.raises(TypeError):
        hash(iterator)


def test_order():
    plain, utf8, ascii_ = (MediaType("text/plain"), MediaType("text/plain;charset=utf-8"),
                           MediaType("text/plain;charset=us-ascii"))
    assert plain < utf8 < ascii_ and MediaType("application/json") < plain
    assert MediaType.from_parts("json", ["gz"]) < MediaType.from_parts("json", ["gz", "zst"])
    assert MediaType("text/plain") != "text/plain"


@pytest.mark.parametrize(
    "text", ["application/octet-stream", "text/csv;charset=utf-8", "application/json;charset=utf-16le;encodings=application/gzip,application/zstd"]
)
def test_hash_copy_pickle_json(text):
    media = MediaType.from_str(text)
    digest = xxhash.xxh3_64_intdigest(text.encode())
    assert media.stable_hash() == digest and str(media) == text
    signed = digest - (1 << 64) if digest >= 1 << 63 else digest
    assert hash(media) == (-2 if signed == -1 else signed)
    assert pickle.loads(pickle.dumps(media)) == media and copy.copy(media) == media
    document = media.into_json()
    parsed = json.loads(document)
    assert parsed["base"] == str(media.base) and parsed["encodings"] == [str(e) for e in media.encodings]
    assert parsed.get("charset") == media.charset and " " not in document
    assert MediaType.from_json(document) == media


@pytest.mark.parametrize(
    "document,expected",
    [
        ('["json"]', "application/json"),
        ('["json", null, ["gz"]]', "application/json;encodings=application/gzip"),
        ('{"encodings": [], "x": [1, {}], "base": "csv", "charset": "utf-8"}', "text/csv;charset=utf-8"),
    ],
)
def test_json_forms(document, expected):
    assert str(MediaType.from_json(document)) == expected


@pytest.mark.parametrize(
    "document,message",
    [
        ('{"charset": null}', "missing field `base` at line 1 column 1"),
        ('{"base": "json", "base": "csv"}', "duplicate field `base`"),
        ("[]", "invalid length 0, expected struct Representation with 3 elements at line 1 column 1"),
        ('["json", null, [], 1]', "invalid length 4"),
        ("3", "expected struct Representation at line 1 column 1"),
        ('{"base": 1}', "expected a MIME type/subtype string at line 1 column 10"),
        ('["json", 1]', "expected a string at line 1 column 10"),
        ('{"base": "json"} x', "trailing characters"),
        ('{"base": "json", "encodings": ["json"]}', CODING_CHECK.format(0)),
        ("[" * 100000, "at line 1 column"),
    ],
)
def test_json_refusals(document, message):
    with pytest.raises(ValueError) as raised:
        MediaType.from_json(document)
    assert message in str(raised.value)
    if "is_encoding" in message:
        assert str(raised.value) == message
