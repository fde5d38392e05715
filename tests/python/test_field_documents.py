"""Field documents (dict, JSON, YAML, TOML) and pickling, read back by json, tomllib and PyYAML."""
import copy
import json
import pickle
import tomllib

import pytest
import yaml

from tessmar._native import Field

FIELD_TEXTS = [
    'field("a",int64,nullable=true,metadata={})',
    'field("id",utf8,nullable=false,metadata={"comment": "yes: no # not a comment", "description": "1"})',
    'field("s",struct(field("x",float64,nullable=true,metadata={}),field("odd name",bool,nullable=true,metadata={}),'
    'field("y",serie(field("item",utf8,nullable=true,metadata={})),nullable=true,metadata={})),nullable=false,metadata={})',
    'field("d",dictionary(int32,utf8),nullable=true,dictionary_id=7,dictionary_is_ordered=true,metadata={})',
    'field("t",datetime64(ns,"+01:00"),nullable=true,metadata={"display": "\u00e9t\u00e9"})',
    'field("m",map(utf8, decimal128(10,2)),nullable=true,metadata={})',
]


def field_of(text):
    return Field.from_value(text)


def raises(exception, call):
    with pytest.raises(exception) as info:
        call()
    return info.value


def note_of(error):
    return getattr(error, "__notes__", [])


# ---- round trips ----------------------------------------------------------------------------------------------------


@pytest.mark.parametrize("text", FIELD_TEXTS)
@pytest.mark.parametrize(
    "write, read",
    [
        (lambda f: f.into_dict(), Field.from_dict),
        (lambda f: f.into_dict(), Field.from_json),
        (lambda f: f.into_json(), Field.from_json),
        (lambda f: f.into_json(indent=4), Field.from_json),
        (lambda f: f.into_json_bytes(), Field.from_json),
        (lambda f: bytearray(f.into_json_bytes(indent=2)), Field.from_json),
        (lambda f: f.into_yaml(), Field.from_yaml),
        (lambda f: f.into_yaml(indent=None), Field.from_yaml),
        (lambda f: f.into_yaml(indent=5), Field.from_yaml),
        (lambda f: f.into_yaml(indent=1), Field.from_yaml),
        (lambda f: f.into_toml(), Field.from_toml),
        (lambda f: f.into_toml(indent=3), Field.from_toml),
    ],
)
def test_documents_read_back_as_an_equal_field(text, write, read):
    field = field_of(text)
    field._freeze()
    back = read(write(field))
    assert back == field
    back.set_name("changed")  # neither frozen nor hashed


@pytest.mark.parametrize("text", FIELD_TEXTS)
def test_peers_read_every_document_as_into_dict(text):
    field = field_of(text)
    expected = field.into_dict()
    assert json.loads(field.into_json()) == expected
    assert json.loads(field.into_json_bytes(indent=2)) == expected
    assert yaml.safe_load(field.into_yaml()) == expected
    assert yaml.safe_load(field.into_yaml(indent=None)) == expected
    assert yaml.safe_load(field.into_yaml(indent=16)) == expected
    assert yaml.safe_load(field.into_yaml(indent=1)) == expected
    assert tomllib.loads(field.into_toml()) == expected
    assert tomllib.loads(field.into_toml(indent=2)) == expected


@pytest.mark.parametrize("indent", [None, 2])
def test_long_keys_read_back(indent):
    field = Field("a", "int64", metadata={"FIELD:" + "x" * 2000: "v"})
    document = field.into_yaml(indent=indent)
    assert yaml.safe_load(document) == field.into_dict()
    assert Field.from_yaml(document) == field


def test_peer_documents_are_read():
    expected = field_of('field("p",serie(field("item",int64,nullable=true,metadata={})),nullable=false,metadata={"comment": "q"})')
    document = expected.into_dict()
    assert Field.from_yaml(yaml.safe_dump(document)) == expected
    assert Field.from_yaml(yaml.safe_dump(document, default_flow_style=True)) == expected
    assert Field.from_json(json.dumps(document, indent=3)) == expected


# ---- the document ---------------------------------------------------------------------------------------------------


