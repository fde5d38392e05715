import pytest

from tessmar._native import DataType


# ---- the class ---------------------------------------------------------------


def test_class_is_final_and_lives_in_the_native_module():
    assert DataType.__module__ == "tessmar._native"
    assert DataType.__doc__.startswith("A cheaply cloned Tessmar logical datatype.")
    with pytest.raises(TypeError):

        class Sub(DataType):  # noqa: F841
            pass


def test_construction_from_text():
    assert type(DataType("int32")) is DataType
    with pytest.raises(ValueError, match='expected a datatype; near ""'):
        DataType("")
