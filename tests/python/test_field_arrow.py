import uuid

import pyarrow as pa
import pytest

from tessmar._native import IPC_DICTIONARY_IDS_KEY, DataType, Field

ISIN_ENTRIES = {b"ARROW:extension:name": b"tessmar.isin", b"ARROW:extension:metadata": b""}
SIDECAR = b"TESSMAR:ipc:dictionary-ids"


class CapsuleOnly:
    def __init__(self, arrow):
        self.arrow = arrow

    def __arrow_c_schema__(self):
        return self.arrow.__arrow_c_schema__()


def dictionary_root():
    # Column 0 holds id 42, child 0 of column 1 holds -7.
    return Field.from_value(
        'field("row", struct<field("a", dictionary<int32, utf8>, dictionary_id=42), '
        'field("s", struct<field("d", dictionary<int8, utf8>, dictionary_id=-7), n: int8>)>, nullable=false)'
    )


def test_into_arrow_keeps_name_nullability_metadata_and_extension():
    f = Field("code", "isin", True, {"comment": "listing"})
    arrow = f.into_arrow()
    assert isinstance(arrow, pa.Field)
    assert (arrow.name, arrow.type, arrow.nullable) == ("code", pa.string(), True)
    assert arrow.metadata == {**ISIN_ENTRIES, b"comment": b"listing"}
    assert Field.from_arrow(arrow) == f
    assert Field("x", "int64", False).into_arrow().nullable is False


@pytest.mark.parametrize("value", [Field("a", "int64"), "a: int64", pa.field("a", pa.int64())])
def test_from_arrow_takes_what_from_value_takes(value):
    assert Field.from_arrow(value) == Field("a", "int64")


def test_from_arrow_refuses_other_objects():
    with pytest.raises(TypeError, match="expected a tessmar.Field, dataclass, field string, or PyArrow Field"):
        Field.from_arrow(3)


def test_schema_round_trip_carries_dictionary_ids_in_the_sidecar_only():
    root = dictionary_root()
    schema = root.into_arrow_schema()
    assert isinstance(schema, pa.Schema)
    assert schema.names == ["a", "s"]
    assert schema.metadata == {SIDECAR: b"v1;0=42;1.0=-7"}
    back = Field.from_arrow_schema(schema)
    assert back == root
    assert IPC_DICTIONARY_IDS_KEY not in str(back)


def test_schema_without_dictionary_ids_has_no_sidecar_and_keeps_root_metadata():
    root = Field("orders", "struct<a: int64, b: utf8>", False, {"comment": "daily"})
    schema = root.into_arrow_schema()
    assert schema.metadata == {b"comment": b"daily"}
    back = Field.from_arrow_schema(schema, name="orders")
    assert back == root


@pytest.mark.parametrize("name, expected", [((), "row"), (("orders",), "orders")])
def test_from_arrow_schema_names_a_non_nullable_root(name, expected):
    schema = pa.schema([pa.field("a", pa.int64())])
    root = Field.from_arrow_schema(CapsuleOnly(schema), *name)
    assert (root.name, root.nullable) == (expected, False)


@pytest.mark.parametrize(
    "root, message",
    [
        (Field("row", "struct<a: int64>", True), "tabular root Struct Field must be non-nullable"),
        (Field("row", "int64", True), "tabular root Struct Field must be non-nullable"),
        (Field("x", "int64", False), 'tabular field "x" must have a Struct datatype'),
    ],
)
def test_into_arrow_schema_requires_a_table_root(root, message):
    with pytest.raises(ValueError, match=f"^incompatible Arrow record schema: {message}$"):
        root.into_arrow_schema()


def test_a_root_holding_the_sidecar_key_cannot_be_exported():
    root = Field("row", "struct<a: int64>", False, {IPC_DICTIONARY_IDS_KEY: "v1;0=1"})
    with pytest.raises(ValueError) as caught:
        root.into_arrow_schema()
    assert str(caught.value) == (
        'invalid metadata value for "TESSMAR:ipc:dictionary-ids": this key is transport-owned; '
        "remove the caller-set root metadata entry"
    )


