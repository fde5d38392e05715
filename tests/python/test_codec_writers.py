"""Documents written to files and caller-owned streams: binary and text
streams, what their `write` answers, the collection form, and files left
untouched by a value the encoder refuses."""
import io
import json
import re
import tomllib

import pytest
import yaml

import tessmar._native as N

DEFAULT, COMPACT, TAB = -2, -1, -3


class Recorder:
    """A stream whose `write` keeps every piece it is handed and answers
    what `answer(piece)` gives; `text` makes it refuse bytes as a text file
    does."""

    def __init__(self, text=False, answer=lambda piece: None):
        self.text, self.answer, self.pieces = text, answer, []
        self.closed = False

    def write(self, piece):
        if self.text and not isinstance(piece, str):
            raise TypeError("write() argument must be str, not bytes")
        self.pieces.append(piece)
        return self.answer(piece)

    def close(self):
        self.closed = True

    def joined(self):
        return ("" if self.text else b"").join(self.pieces)


class Counted:
    """An iterator of `items` that records whether it was closed."""

    def __init__(self, items):
        self.items, self.closed = iter(items), False

    def __iter__(self):
        return self

    def __next__(self):
        return next(self.items)

    def close(self):
        self.closed = True


def test_binary_and_text_streams_receive_the_document():
    value = {"a": [1, 2], "b": "caf\u00e9"}
    binary, text = io.BytesIO(), io.StringIO()
    N._codec_encode_writer(value, binary, "json")
    N._codec_encode_writer(value, text, "json")
    assert binary.getvalue() == N._codec_encode(value, "json")
    assert text.getvalue() == N._codec_encode(value, "json").decode()
    recorder = Recorder(text=True)
    N._codec_encode_writer(value, recorder, "yaml")
    assert all(isinstance(piece, str) for piece in recorder.pieces)
    assert yaml.safe_load(recorder.joined()) == value
    assert not recorder.closed  # a caller's stream is never closed


@pytest.mark.parametrize("fmt, load", [
    ("json", json.loads),
    ("yaml", yaml.safe_load),
    ("toml", tomllib.loads),
])
@pytest.mark.parametrize("indent", [DEFAULT, COMPACT, 0, 3, TAB])
def test_peers_read_back_the_path_and_stream_forms(tmp_path, fmt, load, indent):
    value = {"name": "x", "items": [1, 2.5, "t"], "inner": {"flag": True}}
    expected = N._codec_encode(value, fmt, indent)
    path = tmp_path / f"doc.{fmt}"
    N._codec_encode_path(value, str(path), fmt, indent)
    assert path.read_bytes() == expected
    assert load(path.read_text()) == value
    stream = io.StringIO()
    N._codec_encode_writer(value, stream, fmt, indent=indent)
    assert stream.getvalue() == expected.decode()


def test_path_form_opens_what_open_accepts(tmp_path):
    path = tmp_path / "doc.json"
    N._codec_encode_path([1], path, "json")  # a path-like object
    assert path.read_bytes() == b"[1]"
    N._codec_encode_path([2], bytes(path), "json")
    assert path.read_bytes() == b"[2]"


@pytest.mark.parametrize("text", [False, True])
def test_partial_writes_are_written_again(text):
    # A stream taking one unit a call still receives every unit, in order.
    value = ["\u00e9t\u00e9", "\U0001f600", 3]
    recorder = Recorder(text=text, answer=lambda piece: 1)
    N._codec_encode_writer(value, recorder, "json")
    expected = N._codec_encode(value, "json")
    assert recorder.joined()[:1] == (expected.decode() if text else expected)[:1]
    # Every call after a partial answer is handed the unwritten rest.
    rest = [piece[1:] for piece in recorder.pieces[:-1]]
    assert rest == recorder.pieces[1:]
    written = "".join(p[0] for p in recorder.pieces) if text else bytes(p[0] for p in recorder.pieces)
    assert written == (expected.decode() if text else expected)


