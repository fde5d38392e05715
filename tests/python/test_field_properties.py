"""Field properties: the generic scheme/name API and the named descriptive, HTTP and typed properties."""

import pytest

from tessmar._native import Field, MediaType, MimeType, Url

HTTP_VALUE = "HTTP field value must not contain CR, LF, NUL, DEL, or controls other than HTAB"


def field(metadata=None):
    return Field("a", "int32", True, metadata or {})


def frozen(metadata=None):
    f = field(metadata)
    f._freeze()
    return f


def hashed(metadata=None):
    f = field(metadata)
    hash(f)
    return f


# --- scheme, name and the lookup normalisation


@pytest.mark.parametrize(
    ("stored", "scheme", "name", "found"),
    [
        ({"HTTP:etag": "v"}, "HTTPS", "ETag", "v"),
        ({"HTTP:etag": "v"}, "http", "etag", "v"),
        ({"S3A:k": "v"}, "s3", "k", None),
        ({"S3:k": "v"}, "S3", "k", "v"),
        ({"MY-NS:k": "v"}, "my-ns", "k", "v"),
        ({"PANDAS:Index": "v"}, "pandas", "index", None),
        ({"PANDAS:Index": "v"}, "Pandas", "Index", "v"),
        ({"POSTGRESQL:k": "v"}, "postgres", "k", None),
    ],
)
def test_lookup_by_scheme_and_name(stored, scheme, name, found):
    f = field(stored)
    assert f.get_property(scheme, name) == found
    assert f.has_property(scheme, name) is (found is not None)


@pytest.mark.parametrize(
    ("scheme", "message"),
    [
        ("my_ns", "invalid scheme expression at byte 2: scheme may contain only ASCII letters, digits, plus, hyphen, or dot"),
        ("", "invalid scheme expression at byte 0: scheme must start with an ASCII letter"),
        ("1x", "invalid scheme expression at byte 0: scheme must start with an ASCII letter"),
    ],
)
def test_bad_schemes(scheme, message):
    f = field()
    for call in (lambda: f.get_property(scheme, "k"), lambda: f.has_property(scheme, "k"),
                 lambda: f.set_property(scheme, "k", "v"), lambda: f.remove_property(scheme, "k"),
                 lambda: f.clear_properties(scheme)):
        with pytest.raises(ValueError) as info:
            call()
        assert str(info.value) == message


@pytest.mark.parametrize(
    "call",
    [
        lambda f: f.get_property(1, "k"),
        lambda f: f.get_property("http", None),
        lambda f: f.set_property("http", "k", 5),
        lambda f: f.remove_property(b"http", "k"),
        lambda f: f.clear_properties(None),
    ],
)
def test_arguments_must_be_str(call):
    with pytest.raises(TypeError) as info:
        call(field())
    assert any(note.startswith("while processing '") for note in info.value.__notes__)


def test_set_property_answers_the_previous_value():
    f = field()
    assert f.set_property("http", "ETag", "a") is None
    assert f.metadata["HTTP:etag"] == "a"
    assert f.set_property("http", "ETag", "b") == "a"
    assert f.set_property("https", "etag", "b") == "b"
    assert f.set_property("http", "content-length", "007") is None
    assert f.content_length == 7
    assert f.set_property("my-ns", "Key", "x") is None
    assert f.metadata["MY-NS:Key"] == "x"


@pytest.mark.parametrize(
    ("scheme", "name", "value", "message"),
    [
        ("http", "Content Type", "x",
         'invalid metadata value for "HTTP:Content Type": HTTP field name must be a non-empty ASCII token without a colon'),
        ("http", "etag", "a\r\nb", f'invalid metadata value for "HTTP:etag": {HTTP_VALUE}'),
        ("s3", "", "x", 'invalid metadata value for "S3:": property name must not be empty'),
        ("s3", "a\x01", "x", 'invalid metadata value for "S3:a\\u{1}": property name must not contain control characters'),
    ],
)
def test_set_property_refusals_leave_metadata(scheme, name, value, message):
    f = field({"S3:k": "v"})
    with pytest.raises(ValueError) as info:
        f.set_property(scheme, name, value)
    assert str(info.value) == message
    assert f.metadata == field({"S3:k": "v"}).metadata


