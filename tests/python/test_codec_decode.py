"""Structured text through the private codec door: format spellings,
inference, and documents decoded into Python values."""
import json
import re

import orjson
import pytest

import tessmar
from tessmar import _native as N


def codec_error(label, position, message):
    return f"invalid {label} data at byte {position}: {message}"


@pytest.mark.parametrize(
    "spelling, name",
    [
        (" JSON ", "json"), (".toml", "toml"), ("NDJSON", "json_lines"), ("JSON-Lines", "json_lines"),
        ("json_lines", "json_lines"), ("jsonl", "json_lines"), ("yml", "yaml"),
        ("application/geo+json", "json"), ("Application/LD+JSON", "json"),
        ("application/vnd.example+yaml", "yaml"), ("application/x-ndjson", "json_lines"),
        ("application/ndjson", "json_lines"), ("application/jsonl", "json_lines"),
        ("application/x-yaml", "yaml"), ("text/yaml", "yaml"), ("application/toml", "toml"),
    ],
)
def test_format_spellings(spelling, name):
    assert N._codec_normalize_format(spelling) == name


@pytest.mark.parametrize(
    "spelling",
    ["json lines", "jsonlines", "application/x-toml", "text/x-yaml", "text/json", "application/example+toml",
     "application/json; charset=utf-8", ""],
)
def test_format_spellings_refused(spelling):
    with pytest.raises(ValueError, match="^" + codec_error("format", 0, "expected json, jsonl/ndjson, yaml/yml, or toml") + "$"):
        N._codec_normalize_format(spelling)


def test_infer():
    for data, name in [(b'{"a": 1}', "json"), (b"a = 1", "toml"), (b"a: 1", "yaml"), (b"", "yaml"),
                       (b"  \n", "yaml"), (b"# only a comment", "yaml"), (b"- 1", "yaml"),
                       (b'{"a": 1}\n{"b": 2}\n', "yaml")]:
        assert N._codec_infer(data) == name
        assert N._codec_infer(bytearray(data)) == name
        assert N._codec_infer(memoryview(data)) == name
        assert N._codec_infer_text(data.decode()) == name
    with pytest.raises(TypeError, match="codec content must be bytes, bytearray, or memoryview"):
        N._codec_infer("a = 1")
    with pytest.raises(ValueError, match=codec_error("format", 3, "structured-text content is not valid UTF-8")):
        N._codec_infer(b"abc\xff")
    with pytest.raises(ValueError, match=codec_error("format", 67108864, "input byte limit exceeded")):
        N._codec_infer(b" " * 67108865)


def test_infer_path():
    assert N._codec_infer_path("data.JSONL") == "json_lines"
    assert N._codec_infer_path("x/Report.YML") == "yaml"
    for path in ["/tmp/", ".", "dir/.json", "a.b/c", "/", ".."]:
        with pytest.raises(ValueError, match=codec_error("format", len(path.encode()), "path has no supported UTF-8 extension")):
            N._codec_infer_path(path)
    for path in ["archive.json.gz", "data.", "data.csv"]:
        with pytest.raises(ValueError, match="expected json, jsonl/ndjson"):
            N._codec_infer_path(path)
    with pytest.raises(TypeError):
        N._codec_infer_path(__import__("pathlib").Path("a.json"))


def test_decode_values_match_json_loads():
    text = ('{"u64": 18446744073709551615, "i64": -9223372036854775808, "u128": 340282366920938463463374607431768211455,'
            ' "i128": -170141183460469231731687303715884105728, "s": "\\ud83d\\ude00 \\u00e9 \\n\\t\\/\\"",'
            ' "f": [1.5, -0.0, 1e300, 0.1], "n": null, "b": [true, false], "o": {"z": {}, "a": []}}')
    assert N._codec_decode(text.encode(), "json") == json.loads(text)
    assert N._codec_decode_text(text, "json") == json.loads(text)
    assert N._codec_decode(bytearray(text.encode()), "json") == json.loads(text)
    assert N._codec_decode(memoryview(text.encode()), "json") == json.loads(text)


