"""YAML and TOML documents through the codec door, against PyYAML and
tomllib, and every document read from Python streams."""
import datetime
import io
import json
import math
import sys
import threading
import tomllib

import pytest
import yaml

from tessmar import _native as N


def codec_error(label, position, message):
    return f"invalid {label} data at byte {position}: {message}"


class Trickle:
    """A stream giving at most `step` bytes (or characters) a read, counting its calls."""

    def __init__(self, data, step):
        self.data, self.step, self.at, self.calls, self.closed = data, step, 0, [], False

    def read(self, size=-1):
        self.calls.append("read")
        n = min(size, self.step) if size >= 0 else self.step
        chunk = self.data[self.at:self.at + n]
        self.at += len(chunk)
        return chunk

    def close(self):
        self.closed = True


class LineStream(Trickle):
    def readline(self, size=-1):
        self.calls.append("readline")
        chunk = self.data[self.at:self.at + min(size, self.step)]
        self.at += len(chunk)
        return chunk


class ReadlineOnly:
    def __init__(self, data):
        self.inner = io.BytesIO(data)

    def readline(self, size=-1):
        return self.inner.readline(size)


class Failing:
    def read(self, size=-1):
        raise OSError("disk on fire")


YAML_SHARED = [
    "a: 1\nb: [x, 'y', \"z\", 2.5, true, null, ~, '']\n",
    "- {k: v, n: -12}\n- [1, [2, [3]]]\n- 'quoted: text'\n",
    "nested:\n  list:\n    - 1\n    - two\n  map: {x: 0.5, y: -1.0e+3}\n",
    "yes_no: [yes, no, on, off, True, FALSE, Null, ~]\n",
    "ints: [0, 7, -0, 0x1F, 123456789012345678901234567890]\nfloats: [.inf, -.Inf, 1.5e+300, .5]\n",
    "base: &b {a: 1, b: [1, 2]}\nuse: *b\nagain: [*b, *b]\n",
    "text: |\n  line one\n  line two\nfolded: >\n  a\n  b\n",
    "--- 1\n--- [2]\n--- {c: 3}\n",
    "",
    "# only a comment\n",
    "n: \u00e9t\u00e9 \U0001F600\n",
]


@pytest.mark.parametrize("text", YAML_SHARED)
def test_yaml_agrees_with_pyyaml(text):
    expected = list(yaml.safe_load_all(text))
    assert N._codec_decode_all_text(text, "yaml") == expected
    assert N._codec_decode_all(text.encode(), "yaml") == expected
    if len(expected) == 1:
        assert N._codec_decode_text(text, "yaml") == expected[0]


@pytest.mark.parametrize(
    "text, ours",
    [
        ("tRuE", True),              # every letter case of the four-letter words
        ("017", 17),                 # leading zeros are decimal, not octal
        ("2001-12-14", "2001-12-14"),  # timestamps stay text
        ("1:30", "1:30"),            # no base-60 numbers
        ("-0", 0),
        ("y", "y"),
    ],
)
def test_yaml_intended_differences(text, ours):
    assert N._codec_decode_text(text, "yaml") == ours
    theirs = yaml.safe_load(text)
    if text in ("-0", "y"):
        assert theirs == ours
    else:
        assert theirs != ours or type(theirs) is not type(ours)


def test_yaml_merge_keys_are_refused_where_pyyaml_merges():
    text = "x: &m {a: 1}\ny:\n  <<: *m\n  b: 2\n"
    assert yaml.safe_load(text)["y"] == {"a": 1, "b": 2}
    with pytest.raises(ValueError, match=codec_error("yaml", 22, "YAML merge keys are not supported")):
        N._codec_decode_text(text, "yaml")
    assert N._codec_decode_text("k: <<\n", "yaml") == {"k": "<<"}


