"""AvroSchema: its representations, identity, text forms and pickling, and
fastavro as the peer of canonical forms, fingerprints and datums."""

import copy
import datetime
import decimal
import io
import json
import pickle

import fastavro
import pytest

from tessmar._native import (
    AVRO_MAX_SCHEMA_DEPTH,
    AvroSchema,
    Scalar,
    _avro_decode_datum,
    _avro_encode_datum,
)

RECORD = {"type": "record", "name": "R", "namespace": "a", "fields": [{"name": "x", "type": "int"}]}


class HasToBytes:
    def __init__(self, result):
        self.result = result

    def tobytes(self):
        return self.result


@pytest.mark.parametrize(
    ("value", "kind"),
    [
        ('"int"', "int"),
        (b'"int"', "int"),
        (bytearray(b'"long"'), "long"),
        (memoryview(b'["null", "string"]'), "union"),
        (HasToBytes(b'"bytes"'), "bytes"),
        ({"type": "int"}, "int"),
        (["null", "string"], "union"),
        (("null", "string"), "union"),
        ({"type": "record", "name": "R", "logicalType": "date", "fields": []}, "record"),
        ({"type": "long", "logicalType": "timestamp-micros"}, "timestamp-micros"),
        ({"type": "fixed", "name": "U", "size": 16, "logicalType": "uuid"}, "uuid"),
        (Scalar.from_({"type": "map", "values": "int"}), "map"),
        (AvroSchema(RECORD), "record"),
    ],
)
def test_every_representation_parses(value, kind):
    assert AvroSchema(value).kind == kind
    assert AvroSchema.from_value(value).kind == kind


def test_refusals_and_limits():
    with pytest.raises(ValueError, match="invalid json data"):
        AvroSchema("int")
    with pytest.raises(ValueError, match="expected an Avro schema name, union, or object, got"):
        AvroSchema(5)
    with pytest.raises(TypeError, match="Avro input must be bytes, bytearray, or memoryview"):
        AvroSchema(HasToBytes("text"))
    with pytest.raises(ValueError):
        AvroSchema('{"type": "int"}', max_depth=0)
    assert AvroSchema('{"type": "int"}', max_depth=None).kind == "int"
    with pytest.raises(TypeError, match="max_depth"):
        AvroSchema('"int"', max_depth="deep")
    with pytest.raises(TypeError):
        AvroSchema('"int"', 5)
    nested = '"int"'
    for _ in range(AVRO_MAX_SCHEMA_DEPTH):
        nested = '{"type": "array", "items": %s}' % nested
    with pytest.raises(ValueError, match="at most 384 levels deep"):
        AvroSchema(nested, max_depth=10**6)
    # An existing schema passes through whatever the limits say.
    parsed = AvroSchema(RECORD)
    assert AvroSchema(parsed, max_depth=0) == parsed


def test_identity_reads_the_retained_document():
    first = AvroSchema({"type": "fixed", "name": "F", "size": 2})
    second = AvroSchema({"size": 2, "name": "F", "type": "fixed"})
    assert first == second and hash(first) == hash(second)
    assert first.stable_hash() == second.stable_hash()
    assert AvroSchema('"int"').stable_hash() == Scalar.from_("int").stable_hash()
    assert list(first.into_json()) == ["type", "name", "size"]
    assert list(second.into_json()) == ["size", "name", "type"]
    documented = AvroSchema({**RECORD, "doc": "rows"})
    assert documented != AvroSchema(RECORD)
    assert str(documented) == str(AvroSchema(RECORD))
    assert documented.fingerprint() == AvroSchema(RECORD).fingerprint()
    assert sorted([AvroSchema('"long"'), AvroSchema('"int"')])[0] <= AvroSchema('"long"')
    assert (first == 5) is False and (first != 5) is True
    with pytest.raises(TypeError):
        first < 5