def test_dict_form():
    field = field_of('field("a",dictionary(int8,utf8),nullable=true,dictionary_id=3,metadata={})')
    assert field.into_dict() == {
        "name": "a",
        "dtype": {"type": "dictionary", "key": {"type": "int8"}, "value": {"type": "string"}},
        "nullable": True,
        "dictionary_id": "3",
        "metadata": {},
    }
    assert list(field.into_dict()) == ["name", "dtype", "nullable", "dictionary_id", "metadata"]
    plain = Field("b", "int64").into_dict()
    assert list(plain) == ["name", "dtype", "nullable", "metadata"]
    assert plain["metadata"] == {}


def test_json_layouts():
    field = Field("a", "int64", metadata={"comment": "c"})
    compact = field.into_json()
    assert compact == field.into_json(indent=None)
    assert " " not in compact and "\n" not in compact
    assert field.into_json(indent=0) == json.dumps(json.loads(compact), indent=0)
    assert field.into_json(indent=40) == json.dumps(json.loads(compact), indent=16)
    assert field.into_json(indent=True) == field.into_json(indent=1)
    assert field.into_json_bytes(indent=3) == field.into_json(indent=3).encode()


def test_yaml_layouts():
    field = Field("a", "int64", metadata={"comment": "c"})
    block = field.into_yaml()
    assert block == field.into_yaml(indent=2) == field.into_yaml(indent=0)
    assert block == "name: a\ndtype:\n  type: int64\nnullable: true\nmetadata:\n  comment: c\n"
    assert field.into_yaml(indent=None) == "{name: a, dtype: {type: int64}, nullable: true, metadata: {comment: c}}\n"
    assert field.into_yaml(indent=40) == field.into_yaml(indent=16)


def test_toml_layouts():
    field = Field("a", "int64")
    assert field.into_toml() == field.into_toml(indent=None)
    assert field.into_toml() == '"name" = "a"\n"dtype" = {"type" = "int64"}\n"nullable" = true\n"metadata" = {}\n'
    # Only arrays break over lines.
    assert field.into_toml(indent=2) == field.into_toml()
    listed = Field("a", "struct(field('x', int8))")
    assert '"fields" = [\n  {"name" = "x", ' in listed.into_toml(indent=2)
    assert field.into_toml(indent=99) == field.into_toml(indent=16)


# ---- arguments and failures -----------------------------------------------------------------------------------------


@pytest.mark.parametrize("method", ["into_json", "into_json_bytes", "into_yaml", "into_toml"])
@pytest.mark.parametrize("indent", [256, -1])
def test_indent_out_of_range(method, indent):
    error = raises(OverflowError, lambda: getattr(Field("a", "int64"), method)(indent=indent))
    assert str(error) == "out of range integral type conversion attempted"
    assert note_of(error) == ["while processing 'indent'"]


@pytest.mark.parametrize("method", ["into_json", "into_yaml", "into_toml"])
def test_indent_is_keyword_only_and_an_integer(method):
    raises(TypeError, lambda: getattr(Field("a", "int64"), method)(2))
    error = raises(TypeError, lambda: getattr(Field("a", "int64"), method)(indent="2"))
    assert note_of(error) == ["while processing 'indent'"]


@pytest.mark.parametrize("read", [Field.from_yaml, Field.from_toml])
def test_text_readers_take_str(read):
    error = raises(TypeError, lambda: read(b"name: a"))
    assert note_of(error) == ["while processing 'value'"]


@pytest.mark.parametrize(
    "read, value, message",
    [
        (Field.from_json, '{"name": "a"} x', None),
        (Field.from_json, b"[1", None),
        (Field.from_json, {"name": "a", "nullable": True}, None),
        (Field.from_dict, {"name": "a", "dtype": {"type": "nope"}, "nullable": True}, None),
        (Field.from_yaml, "name: a\n---\nname: b\n", "expected one YAML document but found trailing data"),
        (Field.from_yaml, "name: [a", None),
        (Field.from_yaml, "[" * 200 + "]" * 200, "at byte 128: nesting depth limit exceeded"),
        (Field.from_toml, 'name = "a"\nname = "b"\n', "key name is already defined"),
        (Field.from_toml, "a." * 4_000_000 + "a = 1", "at byte 126: TOML nesting exceeds the parser hard limit of 64"),
        (Field.from_toml, "x" * (64 * 1024 * 1024 + 1), "invalid toml data at byte 67108864: input byte limit exceeded"),
        (Field.from_toml, 'name = "a"\nnullable = 1\ndtype = {type = "int64"}\n', None),
    ],
)
def test_reader_failures(read, value, message):
    error = raises(ValueError, lambda: read(value))
    if message is not None:
        assert message in str(error)