def test_yaml_anchor_and_alias_and_refusals():
    assert N._codec_decode(b"a: &x [1, 2]\nb: *x\n", "yaml") == {"a": [1, 2], "b": [1, 2]}
    with pytest.raises(ValueError, match=codec_error("yaml", 3, "unknown YAML anchor")):
        N._codec_decode(b"a: *nothing", "yaml")
    with pytest.raises(ValueError, match=codec_error("yaml", 0, "expected one YAML document")):
        N._codec_decode(b"", "yaml")
    with pytest.raises(ValueError, match=codec_error("yaml", 5, "expected one YAML document but found trailing data")):
        N._codec_decode(b"a: 1\n---\nb: 2\n", "yaml")
    with pytest.raises(ValueError, match=codec_error("yaml", 5, "document limit exceeded")):
        N._codec_decode(b"a: 1\n---\nb: 2\n", "yaml", max_documents=1)
    with pytest.raises(ValueError, match="YAML flow nesting exceeds the parser hard limit of 255"):
        N._codec_decode(b"[" * 100_000, "yaml", max_depth=1000)


TOML_SHARED = """
s = "text \\u00e9"
lit = 'C:\\path'
multi = \"\"\"
two
lines\"\"\"
i = [0, -17, 0xff, 0o17, 0b101, 9_223_372_036_854_775_807]
f = [1.5, -0.0, 6.626e-34, inf, -inf]
b = [true, false]
date = 1979-05-27
time = 07:32:00.999999
local = 1979-05-27T07:32:00
zulu = 1979-05-27T07:32:00Z
offset = 1979-05-27T00:32:00.5-07:00
inline = { x = 1, y.z = "deep" }
empty = {}
nested = [[1, 2], ["a"], []]

[table]
key = "value"

[table.sub]
n = 1

[[fruits]]
name = "apple"

[[fruits]]
name = "banana"
"""


def test_toml_agrees_with_tomllib():
    assert N._codec_decode_text(TOML_SHARED, "toml") == tomllib.loads(TOML_SHARED)
    assert N._codec_decode(TOML_SHARED.encode(), "toml") == tomllib.loads(TOML_SHARED)
    value = N._codec_decode_text("nan = nan\n", "toml")
    assert math.isnan(value["nan"])


@pytest.mark.parametrize(
    "text",
    [
        "a = 1\na = 2", "[t]\n[t]", "a = {b = 1}\n[a]", "a = {b = 1}\na.c = 2", "a = 1\na.b = 2", "a = 01",
        "a = 1__0", "a = 1.", "a = +0x1", "d = 2023-02-30", "t = 24:00:00", 'a = "\x01"', 'a = "\\q"',
        "a = ", "a = [1 2]", "x = {a = 1,}", "[[a]]\n[a]",
        # accepted by both
        "a = 1", "d = 2024-02-29", "x = {}", "a.b.c = 1", "'' = 1",
    ],
)
def test_toml_accepts_and_refuses_as_tomllib(text):
    try:
        expected = tomllib.loads(text)
    except tomllib.TOMLDecodeError:
        with pytest.raises(ValueError, match="invalid toml data at byte"):
            N._codec_decode_text(text, "toml")
    else:
        assert N._codec_decode_text(text, "toml") == expected


def test_toml_integers_stay_within_64_bits():
    assert tomllib.loads("a = 9223372036854775808") == {"a": 2**63}
    with pytest.raises(ValueError, match=codec_error("toml", 4, "TOML integer is outside the signed 64-bit range")):
        N._codec_decode_text("a = 9223372036854775808", "toml")


def test_toml_datetimes_are_their_python_kinds():
    value = N._codec_decode_text(
        "d = 1979-05-27\nt = 07:32:00\nl = 1979-05-27T07:32:00\nz = 1979-05-27T00:32:00-07:00\n", "toml")
    assert value["d"] == datetime.date(1979, 5, 27)
    assert value["t"] == datetime.time(7, 32)
    assert value["l"] == datetime.datetime(1979, 5, 27, 7, 32)
    assert value["z"] == datetime.datetime(1979, 5, 27, 7, 32, tzinfo=datetime.timezone.utc)


