"""The Field object: construction, text and value constructors, the three
attributes and their setters, validation, and the freeze rule every change obeys."""

import copy

import pyarrow as pa
import pytest

from tessmar import DataType, Field

FROZEN = "frozen fields are read-only"
HASHED = "a hashed Field is frozen; copy it before mutation"
SNAPSHOT = "a DataType read off a Field is a snapshot; mutate the Field instead"
UNACCEPTED = "expected a tessmar.Field, dataclass, field string, or PyArrow Field"


def notes(error):
    return getattr(error, "__notes__", [])


def test_class_facts():
    assert Field.__module__ == "tessmar._native"
    assert Field.__text_signature__ == "(name, dtype, nullable=True, metadata=None)"
    assert Field.__doc__.startswith("A Tessmar field whose mapping protocol directly manages core metadata.")
    with pytest.raises(TypeError):

        class Sub(Field):  # noqa: F841
            pass


def test_defaults():
    f = Field("a", "int64")
    assert (f.name, f.nullable, str(f.dtype)) == ("a", True, "int64")
    assert str(f) == 'field("a",int64,nullable=true,metadata={})'
    f.set_nullable(False)  # neither frozen nor hashed
    assert Field("a", "int64", metadata=None) == Field("a", "int64")


def test_nullable_takes_numpy_booleans():
    np = pytest.importorskip("numpy")
    assert Field("a", "int8", np.bool_(False)).nullable is False
    f = Field("a", "int8")
    f.set_nullable(np.bool_(False))
    assert f.nullable is False


def test_metadata_argument_forms():
    later = Field("a", "int8", metadata=[("comment", "x"), ("comment", "y")])
    assert str(later) == 'field("a",int8,nullable=true,metadata={"comment":"y"})'
    mapping = Field("a", "int8", metadata={"comment": "x", "alias": "z"})
    assert mapping == Field("a", "int8", metadata=[("alias", "z"), ("comment", "x")])
    assert Field("a", "int8", metadata=iter([("comment", "x")])) == Field("a", "int8", metadata={"comment": "x"})


@pytest.mark.parametrize(
    "kwargs, error, message, note",
    [
        ({"name": b"a", "dtype": object(), "metadata": 1}, TypeError, None, "name"),
        ({"name": "a", "dtype": "int8", "nullable": None}, TypeError, None, "nullable"),
        ({"name": "a", "dtype": "int8", "nullable": 1}, TypeError, None, "nullable"),
        ({"name": "a", "dtype": "no such type", "metadata": 1}, ValueError, None, None),
        ({"name": "a", "dtype": "int8", "metadata": 1}, TypeError, "'int' object is not iterable", None),
        ({"name": "a", "dtype": "int8", "metadata": {"comment": 1}}, TypeError, None, None),
        ({"name": "a", "dtype": "int8", "metadata": [["comment", "x"]]}, TypeError,
         "'list' object is not an instance of 'tuple'", None),
        ({"name": "a", "dtype": "int8", "metadata": [("comment", "x", "y")]}, ValueError,
         "expected tuple of length 2, but got tuple of length 3", None),
        ({"name": "a", "dtype": "int8", "metadata": [("http:Accept", "a"), ("HTTP:accept", "b")]}, ValueError,
         "duplicate metadata key \"HTTP:accept\"", None),
        ({"name": "a", "dtype": "int8", "metadata": {"HTTP:etag": "a\r\nb"}}, ValueError,
         "HTTP field value must not contain CR, LF, NUL, DEL, or controls other than HTAB", None),
        ({"name": "a", "dtype": "fixed_binary(0)"}, ValueError, None, None),
    ],
)
def test_constructor_refusals(kwargs, error, message, note):
    with pytest.raises(error) as caught:
        Field(**kwargs)
    if message is not None:
        assert message in str(caught.value)
    assert notes(caught.value) == ([f"while processing '{note}'"] if note else [])


def test_metadata_items_errors_pass_unchanged():
    class Broken:
        def items(self):
            raise KeyError("inside items")

    with pytest.raises(KeyError, match="inside items"):
        Field("a", "int8", metadata=Broken())

    class NoAttr:
        def __getattr__(self, name):
            raise RuntimeError("lookup failed")

    with pytest.raises(RuntimeError, match="lookup failed"):
        Field("a", "int8", metadata=NoAttr())


def test_from_str_and_from_value():
    f = Field.from_str("a: int32 not null")
    assert f == Field("a", "int32", False)
    with pytest.raises(ValueError):
        Field.from_str("field(a")
    with pytest.raises(TypeError) as caught:
        Field.from_str(1)
    assert notes(caught.value) == ["while processing 'value'"]

    assert Field.from_value("a: int32 not null") == f
    assert Field.from_value(pa.field("p", pa.int16(), nullable=False)) == Field("p", "int16", False)
    with pytest.raises(TypeError, match=f"^{UNACCEPTED}$"):
        Field.from_value(object())

    held = Field("a", "int8")
    held._freeze()
    hash(held)
    taken = Field.from_value(held)
    assert taken == held
    taken.set_nullable(False)  # both flags clear


