import copy
import inspect
import pickle

import pytest

from tessmar._native import BytesParameters, DataType, StringParameters

STRING_LEAVES = [
    "utf8", "large_utf8", "utf8_view", "large_utf8_view", "fixed_utf8", "sized_utf8",
    "ascii", "large_ascii", "ascii_view", "large_ascii_view", "fixed_ascii", "sized_ascii",
    "cp1252", "large_cp1252", "cp1252_view", "large_cp1252_view", "fixed_cp1252", "sized_cp1252",
]  # fmt: skip
BYTE_LEAVES = ["binary", "large_binary", "binary_view", "large_binary_view", "fixed_binary", "sized_binary"]


def string_leaf(number, bound=7):
    name = STRING_LEAVES[number]
    return StringParameters(name, bound=bound if number % 6 >= 4 else None)


def byte_leaf(number, bound=7):
    name = BYTE_LEAVES[number]
    return BytesParameters(name, bound if number >= 4 else None)


OUT_OF_RANGE = "out of range integral type conversion attempted"
ZERO_WIDTH = "expected a width of at least one byte, got 0"


def signed(n):
    n = n - (1 << 64) if n >= 1 << 63 else n
    return -2 if n == -1 else n


# ---- resolution -----------------------------------------------------------


@pytest.mark.parametrize(
    ("args", "kwargs", "layout", "charset", "bound", "fixed", "maximum"),
    [
        ((), {}, "utf8", "utf-8", None, None, None),
        (("varchar",), {"bound": 10}, "sized_utf8", "utf-8", 10, None, 10),
        (("fixed_string", "us-ascii", 8), {}, "fixed_ascii", "us-ascii", 8, 8, None),
        (("string",), {"charset": "windows-1252"}, "cp1252", "windows-1252", None, None, None),
        (("string", "cp1252"), {}, "cp1252", "windows-1252", None, None, None),
        (("Large UTF8 View",), {}, "large_utf8_view", "utf-8", None, None, None),
        (("LARGE-string_VIEW", "US-ASCII"), {}, "large_ascii_view", "us-ascii", None, None, None),
        (("US-ASCII",), {}, "ascii", "us-ascii", None, None, None),
        (("windows1252string",), {}, "cp1252", "windows-1252", None, None, None),
        (("character varying",), {"charset": None, "bound": None}, "utf8", "utf-8", None, None, None),
        (("text", None, 3), {}, "sized_utf8", "utf-8", 3, None, 3),
        (("sized_cp1252",), {"bound": 40}, "sized_cp1252", "windows-1252", 40, None, 40),
        (("fixed_utf8",), {"bound": 4294967295}, "fixed_utf8", "utf-8", 4294967295, 4294967295, None),
        ((), {"layout": "ascii", "bound": True}, "sized_ascii", "us-ascii", 1, None, 1),
    ],
)
def test_string_resolution(args, kwargs, layout, charset, bound, fixed, maximum):
    p = StringParameters(*args, **kwargs)
    assert (p.layout, p.charset, p.bound, p.fixed, p.max) == (layout, charset, bound, fixed, maximum)


@pytest.mark.parametrize(
    ("args", "layout", "bound", "fixed", "maximum"),
    [
        ((), "binary", None, None, None),
        (("fixed_size_binary", 16), "fixed_binary", 16, 16, None),
        (("blob", 100), "sized_binary", 100, None, 100),
        (("BYTEA",), "binary", None, None, None),
        (("Large Binary-View",), "large_binary_view", None, None, None),
        (("varbinary_bounded", 7), "sized_binary", 7, None, 7),
        (("varbinary", None), "binary", None, None, None),
    ],
)
def test_bytes_resolution(args, layout, bound, fixed, maximum):
    p = BytesParameters(*args)
    assert (p.layout, p.bound, p.fixed, p.max) == (layout, bound, fixed, maximum)