@pytest.mark.parametrize(
    "text",
    [
        # The UTC instant lies beyond year 9999 or before year 1; the local fields do not.
        "z = 9999-12-31T23:59:59-00:01",
        "z = 9999-12-31T20:00:00.5-05:00",
        "z = 0001-01-01T00:00:00+00:01",
        "z = 0001-01-01T01:00:00.25+23:59",
        # Within range on both sides, and the zero offsets.
        "z = 9999-12-31T23:59:59Z",
        "z = 0001-01-01T00:00:00-00:00",
        "z = 2024-02-29T12:00:00+05:30",
    ],
)
def test_toml_offset_datetimes_at_the_year_edges_agree_with_tomllib(text):
    expected = tomllib.loads(text)
    got = N._codec_decode_text(text, "toml")
    assert got == expected
    assert got["z"].utcoffset() == expected["z"].utcoffset()
    assert (got["z"].year, got["z"].hour, got["z"].microsecond) == (
        expected["z"].year, expected["z"].hour, expected["z"].microsecond)


POLICY_CASES = [
    # format, input, one document (value or error text), every document
    ("json", b"", codec_error("json", 0, "expected one JSON value"), []),
    ("json", b"  \n", codec_error("json", 0, "expected one JSON value"), []),
    ("json", b"1 [2]", codec_error("json", 2, "expected one JSON value but found trailing data"), [1, [2]]),
    ("json_lines", b"", [], []),
    ("json_lines", b"1\n\n[2]\n", [1, [2]], [1, [2]]),
    ("yaml", b"", codec_error("yaml", 0, "expected one YAML document"), []),
    ("yaml", b"\n\n", codec_error("yaml", 0, "expected one YAML document"), []),
    ("yaml", b"1\n--- 2\n", codec_error("yaml", 2, "expected one YAML document but found trailing data"), [1, 2]),
    # A lone document end is no document; the event parser refuses it, as PyYAML's does.
    ("yaml", b"...\n", codec_error("yaml", 0, "while parsing a block node: did not find expected node content"),
     codec_error("yaml", 0, "while parsing a block node: did not find expected node content")),
    ("yaml", b"a: 1\n...\n", {"a": 1}, [{"a": 1}]),
    ("toml", b"", {}, [{}]),
    ("toml", b"a = 1\n", {"a": 1}, [{"a": 1}]),
]


@pytest.mark.parametrize("fmt, data, one, every", POLICY_CASES)
@pytest.mark.parametrize("step", [1, 7])
@pytest.mark.parametrize("as_text", [False, True])
def test_reader_forms_one_and_every_document(fmt, data, one, every, step, as_text):
    payload = data.decode() if as_text else data
    source = Trickle(payload, step)
    if isinstance(one, str) and one.startswith("invalid"):
        with pytest.raises(ValueError, match="^" + one.replace("[", "\\[") + "$"):
            N._codec_decode_reader(source, fmt)
    else:
        assert N._codec_decode_reader(source, fmt) == one
    assert not source.closed
    if isinstance(every, str):
        with pytest.raises(ValueError, match="^" + every + "$"):
            N._codec_decode_all_reader(Trickle(payload, step), fmt)
    else:
        assert N._codec_decode_all_reader(Trickle(payload, step), fmt) == every


@pytest.mark.parametrize("fmt", ["json", "json_lines", "yaml"])
@pytest.mark.parametrize("step", [1, 7])
def test_decode_iter_pulls_one_document_a_step(fmt, step):
    data = {"json": b'1 {"a": [2]} "x"', "json_lines": b'1\n{"a": [2]}\n"x"\n', "yaml": b'1\n--- {a: [2]}\n--- x\n'}[fmt]
    source = LineStream(data, step)
    iterator = N._codec_decode_iter(source, fmt)
    assert source.calls == []  # nothing is read before the first step
    assert iter(iterator) is iterator
    assert list(iterator) == [1, {"a": [2]}, "x"]
    assert set(source.calls) == {"readline" if fmt == "json_lines" else "read"}
    assert next(iterator, None) is None