@pytest.mark.parametrize("text", [False, True])
@pytest.mark.parametrize("answer, error, message", [
    (lambda piece: 0, OSError, "file write\\(\\) returned an invalid {} count"),
    (lambda piece: len(piece) + 1, OSError, "file write\\(\\) returned an invalid {} count"),
    (lambda piece: True, TypeError, "file write\\(\\) must return an integer or None"),
    (lambda piece: 1.0, TypeError, "file write\\(\\) must return an integer or None"),
    (lambda piece: "3", TypeError, "file write\\(\\) must return an integer or None"),
    (lambda piece: -1, TypeError, "file write\\(\\) must return an integer or None"),
])
def test_invalid_write_answers(text, answer, error, message):
    recorder = Recorder(text=text, answer=answer)
    with pytest.raises(error, match="^" + message.format("character" if text else "byte") + "$"):
        N._codec_encode_writer({"a": 1}, recorder, "json")
    assert len(recorder.pieces) == 1  # nothing is written after the failure


@pytest.mark.parametrize("text", [False, True])
def test_a_raising_write_raises_its_own_exception(text):
    class Raising(Recorder):
        def write(self, piece):
            super().write(piece)
            raise KeyError("full")

    recorder = Raising(text=text)
    with pytest.raises(KeyError, match="full"):
        N._codec_encode_writer({"a": 1}, recorder, "json")
    # One refused bytes call at most before the text one; then no more.
    assert len(recorder.pieces) == 1
    values = Counted([{"a": 1}, {"b": 2}])
    with pytest.raises(KeyError, match="full"):
        N._codec_encode_all_writer(values, Raising(text=text), "jsonl")
    assert values.closed


def test_a_character_split_across_the_buffer_is_written_whole():
    # The document passes the 8192-byte buffer inside a two-byte character:
    # the text stream is handed the complete characters only.
    value = "a" * 8190 + "\u00e9" * 4
    document = N._codec_encode(value, "json")
    assert document[8191:8193] == "\u00e9".encode()
    recorder = Recorder(text=True)
    N._codec_encode_writer(value, recorder, "json")
    assert recorder.joined() == document.decode()
    assert len(recorder.pieces) == 2
    assert recorder.pieces[0].endswith("a") and len(recorder.pieces[0].encode()) == 8191


def test_collection_form_streams_each_document():
    values = Counted([{"a": 1}, [1, 2], "x"])
    stream = io.StringIO()
    N._codec_encode_all_writer(values, stream, "json")
    # JSON streams as JSON Lines: a list is one line per element.
    assert stream.getvalue() == '{"a":1}\n1\n2\n"x"\n'
    assert not values.closed  # exhausted, not closed
    assert N._codec_encode_all([[1, 2]], "jsonl") == b"[1,2]\n"
    binary = io.BytesIO()
    N._codec_encode_all_writer([{"a": 1}, {"b": [2]}], binary, "yaml")
    assert binary.getvalue() == b"a: 1\n---\nb:\n  - 2\n"
    assert list(yaml.safe_load_all(binary.getvalue())) == [{"a": 1}, {"b": [2]}]
    pretty = io.BytesIO()
    N._codec_encode_all_writer([{"a": [1]}], pretty, "jsonl", 2)
    assert pretty.getvalue() == N._codec_encode({"a": [1]}, "jsonl", 2)
    for fmt in ("json", "jsonl", "yaml", "toml"):
        empty = io.BytesIO()
        N._codec_encode_all_writer([], empty, fmt)
        assert empty.getvalue() == b""


def test_each_document_reaches_the_stream_before_the_next_item_is_pulled():
    stream = io.BytesIO()

    def items():
        for i in range(3):
            assert stream.getvalue().count(b"\n") == i
            yield {"i": i}

    N._codec_encode_all_writer(items(), stream, "jsonl")
    assert [json.loads(line) for line in stream.getvalue().splitlines()] == [{"i": 0}, {"i": 1}, {"i": 2}]