def test_text_forms_pickling_and_copies():
    schema = AvroSchema('"int"')
    assert repr(schema) == 'AvroSchema("\\"int\\"")'
    assert str(schema) == schema.into_canonical_form() == '"int"'
    assert schema.fingerprint() == 0x7275D51A3F395C8F
    record = AvroSchema(RECORD)
    assert record.__reduce__() == (AvroSchema, ('{"type":"record","name":"R","namespace":"a","fields":[{"name":"x","type":"int"}]}',))
    for again in (pickle.loads(pickle.dumps(record)), copy.copy(record), copy.deepcopy(record)):
        assert again == record and str(again) == str(record)
    assert record.into_json() == RECORD and record.into_json() is not record.into_json()


def test_signatures_and_docs():
    assert AvroSchema.__doc__ == "A parsed native Apache Avro schema."
    assert AvroSchema.__text_signature__ == "(value, *, max_depth=None, max_input_bytes=None, max_nodes=None)"
    docs = {
        "from_value": ("($cls, value, *, max_depth=None, max_input_bytes=None, max_nodes=None)",
                       "Parse an Avro schema from any accepted schema representation."),
        "into_json": ("($self)", "Return the native schema's JSON representation as natural Python data."),
        "into_canonical_form": ("($self)", "Return the Avro Parsing Canonical Form."),
        "fingerprint": ("($self)", "Return the CRC-64-AVRO fingerprint of the canonical form."),
        "stable_hash": ("($self)", "Return a deterministic hash of the complete retained schema document."),
        "__reduce__": ("($self)", None),
        "__copy__": ("($self)", None),
        "__deepcopy__": ("($self, _memo)", None),
    }
    for name, (signature, summary) in docs.items():
        member = getattr(AvroSchema, name)
        assert member.__text_signature__ == signature, name
        assert member.__doc__ == summary, name
    assert AvroSchema.kind.__doc__ == "Return the schema root kind."
    assert AVRO_MAX_SCHEMA_DEPTH == 384


PEER_SCHEMAS = [
    "int",
    "null",
    ["null", "string"],
    {"type": "long", "logicalType": "timestamp-millis"},
    {"type": "bytes", "logicalType": "decimal", "precision": 9, "scale": 2},
    {"type": "string", "logicalType": "uuid"},
    {"type": "array", "items": {"type": "map", "values": "double"}},
    {"type": "enum", "name": "Suit", "namespace": "cards", "symbols": ["SPADES", "HEARTS"], "doc": "x"},
    {"type": "fixed", "name": "md5", "namespace": "h", "size": 16, "aliases": ["digest"]},
    {"type": "fixed", "name": "D", "size": 12, "logicalType": "duration"},
    {"type": "fixed", "name": "Dec", "size": 8, "logicalType": "decimal", "precision": 18, "scale": 4},
    {"type": "record", "name": "Trade", "namespace": "market", "doc": "a fill", "fields": [
        {"name": "id", "type": "long", "default": 0, "field-id": 1},
        {"name": "px", "type": ["null", "double"], "default": None},
        {"name": "side", "type": {"type": "enum", "name": "Side", "symbols": ["BUY", "SELL"]}},
        {"name": "again", "type": "Side"},
    ]},
    {"type": "record", "name": "Node", "fields": [
        {"name": "value", "type": "int"}, {"name": "next", "type": ["null", "Node"]}]},
    {"type": "record", "name": "Outer", "namespace": "a.b", "fields": [
        {"name": "inner", "type": {"type": "record", "name": "Inner", "namespace": "c", "fields": [
            {"name": "f", "type": {"type": "fixed", "name": "F", "size": 4}}]}},
        {"name": "g", "type": "c.F"},
        {"name": "h", "type": {"type": "record", "name": "x.y.Z", "fields": []}},
    ]},
    {"type": "record", "name": "Weird", "fields": [
        {"name": "caf\u00e9", "type": {"type": "enum", "name": "E", "symbols": ["A"]}},
        {"name": "u", "type": {"type": "array", "items": ["null", "E", "string"]}},
    ]},
    {"type": "error", "name": "Failure", "fields": [{"name": "message", "type": "string"}]},
    {"type": "map", "values": {"type": "record", "name": "V", "fields": [{"name": "n", "type": "float"}]}},
    {"type": "array", "items": "boolean"},
    [{"type": "record", "name": "A", "fields": []}, {"type": "record", "name": "B", "fields": [
        {"name": "a", "type": "A"}]}],
    {"type": "record", "name": "Times", "fields": [
        {"name": "d", "type": {"type": "int", "logicalType": "date"}},
        {"name": "t", "type": {"type": "long", "logicalType": "time-micros"}},
        {"name": "l", "type": {"type": "long", "logicalType": "local-timestamp-micros"}}]},
]


