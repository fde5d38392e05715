"""Field identity: comparisons, equality with and without metadata, layout
equality, Python and stable hashes, copies and the text forms."""

import copy
import json

import pyarrow as pa
import pytest
import xxhash

from tessmar import Field

HASHED = "a hashed Field is frozen; copy it before mutation"
FROZEN = "frozen fields are read-only"


def notes(error):
    return getattr(error, "__notes__", [])


def layout_text(f):
    # The layout text written by hand: the name as a JSON string (the same
    # escapes for the characters these tests use), the data type, nullability.
    nullable = "true" if f.nullable else "false"
    return f"field({json.dumps(f.name, ensure_ascii=False)},{f.dtype},nullable={nullable})"


def unsigned(value):
    return value % 2**64


BASE = Field("a", "int32", False)
VARIANTS = {
    "metadata": Field("a", "int32", False, {"comment": "c"}),
    "renamed": Field("b", "int32", False),
}


def test_equal_arguments_agree_on_everything():
    a, b = Field("a", "int32", False), Field("a", "int32", False)
    assert a == b and not a != b and a <= b and a >= b
    assert hash(a) == hash(b)
    assert a.stable_hash() == b.stable_hash()
    assert a.stable_layout_hash() == b.stable_layout_hash()


@pytest.mark.parametrize(
    "variant, equal, equal_without_metadata, layout_equal, same_layout_hash",
    [
        ("metadata", False, True, True, True),
        ("renamed", False, False, False, False),
    ],
)
def test_what_each_equality_sees(variant, equal, equal_without_metadata, layout_equal, same_layout_hash):
    other = VARIANTS[variant]
    assert (BASE == other) is equal
    assert (BASE.stable_hash() == other.stable_hash()) is equal
    assert BASE.equals(other) is equal
    assert BASE.equals(other, with_metadata=False) is equal_without_metadata
    assert BASE.layout_eq(other) is layout_equal
    assert (BASE.stable_layout_hash() == other.stable_layout_hash()) is same_layout_hash


def test_nested_metadata_is_part_of_the_layout_hash_only():
    plain = Field("s", "struct(x int8)")
    noted = Field("s", 'struct(field("x",int8,nullable=true,metadata={"comment":"c"}))')
    assert plain.layout_eq(noted)
    assert plain.equals(noted, with_metadata=False)
    assert not plain.equals(noted)
    assert plain.stable_layout_hash() != noted.stable_layout_hash()


def test_order():
    assert Field("a", "int8") < Field("b", "int8")
    assert sorted([Field("c", "int8"), Field("a", "int8"), Field("b", "int8")]) == [
        Field("a", "int8"),
        Field("b", "int8"),
        Field("c", "int8"),
    ]
    assert (Field("a", "int8") == 1) is False
    assert (Field("a", "int8") != 1) is True
    with pytest.raises(TypeError):
        Field("a", "int8") < 1


def test_equals_arguments():
    f = Field("a", "int8")
    assert f.equals(f)
    with pytest.raises(TypeError) as caught:
        f.equals(str(f))
    assert notes(caught.value) == ["while processing 'other'"]
    with pytest.raises(TypeError) as caught:
        f.equals(f, with_metadata=None)
    assert notes(caught.value) == ["while processing 'with_metadata'"]


@pytest.mark.parametrize(
    "other",
    [
        'field("a",int32,nullable=false,metadata={"comment":"c"})',
        pa.field("a", pa.int32(), nullable=False),
        Field("a", "int32", False, {"alias": "x"}),
    ],
    ids=["text", "pyarrow", "field"],
)
def test_layout_eq_accepts_what_extraction_accepts(other):
    assert BASE.layout_eq(other)


def test_layout_eq_refusal():
    with pytest.raises(TypeError, match="^expected a tessmar.Field, dataclass, field string, or PyArrow Field$"):
        BASE.layout_eq(1)