@pytest.mark.parametrize(
    "sidecar, reason",
    [
        ("v2;0=1", "expected canonical v1 dictionary-ID entries such as v1;0=42;1.0=-7"),
        ("v1;", "expected at least one non-zero dictionary-ID entry after v1;"),
        # Each placeholder holds the entry, path or id text as it stands.
        ("v1;0=42;", "expected one path=id entry, got "),
        ("v1;0", "expected one path=id entry, got 0"),
        ("v1;0=1=2", "expected one non-empty path=id entry, got 0=1=2"),
        ("v1;x=5", "expected an unsigned positional path, got x"),
        ("v1;01.0=5", "expected a canonical unsigned positional path, got 01.0"),
        ("v1;0=x", "expected a signed 64-bit dictionary ID, got x at path 0"),
        ("v1;0=0", "expected a canonical non-zero dictionary ID, got 0 at path 0"),
        ("v1;1=4", "positional path 1 names a struct field, not a dictionary field"),
        ("v1;1=4;0=1", "expected strictly increasing unique positional paths, got 0 after 1"),
        ("v1;1.0=4;0=1", "expected strictly increasing unique positional paths, got 0 after 1.0"),
        ("v1;0=1;1.0=2;1.1=3", "positional path 1.1 names a int8 field, not a dictionary field"),
        ("v1;0=1;1.0=2;2=3", "positional path 2 does not name an existing dictionary field"),
        ("v1;0=1;0.0=2", "positional path 0.0 does not name an existing dictionary field"),
        ("v1;1.0=2;1.2=3", "positional path 1.2 does not name an existing dictionary field"),
    ],
)
def test_malformed_sidecars_are_refused(sidecar, reason):
    schema = dictionary_root().into_arrow_schema().with_metadata({SIDECAR: sidecar})
    with pytest.raises(ValueError) as caught:
        Field.from_arrow_schema(schema)
    assert str(caught.value) == f'invalid metadata value for "TESSMAR:ipc:dictionary-ids": {reason}'


def test_a_wide_root_takes_back_every_dictionary_id():
    columns = ", ".join(f'field("c{i}", dictionary<int32, utf8>, dictionary_id={i + 1})' for i in range(3000))
    root = Field.from_value(f'field("row", struct<{columns}>, nullable=false)')
    schema = root.into_arrow_schema()
    assert schema.metadata[SIDECAR].startswith(b"v1;0=1;1=2;2=3;")
    assert Field.from_arrow_schema(schema) == root


def test_from_arrow_schema_validates_metadata():
    schema = pa.schema([pa.field("a", pa.int64())], metadata={"HTTP:etag": "a\r\nb"})
    with pytest.raises(ValueError, match="must not contain CR, LF"):
        Field.from_arrow_schema(schema)


@pytest.mark.parametrize(
    "entries, stored",
    [
        ({"TRANSFORM:expression": "((a)+(1))"}, {"TRANSFORM:expression": "a + 1"}),
        ({"TRANSFORM:function": "Date_Trunc", "TRANSFORM:sources": '[ "a" ]'},
         {"TRANSFORM:function": "truncate", "TRANSFORM:sources": '["a"]'}),
        ({"TRANSFORM:function": "Geo.Dist"}, {"TRANSFORM:function": "geo.dist"}),
        ({"PARTITION:transform": "DayOfMonth"}, {"PARTITION:transform": "day"}),
    ],
)
def test_declarations_are_stored_in_canonical_form(entries, stored):
    imported = Field.from_arrow_schema(pa.schema([pa.field("t", pa.int64(), metadata=entries)]))
    assert dict(imported.field_at(0).metadata) == stored
    assert dict(Field("t", "int64", True, entries).metadata) == stored


@pytest.mark.parametrize(
    "entries, message",
    [
        ({"TRANSFORM:expression": "a +"},
         'invalid metadata value for "TRANSFORM:expression": invalid expression expression at byte 3: '
         "expected a value or a name, got the end of the expression"),
        ({"TRANSFORM:function": "geo"},
         'invalid metadata value for "TRANSFORM:function": invalid record value at $.function: expected one of '
         "the functions lower, upper, length, substring, trim, starts_with, ends_with, contains, concat, year, "
         "month, day, hour, truncate, coalesce, if_null, size, get, slice, or a user function spelled "
         '`namespace.name`, got "geo"'),
        ({"PARTITION:transform": "substring"},
         'invalid metadata value for "PARTITION:transform": expected a transform of one argument, '
         "got substring taking 2 to 3"),
    ],
)
def test_declarations_that_do_not_read_are_refused(entries, message):
    with pytest.raises(ValueError) as caught:
        Field.from_arrow_schema(pa.schema([pa.field("t", pa.int64(), metadata=entries)]))
    assert str(caught.value) == message
    with pytest.raises(ValueError) as caught:
        Field("t", "int64", True, entries)
    assert str(caught.value) == message


def test_from_arrow_schema_argument_errors():
    with pytest.raises(TypeError) as caught:
        Field.from_arrow_schema(pa.schema([]), name=3)
    assert "while processing 'name'" in caught.value.__notes__
    with pytest.raises(TypeError, match="Expected instance of pyarrow.lib.Schema, got builtins.int"):
        Field.from_arrow_schema(5)


# PyArrow scalars of a field and of a data type.


