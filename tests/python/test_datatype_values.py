"""DataType value helpers: packed ASCII codes, packed UUIDs and the default annotation."""
import datetime
import decimal
import sys
import types
import typing
import uuid

import pytest

from tessmar import _defaults
from tessmar._native import DataType, Field

ASCII_PREFIX = "invalid record value at $: expected ASCII text of at most "
NO_WIDTH = (
    "invalid ascii datatype: expected a fixed US-ASCII string of at most 16 bytes, or a registered code, got {}"
)
UUID_PREFIX = (
    "invalid record value at $: expected a UUID as sixteen bytes, 32 hexadecimal digits, or the "
    "36-character hyphenated spelling, got "
)


def raises(exception, call):
    with pytest.raises(exception) as info:
        call()
    return info.value


# ---- packed ASCII ------------------------------------------------------------------


@pytest.mark.parametrize(
    "dtype, value, packed",
    [
        ("ccy", "USD", 0x555344),
        ("ccy", b"USD", 0x555344),
        ("ccy", bytearray(b"USD"), 0x555344),
        ("ccy", "US\0", 0x555300),
        ("country", "A", 0x4100),
        ("mic", "XNYS", int.from_bytes(b"XNYS", "big")),
        ("isin", "US0378331005", int.from_bytes(b"US0378331005", "big")),
        ("fixed_ascii(16)", "ABCDEFGHIJKLMNOP", int.from_bytes(b"ABCDEFGHIJKLMNOP", "big")),
        ("fixed_ascii(5)", "", 0),
        ("sedol", "", 0),
    ],
)
def test_ascii_packing_round_trips(dtype, value, packed):
    t = DataType(dtype)
    assert t.ascii_packed(value) == packed
    text = value if isinstance(value, str) else bytes(value).decode()
    assert t.ascii_value(packed) == text.rstrip("\0")
    assert packed < 2**127


@pytest.mark.parametrize(
    "dtype, value, detail",
    [
        ("ccy", "U\0S", "3 bytes, got a NUL byte at 1"),
        ("ccy", "USDX", "3 bytes, got 4 bytes"),
        ("ccy", "é", "3 bytes, got a non-ASCII byte 0xC3 at 0"),
    ],
)
def test_ascii_packing_refuses_what_does_not_fit(dtype, value, detail):
    assert str(raises(ValueError, lambda: DataType(dtype).ascii_packed(value))) == ASCII_PREFIX + detail


@pytest.mark.parametrize(
    "packed, detail",
    [
        (2**24, "3 bytes, got the integer 16777216, which is wider than the width"),
        (-1, "3 bytes, got the integer -1, which is wider than the width"),
        (0x550053, "3 bytes, got a NUL byte at 1"),
        (0x5580FF, "3 bytes, got a non-ASCII byte 0x80 at 1"),
    ],
)
def test_ascii_unpacking_refuses_what_does_not_fit(packed, detail):
    assert str(raises(ValueError, lambda: DataType("ccy").ascii_value(packed))) == ASCII_PREFIX + detail


@pytest.mark.parametrize("dtype", ["fixed_ascii(17)", "bloomberg", "unit", "int32", "utf8"])
def test_types_without_a_packing_width(dtype):
    message = NO_WIDTH.format(DataType(dtype))
    assert str(raises(ValueError, lambda: DataType(dtype).ascii_packed("A"))) == message
    assert str(raises(ValueError, lambda: DataType(dtype).ascii_value(0))) == message


def test_ascii_argument_refusals_come_before_the_type():
    e = raises(TypeError, lambda: DataType("int32").ascii_packed(3.5))
    assert str(e) == "an ASCII dictionary value must be str or bytes"
    assert str(raises(TypeError, lambda: DataType("ccy").ascii_packed(5))) == str(e)
    e = raises(OverflowError, lambda: DataType("int32").ascii_value(2**127))
    assert str(e) == "Python int larger than 128 bits" and e.__notes__ == ["while processing 'packed'"]
    e = raises(TypeError, lambda: DataType("ccy").ascii_value("5"))
    assert e.__notes__ == ["while processing 'packed'"]


