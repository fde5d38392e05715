"""The Iceberg schema functions: promotions, numbering and the documents."""

import subprocess
import sys

import pyarrow as pa
import pytest

from tessmar._native import Field, assign_field_ids, can_promote, schema_from_json, schema_into_json


@pytest.mark.parametrize(
    ("source", "target", "legal"),
    [
        (pa.int32(), pa.int32(), True),
        (pa.int32(), pa.int64(), True),
        (pa.float32(), pa.float64(), True),
        (pa.decimal128(10, 2), pa.decimal128(20, 2), True),
        (pa.int64(), pa.int32(), False),
        (pa.int32(), pa.float64(), False),
        (pa.float64(), pa.float32(), False),
        (pa.decimal128(10, 2), pa.decimal128(20, 3), False),
        (pa.decimal128(10, 2), pa.decimal128(9, 2), False),
        (pa.decimal128(10, 2), pa.decimal256(40, 2), False),
    ],
)
def test_can_promote(source, target, legal):
    if legal:
        assert can_promote(source, target) is None
    else:
        with pytest.raises(ValueError, match="expected an Iceberg-legal promotion, got .* to "):
            can_promote(source, target)


def ids(field):
    return [(c.name, c.metadata.get("PARQUET:field_id")) for c in field.dtype]


def test_assign_field_ids():
    schema = pa.schema([pa.field("a", pa.int64()), pa.field("s", pa.struct([pa.field("x", pa.int32())])), pa.field("b", pa.string())])
    numbered = assign_field_ids(schema)
    assert numbered.name == "row"
    assert ids(numbered) == [("a", "1"), ("s", "2"), ("b", "4")]
    assert ids(list(numbered.dtype)[1]) == [("x", "3")]
    assert ids(assign_field_ids(schema, start=100))[0] == ("a", "100")

    kept = pa.schema([pa.field("a", pa.int64()), pa.field("k", pa.int64(), metadata={"PARQUET:field_id": "7"}), pa.field("b", pa.int64())])
    assert dict(ids(assign_field_ids(kept)))["k"] == "7"
    assert len(set(dict(ids(assign_field_ids(kept))).values())) == 3
    with pytest.raises(ValueError):
        assign_field_ids("int64")
    with pytest.raises(TypeError, match="start"):
        assign_field_ids(schema, start="1")


def test_schema_documents_round_trip():
    numbered = assign_field_ids(pa.schema([pa.field("a", pa.int64(), nullable=False), pa.field("b", pa.string())]))
    document = schema_into_json(numbered)
    assert document["type"] == "struct"
    assert [(f["name"], f["id"], f["required"]) for f in document["fields"]] == [("a", 1, True), ("b", 2, False)]
    back = schema_from_json("row", document)
    assert isinstance(back, Field) and back.name == "row" and ids(back) == ids(numbered)

    with pytest.raises(ValueError, match="PARQUET:field_id"):
        schema_into_json(pa.schema([pa.field("a", pa.int64())]))
    with pytest.raises(ValueError, match='expected an Iceberg schema of type "struct", got'):
        schema_from_json("row", {"type": "list", "fields": []})
    with pytest.raises(ValueError, match="expected an Iceberg schema object, got"):
        schema_from_json("row", [])
    with pytest.raises(TypeError, match="name"):
        schema_from_json(1, document)


def test_schema_arguments_without_pyarrow():
    # A field text converts once pyarrow is made unimportable (the package
    # itself needs it to load).
    code = (
        "import sys\n"
        "from tessmar._native import assign_field_ids\n"
        "for name in [m for m in sys.modules if m == 'pyarrow' or m.startswith('pyarrow.')]:\n"
        "    sys.modules[name] = None\n"
        "f = assign_field_ids('row: struct<a: int64, b: utf8>')\n"
        "print([c.metadata.get('PARQUET:field_id') for c in f.dtype])\n"
    )
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    assert out.stdout.strip() == "['1', '2']"
