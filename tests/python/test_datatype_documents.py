"""DataType documents (dict, JSON, YAML, TOML), read back by tessmar and by json, tomllib and PyYAML; pickling."""
import copy
import json
import pickle
import tomllib

import pytest
import yaml

from tessmar._native import DataType, Field

TYPE_TEXTS = [
    "int64",
    "utf8",
    'datetime64(ns,"+01:00")',
    "decimal128(10,2)",
    "fixed_size_binary(16)",
    "dictionary(int32,utf8)",
    "map(utf8, float64)",
    'struct(field("x",float64,nullable=true,metadata={}),field("odd name",bool,nullable=false,metadata={"k": "v"}),'
    'field("y",serie(field("item",utf8,nullable=true,metadata={})),nullable=true,metadata={}))',
    "struct()",
]

STRUCT = DataType.from_str(TYPE_TEXTS[7])


def raises(exception, call):
    with pytest.raises(exception) as info:
        call()
    return info.value


def note_of(error):
    return getattr(error, "__notes__", [])


# ---- round trips ----------------------------------------------------------------------------------------------------


@pytest.mark.parametrize("text", TYPE_TEXTS)
@pytest.mark.parametrize(
    "write, read",
    [
        (lambda t: t.into_dict(), DataType.from_dict),
        (lambda t: t.into_dict(), DataType.from_json),
        (lambda t: t.into_json(), DataType.from_json),
        (lambda t: t.into_json(indent=0), DataType.from_json),
        (lambda t: t.into_json(indent=4), DataType.from_json),
        (lambda t: t.into_json_bytes(), DataType.from_json),
        (lambda t: bytearray(t.into_json_bytes(indent=2)), DataType.from_json),
        (lambda t: t.into_yaml(), DataType.from_yaml),
        (lambda t: t.into_yaml(indent=None), DataType.from_yaml),
        (lambda t: t.into_yaml(indent=0), DataType.from_yaml),
        (lambda t: t.into_yaml(indent=1), DataType.from_yaml),
        (lambda t: t.into_yaml(indent=16), DataType.from_yaml),
        (lambda t: t.into_toml(), DataType.from_toml),
        (lambda t: t.into_toml(indent=0), DataType.from_toml),
        (lambda t: t.into_toml(indent=4), DataType.from_toml),
    ],
)
def test_documents_read_back_as_an_equal_data_type(text, write, read):
    dtype = DataType.from_str(text)
    hash(dtype)
    back = read(write(dtype))
    assert back == dtype
    # What is read is a new object with every mark clear: it can be changed.
    if text.startswith("struct(f"):
        del back[0]
        assert len(back) == len(dtype) - 1


@pytest.mark.parametrize("text", TYPE_TEXTS)
def test_peers_read_every_document_as_into_dict(text):
    dtype = DataType.from_str(text)
    expected = dtype.into_dict()
    assert json.loads(dtype.into_json()) == expected
    assert json.loads(dtype.into_json_bytes(indent=3)) == expected
    assert yaml.safe_load(dtype.into_yaml()) == expected
    assert yaml.safe_load(dtype.into_yaml(indent=None)) == expected
    assert tomllib.loads(dtype.into_toml(indent=4)) == expected


def test_into_dict_is_the_structural_form_and_new_each_call():
    dtype = DataType.from_str("dictionary(int8,utf8)")
    first = dtype.into_dict()
    assert first == {"type": "dictionary", "key": {"type": "int8"}, "value": {"type": "string"}}
    assert list(first) == ["type", "key", "value"]
    first["key"]["type"] = "int64"
    assert dtype.into_dict() == {"type": "dictionary", "key": {"type": "int8"}, "value": {"type": "string"}}
    assert dtype.into_dict() is not dtype.into_dict()
    assert dtype == DataType.from_str("dictionary(int8,utf8)")


# ---- layouts --------------------------------------------------------------------------------------------------------