# Texts both peers refuse as we do, and the few where a peer is looser (or
# narrower) by design.
STRICT = ["[1,]", '{"a":1,}', "01", "1.", ".5", "+1", "tru", '"\\x"', '"a\tb"', "[", "", " ", "1 2", "nul", "1e309"]
PEER_DIFFERENCES = {
    "NaN": {"json.loads"}, "Infinity": {"json.loads"}, '"\\ud800"': {"json.loads"},
    '{"a":1,"a":2}': {"json.loads", "orjson"},
}


@pytest.mark.parametrize("text", STRICT + list(PEER_DIFFERENCES))
def test_strictness_against_peers(text):
    with pytest.raises(ValueError):
        N._codec_decode(text.encode(), "json")
    looser = PEER_DIFFERENCES.get(text, set())
    if "orjson" not in looser:
        with pytest.raises(ValueError):
            orjson.loads(text)
    if "json.loads" not in looser and text != "1e309":
        with pytest.raises(ValueError):
            json.loads(text)


def test_wide_integers_read_exactly():
    for text in ["18446744073709551616", "-9223372036854775809", "340282366920938463463374607431768211455"]:
        assert N._codec_decode(text.encode(), "json") == json.loads(text)


def test_decode_refusals_carry_their_positions():
    with pytest.raises(ValueError, match="^" + codec_error("json", 3, "trailing comma in JSON array") + "$"):
        N._codec_decode(b"[1,]", "json")
    with pytest.raises(ValueError, match=codec_error("json", 5, "trailing comma in JSON array")):
        N._codec_decode(b"1\n[1,]", "jsonl")


def test_json_lines_one_or_every_document():
    assert N._codec_decode(b'1\n\n{"a": 2}\r\n', "jsonl") == [1, {"a": 2}]
    assert N._codec_decode_all(b'1\n\n{"a": 2}\r\n', "jsonl") == [1, {"a": 2}]
    assert N._codec_decode(b"", "jsonl") == []
    assert N._codec_decode_all(b"1 2 [3]", "json") == [1, 2, [3]]
    assert N._codec_decode_all(b"a = 1", "toml") == [{"a": 1}]
    assert N._codec_decode_all_text("a: 1\n---\nb: 2\n", "yaml") == [{"a": 1}, {"b": 2}]
    # A field applies to the whole list in one case, to each line in the other.
    assert N._codec_decode(b"1\n2\n", "jsonl", field="x: list<int32>") == [1, 2]
    assert N._codec_decode_all(b"1\n2\n", "jsonl", field="x: int32") == [1, 2]


def test_limits():
    for none_or_default in [{}, {"max_depth": None}, {"max_depth": 128}]:
        assert N._codec_decode(b"[[1]]", "json", **none_or_default) == [[1]]
    with pytest.raises(ValueError, match=codec_error("json", 0, "input byte limit exceeded")):
        N._codec_decode(b"1", "json", max_input_bytes=0)
    with pytest.raises(ValueError, match=codec_error("json", 0, "document limit exceeded")):
        N._codec_decode(b"1", "json", max_documents=0)
    with pytest.raises(ValueError, match=codec_error("json", 0, "document limit exceeded")):
        N._codec_decode_all(b"1", "json", max_documents=0)
    with pytest.raises(ValueError, match="nesting depth limit exceeded"):
        N._codec_decode(b"[[1]]", "json", max_depth=1)
    with pytest.raises(ValueError, match="decoded node limit exceeded"):
        N._codec_decode(b"[1, 2]", "json", max_nodes=2)
    with pytest.raises(OverflowError):
        N._codec_decode(b"1", "json", max_nodes=-1)
    with pytest.raises(ValueError, match=codec_error("toml", 2, "input byte limit exceeded")):
        N._codec_decode(b"a = 1", "toml", max_input_bytes=2)
    with pytest.raises(ValueError, match=codec_error("toml", 5, "input is not valid UTF-8")):
        N._codec_decode(b'a = "\xff"', "toml")


def test_argument_order():
    # Bad format and bad field together: the bytes function names the format,
    # the text function the field.
    with pytest.raises(ValueError, match="expected json, jsonl"):
        N._codec_decode(b"1", "nope", field=object())
    with pytest.raises(ValueError, match="expected json, jsonl"):
        N._codec_decode_all(b"1", "nope", field=object())
    with pytest.raises(TypeError, match="expected a tessmar.Field"):
        N._codec_decode_text("1", "nope", field=object())
    with pytest.raises(TypeError, match="codec content must be bytes"):
        N._codec_decode("1", "json")
    with pytest.raises(TypeError):
        N._codec_decode(b"1", "json", environment="yes")