@pytest.mark.parametrize(
    "f",
    [
        BASE,
        Field("naïve \"q\" \\", "struct(x int8, y list<utf8>)", True, {"comment": "c", "HTTP:etag": "e"}),
        Field.from_str('field("d",dictionary(int8,utf8),nullable=true,dictionary_id=3,metadata={})'),
    ],
)
def test_stable_hashes_match_xxhash(f):
    assert f.stable_hash() == xxhash.xxh3_64_intdigest(str(f).encode())
    assert f.stable_layout_hash() == xxhash.xxh3_64_intdigest(layout_text(f).encode())
    assert unsigned(hash(copy.copy(f))) == f.stable_hash()


def test_layout_text_leaves_dictionary_options_and_own_metadata_out():
    d = Field.from_str('field("d",dictionary(int8,utf8),nullable=true,dictionary_id=3,metadata={"comment":"c"})')
    assert d.stable_layout_hash() == Field("d", "dictionary(int8,utf8)").stable_layout_hash()
    assert d.stable_hash() != Field("d", "dictionary(int8,utf8)").stable_hash()


def test_hash_marks_the_field_and_copies_clear_the_mark():
    f = Field("a", "int8")
    before = f.stable_hash()
    first = hash(f)
    assert hash(f) == first
    assert f.stable_hash() == before
    with pytest.raises(TypeError, match=f"^{HASHED}$"):
        f.set_name("b")
    for duplicate in (copy.copy(f), copy.deepcopy(f), copy.deepcopy([f])[0]):
        assert duplicate == f and duplicate is not f
        assert hash(duplicate) == first
    duplicate = copy.copy(f)
    duplicate.set_name("b")
    assert f.name == "a"


def test_copies_keep_frozen():
    f = Field("a", "int8")
    f._freeze()
    for duplicate in (copy.copy(f), copy.deepcopy(f)):
        with pytest.raises(TypeError, match=f"^{FROZEN}$"):
            duplicate.set_name("b")
    assert hash(f) == hash(copy.copy(f))  # hashing a frozen field is allowed


@pytest.mark.parametrize(
    "name",
    ["plain", 'with "quotes"', "back\\slash", "tab\there", "zero\x00byte", "caf\u00e9"],
)
def test_repr_round_trips(name):
    f = Field(name, "int8", True, {"comment": "c"})
    text = repr(f)
    assert text.startswith("Field.from_str(") and text.endswith(")")
    assert eval(text, {"Field": Field}) == f


def test_repr_escapes_twice():
    f = Field('a"b', "int8")
    assert str(f) == 'field("a\\"b",int8,nullable=true,metadata={})'
    assert repr(f) == 'Field.from_str("field(\\"a\\\\\\"b\\",int8,nullable=true,metadata={})")'


class Printer:
    def __init__(self):
        self.texts = []

    def text(self, value):
        self.texts.append(value)


def test_pretty_forms():
    f = Field("s", "struct(x int8, y utf8)", False, {"comment": "c"})
    pretty = f.pretty()
    assert pretty != str(f) and "\n" in pretty
    printer = Printer()
    assert f._repr_pretty_(printer, False) is None
    assert printer.texts == [pretty]
    with pytest.raises(TypeError) as caught:
        f._repr_pretty_(printer, None)
    assert notes(caught.value) == ["while processing '_cycle'"]

    class Failing:
        def text(self, value):
            raise OSError("no terminal")

    with pytest.raises(OSError, match="no terminal"):
        f._repr_pretty_(Failing(), False)


def test_busy_operands():
    f = Field("a", "int8")
    g = Field("a", "int8")
    seen = {}

    class Probe:
        def __arrow_c_schema__(self):
            # f is held by its setter: g does not answer a comparison with it,
            # and f itself refuses to be read.
            seen["eq"] = g.__eq__(f)
            seen["lt"] = g.__lt__(f)
            with pytest.raises(RuntimeError, match="^Already mutably borrowed$"):
                f == g
            with pytest.raises(RuntimeError, match="^Already borrowed$"):
                hash(f)
            raise LookupError("done")

    with pytest.raises(LookupError):
        f.set_dtype(Probe())
    assert seen == {"eq": NotImplemented, "lt": NotImplemented}

    class Rehash:
        def text(self, value):
            hash(f)  # a reader holds f

    with pytest.raises(RuntimeError, match="^Already borrowed$"):
        f._repr_pretty_(Rehash(), False)
    assert f == g