def test_remove_and_clear():
    f = field({"HTTP:etag": "e", "HTTP:vary": "v", "S3:k": "1", "S3A:k": "2", "S30:k": "3", "comment": "c"})
    assert f.remove_property("https", "ETag") == "e"
    assert f.remove_property("https", "ETag") is None
    assert f.clear_properties("S3") is None
    assert "S3:k" not in f.metadata and f.metadata["S3A:k"] == "2" and f.metadata["S30:k"] == "3"
    assert f.clear_properties("https") is None
    assert "HTTP:vary" not in f.metadata
    assert len(f.metadata) == 3
    f.clear_properties("https")
    assert len(f.metadata) == 3


@pytest.mark.parametrize(("make", "message"), [(frozen, "frozen fields are read-only"),
                                               (hashed, "a hashed Field is frozen; copy it before mutation")])
def test_guard_refuses_writers_but_not_readers(make, message):
    f = make({"HTTP:etag": "e"})
    for call in (lambda: f.set_property("http", "etag", "x"), lambda: f.remove_property("http", "etag"),
                 lambda: f.clear_properties("http"), lambda: f.set_property("bad_scheme", "k", "v"),
                 lambda: f.set_etag("x"), lambda: f.remove_etag(), lambda: f.set_location("https://a.example/"),
                 lambda: f.set_mime_type(42), lambda: f.remove_media_type()):
        with pytest.raises(TypeError) as info:
            call()
        assert str(info.value) == message
    assert f.get_property("http", "etag") == "e" and f.has_property("http", "etag") and f.etag == "e"


# --- named properties

TEXT_PROPERTIES = [
    ("comment", "comment"), ("display", "display"), ("description", "description"), ("alias", "alias"),
    ("accept", "HTTP:accept"), ("accept_encoding", "HTTP:accept-encoding"),
    ("accept_language", "HTTP:accept-language"), ("accept_ranges", "HTTP:accept-ranges"),
    ("cache_control", "HTTP:cache-control"), ("content_disposition", "HTTP:content-disposition"),
    ("content_encoding", "HTTP:content-encoding"), ("content_language", "HTTP:content-language"),
    ("content_location", "HTTP:content-location"), ("content_range", "HTTP:content-range"),
    ("content_type", "HTTP:content-type"), ("etag", "HTTP:etag"), ("expires", "HTTP:expires"),
    ("last_modified", "HTTP:last-modified"), ("range", "HTTP:range"), ("vary", "HTTP:vary"),
]


@pytest.mark.parametrize(("name", "key"), TEXT_PROPERTIES)
def test_text_properties(name, key):
    f = field()
    assert getattr(f, name) is None
    assert getattr(f, "remove_" + name)() is None
    assert getattr(f, "set_" + name)("gzip") is None
    assert getattr(f, name) == "gzip" and f.metadata[key] == "gzip"
    with pytest.raises(AttributeError):
        setattr(f, name, "x")
    assert getattr(f, "remove_" + name)() == "gzip"
    assert key not in f.metadata
    with pytest.raises(TypeError):
        getattr(f, "set_" + name)(1)


@pytest.mark.parametrize(
    ("setter", "value", "message"),
    [
        ("set_comment", "", 'invalid metadata value for "comment": value must not be empty'),
        ("set_alias", "a\x85", 'invalid metadata value for "alias": value must not contain control characters'),
        ("set_cache_control", "a\nb", f'invalid metadata value for "HTTP:cache-control": {HTTP_VALUE}'),
    ],
)
def test_text_property_refusals(setter, value, message):
    f = field()
    with pytest.raises(ValueError) as info:
        getattr(f, setter)(value)
    assert str(info.value) == message
    assert len(f.metadata) == 0