def test_json_layouts():
    compact = STRUCT.into_json()
    assert compact == STRUCT.into_json(indent=None)
    assert " " not in compact.replace("odd name", "") and "\n" not in compact
    assert STRUCT.into_json(indent=0) == json.dumps(json.loads(compact), indent=0, ensure_ascii=False)
    assert STRUCT.into_json(indent=40) == STRUCT.into_json(indent=16)
    assert STRUCT.into_json(indent=16) == json.dumps(json.loads(compact), indent=16, ensure_ascii=False)
    assert DataType.from_str("struct()").into_json(indent=2) == '{\n  "type": "struct",\n  "fields": []\n}'
    for indent in (None, 0, 7):
        assert STRUCT.into_json_bytes(indent=indent) == STRUCT.into_json(indent=indent).encode()


def test_yaml_layouts():
    dtype = DataType.from_str("dictionary(int8,utf8)")
    block = dtype.into_yaml()
    assert block == dtype.into_yaml(indent=2) == dtype.into_yaml(indent=0)
    assert block == "type: dictionary\nkey:\n  type: int8\nvalue:\n  type: string\n"
    assert dtype.into_yaml(indent=None) == "{type: dictionary, key: {type: int8}, value: {type: string}}\n"
    assert dtype.into_yaml(indent=40) == dtype.into_yaml(indent=16)
    for indent in (None, 0, 1, 5, 16):
        assert STRUCT.into_yaml(indent=indent).endswith("\n") and not STRUCT.into_yaml(indent=indent).endswith("\n\n")


def test_toml_layouts():
    assert DataType.from_str("int64").into_toml() == '"type" = "int64"\n'
    assert STRUCT.into_toml() == STRUCT.into_toml(indent=None)
    one = DataType.from_str('struct(field("x",int8,nullable=true,metadata={}))')
    entry = '{"name" = "x", "dtype" = {"type" = "int8"}, "nullable" = true, "metadata" = {}}'
    assert one.into_toml() == f'"type" = "struct"\n"fields" = [{entry}]\n'
    assert one.into_toml(indent=4) == f'"type" = "struct"\n"fields" = [\n    {entry},\n]\n'
    assert STRUCT.into_toml(indent=99) == STRUCT.into_toml(indent=16)
    assert DataType.from_str("struct()").into_toml(indent=4) == '"type" = "struct"\n"fields" = []\n'


# ---- arguments and failures -----------------------------------------------------------------------------------------


@pytest.mark.parametrize("method", ["into_json", "into_json_bytes", "into_yaml", "into_toml"])
def test_indent_arguments(method):
    write = getattr(STRUCT, method)
    for indent in (256, -1):
        error = raises(OverflowError, lambda: write(indent=indent))
        assert str(error) == "out of range integral type conversion attempted"
        assert note_of(error) == ["while processing 'indent'"]
    error = raises(TypeError, lambda: write(indent="2"))
    assert note_of(error) == ["while processing 'indent'"]
    raises(TypeError, lambda: write(2))


def test_docstrings_carry_the_signatures():
    assert DataType.into_json.__text_signature__ == "($self, *, indent=None)"
    assert DataType.into_json.__doc__.startswith("Serialize as deterministic structural JSON.")
    assert DataType.into_yaml.__text_signature__ == "($self, *, indent=...)"
    assert DataType.from_json.__text_signature__ == "(value)"
    assert DataType.from_toml.__doc__ == "Deserialize and validate from structural TOML."


@pytest.mark.parametrize("read", [DataType.from_yaml, DataType.from_toml])
def test_text_readers_take_str(read):
    for value in (b"type: int8", 5):
        error = raises(TypeError, lambda: read(value))
        assert note_of(error) == ["while processing 'value'"]