def test_decode_iter_methods_errors_and_finish():
    assert list(N._codec_decode_iter(ReadlineOnly(b"1\n--- 2\n"), "yaml")) == [1, 2]
    assert list(N._codec_decode_iter(Trickle(b"1\n2\n", 3), "json_lines")) == [1, 2]
    with pytest.raises(ValueError, match="TOML supports exactly one document; use loads()"):
        N._codec_decode_iter(object(), "toml")
    with pytest.raises(TypeError, match="source must provide read\\(size\\) or readline\\(size\\)"):
        N._codec_decode_iter(object(), "yaml", field="not a field at all ((")
    failing = N._codec_decode_iter(Failing(), "yaml")
    with pytest.raises(OSError, match="disk on fire"):
        next(failing)
    assert next(failing, None) is None
    broken = N._codec_decode_iter(Trickle(b"1\n--- [\n--- 3\n", 2), "yaml")
    assert next(broken) == 1
    with pytest.raises(ValueError, match="invalid yaml data at byte"):
        next(broken)
    assert next(broken, None) is None
    assert list(N._codec_decode_iter(Trickle(b"", 4), "json")) == []


@pytest.mark.parametrize("function", ["_codec_decode_reader", "_codec_decode_all_reader"])
@pytest.mark.parametrize("fmt", ["json", "json_lines", "yaml", "toml"])
def test_reader_exceptions_are_raised_unchanged(function, fmt):
    with pytest.raises(OSError, match="^disk on fire$"):
        getattr(N, function)(Failing(), fmt)


def test_reader_placeholders_read_the_whole_stream_under_the_limit():
    # Placeholders expand once the whole stream is read, as in memory.
    source = Trickle(b"a: '{{ x }}'\n", 3)
    assert N._codec_decode_reader(source, "yaml", placeholders={"x": 2}) == {"a": 2}
    with pytest.raises(ValueError, match=codec_error("toml", 4, "input byte limit exceeded")):
        N._codec_decode_reader(Trickle(b"a = 12", 2), "toml", max_input_bytes=4, environment=True)
    with pytest.raises(ValueError, match=codec_error("yaml", 4, "input byte limit exceeded")):
        N._codec_decode_reader(Trickle(b"a: 12", 2), "yaml", max_input_bytes=4)


# ----- long decodes let other threads run --------------------------------------

def ran_while(call, work=lambda: None):
    """`call()` and whether another thread ran `work` while it ran. The switch
    interval outlasts the test, so a thread waiting for the interpreter lock
    gets it only where the call lets the lock go: the answer does not hang
    on timing."""
    ready, go, ran = threading.Event(), threading.Event(), threading.Event()

    def other():
        ready.set()
        go.wait()
        work()
        ran.set()

    thread = threading.Thread(target=other)
    thread.start()
    ready.wait()
    interval = sys.getswitchinterval()
    sys.setswitchinterval(60)
    try:
        go.set()
        result = call()
        seen = ran.is_set()
    finally:
        go.set()
        sys.setswitchinterval(interval)
        thread.join()
    return result, seen


# Some 300 KB each, well past the size from which a decode lets the lock go.
ROWS = 8000
LONG_VALUE = {f"k{i}": [i, f"text {i}", {"a": i + 0.5}] for i in range(ROWS)}
LONG_YAML = "".join(f"k{i}: [{i}, text {i}, {{a: {i}.5}}]\n" for i in range(ROWS)).encode()
LONG_TOML = "".join(f"k{i} = [{i}, 'text {i}', {{a = {i}.5}}]\n" for i in range(ROWS)).encode()
LONG_JSON = json.dumps(LONG_VALUE).encode()
# Within the default document limit: 1000 documents of 8 rows.
EVERY = [dict(list(LONG_VALUE.items())[i:i + 8]) for i in range(0, ROWS, 8)]
LONG_YAML_DOCUMENTS = b"".join(b"--- " + json.dumps(v).encode() + b"\n" for v in EVERY)
# JSON decodes some ten times faster: 1000 lines of 500 numbers, near 3 MB.
WIDE_ROWS = [[i, *range(0, 2000, 5), *(j + 0.25 for j in range(100))] for i in range(1000)]
WIDE_LINES = b"".join(json.dumps(v).encode() + b"\n" for v in WIDE_ROWS)