def test_placeholders():
    message = "expected a format with placeholder support (yaml, toml), got "
    for kwargs in [{"environment": True}, {"placeholders": {}}, {"placeholders": {"a": 1}}]:
        with pytest.raises(ValueError, match=re.escape("$.placeholders: " + message + "json") + "$"):
            N._codec_decode(b"1", "json", **kwargs)
        with pytest.raises(ValueError, match=re.escape(message + "json_lines")):
            N._codec_decode(b"1", "jsonl", **kwargs)
    assert N._codec_decode(b"1", "json") == 1
    # A broken document reports its own fault first.
    with pytest.raises(ValueError, match="trailing comma"):
        N._codec_decode(b"[1,]", "json", placeholders={"a": 1})
    assert N._codec_decode(b"a: 1\n", "yaml", placeholders={"a": 2}) == {"a": 1}
    # Without placeholder settings the text stays as written.
    assert N._codec_decode(b"a: '{{ x }}'\n", "yaml") == {"a": "{{ x }}"}
    with pytest.raises(ValueError, match="a record or string-keyed mapping of variables"):
        N._codec_decode(b"a: 1\n", "yaml", placeholders=[1, 2])
    with pytest.raises(ValueError, match="string variable names"):
        N._codec_decode(b"a: 1\n", "yaml", placeholders={1: 2})


def test_placeholders_expand_in_yaml_and_toml():
    yaml = b"port: '{{ port }}'\nurl: 'http://h:{{ port }}/{{ name | default(\"x\") }}'\n'{{ key }}': [a, '{{ port }}']\n"
    expected = {"port": 8080, "url": "http://h:8080/x", "id": ["a", 8080]}
    variables = {"port": 8080, "key": "id"}
    assert N._codec_decode(yaml, "yaml", placeholders=variables) == expected
    assert N._codec_decode_text(yaml.decode(), "yaml", placeholders=variables) == expected
    toml = 'port = "{{ port }}"\n[hosts]\nlist = ["a", "{{ host }}"]\n'
    assert N._codec_decode_text(toml, "toml", placeholders={"port": 1, "host": "b"}) == {
        "port": 1,
        "hosts": {"list": ["a", "b"]},
    }
    # Errors name the element and the byte of the text.
    cases = [
        (b"hosts: [a, 'x {{ nope }}']\n", "$.hosts[1]", 2, "a value for {{ nope }}"),
        (b"a: 'ok {{ port }} {{ b'\n", "$.a", 14, "an unterminated placeholder"),
        (b"a: '{{ port | upper }}'\n", "$.a", 0, "the only filter this grammar has"),
    ]
    for data, path, offset, message in cases:
        with pytest.raises(ValueError) as raised:
            N._codec_decode(data, "yaml", placeholders=variables)
        text = str(raised.value)
        assert text.startswith(f"invalid record value at {path}: expected {message}"), text
        assert text.endswith(f", at byte {offset} of the value"), text


def test_placeholder_floats_embed_as_numpy_positional():
    numpy = pytest.importorskip("numpy")
    rng = numpy.random.default_rng(68)
    values = [0.1, 1.0, 1e21, 1e-7, 123456.789, 2.0**-30, 5e-324, 1.7976931348623157e308]
    values += list(rng.standard_normal(50) * 10.0 ** rng.integers(-12, 12, 50))
    for x in values:
        decoded = N._codec_decode(b"a: 'v={{ x }}'\n", "yaml", placeholders={"x": float(x)})
        assert decoded == {"a": "v=" + numpy.format_float_positional(x, trim="-")}, x
    for x, text in [(float("nan"), "NaN"), (float("inf"), "inf"), (float("-inf"), "-inf"), (-0.0, "-0")]:
        assert N._codec_decode(b"a: 'v={{ x }}'\n", "yaml", placeholders={"x": x}) == {"a": "v=" + text}


