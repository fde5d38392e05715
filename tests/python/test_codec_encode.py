"""The encode functions: one value or a collection as JSON, JSON Lines, YAML or
TOML bytes, read back by the peers a user would read them with."""
import datetime
import decimal
import json
import math
import random
import re
import struct
import tomllib
import uuid
import zoneinfo

import pytest
import yaml

from tessmar._native import Timezone, _codec_encode, _codec_encode_all

DEFAULT, COMPACT, TAB = -2, -1, -3
INDENTS = [DEFAULT, COMPACT, 0, 1, 2, 40, 200, TAB]


class TextSafeLoader(yaml.SafeLoader):
    """PyYAML's safe loader without its YAML 1.1 timestamp and "=" resolvers:
    a plain 2024-01-15 stays text, as our reader reads it. Its float resolver
    wants a point, so the exponent forms without one ("1e+16", "5e-324") are
    added as YAML 1.2 reads them."""


TextSafeLoader.yaml_implicit_resolvers = {
    first: [(tag, regexp) for tag, regexp in resolvers if tag not in ("tag:yaml.org,2002:timestamp",
                                                                       "tag:yaml.org,2002:value")]
    for first, resolvers in yaml.SafeLoader.yaml_implicit_resolvers.copy().items()
}
TextSafeLoader.add_implicit_resolver(
    "tag:yaml.org,2002:float", re.compile(r"^[-+]?[0-9]+[eE][-+]?[0-9]+$"), list("-+0123456789"))


def yaml_load(data):
    return yaml.load(data.decode(), Loader=TextSafeLoader)


# Texts a careless writer leaves plain and a reader then reads as something else.
RISKY_TEXTS = [
    "", " ", "true", "True", "yes", "No", "on", "OFF", "~", "null", "Null", "nan", "inf", "-inf", ".inf", "<<",
    "---", "...", "5", "-5", "1.5", "1e3", "0x1F", "0o17", "1_000", "12:30", "a:b", "a: b", "a#b", "a #b",
    "@at", "`tick", "%p", "&a", "*a", "!t", "|b", ">f", "'q", '"q', "-", "- x", "?", "? x", ":c", "[x", "]x",
    "{x", "}x", ",x", "x,", "a, b", "\u00a0lead", "trail\u00a0", "a\x1fb", "a\x7fb", "a\x85b", "line\nbreak",
    "tab\there", "caf\u00e9", "2024-01-15", "y", "n", "=", "\u2028", "0\u20280", "a\u2029b", "\ufeffbom", "back\\slash", 'quote"d',
    "a\ufffeb", "\uffff",
]


def sample():
    return {
        "texts": RISKY_TEXTS,
        "keys": {text: i for i, text in enumerate(RISKY_TEXTS) if text},
        "numbers": [0, -1, 2**63 - 1, -(2**63), 1.0, -0.0, 1e16, 1e-6, 9.5e-6, 5e-324, 1.7976931348623157e308],
        "nested": {"a": [1, [2, [3, []]], {}], "b": {"c": {"d": "e"}}},
        "flag": False,
    }


@pytest.mark.parametrize("indent", INDENTS)
def test_peers_read_every_document_back(indent):
    value = sample()
    assert json.loads(_codec_encode(value, "json", indent)) == value
    assert yaml_load(_codec_encode(value, "yaml", indent)) == value
    assert tomllib.loads(_codec_encode(value, "toml", indent).decode()) == value


def test_floats_read_back_bit_identical():
    rng = random.Random(64)
    doubles = []
    while len(doubles) < 100_000:
        (x,) = struct.unpack("<d", rng.getrandbits(64).to_bytes(8, "little"))
        if math.isfinite(x):
            doubles.append(x)
    bits = [struct.pack("<d", x) for x in doubles]
    for indent in (COMPACT, 2):
        assert [struct.pack("<d", x) for x in json.loads(_codec_encode(doubles, "json", indent))] == bits
    assert [struct.pack("<d", x) for x in yaml_load(_codec_encode(doubles[:20_000], "yaml"))] == bits[:20_000]
    document = tomllib.loads(_codec_encode({"x": doubles[:20_000]}, "toml").decode())
    assert [struct.pack("<d", x) for x in document["x"]] == bits[:20_000]