def test_from_json_accepts_only_whitespace_after_the_document():
    text = Field("a", "int64").into_json()
    assert Field.from_json(text + " \t\r\n") == Field("a", "int64")
    raises(ValueError, lambda: Field.from_json(text + "//"))


def test_from_dict_conversion_errors_pass_unchanged():
    error = raises(TypeError, lambda: Field.from_dict({"name": object()}))
    assert note_of(error) == []


def test_yaml_aliases_cannot_multiply_a_document():
    lines = ["a0: &a0 [x, x]"]
    lines += [f"a{i}: &a{i} [*a{i - 1}, *a{i - 1}]" for i in range(1, 30)]
    error = raises(ValueError, lambda: Field.from_yaml("\n".join(lines)))
    assert "decoded node limit exceeded" in str(error)


# ---- metadata validation on every road ------------------------------------------------------------------------------

BAD_HEADER = {"HTTP:accept": "text/html\r\nX-Injected: 1"}


@pytest.mark.parametrize(
    "read",
    [
        lambda d: Field.from_dict(d),
        lambda d: Field.from_json(json.dumps(d)),
        lambda d: Field.from_yaml(yaml.safe_dump(d)),
        lambda d: Field.from_toml(
            'name = "a"\nnullable = true\n[dtype]\ntype = "int64"\n[metadata]\n"HTTP:accept" = '
            + json.dumps(d["metadata"]["HTTP:accept"])
            + "\n"
        ),
    ],
)
def test_documents_validate_metadata(read):
    document = {"name": "a", "dtype": {"type": "int64"}, "nullable": True, "metadata": BAD_HEADER}
    error = raises(ValueError, lambda: read(document))
    assert "HTTP field value must not contain CR, LF" in str(error)


def test_from_pickle_validates_metadata():
    text = 'field("a",int64,nullable=true,metadata={"HTTP:accept":"a\\r\\nb"})'
    error = raises(ValueError, lambda: Field._from_pickle(text, False))
    assert "HTTP field value must not contain CR, LF" in str(error)


# ---- pickling -------------------------------------------------------------------------------------------------------


def test_reduce_state():
    field = Field("a", "int64")
    assert field.__reduce__() == (Field._from_pickle, (str(field), False))
    field._freeze()
    assert field.__reduce__()[1] == (str(field), True)


@pytest.mark.parametrize("text", FIELD_TEXTS)
def test_pickle_round_trip(text):
    field = field_of(text)
    for protocol in range(pickle.HIGHEST_PROTOCOL + 1):
        back = pickle.loads(pickle.dumps(field, protocol))
        assert back == field
        back.set_name("free")


def test_pickling_keeps_frozen_and_drops_hashed():
    frozen = Field("a", "int64")
    frozen._freeze()
    raises(TypeError, lambda: pickle.loads(pickle.dumps(frozen)).set_name("b"))

    hashed = Field("a", "int64")
    hash(hashed)
    raises(TypeError, lambda: hashed.set_name("b"))
    back = pickle.loads(pickle.dumps(hashed))
    back.set_name("b")
    assert back.name == "b"


@pytest.mark.parametrize(
    "args, argument, exception",
    [
        ((1, False), "value", TypeError),
        (('field("a",int64,nullable=true,metadata={})', 1), "read_only", TypeError),
    ],
)
def test_from_pickle_arguments(args, argument, exception):
    error = raises(exception, lambda: Field._from_pickle(*args))
    assert note_of(error) == [f"while processing '{argument}'"]


def test_from_pickle_sets_frozen_from_its_argument():
    field = Field._from_pickle('field("a",int64,nullable=true,metadata={})', True)
    raises(TypeError, lambda: field.set_name("b"))
    Field._from_pickle('field("a",int64,nullable=true,metadata={})', False).set_name("b")
    raises(ValueError, lambda: Field._from_pickle("field(", False))


def test_writers_change_nothing():
    field = Field("a", "int64")
    hash(field)
    for write in (field.into_dict, field.into_json, field.into_yaml, field.into_toml, field.__reduce__):
        write()
    assert copy.copy(field) == field