def test_text_setters_convert_before_the_guard():
    f = frozen()
    with pytest.raises(TypeError) as info:
        f.set_etag(1)
    assert "frozen" not in str(info.value) and info.value.__notes__ == ["while processing 'value'"]
    with pytest.raises(TypeError, match="^frozen fields are read-only$"):
        f.set_location(1)


def test_http_texts_allow_empty_and_tab():
    f = field()
    f.set_etag("")
    f.set_cache_control("a\tb")
    assert f.etag == "" and f.cache_control == "a\tb"


def test_absent_typed_properties():
    f = field()
    assert f.content_length is None and f.location is None and f.http_location is None
    assert f.mime_type == MimeType("application/octet-stream")
    media = f.media_type
    assert str(media) == "application/octet-stream" and media.encodings == () and media.charset is None
    for remover in ("remove_content_length", "remove_mime_type", "remove_media_type", "remove_location",
                    "remove_http_location"):
        assert getattr(f, remover)() is None


def test_content_length():
    f = field()
    with pytest.raises(TypeError, match="^content length must be an unsigned integer, not bool$"):
        f.set_content_length(True)
    with pytest.raises(OverflowError):
        f.set_content_length(-1)
    with pytest.raises(OverflowError):
        f.set_content_length(2**64)
    with pytest.raises(TypeError):
        f.set_content_length("7")
    assert f.set_content_length(7) is None
    assert f.metadata["HTTP:content-length"] == "7" and f.content_length == 7
    assert f.remove_content_length() == 7 and f.content_length is None


def test_content_length_order_of_checks():
    f = frozen()
    with pytest.raises(TypeError, match="not bool"):
        f.set_content_length(False)
    with pytest.raises(TypeError, match="frozen"):
        f.set_content_length(1)


def test_mime_type_shares_the_content_type_entry():
    f = field({"HTTP:content-encoding": "gzip"})
    assert f.set_mime_type("text/csv") is None
    assert f.content_type == "text/csv" and f.content_encoding == "gzip"
    f.set_mime_type(MimeType("json"))
    assert f.content_type == "application/json"
    f.set_content_type("text/plain; charset=utf-8")
    assert f.mime_type == MimeType("text/plain")
    assert f.remove_mime_type() == MimeType("text/plain")
    assert f.content_type is None and f.mime_type == MimeType("application/octet-stream")
    with pytest.raises(TypeError, match=r"^expected a tessmar.MimeType or MIME/extension string$"):
        f.set_mime_type(1)
    with pytest.raises(ValueError):
        f.set_mime_type("nope")


def test_media_type_writes_both_headers():
    f = field()
    f.set_media_type("application/json;charset=utf-8;encodings=application/gzip,application/zstd")
    assert f.content_type == "application/json; charset=utf-8"
    assert f.content_encoding == "gzip, zstd"
    media = f.media_type
    assert media.base == MimeType("application/json") and media.charset == "utf-8"
    assert media.encodings == (MimeType("application/gzip"), MimeType("application/zstd"))
    f.set_media_type(MimeType("text/csv"))
    assert f.content_type == "text/csv" and f.content_encoding is None
    with pytest.raises(ValueError) as info:
        f.set_media_type(MediaType("text/plain;encodings=application/x-xz"))
    assert str(info.value) == ('invalid metadata value for "HTTP:content-encoding": '
                               "media encoding has no registered HTTP Content-Encoding token")
    assert f.content_type == "text/csv" and f.content_encoding is None
    with pytest.raises(TypeError, match=r"^expected a tessmar.MediaType, tessmar.MimeType, or media string$"):
        f.set_media_type(3)
    assert f.remove_media_type() == MediaType("text/csv")
    assert f.content_type is None