@pytest.mark.parametrize(
    ("value", "json_text", "yaml_text", "toml_text"),
    [
        (1.0, b"1.0", b"1.0\n", b"1.0"),
        (1e15, b"1000000000000000.0", b"1000000000000000.0\n", None),
        (1e16, b"1e+16", b"1e+16\n", None),
        (1e-5, b"0.00001", b"0.00001\n", None),
        (1e-6, b"1e-6", b"1e-6\n", None),
        (-0.0, b"-0.0", b"-0.0\n", None),
        (float("nan"), None, b".nan\n", b"nan"),
        (float("-inf"), None, b"-.inf\n", b"-inf"),
        (decimal.Decimal("12.50"), b'"12.50"', b'"12.50"\n', b'"12.50"'),
        (datetime.date(2024, 1, 15), b'"2024-01-15"', b"2024-01-15\n", b"2024-01-15"),
        (datetime.time(1, 2, 3), b'"01:02:03.000000"', b'"01:02:03.000000"\n', b"01:02:03"),
        (datetime.timedelta(seconds=90), b'"PT90.000000S"', b"PT90.000000S\n", b'"PT90.000000S"'),
        (b"\x00\xff", b'"AP8="', b'!!binary "AP8="\n', b'"AP8="'),
        (uuid.UUID(int=1), b'"00000000-0000-0000-0000-000000000001"', None, None),
        ("5", b'"5"', b'"5"\n', b'"5"'),
    ],
)
def test_leaf_texts(value, json_text, yaml_text, toml_text):
    if json_text is None:
        with pytest.raises(ValueError, match="JSON cannot represent a non-finite float"):
            _codec_encode(value, "json")
    else:
        assert _codec_encode(value, "json") == json_text
    if yaml_text is not None:
        assert _codec_encode(value, "yaml") == yaml_text
    if toml_text is not None:
        assert _codec_encode({"k": value}, "toml") == b'"k" = ' + toml_text + b"\n"


def test_document_shapes_and_indents():
    record = {"a": 1, "b": [1, 2]}
    assert _codec_encode(record, "json") == b'{"a":1,"b":[1,2]}'
    assert _codec_encode(record, "yaml") == b"a: 1\nb:\n  - 1\n  - 2\n"
    assert _codec_encode(record, "yaml", COMPACT) == b"{a: 1, b: [1, 2]}\n"
    assert _codec_encode(record, "toml") == b'"a" = 1\n"b" = [1, 2]\n'
    assert _codec_encode(record, "toml", TAB) == b'"a" = 1\n"b" = [\n\t1,\n\t2,\n]\n'
    assert _codec_encode(record, "json", 1) == b'{\n "a": 1,\n "b": [\n  1,\n  2\n ]\n}'
    assert _codec_encode(record, "yaml", 1) == b"a: 1\nb:\n - 1\n - 2\n"
    assert _codec_encode(record, "yaml", TAB) == _codec_encode(record, "yaml", 2)
    for fmt in ("json", "yaml", "toml"):
        assert _codec_encode(record, fmt, 100) == _codec_encode(record, fmt, 16)
    assert _codec_encode([1, 2], "jsonl") == b"1\n2\n"
    assert _codec_encode(record, "jsonl") == b'{"a":1,"b":[1,2]}\n'


def test_collections():
    assert _codec_encode_all([[1, 2]], "jsonl") == b"[1,2]\n"
    assert _codec_encode_all(iter([{"a": 1}, [1]]), "json") == b'{"a":1}\n[1]\n'
    assert _codec_encode_all([{"a": 1}, "x"], "yaml") == b"a: 1\n---\nx\n"
    for fmt in ("json", "jsonl", "yaml"):
        assert _codec_encode_all([], fmt) == b""
    assert _codec_encode_all([{"a": 1}], "toml") == b'"a" = 1\n'
    with pytest.raises(ValueError, match="expected exactly one value for a TOML document"):
        _codec_encode_all([], "toml")
    with pytest.raises(ValueError, match="TOML does not support multiple documents"):
        _codec_encode_all([{}, {}], "toml")
    assert _codec_encode_all(range(1024), "json").count(b"\n") == 1024


