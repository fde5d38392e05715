"""Type annotations read as data types by the package's hint module."""
import dataclasses
import datetime
import enum
import typing
import uuid

import pytest

from tessmar import _hints
from tessmar._native import DataType


@dataclasses.dataclass
class Trade:
    px: float
    qty: typing.Optional[int]
    tags: list[str]


class Row(typing.TypedDict):
    id: int
    at: datetime.datetime


class Side(enum.Enum):
    BUY = "B"
    SELL = "S"


class Level(enum.IntEnum):
    LOW = 1


@pytest.mark.parametrize(
    "hint, text",
    [
        (bool, "boolean"),
        (int, "int64"),
        (float, "float64"),
        (str, "utf8"),
        (bytes, "binary"),
        (datetime.datetime, "datetime64(us)"),
        (datetime.date, "date32"),
        (datetime.time, "time64(us)"),
        (datetime.timedelta, "duration64(us)"),
        (uuid.UUID, "uuid"),
        (None, "null"),
        (typing.Optional[int], "int64"),
        (int | None, "int64"),
        (list[int], "serie(int64)"),
        (typing.Sequence[bytes], "serie(binary)"),
        (tuple[float, ...], "serie(float64)"),
        (tuple[int, int], "serie(int64)"),
        (set[str], "serie(utf8)"),
        (dict[str, list[float]], "map(utf8, serie(float64))"),
        (typing.Literal["a", "b"], "utf8"),
        (Side, "utf8"),
        (Level, "int64"),
        (typing.Annotated[int, "int16"], "int16"),
        (list[typing.Annotated[int, DataType("decimal128(10, 2)")]], "serie(decimal128(10,2))"),
        (Trade, 'struct("px" float64 not null, "qty" int64, "tags" serie(utf8) not null)'),
        (Row, 'struct("id" int64 not null, "at" datetime64(us) not null)'),
    ],
)
def test_hint_texts(hint, text):
    assert _hints._text(hint, 0) == text
    assert isinstance(_hints.datatype_from_pyhint(hint), DataType)


def test_the_conversion_reads_hints_and_keeps_their_kind():
    assert DataType(list[int]).kind == DataType.from_str("serie(int64)").kind
    assert DataType.from_pyhint(Trade).is_nested
    assert DataType.from_pyhint("int8").is_signed_integer


@pytest.mark.parametrize(
    "hint, message",
    [
        (int | str, "cannot infer one datatype from the union type hint"),
        (typing.Any, "cannot infer a datatype from the type hint"),
        (object, "cannot infer a datatype from the type hint"),
        (list, "cannot infer the item datatype of the bare type hint"),
        (tuple[int, str], "cannot infer one item datatype from the tuple type hint"),
        (typing.Literal["a", 1], "cannot infer one datatype from the literal type hint"),
        (typing.Callable[[int], int], "cannot infer a datatype from the type hint"),
    ],
)
def test_refusals(hint, message):
    with pytest.raises(TypeError, match=message):
        _hints.datatype_from_pyhint(hint)


@dataclasses.dataclass
class Node:
    children: "list[Node]"


def test_a_self_referencing_class_stops():
    with pytest.raises(TypeError, match="deeper than 64 levels"):
        _hints.datatype_from_pyhint(Node)