@pytest.mark.parametrize("number", range(18))
def test_every_string_leaf_keeps_its_name(number):
    p = string_leaf(number)
    assert p.layout == STRING_LEAVES[number]
    assert p.charset == ["utf-8", "us-ascii", "windows-1252"][number // 6]


CHARSETS = (
    "utf-8, utf-16le, utf-16be, us-ascii, iso-8859-1, iso-8859-2, iso-8859-15, windows-1250, windows-1251, "
    "windows-1252, ibm437, ibm850, macintosh, or a known alias"
)


@pytest.mark.parametrize(
    ("cls", "args", "message"),
    [
        (StringParameters, ("largeusascii",), 'invalid string datatype: expected a string layout, got "largeusascii"'),
        (StringParameters, ('a"b',), 'invalid string datatype: expected a string layout, got "a\\"b"'),
        # The layout is checked before the charset and the bound.
        (StringParameters, ("nope", "klingon", 0), 'invalid string datatype: expected a string layout, got "nope"'),
        (
            StringParameters,
            ("utf8", "utf-8"),
            'invalid string datatype: expected no charset on utf8, got "utf-8"; string is the spelling that takes one',
        ),
        (
            StringParameters,
            ("Fixed UTF8", "utf-8", 3),
            'invalid string datatype: expected no charset on Fixed UTF8, got "utf-8"; '
            "string is the spelling that takes one",
        ),
        (
            StringParameters,
            ("string", "latin1"),
            "invalid string datatype: expected a charset with a string datatype - utf-8, us-ascii or windows-1252 "
            "- got iso-8859-1",
        ),
        (
            StringParameters,
            ("string", "klingon", 0),
            f'invalid charset expression at byte 0: expected one of {CHARSETS}, got "klingon"',
        ),
        (StringParameters, ("fixed_utf8",), "invalid string datatype: expected fixed_utf8(number), got none"),
        (
            StringParameters,
            ("fixed_string", "us-ascii"),
            "invalid string datatype: expected fixed_ascii(number), got none",
        ),
        (StringParameters, ("sized_cp1252",), "invalid string datatype: expected sized_cp1252(number), got none"),
        (
            StringParameters,
            ("large_string", None, 5),
            "invalid string datatype: expected no maximum on this layout; a bounded column is sized_utf8(maximum)",
        ),
        (
            StringParameters,
            ("string view", "windows-1252", 5),
            "invalid string datatype: expected no maximum on this layout; a bounded column is sized_cp1252(maximum)",
        ),
        (StringParameters, ("sized_ascii", None, 0), "invalid string datatype: " + ZERO_WIDTH),
        (StringParameters, ("string", None, 0), "invalid string datatype: " + ZERO_WIDTH),
        (BytesParameters, ("text",), 'invalid bytes datatype: expected a byte layout, got "text"'),
        (BytesParameters, ("fixed_binary",), "invalid bytes datatype: expected fixed_binary(number), got none"),
        (BytesParameters, ("sized_binary",), "invalid bytes datatype: expected sized_binary(number), got none"),
        (
            BytesParameters,
            ("binary_view", 3),
            "invalid bytes datatype: expected no maximum on this layout; a bounded column is sized_binary(maximum)",
        ),
        (BytesParameters, ("blob", 0), "invalid bytes datatype: " + ZERO_WIDTH),
    ],
)
def test_resolution_failures(cls, args, message):
    with pytest.raises(ValueError) as info:
        cls(*args)
    assert str(info.value) == message


# ---- argument conversion --------------------------------------------------


@pytest.mark.parametrize(
    ("call", "error", "message", "argument"),
    [
        (lambda: StringParameters(None), TypeError, "'NoneType' object is not an instance of 'str'", "layout"),
        (lambda: StringParameters(b"utf8"), TypeError, "'bytes' object is not an instance of 'str'", "layout"),
        (lambda: StringParameters("string", 1), TypeError, "'int' object is not an instance of 'str'", "charset"),
        (lambda: StringParameters(bound="3"), TypeError, "'str' object cannot be interpreted as an integer", "bound"),
        (lambda: StringParameters(bound=2.0), TypeError, "'float' object cannot be interpreted as an integer", "bound"),
        (lambda: StringParameters(bound=-1), OverflowError, OUT_OF_RANGE, "bound"),
        (lambda: StringParameters(bound=2**32), OverflowError, OUT_OF_RANGE, "bound"),
        (lambda: BytesParameters(None), TypeError, "'NoneType' object is not an instance of 'str'", "layout"),
        (lambda: BytesParameters("blob", 2**64), OverflowError, OUT_OF_RANGE, "bound"),
        (lambda: DataType.string(7), TypeError, "'int' object is not an instance of 'str'", "layout"),
        (lambda: DataType.bytes(bound=-3), OverflowError, OUT_OF_RANGE, "bound"),
        (lambda: DataType.fixed_utf8(-1), OverflowError, OUT_OF_RANGE, "width"),
        (lambda: DataType.fixed_ascii(2**32), OverflowError, OUT_OF_RANGE, "width"),
        (lambda: DataType.fixed_size_binary("4"), TypeError, "'str' object cannot be interpreted as an integer", "width"),
    ],
)
def test_argument_conversion_names_the_argument(call, error, message, argument):
    with pytest.raises(error) as info:
        call()
    assert str(info.value) == message
    assert info.value.__notes__ == [f"while processing '{argument}'"]


@pytest.mark.parametrize(
    ("call", "message"),
    [
        (
            lambda: StringParameters("a", "b", 1, 2),
            "StringParameters() takes from 0 to 3 positional arguments but 4 were given",
        ),
        (lambda: BytesParameters(charset="utf-8"), "BytesParameters() got an unexpected keyword argument 'charset'"),
        (lambda: DataType.utf8(1), "utf8() takes 0 positional arguments but 1 was given"),
        (lambda: DataType.fixed_utf8(), "fixed_utf8() missing 1 required positional argument: 'width'"),
    ],
)
def test_argument_parsing(call, message):
    with pytest.raises(TypeError) as info:
        call()
    assert str(info.value) == message


@pytest.mark.parametrize(
    ("member", "signature"),
    [
        (StringParameters, "(layout='string', charset=None, bound=None)"),
        (BytesParameters, "(layout='binary', bound=None)"),
        (DataType.string, "(layout='string', charset=None, bound=None)"),
        (DataType.bytes, "(layout='binary', bound=None)"),
        (DataType.fixed_size_binary, "(width)"),
        (DataType.ascii, "()"),
        (StringParameters.__deepcopy__, "(self, /, _memo)"),
    ],
)
def test_signatures(member, signature):
    assert str(inspect.signature(member)) == signature


# ---- text, hashing and comparison -----------------------------------------


@pytest.mark.parametrize(
    ("value", "text", "shown"),
    [
        (StringParameters(), "utf8", 'StringParameters("utf8")'),
        (StringParameters("fixed_utf8", bound=12), "fixed_utf8(12)", 'StringParameters("fixed_utf8", bound=12)'),
        (StringParameters("string", "cp1252", 40), "sized_cp1252(40)", 'StringParameters("sized_cp1252", bound=40)'),
        (BytesParameters("binary view"), "binary_view", 'BytesParameters("binary_view")'),
        (BytesParameters("fixed_size_binary", 16), "fixed_binary(16)", 'BytesParameters("fixed_binary", 16)'),
    ],
)
def test_text_forms(value, text, shown):
    assert str(value) == text
    assert repr(value) == shown


@pytest.mark.parametrize("value", [string_leaf(n) for n in range(18)] + [byte_leaf(n) for n in range(6)], ids=str)
def test_stable_hash_is_xxh3_of_the_canonical_spelling(value):
    xxhash = pytest.importorskip("xxhash")
    assert value.stable_hash() == xxhash.xxh3_64_intdigest(str(value).encode(), seed=0)
    assert hash(value) == signed(value.stable_hash())


def test_fixed_utf8_hash_digests_its_fourteen_characters():
    xxhash = pytest.importorskip("xxhash")
    value = StringParameters("fixed_utf8", bound=12)
    assert len(str(value)) == 14
    assert value.stable_hash() == xxhash.xxh3_64_intdigest(b"fixed_utf8(12)")


def test_equal_values_from_different_spellings_hash_alike():
    spellings = [StringParameters(s) for s in ("str", "text", "VarChar", "utf8", "utf8 string", "character varying")]
    assert len(set(spellings)) == 1
    assert len({hash(s) for s in spellings}) == 1
    assert BytesParameters("blob", 4) == BytesParameters("sized_binary", 4) != BytesParameters("sized_binary", 5)


def test_order_by_leaf_then_bound():
    values = [string_leaf(n, bound) for n in range(18) for bound in (1, 9)]
    assert sorted(reversed(values)) == values
    assert StringParameters("fixed_utf8", bound=8) < StringParameters("fixed_utf8", bound=9)
    assert StringParameters("sized_utf8", bound=900) < StringParameters("ascii")
    assert StringParameters("utf8") <= StringParameters("string") >= StringParameters("text")
    assert byte_leaf(4, 100) < byte_leaf(5, 1)
    assert not (BytesParameters() != BytesParameters("bytes"))


@pytest.mark.parametrize("other", [BytesParameters(), "utf8", None, 0])
def test_other_classes_are_not_implemented(other):
    value = StringParameters()
    assert value.__eq__(other) is NotImplemented
    assert value.__lt__(other) is NotImplemented
    assert value != other
    with pytest.raises(TypeError):
        value < other  # noqa: B015


# ---- copies and pickling --------------------------------------------------


@pytest.mark.parametrize(
    ("value", "reduced"),
    [
        (StringParameters("string", "us-ascii", 10), (StringParameters, ("sized_ascii", None, 10))),
        (StringParameters("large_string"), (StringParameters, ("large_utf8", None, None))),
        (BytesParameters("fixed_size_binary", 16), (BytesParameters, ("fixed_binary", 16))),
        (BytesParameters("bytes"), (BytesParameters, ("binary", None))),
    ],
)
def test_reduce_and_pickle_round_trip(value, reduced):
    assert value.__reduce__() == reduced
    assert reduced[1][0] == value.layout == str(value).split("(")[0]
    for protocol in range(pickle.HIGHEST_PROTOCOL + 1):
        back = pickle.loads(pickle.dumps(value, protocol))
        assert type(back) is type(value)
        assert back == value and hash(back) == hash(value)


@pytest.mark.parametrize("value", [StringParameters("fixed_cp1252", bound=3), BytesParameters("blob", 9)], ids=str)
def test_copies_are_new_equal_instances(value):
    for twin in (copy.copy(value), copy.deepcopy(value), value.__deepcopy__(None), value.__deepcopy__({})):
        assert twin is not value and type(twin) is type(value) and twin == value
    with pytest.raises(TypeError):
        value.__deepcopy__()


@pytest.mark.parametrize("cls", [StringParameters, BytesParameters])
def test_classes_are_final_and_immutable(cls):
    assert cls.__module__ == "tessmar._native"
    value = cls()
    with pytest.raises(AttributeError):
        value.layout = "utf8"
    with pytest.raises(AttributeError):
        value.extra = 1
    with pytest.raises(TypeError):
        type("Sub", (cls,), {})


# ---- DataType constructors ------------------------------------------------


@pytest.mark.parametrize(
    ("call", "message"),
    [
        (lambda: DataType.fixed_size_binary(0), "invalid bytes datatype: " + ZERO_WIDTH),
        (lambda: DataType.fixed_utf8(0), "invalid string datatype: " + ZERO_WIDTH),
        (lambda: DataType.fixed_ascii(0), "invalid string datatype: " + ZERO_WIDTH),
        (lambda: DataType.string("utf8", "utf-8"),
         'invalid string datatype: expected no charset on utf8, got "utf-8"; string is the spelling that takes one'),
        (lambda: DataType.string("fixed_utf8"), "invalid string datatype: expected fixed_utf8(number), got none"),
        (lambda: DataType.bytes("binary_view", 2),
         "invalid bytes datatype: expected no maximum on this layout; a bounded column is sized_binary(maximum)"),
    ],
)  # fmt: skip
def test_datatype_constructor_failures(call, message):
    with pytest.raises(ValueError) as info:
        call()
    assert str(info.value) == message


@pytest.mark.parametrize(
    ("made", "expected"),
    [
        (lambda: DataType.string(), StringParameters("utf8")),
        (lambda: DataType.string("text", bound=3), StringParameters("sized_utf8", bound=3)),
        (lambda: DataType.string("fixed_string", charset="us-ascii", bound=8), StringParameters("fixed_ascii", bound=8)),
        (lambda: DataType.utf8(), StringParameters("utf8")),
        (lambda: DataType.large_utf8(), StringParameters("large_utf8")),
        (lambda: DataType.utf8_view(), StringParameters("utf8_view")),
        (lambda: DataType.ascii(), StringParameters("ascii")),
        (lambda: DataType.fixed_utf8(4294967295), StringParameters("fixed_utf8", bound=4294967295)),
        (lambda: DataType.fixed_ascii(5), StringParameters("fixed_ascii", bound=5)),
        (lambda: DataType.bytes(), BytesParameters("binary")),
        (lambda: DataType.bytes("varbinary", 7), BytesParameters("sized_binary", 7)),
        (lambda: DataType.binary(), BytesParameters("binary")),
        (lambda: DataType.large_binary(), BytesParameters("large_binary")),
        (lambda: DataType.binary_view(), BytesParameters("binary_view")),
        (lambda: DataType.fixed_size_binary(16), BytesParameters("fixed_binary", 16)),
    ],
)  # fmt: skip
def test_datatype_constructors_build_the_resolved_leaf(made, expected):
    dtype = made()
    assert type(dtype) is DataType
    got = dtype.string_parameters if isinstance(expected, StringParameters) else dtype.bytes_parameters
    assert got == expected


@pytest.mark.parametrize(
    ("text", "strings", "byte_values"),
    [
        ("utf8", StringParameters(), None),
        ("sized_ascii(4)", StringParameters("sized_ascii", bound=4), None),
        ("fixed_cp1252(9)", StringParameters("fixed_cp1252", bound=9), None),
        ("large_cp1252_view", StringParameters("large_cp1252_view"), None),
        ("large_binary_view", None, BytesParameters("large_binary_view")),
        ("fixed_binary(3)", None, BytesParameters("fixed_binary", 3)),
        ("sized_binary(300)", None, BytesParameters("sized_binary", 300)),
        ("ccy", None, None),
        ("uuid", None, None),
        ("int32", None, None),
    ],
)
def test_datatype_parameter_properties(text, strings, byte_values):
    dtype = DataType(text)
    assert dtype.string_parameters == strings
    assert dtype.bytes_parameters == byte_values
    if strings is not None:
        assert dtype.string_parameters is not dtype.string_parameters
        assert str(dtype.string_parameters) == text