@pytest.mark.parametrize("document", PEER_SCHEMAS, ids=range(len(PEER_SCHEMAS)))
def test_canonical_forms_and_fingerprints_match_fastavro(document):
    ours = AvroSchema(json.dumps(document))
    theirs = fastavro.schema.to_parsing_canonical_form(fastavro.parse_schema(document))
    assert str(ours) == theirs
    # fastavro spells the fingerprint as its eight little-endian bytes in hexadecimal.
    assert ours.fingerprint() == int.from_bytes(bytes.fromhex(fastavro.schema.fingerprint(theirs, "CRC-64-AVRO")), "little")


DATUMS = [
    ("long", [0, -1, 64, -(2**63), 2**63 - 1]),
    (["null", "string", "long"], [None, "héllo", 7]),
    ({"type": "array", "items": "int"}, [[], [1, -2, 3]]),
    ({"type": "map", "values": ["null", "bytes"]}, [{}, {"a": b"\x00\xff", "b": None}]),
    ({"type": "enum", "name": "E", "symbols": ["A", "B", "C"]}, ["C", "A"]),
    ({"type": "fixed", "name": "F", "size": 3}, [b"abc"]),
    ("double", [0.5, -1e300]),
    ({"type": "bytes", "logicalType": "decimal", "precision": 9, "scale": 2},
     [decimal.Decimal("1.25"), decimal.Decimal("-1234567.89")]),
    ({"type": "record", "name": "Node", "fields": [
        {"name": "value", "type": "int"}, {"name": "next", "type": ["null", "Node"]}]},
     [{"value": 1, "next": {"value": 2, "next": None}}]),
    ({"type": "long", "logicalType": "timestamp-micros"},
     [datetime.datetime(2024, 1, 2, 3, 4, 5, 6, tzinfo=datetime.timezone.utc)]),
    ({"type": "long", "logicalType": "local-timestamp-millis"}, [datetime.datetime(2024, 1, 2, 3, 4, 5, 6000)]),
    ({"type": "int", "logicalType": "date"}, [datetime.date(2024, 2, 29)]),
    ({"type": "long", "logicalType": "time-micros"}, [datetime.time(1, 2, 3, 4)]),
    ({"type": "fixed", "name": "D", "size": 8, "logicalType": "decimal", "precision": 18, "scale": 3},
     [decimal.Decimal("-12.345")]),
    ({"type": "record", "name": "T", "fields": [
        {"name": "id", "type": "long"}, {"name": "tags", "type": {"type": "array", "items": "string"}},
        {"name": "score", "type": "float"}]},
     [{"id": 3, "tags": ["x", "y"], "score": 1.5}]),
]


@pytest.mark.parametrize(("document", "values"), DATUMS, ids=range(len(DATUMS)))
def test_datums_read_back_both_ways(document, values):
    parsed = fastavro.parse_schema(document)
    for value in values:
        ours = _avro_encode_datum(value, json.dumps(document))
        assert fastavro.schemaless_reader(io.BytesIO(ours), parsed) == value
        out = io.BytesIO()
        fastavro.schemaless_writer(out, parsed, value)
        assert out.getvalue() == ours
        assert _avro_decode_datum(out.getvalue(), AvroSchema(json.dumps(document))) == value


def test_a_failing_attribute_test_is_raised():
    class Broken:
        def __getattr__(self, name):
            raise RuntimeError("no attributes today")

    with pytest.raises(RuntimeError, match="no attributes today"):
        AvroSchema(Broken())
