import inspect

import numpy as np
import pytest

from tessmar._native import DataType


def children(dt):
    return [(f.name, f.dtype, f.nullable) for f in dt]


def test_from_regex_surface():
    assert isinstance(DataType.__dict__["from_regex"], staticmethod)
    assert str(inspect.signature(DataType.from_regex)) == "(regex, autotype=True)"
    assert "Build a Struct from named regex captures without reading data." in DataType.from_regex.__doc__


@pytest.mark.parametrize(
    "pattern, expected",
    [
        (r"(?P<flag>true|false)", "boolean"),
        (r"(?P<d>\d{4}-\d{2}-\d{2})", "date32"),
        (r"(?P<n>\d+)", "int64"),
        (r"(?P<x>[-+]?\d+\.\d+)", "float64"),
        (r"(?P<x>\d+,\d+)", "utf8"),
    ],
)
def test_from_regex_infers(pattern, expected):
    assert children(DataType.from_regex(pattern)) == [(pattern.split("<")[1].split(">")[0], DataType(expected), True)]


def test_from_regex_order_autotype_and_empty():
    dt = DataType.from_regex(r"(?P<day>\d+)-(\w+)")
    assert children(dt) == [("day", DataType("int64"), True)]
    assert children(DataType.from_regex(r"(?P<day>\d+)-(\w+)", False)) == [("day", DataType("utf8"), True)]
    assert children(DataType.from_regex(r"(?P<day>\d+)", autotype=np.bool_(False))) == [("day", DataType("utf8"), True)]
    assert [f.name for f in DataType.from_regex(r"(?P<a>x)(?P<b>\d+)(?P<c>(?P<d>y))")] == ["a", "b", "c", "d"]
    assert len(DataType.from_regex("abc")) == 0


@pytest.mark.parametrize("pattern", ["(a", "(" * 65 + "a" + ")" * 65, "(?=a)"])
def test_from_regex_invalid(pattern):
    with pytest.raises(ValueError, match=r"^invalid regex datatype: expected a valid bounded regular expression: "):
        DataType.from_regex(pattern)


@pytest.mark.parametrize("args, note", [((b"x",), "regex"), (("x", 1), "autotype"), (("x", None), "autotype")])
def test_from_regex_argument_types(args, note):
    with pytest.raises(TypeError) as caught:
        DataType.from_regex(*args)
    assert caught.value.__notes__ == [f"while processing '{note}'"]


def test_from_regex_row_header_constant():
    from tessmar import _native as native

    dt = DataType.from_regex(native.ULBRIDGE_ROWHEADER)
    assert [f.name for f in dt] == [
        "timestamp", "msgthreadid", "msgsessionid", "msgctxid", "msgseqnum", "msgpluginid", "level"]
    assert all(f.nullable for f in dt)
    assert dt[1].dtype == DataType("int64")