# ---- packed UUID -------------------------------------------------------------------

SAMPLE = uuid.UUID("0123abcd-4567-89ef-0123-456789abcdef")


@pytest.mark.parametrize(
    "value",
    [
        str(SAMPLE),
        str(SAMPLE).upper(),
        SAMPLE.hex,
        SAMPLE.bytes,
        bytearray(SAMPLE.bytes),
        str(SAMPLE).encode(),
    ],
)
def test_uuid_spellings_pack_alike(value):
    t = DataType("uuid")
    assert t.uuid_packed(value) == SAMPLE.int
    assert t.uuid_value(SAMPLE.int) == str(SAMPLE)


def test_a_sixteen_character_str_is_raw_bytes():
    assert DataType("uuid").uuid_packed("0123456789abcdef") == int.from_bytes(b"0123456789abcdef", "big")


@pytest.mark.parametrize(
    "value, detail",
    [
        ("0" * 31, "31 digits in 31 bytes"),
        ("0" * 33, "more than 32 digits in 33 bytes"),
        ("0" * 36, "more than 32 digits in 36 bytes"),
        ("00000g" + "0" * 26, "a non-hexadecimal byte at 5 in 32 bytes"),
    ],
)
def test_malformed_uuids(value, detail):
    assert str(raises(ValueError, lambda: DataType("uuid").uuid_packed(value))) == UUID_PREFIX + detail


def test_uuid_extremes_and_refusals():
    t = DataType("uuid")
    assert t.uuid_value(0) == "00000000-0000-0000-0000-000000000000"
    assert t.uuid_value(2**128 - 1) == "ffffffff-ffff-ffff-ffff-ffffffffffff"
    assert raises(ValueError, lambda: t.uuid_value(-1)).__notes__ == ["while processing 'packed'"]
    assert str(raises(OverflowError, lambda: t.uuid_value(2**128))) == "Python int larger than 128 bits"
    assert str(raises(TypeError, lambda: t.uuid_packed(5))) == "a UUID value must be str or bytes"
    message = "invalid uuid datatype: expected the uuid datatype, got utf8"
    assert str(raises(ValueError, lambda: DataType("utf8").uuid_packed(str(SAMPLE)))) == message
    assert str(raises(ValueError, lambda: DataType("utf8").uuid_value(0))) == message
    # The argument is read before the type is looked at.
    assert str(raises(TypeError, lambda: DataType("utf8").uuid_packed(5))) == "a UUID value must be str or bytes"


# ---- default annotation ------------------------------------------------------------


@pytest.mark.parametrize(
    "dtype, hint",
    [
        ("null", type(None)),
        ("boolean", bool),
        ("uint16", int),
        ("float32", float),
        ("decimal128(10,2)", decimal.Decimal),
        ("utf8", str),
        ("ascii", str),
        ("isin", str),
        ("binary", bytes),
        ("uuid", uuid.UUID),
        ("datetime64(us)", datetime.datetime),
        ("date32", datetime.date),
        ("time64(us)", datetime.time),
        ("duration64(us)", datetime.timedelta),
        ("dictionary(int32,utf8)", str),
    ],
)
def test_default_pyhint_of_leaves(dtype, hint):
    assert DataType(dtype).default_pyhint() is hint


@pytest.mark.skipif(not hasattr(DataType, "field_at"), reason="child reads are another family's members")
@pytest.mark.parametrize(
    "dtype, hint",
    [
        ("serie(int32)", list[typing.Optional[int]]),
        ("map(utf8,float64)", dict[str, typing.Optional[float]]),
    ],
)
def test_default_pyhint_of_nested_types(dtype, hint):
    assert DataType(dtype).default_pyhint() == hint


@pytest.mark.skipif(not hasattr(DataType, "field_at"), reason="child reads are another family's members")
def test_a_struct_annotation_reads_back():
    t = DataType('struct("a" int64, "b" serie(utf8))')
    assert DataType.from_pyhint(t.default_pyhint()) == t