@pytest.mark.parametrize(
    "read, value, message",
    [
        (DataType.from_json, '{"type": "int8"} x', "invalid schema JSON: trailing characters at line 1 column 18"),
        (DataType.from_json, b'{"type": "int8"}{}', "invalid schema JSON: trailing characters at line 1 column 17"),
        (DataType.from_json, bytearray(b"[1"), "invalid schema JSON: "),
        (DataType.from_json, b'{"type": "int8\xff"}', "invalid schema JSON: "),
        (DataType.from_json, '{"type": "nope"}', "invalid schema JSON: unknown variant `nope`"),
        (DataType.from_json, '{"type": "time32", "unit": "ns"}', "unit must be second or millisecond"),
        (DataType.from_json, {"type": "nope"}, None),
        (DataType.from_dict, {"unit": "second"}, None),
        (DataType.from_dict, {"type": "time32", "unit": "nanosecond"}, None),
        (DataType.from_yaml, "type: int8\n---\ntype: int16\n", "expected one YAML document but found trailing data"),
        (DataType.from_yaml, "[" * 200 + "]" * 200, "at byte 128: nesting depth limit exceeded"),
        (DataType.from_toml, 'type = "a"\ntype = "b"\n', "key type is already defined"),
    ],
)
def test_reader_failures(read, value, message):
    error = raises(ValueError, lambda: read(value))
    if message is not None:
        assert message in str(error)


def test_input_byte_limits():
    limit = 64 * 1024 * 1024
    error = raises(ValueError, lambda: DataType.from_toml("x" * (limit + 1)))
    assert str(error) == "invalid toml data at byte 67108864: input byte limit exceeded"
    # Exactly at the limit the text is parsed: the error is the parser's own.
    error = raises(ValueError, lambda: DataType.from_toml("#" + "x" * (limit - 1)))
    assert "input byte limit" not in str(error)
    error = raises(ValueError, lambda: DataType.from_yaml("x" * (limit + 1)))
    assert str(error) == "invalid yaml data at byte 67108864: input byte limit exceeded"


def test_from_json_reads_any_other_object_as_a_decoded_structure():
    assert DataType.from_json({"type": "int8"}) == DataType.from_str("int8")
    error = raises(TypeError, lambda: DataType.from_json({"type": object()}))
    assert note_of(error) == []
    # A text that cannot be UTF-8 is not JSON text: it is converted as a value, and refused there.
    raises((TypeError, ValueError, UnicodeError), lambda: DataType.from_json("\ud800"))


def test_writers_refuse_documents_nested_too_deep():
    dtype = DataType.from_str("int8")
    for _ in range(45):
        dtype = DataType.from_str(f'struct(field("a",{dtype},nullable=true,metadata={{}}))')
    for write in (dtype.into_json, dtype.into_yaml):
        assert "nesting depth limit exceeded while encoding" in str(raises(ValueError, write))
    # The TOML reader takes 64 levels: the writer refuses deeper documents first.
    assert "TOML nesting exceeds the parser limit" in str(raises(ValueError, dtype.into_toml))


# ---- pickling and copies --------------------------------------------------------------------------------------------


@pytest.mark.parametrize("text", TYPE_TEXTS)
def test_pickle_round_trips_with_every_protocol(text):
    dtype = DataType.from_str(text)
    hash(dtype)
    for protocol in range(pickle.HIGHEST_PROTOCOL + 1):
        back = pickle.loads(pickle.dumps(dtype, protocol))
        assert back == dtype
    assert dtype.__reduce__() == (DataType.from_str, (str(dtype),))


def test_copies_of_a_hashed_type_can_change_and_leave_the_original():
    original = DataType.from_str(TYPE_TEXTS[7])
    hash(original)
    for duplicate in (copy.copy(original), copy.deepcopy(original), pickle.loads(pickle.dumps(original))):
        del duplicate[0]
        assert len(duplicate) == 2 and len(original) == 3


def test_a_copy_of_a_snapshot_still_refuses_change():
    field = Field("s", TYPE_TEXTS[7])
    snapshot = field.dtype
    for duplicate in (copy.copy(snapshot), copy.deepcopy(snapshot)):
        error = raises(TypeError, lambda: duplicate.__delitem__(0))
        assert str(error) == "a DataType read off a Field is a snapshot; mutate the Field instead"
    # What a document reads back is a new object, not a snapshot.
    back = DataType.from_json(snapshot.into_json())
    del back[0]
    assert len(back) == 2