LOCK_CASES = [
    # what runs, its answer, whether another thread runs meanwhile
    ("decode yaml", lambda: N._codec_decode(LONG_YAML, "yaml"), LONG_VALUE, True),
    ("decode toml text", lambda: N._codec_decode_text(LONG_TOML.decode(), "toml"), LONG_VALUE, True),
    ("decode toml native scalar", lambda: N._codec_decode(LONG_TOML, "toml", native_scalar=True).as_py(), LONG_VALUE,
     True),
    ("decode all yaml", lambda: N._codec_decode_all(LONG_YAML_DOCUMENTS, "yaml"), EVERY, True),
    ("decode all toml text", lambda: N._codec_decode_all_text(LONG_TOML.decode(), "toml"), [LONG_VALUE], True),
    ("decode all json lines", lambda: N._codec_decode_all(WIDE_LINES, "json_lines"), WIDE_ROWS, True),
    ("decode inferred yaml", lambda: N._codec_decode_inferred(LONG_YAML), LONG_VALUE, True),
    ("reader yaml", lambda: N._codec_decode_reader(io.BytesIO(LONG_YAML), "yaml"), LONG_VALUE, True),
    ("reader toml", lambda: N._codec_decode_reader(Trickle(LONG_TOML, 5000), "toml"), LONG_VALUE, True),
    ("reader toml placeholders", lambda: N._codec_decode_reader(io.BytesIO(LONG_TOML), "toml", placeholders={}),
     LONG_VALUE, True),
    ("all reader yaml", lambda: N._codec_decode_all_reader(io.BytesIO(LONG_YAML_DOCUMENTS), "yaml"), EVERY, True),
    ("all reader json", lambda: N._codec_decode_all_reader(io.BytesIO(WIDE_LINES), "json"), WIDE_ROWS, True),
    ("iterator step yaml", lambda: next(N._codec_decode_iter(io.BytesIO(LONG_YAML), "yaml")), LONG_VALUE, True),
    # The lock is kept for short decodes, and where Python objects are made as
    # the text is read: these show the harness sees a kept lock.
    ("short yaml", lambda: N._codec_decode(b"a: [1, 2]", "yaml"), {"a": [1, 2]}, False),
    ("short yaml stream", lambda: N._codec_decode_reader(io.BytesIO(b"a: 1"), "yaml"), {"a": 1}, False),
    ("json plain objects", lambda: N._codec_decode(LONG_JSON, "json"), LONG_VALUE, False),
]


@pytest.mark.parametrize("call, expected, unlocked", [c[1:] for c in LOCK_CASES], ids=[c[0] for c in LOCK_CASES])
def test_long_decodes_let_other_threads_run(call, expected, unlocked):
    # A kept lock never lets the other thread in; a machine too busy to wake
    # it within one unlocked decode gets another try.
    for _ in range(3):
        result, ran = ran_while(call)
        assert result == expected
        if ran:
            break
    assert ran is unlocked