def test_the_collection_limit_closes_the_iterator():
    closed = []

    def values():
        try:
            yield from range(2000)
        finally:
            closed.append(True)

    with pytest.raises(ValueError, match="codec collection exceeds the 1024-document limit"):
        _codec_encode_all(values(), "json")
    assert closed == [True]


@pytest.mark.parametrize(
    ("call", "error", "message"),
    [
        (lambda: _codec_encode(1, "json", 300), ValueError, "indent must be None, a non-negative integer up to 255"),
        (lambda: _codec_encode(1, "json", -4), ValueError, "indent must be None"),
        (lambda: _codec_encode(1, "json", 2**20), OverflowError, None),
        (lambda: _codec_encode(1, "json", "2"), TypeError, None),
        (lambda: _codec_encode(1, "xml"), ValueError, "expected json, jsonl/ndjson, yaml/yml, or toml"),
        (lambda: _codec_encode(1, 5), TypeError, None),
        (lambda: _codec_encode([1], "toml"), ValueError, "TOML document root must be a record"),
        (lambda: _codec_encode({1: 1}, "toml"), ValueError, "TOML document root must be a record"),
        (lambda: _codec_encode({"a": {1: 1}}, "toml"), ValueError, "TOML table keys must be strings"),
        (lambda: _codec_encode({"a": None}, "toml"), ValueError, "TOML cannot represent null"),
        (lambda: _codec_encode({"a": 2**63}, "toml"), ValueError, "TOML integer exceeds i64"),
        (lambda: _codec_encode({1: 1}, "json"), ValueError, "JSON object keys must be strings"),
        (lambda: _codec_encode_all(5, "json"), TypeError, None),
    ],
)
def test_refusals(call, error, message):
    with pytest.raises(error, match=message):
        call()


def nested(levels):
    value = 1
    for _ in range(levels):
        value = [value]
    return value


def test_nesting_limits():
    # Python values hold at most 128 levels; the writers take all of them.
    for fmt in ("json", "yaml"):
        assert _codec_encode(nested(127), fmt)
        with pytest.raises(ValueError, match="128-level"):
            _codec_encode([nested(128)], fmt)
    assert _codec_encode({"x": nested(62)}, "toml")
    with pytest.raises(ValueError, match="TOML nesting exceeds the parser limit"):
        _codec_encode({"x": nested(64)}, "toml")


class Text(str):
    pass


class Items(list):
    pass


class Members(dict):
    pass


def through_values(value):
    """The value rebuilt of subclasses, which only the conversion into values
    writes: the oracle of the plain objects' direct writer."""
    if isinstance(value, str):
        return Text(value)
    if isinstance(value, (list, tuple)):
        return Items(through_values(v) for v in value)
    if isinstance(value, dict):
        return Members((through_values(k), through_values(v)) for k, v in value.items())
    return value


@pytest.mark.parametrize(
    "value",
    [
        sample(),
        [None, True, False, 0, -1, 2**63 - 1, -(2**63), 0.1, -0.0, 1e300, 1e-7, 123456789.125],
        ("tuple", ["in", ("tuple",)], {}),
        {"\u00e9\u4e2d\U0001f600": "\x00\x1f\"\\\u2028", "": ""},
        [[{"a": [1.5, {"b": None}]}]],
        nested(127),
        # Leaves only values write, beside plain ones: the whole value goes through values.
        [1, 2**64, 2**200, -(2**63) - 1],
        {"when": datetime.date(2024, 1, 15), "n": 1},
        [1, b"bytes", decimal.Decimal("1.50")],
        {"k": {1, 2}},
    ],
    ids=["sample", "leaves", "tuples", "escapes", "deep objects", "127 levels", "wide ints", "date", "bytes",
         "set"],
)
def test_plain_objects_write_what_values_write(value):
    for indent in (DEFAULT, COMPACT):
        assert _codec_encode(value, "json", indent) == _codec_encode(through_values(value), "json", indent)
    assert _codec_encode(value, "json") == _codec_encode(value, "json", COMPACT)


