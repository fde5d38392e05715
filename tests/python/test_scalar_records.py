"""Python records, enumerations, subclasses and mappings by protocol into scalars."""

import collections
import collections.abc
import dataclasses
import datetime
import enum
import typing

import pytest

from tessmar import Scalar


def state(value):
    return Scalar.from_(value)._pickle_state()


def i64(v):
    return ("i64", v)


class Color(enum.IntEnum):
    RED = 3


class Plain(enum.Enum):
    A = [1, "x"]


class Text(str):
    pass


class Real(float):
    pass


class Blob(bytearray):
    pass


class Ints(list):
    pass


class Day(datetime.date):
    pass


Pair = collections.namedtuple("Pair", ["b", "a"])


@dataclasses.dataclass
class Row:
    b: int
    a: str
    shared: typing.ClassVar[int] = 9
    seed: dataclasses.InitVar[int] = 0

    def __post_init__(self, seed):
        pass


@dataclasses.dataclass
class Hooked:
    x: int
    y: int


Hooked.__tessmar_scalar_fields__ = ("ignored", (dataclasses.fields(Hooked)[1],))


class Attrs:
    __slots__ = ("a", "b", "__dict__")

    def __init__(self):
        self.a = 1  # a slot
        self.__dict__["a"] = 2  # the dict entry wins over the slot of that name
        self.c = 3


class Unset:
    __slots__ = ("never",)


class Items(collections.abc.Mapping):
    def __init__(self, pairs):
        self.pairs = pairs

    def __getitem__(self, key):
        return dict(self.pairs)[key]

    def __iter__(self):
        return iter(dict(self.pairs))

    def __len__(self):
        return len(self.pairs)

    def items(self):
        return iter(self.pairs)


@pytest.mark.parametrize(
    "value,expected",
    [
        (Color.RED, i64(3)),
        (Plain.A, ("serie", (i64(1), ("string", "x")))),
        (Text("t"), ("string", "t")),
        (Real(1.5), ("f64", 0x3FF8000000000000)),
        (Blob(b"ab"), ("bytes", b"ab")),
        (Ints([2, 1]), ("serie", (i64(2), i64(1)))),
        (Day(1969, 12, 31), ("date32", (-1, "d", "NAIVE"))),
        (Pair(b=1, a=2), ("struct", (("a", i64(2)), ("b", i64(1))))),
        (Row(1, "x"), ("struct", (("a", ("string", "x")), ("b", i64(1))))),
        (Hooked(1, 2), ("struct", (("y", i64(2)),))),
        (Attrs(), ("struct", (("a", i64(2)), ("c", i64(3))))),
        (Unset(), ("struct", ())),
        (Items([("k", 1), (2, None)]), ("map", ((("string", "k"), i64(1)), (i64(2), ("null",))))),
    ],
)
def test_classes_beyond_the_exact_builtins(value, expected):
    assert state(value) == expected


def test_dataclass_record_matches_asdict():
    row = Row(5, "five")
    fields = dict(state(row)[1])
    assert fields == {k: state(v) for k, v in dataclasses.asdict(row).items()}


def test_shared_inner_list_converts_twice():
    inner = [1]
    assert state([inner, inner]) == ("serie", (("serie", (i64(1),)),) * 2)


def nested(levels):
    value = []
    for _ in range(levels - 1):
        value = [value]
    return value


def test_nesting_limit():
    Scalar.from_(nested(128))
    with pytest.raises(ValueError, match="^Python value exceeds the 128-level codec limit$"):
        Scalar.from_(nested(129))


class Cyclic:
    pass


@dataclasses.dataclass
class Node:
    child: object = None


class Grows:
    """Adds an attribute to its own `__dict__` when one is read."""

    @property
    def p(self):
        return 1

    def __init__(self):
        self.a = Adder(self)


class Adder:
    def __init__(self, owner):
        self.owner = owner

    def __fspath__(self):
        self.owner.__dict__["late"] = 1
        return "/x"


def cyclic_node():
    node = Node()
    node.child = node
    return node


def cyclic_items():
    m = Items([])
    m.pairs = [("self", m)]
    return m


def non_str_key():
    obj = Cyclic()
    obj.__dict__[1] = 2
    return obj


@pytest.mark.parametrize(
    "make,error,message",
    [
        (cyclic_node, ValueError, "cyclic Python values cannot be serialized"),
        (cyclic_items, ValueError, "cyclic Python values cannot be serialized"),
        (lambda: Items([("a", 1, 2)]), TypeError, "a mapping items() iterator must yield key/value pairs"),
        (lambda: Items([["a", 1]]), TypeError, "a mapping items() iterator must yield key/value pairs"),
        (lambda: Items([("a", 1), ("a", 2)]), ValueError, "mapping contains a duplicate key"),
        (non_str_key, TypeError, "record attribute names must be strings"),
        (Grows, RuntimeError, "dictionary changed size during iteration"),
        (lambda: datetime.time(1, tzinfo=datetime.timezone.utc), ValueError,
         "time64 timezone must be NAIVE because its datatype has no timezone"),
    ],
)
def test_record_refusals(make, error, message):
    with pytest.raises(error) as raised:
        Scalar.from_(make())
    assert message in str(raised.value)


def test_failed_walk_leaves_no_identity_behind():
    bad = Items([("a", 1, 2)])
    holder = {"first": bad}
    with pytest.raises(TypeError):
        Scalar.from_(holder)
    # The same containers convert again once the bad entry is gone.
    bad.pairs = [("a", 1)]
    assert state(holder) == ("map", ((("string", "first"), ("map", ((("string", "a"), i64(1)),))),))


def test_an_object_without_attributes_is_no_record():
    class Bare:
        __slots__ = ()

    class Empty:
        pass

    assert state(Empty()) == ("struct", ())
    with pytest.raises(TypeError, match="^unsupported value type"):
        Scalar.from_(Bare())
    with pytest.raises(TypeError) as raised:
        Scalar.from_(object())
    assert str(raised.value) == (
        "unsupported value type builtins.object; use a dataclass, mapping, or supported scalar")


@dataclasses.dataclass
class PathRow:
    p: str

    def __fspath__(self):
        return self.p


def test_dataclass_still_meets_the_path_probe_first():
    assert state(PathRow("/data/x")) == ("string", "/data/x")
    row = Row(1, "x")
    # An instance attribute is seen by the probe too, and `os.fspath` refuses it.
    row.__dict__["__fspath__"] = lambda: "/y"
    with pytest.raises(TypeError, match="expected str, bytes or os.PathLike object"):
        Scalar.from_(row)