@pytest.mark.parametrize("count, fails", [(1024, False), (1025, True)])
def test_collection_limit(count, fails):
    values = Counted(range(count))
    stream = io.BytesIO()
    if fails:
        with pytest.raises(ValueError, match="^codec collection exceeds the 1024-document limit$"):
            N._codec_encode_all_writer(values, stream, "jsonl")
    else:
        N._codec_encode_all_writer(values, stream, "jsonl")
    assert values.closed == fails
    # The documents before the limit have been written.
    assert stream.getvalue().count(b"\n") == 1024 if fails else count


def test_toml_through_each_form(tmp_path):
    value = {"a": 1, "t": {"b": [1, 2]}}
    stream = io.BytesIO()
    N._codec_encode_writer(value, stream, "toml")
    assert tomllib.loads(stream.getvalue().decode()) == value
    N._codec_encode_path(value, tmp_path / "a.toml", "toml")
    assert tomllib.loads((tmp_path / "a.toml").read_text()) == value
    values = Counted([value, value])
    with pytest.raises(ValueError, match="^TOML supports exactly one document; use dump\\(\\)$"):
        N._codec_encode_all_writer(values, io.BytesIO(), "toml")
    assert values.closed
    with pytest.raises(ValueError, match="TOML document root must be a record"):
        N._codec_encode_writer([1], io.BytesIO(), "toml")


def nested(depth):
    value = 1
    for _ in range(depth):
        value = [value]
    return value


@pytest.mark.parametrize("value, fmt, message", [
    ({"a": float("nan")}, "json", "JSON"),
    (nested(200), "json", "exceeds the 128-level codec limit"),
    (nested(200), "yaml", "exceeds the 128-level codec limit"),
    ([1, 2], "toml", "TOML document root must be a record"),
    ({"a": {1: 2}}, "toml", "TOML table keys must be strings"),
])
def test_a_refused_value_leaves_the_destination_untouched(tmp_path, value, fmt, message):
    path = tmp_path / "kept"
    path.write_bytes(b"what was there")
    with pytest.raises(ValueError, match=message):
        N._codec_encode_path(value, str(path), fmt)
    assert path.read_bytes() == b"what was there"
    recorder = Recorder()
    with pytest.raises(ValueError, match=message):
        N._codec_encode_writer(value, recorder, fmt)
    assert recorder.pieces == []


def test_checks_before_any_destination_is_opened(tmp_path):
    path = tmp_path / "never"
    with pytest.raises(ValueError, match=re.escape("indent must be None, a non-negative integer up to 255, or '\\t'")):
        N._codec_encode_path({"a": 1}, str(path), "json", 300)
    with pytest.raises(ValueError, match="indent must be"):
        N._codec_encode_all_writer(Counted([1]), Recorder(), "json", -4)
    with pytest.raises(OverflowError):
        N._codec_encode_writer(1, Recorder(), "json", 1 << 20)
    with pytest.raises(TypeError, match="indent"):
        N._codec_encode_writer(1, Recorder(), "json", "2")
    with pytest.raises(TypeError, match="format"):
        N._codec_encode_path(1, str(path), 5)
    assert not path.exists()


def test_a_failing_close_is_raised_and_a_failed_write_outranks_it(tmp_path, monkeypatch):
    import builtins

    class File(Recorder):
        def close(self):
            raise OSError("close failed")

    monkeypatch.setattr(builtins, "open", lambda destination, mode: File())
    with pytest.raises(OSError, match="^close failed$"):
        N._codec_encode_path({"a": 1}, "x", "json")

    class Failing(File):
        def write(self, piece):
            raise OSError("write failed")

    monkeypatch.setattr(builtins, "open", lambda destination, mode: Failing())
    with pytest.raises(OSError, match="^write failed$"):
        N._codec_encode_path({"a": 1}, "x", "json")