def random_plain(rng, depth=0):
    pick = rng.randrange(9 if depth < 6 else 6)
    if pick == 0:
        return rng.choice([None, True, False])
    if pick == 1:
        return rng.choice([0, -1, 2**63 - 1, -(2**63), rng.randrange(-(10**12), 10**12)])
    if pick == 2:
        return struct.unpack("<d", rng.randbytes(8))[0] if rng.random() < 0.5 else rng.uniform(-1e6, 1e6)
    if pick in (3, 4, 5):
        return "".join(rng.choice(["a", "é", "\u4e2d", "\U0001f600", "\x00", "\n", '"', "\\", "\x7f", "\u2028"])
                       for _ in range(rng.randrange(6)))
    if pick == 6:
        return [random_plain(rng, depth + 1) for _ in range(rng.randrange(4))]
    if pick == 7:
        return tuple(random_plain(rng, depth + 1) for _ in range(rng.randrange(4)))
    return {random_plain(rng, 6) if rng.random() < 0.1 else str(i): random_plain(rng, depth + 1)
            for i in range(rng.randrange(4))}


def test_random_plain_objects_write_what_values_write():
    rng = random.Random(20240115)
    for _ in range(500):
        value = random_plain(rng)
        try:
            plain = _codec_encode(value, "json")
        except ValueError as error:
            with pytest.raises(ValueError, match=re.escape(str(error))):
                _codec_encode(through_values(value), "json")
        else:
            assert plain == _codec_encode(through_values(value), "json")


@pytest.mark.parametrize(
    ("value", "message"),
    [
        ([1.0, math.nan], "non-finite float"),
        ({"a": [math.inf]}, "non-finite float"),
        ({"a": 1, 2: 1}, "JSON object keys must be strings"),
        (["\ud800"], "surrogates not allowed"),
        ([[nested(127)]], "128-level"),
        ([1, object()], "unsupported value type builtins.object"),
    ],
)
def test_plain_objects_refuse_as_values_do(value, message):
    with pytest.raises((ValueError, TypeError, UnicodeEncodeError), match=message) as plain:
        _codec_encode(value, "json")
    with pytest.raises(type(plain.value), match=message):
        _codec_encode(through_values(value), "json")


def test_plain_objects_holding_themselves_are_refused():
    loop = [1]
    loop.append(loop)
    members = {"a": 1}
    members["self"] = members
    for value in (loop, members):
        with pytest.raises(ValueError, match="cyclic Python values cannot be serialized"):
            _codec_encode(value, "json")


def hourly(year_from, year_to):
    start = int(datetime.datetime(year_from, 1, 1, tzinfo=datetime.timezone.utc).timestamp())
    end = int(datetime.datetime(year_to + 1, 1, 1, tzinfo=datetime.timezone.utc).timestamp())
    return range(start, end, 3600)


@pytest.mark.parametrize("zone", Timezone.registered(), ids=str)
def test_zoned_texts_carry_the_offsets_python_gives(zone):
    python = zoneinfo.ZoneInfo(zone.key)
    instants = list(hourly(2024, 2025))
    changes = [t for t, u in zip(instants, instants[1:]) if python.utcoffset(
        datetime.datetime.fromtimestamp(t, python)) != python.utcoffset(datetime.datetime.fromtimestamp(u, python))]
    for t in changes:
        # The exact second of the change lies within the hour after t.
        low, high = t, t + 3600
        while high - low > 1:
            mid = (low + high) // 2
            same = datetime.datetime.fromtimestamp(mid, python).utcoffset() == \
                datetime.datetime.fromtimestamp(t, python).utcoffset()
            low, high = (mid, high) if same else (low, mid)
        instants += [high - 1, high, high + 1]
    moments = [datetime.datetime.fromtimestamp(t, python) for t in instants]
    texts = json.loads(_codec_encode(moments, "json"))
    for moment, text in zip(moments, texts):
        expected = moment.isoformat(timespec="microseconds")
        if zone.key == "UTC":
            expected = expected.replace("+00:00", "Z")
        assert text == f"{expected}[{zone.key}]" or (zone.key == "UTC" and text == expected), text