def test_unreadable_typed_entries_raise_and_stay():
    f = field({"HTTP:location": "not a url", "HTTP:content-type": "nonsense"})
    for attribute in ("http_location", "mime_type", "media_type"):
        with pytest.raises(ValueError):
            getattr(f, attribute)
    for remover in ("remove_http_location", "remove_mime_type", "remove_media_type"):
        with pytest.raises(ValueError):
            getattr(f, remover)()
    assert f.metadata["HTTP:location"] == "not a url"
    assert f.metadata["HTTP:content-type"] == "nonsense"
    assert f.remove_property("http", "location") == "not a url"


def test_content_length_entry_written_elsewhere():
    f = field()
    with pytest.raises(ValueError, match="must be an unsigned 64-bit decimal integer"):
        f.set_property("http", "content-length", "-1")


def test_locations(tmp_path):
    f = field()
    assert f.set_location("https://example.com/a") is None
    assert f.location == Url("https://example.com/a") and f.metadata["location"] == "https://example.com/a"
    f.set_http_location(Url("https://example.com/b"))
    assert str(f.http_location) == "https://example.com/b"
    f.set_location(tmp_path / "x y")
    assert str(f.location).startswith("file:///") and str(f.location).endswith("/x%20y")
    with pytest.raises(TypeError, match=r"^expected a tessmar.Url, tessmar.Uri, tessmar.Urn, tessmar.Arn, "
                                        r"URL string, or path-like value$"):
        f.set_location(1)
    with pytest.raises(ValueError, match="URL"):
        f.set_http_location("mailto:someone")
    assert isinstance(f.remove_location(), Url) and f.location is None
    assert f.remove_http_location() == Url("https://example.com/b")
    with pytest.raises(ValueError, match='^invalid metadata value for "location": '):
        f.metadata["location"] = "no url"


def test_url_conversion_takes_uris_and_resolves_urns(tmp_path, monkeypatch):
    from tessmar._native import Uri, Urn

    f = field()
    f.set_location(Uri("https://example.com/u"))
    assert f.location == Url("https://example.com/u")
    monkeypatch.chdir(tmp_path)
    f.set_location(Urn("urn:isbn:123"))
    assert f.location == Url.from_path(str(tmp_path / "isbn" / "123"))
    f.set_location("https://example.com/u")
    with pytest.raises(ValueError):
        f.set_location(Uri("mailto:someone"))
    assert f.location == Url("https://example.com/u")


def test_value_classes():
    assert str(MimeType("CSV")) == "text/csv" and repr(MimeType("csv")) == 'MimeType.from_str("text/csv")'
    assert hash(Url("https://a.example/")) == hash(Url("https://a.example/"))
    assert MediaType("text/plain;charset=utf-8") != MediaType("text/plain")
    with pytest.raises(ValueError):
        MimeType("nope")
    with pytest.raises(TypeError):
        Url(1)


def test_property_iter_is_a_snapshot_of_one_namespace():
    f = field({"HTTP:vary": "v", "HTTP:etag": "e", "HTTPX:k": "x", "comment": "c"})
    it = f.property_iter("https")
    assert it.__length_hint__() == 2
    f.set_property("http", "accept", "a")
    assert list(it) == [("etag", "e"), ("vary", "v")]
    assert list(f.property_iter("s3")) == []
    with pytest.raises(ValueError):
        f.property_iter("bad_scheme")
    frozen_field = frozen({"S3:k": "v"})
    assert list(frozen_field.property_iter("s3")) == [("k", "v")]


@pytest.mark.parametrize(
    ("method", "signature"),
    [("get_property", "(scheme, name)"), ("has_property", "(scheme, name)"),
     ("set_property", "(scheme, name, value)"), ("remove_property", "(scheme, name)"),
     ("clear_properties", "(scheme)"), ("property_iter", "(scheme)"),
     ("set_etag", "(value)"), ("remove_etag", "()"), ("set_content_length", "(value)"),
     ("set_media_type", "(value)"), ("remove_location", "()")],
)
def test_signatures_without_docstrings(method, signature):
    import inspect

    assert str(inspect.signature(getattr(field(), method))) == signature
    assert not getattr(Field, method).__doc__