@pytest.fixture
def fake_defaults(monkeypatch):
    module = types.ModuleType("tessmar._defaults")
    monkeypatch.setitem(sys.modules, "tessmar._defaults", module)
    return module


def test_default_pyhint_hands_a_copy_to_the_package(fake_defaults):
    received = []
    fake_defaults._default_pyhint_from_datatype = lambda dt: received.append(dt) or "hint"
    t = DataType("int64")
    assert t.default_pyhint() == "hint"
    assert received[0] == t and received[0] is not t


def test_default_pyhint_holds_its_borrow_while_the_package_runs(fake_defaults):
    t = DataType("int64")
    fake_defaults._default_pyhint_from_datatype = lambda dt: hash(t)
    assert str(raises(RuntimeError, t.default_pyhint)) == "Already borrowed"
    # Hashing the copy it received is the package's own business.
    fake_defaults._default_pyhint_from_datatype = lambda dt: hash(dt)
    assert t.default_pyhint() == hash(t)


def test_default_pyhint_passes_the_package_errors_unchanged(fake_defaults):
    assert isinstance(raises(AttributeError, DataType("int8").default_pyhint), AttributeError)
    fake_defaults._default_pyhint_from_datatype = lambda dt: 1 / 0
    raises(ZeroDivisionError, DataType("int8").default_pyhint)


@pytest.mark.skipif(not hasattr(DataType, "set_field_at"), reason="the child edits are another family's members")
def test_the_copy_keeps_the_read_only_mark(fake_defaults):
    fake_defaults._default_pyhint_from_datatype = lambda dt: dt
    snapshot = Field("f", 'struct("a" int32)').dtype
    with pytest.raises(TypeError, match="snapshot"):
        snapshot.default_pyhint().set_field_at(0, Field("b", "int8"))


def test_the_package_function_is_the_real_one():
    assert DataType("int8").default_pyhint() is _defaults._default_pyhint_from_datatype(DataType("int8"))


class FakeField(typing.NamedTuple):
    name: str
    dtype: object
    nullable: bool = True


class FakeNested:
    """Only what the package function reads of a nested DataType."""

    kind = "nested"

    def __init__(self, id, *children):
        self.id = id
        self.children = children

    def __len__(self):
        return len(self.children)

    def field_at(self, i):
        return self.children[i]


@pytest.mark.parametrize(
    "dtype, hint",
    [
        (FakeNested("large_serie", FakeField("item", DataType("int32"))), list[typing.Optional[int]]),
        (FakeNested("serie", FakeField("item", DataType("utf8"), False)), list[str]),
        (FakeNested("serie", FakeField("item", DataType("null"))), list[type(None)]),
        (
            FakeNested(
                "map",
                FakeField(
                    "entries",
                    FakeNested(
                        "struct", FakeField("key", DataType("utf8"), False), FakeField("value", DataType("float64"))
                    ),
                    False,
                ),
            ),
            dict[str, typing.Optional[float]],
        ),
        (
            FakeNested(
                "run_end_encoded",
                FakeField("run_ends", DataType("int32"), False),
                FakeField("values", DataType("utf8")),
            ),
            typing.Optional[str],
        ),
        (
            FakeNested("union", FakeField("a", DataType("int32")), FakeField("b", DataType("utf8"))),
            typing.Union[int, str],
        ),
    ],
)
def test_nested_annotations_of_the_package_function(dtype, hint):
    assert _defaults._default_pyhint_from_datatype(dtype) == hint


def test_a_struct_annotation_is_a_typed_dict_the_hints_read_back():
    struct = FakeNested("struct", FakeField("a", DataType("int64"), False), FakeField("b c", DataType("utf8")))
    hint = _defaults._default_pyhint_from_datatype(struct)
    assert typing.is_typeddict(hint)
    assert DataType.from_pyhint(hint) == DataType('struct("a" int64 not null, "b c" utf8)')