def test_set_name_and_nullable():
    f = Field("a", "int8")
    assert f.set_name("b") is None and f.name == "b"
    assert f.set_nullable(False) is None and f.nullable is False
    with pytest.raises(TypeError) as caught:
        f.set_nullable(None)
    assert notes(caught.value) == ["while processing 'value'"]


def test_set_dtype():
    f = Field("a", "int8", metadata={"comment": "c"})
    snapshot = f.dtype
    assert f.set_dtype("utf8") is None
    assert str(f) == 'field("a",utf8,nullable=true,metadata={"comment":"c"})'
    assert str(snapshot) == "int8"
    f.set_dtype(pa.int64())
    assert str(f.dtype) == "int64"
    with pytest.raises(ValueError):
        f.set_dtype("fixed_binary(0)")
    assert str(f.dtype) == "int64"


def test_set_dtype_keeps_dictionary_options():
    d = Field.from_str('field("d",dictionary(int32,utf8),nullable=true,dictionary_id=3,metadata={})')
    before = copy.copy(d)
    with pytest.raises(ValueError, match="dictionary options require a dictionary datatype"):
        d.set_dtype("int32")
    assert d == before
    d.set_dtype("dictionary(int8,utf8)")
    assert str(d) == 'field("d",dictionary(int8,utf8),nullable=true,dictionary_id=3,metadata={})'


def test_dtype_is_a_snapshot():
    f = Field("s", "struct(a int8)")
    snapshot = f.dtype
    with pytest.raises(TypeError, match=f"^{SNAPSHOT}$"):
        snapshot.set_field("a", Field("a", "int16"))
    assert isinstance(snapshot, DataType)


def test_validate():
    assert Field("a", "int8").validate() is None


# ---- the freeze rule ---------------------------------------------------------

SETTERS = [
    ("set_name", "b"),
    ("set_dtype", "int16"),
    ("set_nullable", False),
]


@pytest.mark.parametrize("method, value", SETTERS)
def test_hashed_field_refuses_change_until_copied(method, value):
    f = Field("a", "int8")
    hash(f)
    with pytest.raises(TypeError, match=f"^{HASHED}$"):
        getattr(f, method)(value)
    assert f == Field("a", "int8")
    for duplicate in (copy.copy(f), copy.deepcopy(f)):
        getattr(duplicate, method)(value)


@pytest.mark.parametrize("method, value", SETTERS)
def test_frozen_wins_over_hashed(method, value):
    f = Field("a", "int8")
    f._freeze()
    hash(f)
    with pytest.raises(TypeError, match=f"^{FROZEN}$"):
        getattr(f, method)(value)
    with pytest.raises(TypeError, match=f"^{FROZEN}$"):
        getattr(copy.copy(f), method)(value)


@pytest.mark.parametrize(
    "method, message, note",
    [
        ("set_dtype", FROZEN, None),  # the state is judged before the argument
        ("set_name", None, "value"),  # the argument is converted first
        ("set_nullable", None, "value"),
    ],
)
def test_guard_order_on_frozen_field(method, message, note):
    f = Field("a", "int8")
    f._freeze()
    with pytest.raises(TypeError) as caught:
        getattr(f, method)(1)
    if message:
        assert str(caught.value) == message
    else:
        assert str(caught.value) != FROZEN
    assert notes(caught.value) == ([f"while processing '{note}'"] if note else [])


def test_frozen_dtype_snapshot_and_freeze_is_one_way():
    f = Field("a", "struct(x int8)")
    f._freeze()
    f._freeze()
    with pytest.raises(TypeError, match=f"^{SNAPSHOT}$"):
        f.dtype.set_field("x", Field("x", "int16"))


def test_borrow_conflicts():
    f = Field("a", "int8")

    class ReadsDuringWrite:
        def __arrow_c_schema__(self):
            f.name  # the setter holds writer access

    with pytest.raises(RuntimeError, match="^Already mutably borrowed$"):
        f.set_dtype(ReadsDuringWrite())

    class WritesDuringWrite:
        def __arrow_c_schema__(self):
            f._freeze()

    with pytest.raises(RuntimeError, match="^Already borrowed$"):
        f.set_dtype(WritesDuringWrite())
    # Access is released on every path.
    f.set_name("b")
    assert f.name == "b"


@pytest.mark.parametrize(
    "road",
    [
        lambda bad: Field("a", "int8", metadata=bad),
        lambda bad: Field.from_value(pa.field("a", pa.int8(), metadata=bad)),
        lambda bad: Field("a", "int8").merge_with(pa.field("a", pa.int8(), metadata=bad)),
        lambda bad: Field("a", "int8").layout_eq(pa.field("a", pa.int8(), metadata=bad)),
    ],
    ids=["constructor", "from_value", "merge_with", "layout_eq"],
)
def test_every_road_validates_metadata(road):
    with pytest.raises(ValueError, match="HTTP field value must not contain CR, LF"):
        road({"HTTP:etag": "a\r\nb"})
