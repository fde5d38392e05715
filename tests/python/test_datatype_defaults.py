import pytest

from tessmar._native import DataType, Field


def test_default_scalar_of_datatypes():
    assert DataType("int32").default_scalar().as_py() == 0
    assert DataType("utf8").default_scalar().as_py() == ""
    assert DataType("fixed_binary(3)").default_scalar().as_py() == b"\x00\x00\x00"


def test_is_default_value_without_building():
    assert DataType("float64").is_default_value(0.0)
    assert not DataType("float64").is_default_value(-0.0)
    assert DataType("uuid").is_default_value("00000000-0000-0000-0000-000000000000")
    assert not DataType("int8").is_default_value(1)
    pair = DataType("fixed_size_list<field{type: int32, nullable: false}, 2>")
    assert pair.is_default_value([0, 0]) is True
    assert pair.is_default_value([0, 1]) is False


def test_default_refusals_are_value_errors():
    huge = DataType("fixed_size_list<field{type: fixed_binary(70000)}, 1000>")
    message = "invalid DefaultValue datatype: $: default exceeds the 67108864 byte safety limit"
    with pytest.raises(ValueError, match=message.replace("$", r"\$")):
        huge.default_scalar()
    with pytest.raises(ValueError, match=r"byte safety limit"):
        huge.is_default_value(None)
    assert Field("x", "int32").default_scalar().as_py() is None