def test_arrow_scalar_of_none_follows_nullability():
    null = Field("x", "int64").arrow_scalar(None)
    assert isinstance(null, pa.Int64Scalar) and not null.is_valid
    with pytest.raises(ValueError, match='^field "price" is not nullable$'):
        Field("price", "int64", False).arrow_scalar(None)


def test_arrow_scalar_takes_pyarrow_scalars():
    five = pa.scalar(5, pa.int64())
    assert Field("x", "int64").arrow_scalar(five) is five
    assert Field("x", "int32").arrow_scalar(five) == five.cast(pa.int32(), safe=True)


def test_arrow_scalar_safe_and_unsafe():
    assert Field("x", "int64").arrow_scalar(3.7, safe=False) == pa.scalar(3.7).cast(pa.int64(), safe=False)
    assert Field("x", "int64").arrow_scalar(3.7) == pa.scalar(3.7, pa.int64())
    # When both PyArrow attempts fail, the first one's error is raised.
    with pytest.raises(Exception) as ours:
        Field("x", "int64").arrow_scalar("abc")
    with pytest.raises(Exception) as theirs:
        pa.scalar("abc", pa.int64())
    assert type(ours.value) is type(theirs.value) and str(ours.value) == str(theirs.value)


def test_arrow_scalar_safe_must_be_a_bool():
    with pytest.raises(TypeError) as caught:
        Field("x", "int64").arrow_scalar(1, safe=1)
    assert "while processing 'safe'" in caught.value.__notes__


@pytest.mark.parametrize(
    "dtype, value, expected",
    [
        ("isin", "US0378331005", "US0378331005"),
        ("uuid", "F81D4FAE-7DEC-11D0-A765-00A0C91E6BF6", uuid.UUID("f81d4fae-7dec-11d0-a765-00a0c91e6bf6")),
        ("fixed_ascii(4)", "ab", b"ab\x00\x00"),
        ("cp1252", "café", "café".encode("cp1252")),
        ("utf8", "any text", "any text"),
    ],
)
def test_arrow_scalar_roads(dtype, value, expected):
    answer = Field("x", dtype).arrow_scalar(value)
    assert answer.as_py() == expected and answer.type == Field("x", dtype).into_arrow().type
    assert DataType(dtype).arrow_scalar(value).as_py() == expected


def test_system_road_checks_values_pyarrow_scalars_included():
    with pytest.raises(ValueError, match=r"^invalid record value at \$\.value"):
        Field("x", "isin").arrow_scalar("US0378331006")
    with pytest.raises(ValueError, match=r"^invalid record value at \$\.value"):
        Field("x", "isin").arrow_scalar(pa.scalar("US0378331006"))
    assert Field("x", "isin").arrow_scalar(pa.scalar("US0378331005")).as_py() == "US0378331005"


def test_system_road_reads_extension_scalars_through_their_storage():
    field = Field("x", "uuid")
    made = field.arrow_scalar("F81D4FAE-7DEC-11D0-A765-00A0C91E6BF6")
    again = field.arrow_scalar(made)
    assert again.type == made.type and again.as_py() == made.as_py()
    assert field.arrow_scalar(pa.scalar(None, made.type)).is_valid is False
    with pytest.raises(ValueError, match="is not nullable"):
        Field("x", "uuid", False).arrow_scalar(pa.scalar(None, made.type))


@pytest.mark.parametrize(
    ("dtype", "storage", "wire"),
    [
        ("sized_binary(100)", pa.binary(), b'{"layout":"sized_binary","max":100}'),
        ("large_binary_view", pa.binary_view(), b'{"layout":"large_binary_view"}'),
    ],
)
def test_byte_layouts_without_an_arrow_type_travel_as_an_extension(dtype, storage, wire):
    f = Field("b", dtype)
    arrow = f.into_arrow()
    assert arrow.type == storage
    assert arrow.metadata == {b"ARROW:extension:name": b"tessmar.bytes", b"ARROW:extension:metadata": wire}
    assert Field.from_arrow(arrow) == f


def test_byte_extension_read_from_arrow():
    def field(storage, wire):
        return pa.field("b", storage, metadata={"ARROW:extension:name": "tessmar.bytes", "ARROW:extension:metadata": wire})

    assert Field.from_arrow(field(pa.binary(), '[" Fixed Binary ",4]')).dtype == DataType("binary")
    assert Field.from_arrow(field(pa.binary(4), '[" Fixed Binary ",4]')).dtype == DataType("fixed_binary(4)")
    assert Field.from_arrow(field(pa.binary(), '{"layout":"binary","max":7}')).dtype == DataType("sized_binary(7)")
    with pytest.raises(ValueError, match="expected bytes parameters, got duplicate field `layout`"):
        Field.from_arrow(field(pa.binary(), '{"layout":"binary","layout":"binary"}'))