@pytest.mark.parametrize("wrap", [bytearray, lambda b: memoryview(bytearray(b))], ids=["bytearray", "memoryview"])
@pytest.mark.parametrize("function, fmt, expected", [
    ("_codec_decode", "yaml", LONG_VALUE),
    ("_codec_decode_all", "toml", [LONG_VALUE]),
    ("_codec_decode_inferred", None, LONG_VALUE),
])
def test_a_mutable_buffer_decodes_as_it_was_at_the_call(wrap, function, fmt, expected):
    # Overwritten with zeros while the decode runs unlocked, it still decodes
    # as it was: the decode reads a copy.
    for _ in range(3):
        data = wrap(LONG_YAML if fmt != "toml" else LONG_TOML)
        args = (data,) if fmt is None else (data, fmt)

        def overwrite():
            data[:] = bytes(len(data))

        result, ran = ran_while(lambda: getattr(N, function)(*args), overwrite)
        assert result == expected
        assert not any(data)
        if ran:
            break
    assert ran


def same_objects(a, b):
    """Equal values of the very same classes, dicts in the same key order, NaN matching NaN."""
    if type(a) is not type(b):
        return False
    if isinstance(a, dict):
        return list(a) == list(b) and all(same_objects(a[k], b[k]) for k in a)
    if isinstance(a, list):
        return len(a) == len(b) and all(same_objects(x, y) for x, y in zip(a, b))
    if isinstance(a, float) and math.isnan(a):
        return math.isnan(b)
    if isinstance(a, (datetime.datetime, datetime.time)) and a.tzinfo is not None:
        return a == b and a.tzinfo == b.tzinfo and a.utcoffset() == b.utcoffset()
    return a == b


TOML_ROADS = [
    TOML_SHARED,
    'b = 1\na = "x"\n"é" = true\nA = [1, [2.5, "y"], {k = -0.0}]\n[z.y]\nq = nan\nr = -inf\ns = 9223372036854775807\n',
    "d = 1979-05-27\nt = 07:32:00.123456789\nl = 1979-05-27T07:32:00.5\nu = 1979-05-27T07:32:00Z\n"
    "o = 1979-05-27T00:32:00.999-07:00\nm = 0001-01-01T00:00:00\nx = 9999-12-31T23:59:59.999999\n",
    "[[a]]\nk = 1\n[[a]]\n[[a.b]]\nc = [[], [[]], {}]\n",
    "",
]


@pytest.mark.parametrize("text", TOML_ROADS)
def test_toml_objects_equal_the_values_road(text):
    # `_codec_decode` makes the objects from the reader's tree; every
    # document through `_codec_decode_all` goes through values.
    data = text.encode()
    assert same_objects(N._codec_decode(data, "toml"), N._codec_decode_all(data, "toml")[0])
    assert same_objects(N._codec_decode_text(text, "toml"), N._codec_decode_all_text(text, "toml")[0])


@pytest.mark.parametrize("limit", ["max_nodes", "max_depth"])
def test_toml_objects_count_their_limits_as_the_values_road(limit):
    data = TOML_ROADS[1].encode() + TOML_ROADS[3].encode().replace(b"[[a", b"[[w")
    for n in range(0, 40):
        outcomes = []
        for decode in (lambda: N._codec_decode(data, "toml", **{limit: n}),
                       lambda: N._codec_decode_all(data, "toml", **{limit: n})[0]):
            try:
                outcomes.append(decode())
            except ValueError as e:
                outcomes.append(str(e))
        assert same_objects(*outcomes), (n, outcomes)


def test_toml_dates_follow_a_replaced_datetime_module(monkeypatch):
    # Time-freezing libraries replace the module's classes: the objects are then theirs.
    class Date(datetime.date):
        pass

    class DateTime(datetime.datetime):
        pass

    monkeypatch.setattr(datetime, "date", Date)
    monkeypatch.setattr(datetime, "datetime", DateTime)
    value = N._codec_decode(b"d = 2001-02-03\nl = 2001-02-03T04:05:06\nu = 2001-02-03T04:05:06Z\n", "toml")
    assert type(value["d"]) is Date and value["d"] == Date(2001, 2, 3)
    assert type(value["l"]) is DateTime and type(value["u"]) is DateTime
    assert value["u"] == DateTime(2001, 2, 3, 4, 5, 6, tzinfo=datetime.timezone.utc)
