import pytest

from tessmar._native import DataType, Field, Scalar

ROOT3 = Field("row", "struct<a: int64, b: utf8, c: float64>", False)


def test_scalar_restates_at_the_declared_width():
    value = Field("x", "int8").scalar(1)
    assert isinstance(value, Scalar)
    assert (value.kind, value.as_py()) == ("i8", 1)


@pytest.mark.parametrize("field", [Field("x", "int64"), Field("x", "utf8")])
def test_scalar_of_none_on_a_nullable_field_is_null(field):
    assert field.scalar(None).as_py() is None


def test_scalar_refusals_name_the_field():
    with pytest.raises(ValueError, match=r"^invalid record value at \$\.price: non-nullable field received null$"):
        Field("price", "int64", False).scalar(None)
    with pytest.raises(ValueError, match=r"\$\.code"):
        Field("code", "isin").scalar("US0378331006X")


def test_scalar_of_an_unconvertible_value_raises_the_conversion_error():
    with pytest.raises(TypeError):
        Field("x", "int64").scalar(object())


def test_a_value_nested_past_the_limit_fails_cleanly():
    deep = []
    for _ in range(100_000):
        deep = [deep]
    with pytest.raises(ValueError):
        Field("x", "list<int64>").scalar(deep)


@pytest.mark.parametrize(
    "field, value, expected",
    [
        (Field("b", "binary"), "aGk=", b"hi"),
        (Field("l", "list<binary>"), ["aGk=", "eA=="], [b"hi", b"x"]),
        (Field("n", "int64"), 5, 5),
        # A document's object fills a struct by its keys, in the struct's order.
        (Field("r", 'struct("k" binary, "n" int64)'), {"n": 7, "k": "aGk="}, [b"hi", 7]),
        (Field("r", 'list<struct("k" binary)>'), [{"k": "eA=="}], [[b"x"]]),
        (Field("d", "dictionary<int32, binary>"), "aGk=", b"hi"),
        (Field("r", "run_end_encoded<int32, binary>"), "aGk=", b"hi"),
    ],
)
def test_from_natural_value(field, value, expected):
    assert field.from_natural_value(value).as_py() == expected


@pytest.mark.parametrize(
    "field, value, message",
    [
        (Field("b", "binary"), "not base64!", r"^invalid record value at \$\.b: expected base64 text$"),
        (Field("l", "list<binary>"), "x", r"^invalid record value at \$\.l: expected an array$"),
        # A refusal names the failing level's field.
        (Field("r", 'list<struct("k" binary)>'), [{"k": "?"}], r"^invalid record value at \$\.k: expected base64 text$"),
        (Field("r", 'struct("k" binary)'), {"k": "aGk=", "x": 1}, r'^invalid record value at \$\.r: unknown field "x"$'),
    ],
)
def test_from_natural_value_refusals(field, value, message):
    with pytest.raises(ValueError, match=message):
        field.from_natural_value(value)


def test_default_scalar():
    assert Field("x", "int32").default_scalar().as_py() is None
    value = Field("x", "int32", False).default_scalar()
    assert (value.kind, value.as_py()) == ("i32", 0)
    with pytest.raises(ValueError, match="non-nullable field has only a logical-null default"):
        Field("x", "null", False).default_scalar()


def test_validate_value_checks_arity_first():
    with pytest.raises(ValueError, match=r"(expected a record or 3 ordered values|expected 3 values for 3 fields), got"):
        ROOT3.validate_value([1, "a"])
    assert ROOT3.validate_value([1, "a", 2.5]) is None


def test_validate_value_requires_a_struct_root():
    with pytest.raises(ValueError, match='expected a struct root, got field "x" of int64'):
        Field("x", "int64", False).validate_value([1])


def test_canonicalize_value_answers_one_value_per_child_at_its_width():
    root = Field("row", "struct<a: int64, b: int32>", False)
    row = root.canonicalize_value([1, 2])
    assert row.as_py() == [1, 2]
    assert [item.kind for item in (row[0], row[1])] == ["i64", "i32"]


def test_datatype_scalar():
    assert DataType("int16").scalar(7).kind == "i16"
    with pytest.raises(ValueError, match=r"^invalid record value at \$"):
        DataType("int8").scalar(1000)