def test_placeholders_read_the_environment_only_when_asked(monkeypatch):
    monkeypatch.setenv("TESSMAR_TEST_PORT", "42")
    assert N._codec_decode(b"a: '{{ TESSMAR_TEST_PORT }}'\n", "yaml", environment=True) == {"a": "42"}
    with pytest.raises(ValueError, match="the environment, which is not consulted"):
        N._codec_decode(b"a: '{{ TESSMAR_TEST_PORT }}'\n", "yaml", placeholders={})
    # A supplied variable wins over the environment.
    assert N._codec_decode(
        b"a: '{{ TESSMAR_TEST_PORT }}'\n", "yaml", placeholders={"TESSMAR_TEST_PORT": 1}, environment=True
    ) == {"a": 1}


def test_fields_and_native_scalars():
    assert N._codec_decode(b'{"a": 1}', "json", field="x: struct<a: int64>") == {"a": 1}
    with pytest.raises(ValueError):
        N._codec_decode(b"null", "json", field=tessmar.Field("x", "int64", nullable=False))
    values = N._codec_decode_all(b"1 2", "json", field="x: int16", native_scalar=True)
    assert all(isinstance(v, tessmar.Scalar) for v in values)
    assert [v.as_py() for v in values] == [1, 2]
    assert isinstance(N._codec_decode(b"[1]", "json", native_scalar=True), tessmar.Scalar)


@pytest.mark.parametrize(
    "format, data",
    [("json", b'{"zz": 1, "aa": 2}'), ("yaml", b"zz: 1\naa: 2\n"), ("toml", b"zz = 1\naa = 2\n")],
)
@pytest.mark.parametrize("field", ["s: struct<a: int64>", "s: struct<a: binary>", "s: struct<a: struct<b: int64>>"])
def test_a_record_member_the_struct_lacks_is_named_first_in_name_order(format, data, field):
    expected = 'invalid record value at $.s: unknown field "aa"'
    for decode in (N._codec_decode, N._codec_decode_all):
        with pytest.raises(ValueError) as e:
            decode(data, format, field=field)
        assert str(e.value) == expected


def test_an_unknown_member_below_names_its_own_struct():
    with pytest.raises(ValueError) as e:
        N._codec_decode(b'{"a": {"b": 1, "x": 2}}', "json", field="s: struct<a: struct<b: int64>>")
    assert str(e.value) == 'invalid record value at $.a: unknown field "x"'
    with pytest.raises(ValueError) as e:
        N._codec_decode(b'{"A": 1}', "json", field="s: struct<a: int64>")
    assert str(e.value) == 'invalid record value at $.s: unknown field "A"'


def test_inferred():
    assert N._codec_decode_inferred(b'{"a": [1]}') == {"a": [1]}
    assert N._codec_decode_inferred(b"a = 1") == {"a": 1}
    assert N._codec_decode_inferred_text("a: [1, 2]") == {"a": [1, 2]}
    assert N._codec_decode_inferred_text("7", field="x: int8") == 7
    with pytest.raises(ValueError, match=codec_error("format", 2, "input byte limit exceeded")):
        N._codec_decode_inferred_text("a: 1", max_input_bytes=2)
    with pytest.raises(ValueError, match="yaml"):
        N._codec_decode_inferred(b'{"a": 1}\n{"b": 2}\n')


# Tables of 16 keys and more find their keys through an index: each case
# ends on a key asked of a table of 40.
MANY = "".join(f"k{i} = {i}\n" for i in range(40))


@pytest.mark.parametrize(
    "tail, at, refusal",
    [
        ("k25 = 1\n", 0, "key k25 is already defined"),
        ("k7.x = 1\n", 0, "key k7 cannot be extended with dotted keys"),
        ("[k39]\n", 1, "table k39 is already defined"),
        ('"k3" = 1\n', 0, "key k3 is already defined"),
    ],
)
def test_keys_of_large_tables_are_found(tail, at, refusal):
    with pytest.raises(ValueError, match="^" + codec_error("toml", len(MANY) + at, refusal) + "$"):
        N._codec_decode_text(MANY + tail, "toml")
    grown = N._codec_decode_text("[big]\n" + MANY + "[big.sub]\nz = 1\n[big.sub.deeper]\n", "toml")
    assert grown["big"]["k39"] == 39 and grown["big"]["sub"] == {"z": 1, "deeper": {}}
