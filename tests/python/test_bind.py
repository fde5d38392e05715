import pyarrow as pa
import pytest

from tessmar import Field
from tessmar._native import Bound, Term

ROOT = "row: struct<x: int64, s: utf8, b: bool>"
ARROW_ROOT = pa.field("row", pa.struct([("x", pa.int64()), ("s", pa.utf8()), ("b", pa.bool_())]), nullable=False)


@pytest.mark.parametrize("schema", [ROOT, Field.from_str(ROOT), ARROW_ROOT], ids=["text", "field", "pyarrow"])
def test_bind_in_the_schema_spelling(schema):
    bound = Term("X + 1").bind(schema)
    assert str(bound) == "x + 1"
    assert repr(bound) == 'Bound("x + 1")'
    assert bound.term == Term("x + 1")
    assert bound.field.dtype == Term("X + 1").field(schema).dtype
    assert bound.schema.name == "row"
    assert bound.columns == ["x"] and bound.column_indices == [0]
    assert bound.reads_rows and not bound.is_predicate


@pytest.mark.parametrize(
    "text, columns, indices, reads, predicate",
    [
        ("b and x > 1", ["x", "b"], [0, 2], True, True),
        ("s = 'a' or x = 1 or s = 'b'", ["x", "s"], [0, 1], True, True),
        ("1 + 2", [], [], False, False),
        ("null", [], [], False, True),
    ],
)
def test_bound_getters(text, columns, indices, reads, predicate):
    bound = Term(text).bind(ROOT)
    assert (bound.columns, bound.column_indices, bound.reads_rows, bound.is_predicate) == (
        columns,
        indices,
        reads,
        predicate,
    )


def test_bound_has_no_constructor_and_no_hash():
    bound = Term("x").bind(ROOT)
    with pytest.raises(TypeError):
        Bound()
    with pytest.raises(TypeError):
        hash(bound)
    with pytest.raises(TypeError):
        type("Sub", (Bound,), {})


def test_and_over_an_integer_binds_with_a_cast_but_does_not_type():
    for schema in [ROOT, ARROW_ROOT]:
        bound = Term("x and b").bind(schema)
        assert bound.is_predicate and bound.columns == ["x", "b"]
        with pytest.raises(ValueError, match="expected a boolean operand in x and b, got int64"):
            Term("x and b").field(schema)


def test_field_of_a_function_and_its_refusal():
    assert Term("lower(s)").field(ROOT).dtype == Field.from_str("v: utf8").dtype
    with pytest.raises(ValueError):
        Term("lower(x)").field(ROOT)


@pytest.mark.parametrize("parameters", [None, {}])
def test_no_parameters_bind_alike(parameters):
    assert str(Term("x + 1").bind(ROOT, parameters)) == str(Term("x + 1").bind(ROOT))


def test_parameters_as_a_mapping():
    bound = Term("x > :low and s = :name").bind(ROOT, parameters={"low": 3, "name": "it's"})
    assert str(bound) == "x > 3 and s = 'it''s'"
    with pytest.raises(ValueError):
        Term("x > :low").bind(ROOT)


@pytest.mark.parametrize(
    "schema, parameters, error",
    [
        (ROOT, [("low", 3)], TypeError),
        (1, [("low", 3)], TypeError),  # the parameters are looked at first
        (ROOT, {1: 3}, TypeError),
        (1, {"low": 3}, TypeError),
        ("row: struct<", None, ValueError),
    ],
)
def test_bind_argument_refusals(schema, parameters, error):
    with pytest.raises(error) as raised:
        Term("x > :low").bind(schema, parameters)
    if isinstance(parameters, list):
        assert "parameters" in str(raised.value)


def test_unknown_column_is_refused():
    with pytest.raises(ValueError, match="nope"):
        Term("nope + 1").bind(ROOT)


@pytest.mark.parametrize(
    "term, text",
    [
        (-(-Term.column("x")), "- -x"),
        (Term.column("x").negate().negate().negate(), "- - -x"),
        (Term.column("x").eq(Term.typed_literal("int64", -(2**63))), "x = int64 '-9223372036854775808'"),
        (Term.column("x").is_in([]), "x in ()"),
        (Term("(x + 1) * (x - 1) - -x"), "(x + 1) * (x - 1) - -x"),
        (Term("not (b or x > 1) and s like 'a%'"), None),
    ],
)
def test_bound_texts_read_back(term, text):
    if text is not None:
        assert str(term) == text
    bound = term.bind(ROOT)
    printed = str(bound)
    assert "--" not in printed
    assert str(Term(printed)) == printed
    assert str(Term(printed).bind(ROOT)) == printed


def test_decimal_and_temporal_columns_meet_finer_constants_without_text():
    import datetime as dt
    import decimal

    at = dt.datetime(2020, 1, 1, tzinfo=dt.timezone.utc)
    batch = pa.record_batch({"ts": pa.array([at, at + dt.timedelta(seconds=1)], pa.timestamp("s", "UTC")),
                             "d": pa.array([decimal.Decimal("10.00"), decimal.Decimal("1.23")], pa.decimal128(10, 2)),
                             "t": pa.array([dt.time(1, 0, 0), None], pa.time32("s"))})
    root = pa.field("row", pa.struct(list(batch.schema)), nullable=False)
    cases = [
        # text finer than the column's unit or scale: compared at the finer one, never as text
        ("ts > '2020-01-01T00:00:00.5Z'", 'cast(ts as datetime64(ms,"UTC")) > datetime64(ms,"UTC") '
                                          "'2020-01-01T00:00:00.500Z'", [False, True]),
        ("t < '01:00:00.25'", "cast(t as time32(ms)) < time32(ms) '01:00:00.250'", [True, None]),
        ("d < '2'", "d < decimal128(10,2) '2.00'", [False, True]),
        ("d >= '1.234'", "cast(d as decimal128(11,3)) >= decimal128(11,3) '1.234'", [True, False]),
        # a float meets a decimal as the decimal its text spells, at a finer scale where it needs one
        ("d > 2.5", "d > decimal128(10,2) '2.50'", [True, False]),
        ("1.23 = d", "d = decimal128(10,2) '1.23'", [False, True]),
        ("d < 1.2301", "cast(d as decimal128(12,4)) < decimal128(12,4) '1.2301'", [False, True]),
        ("d between 1.23 and 1.23", "d between decimal128(10,2) '1.23' and decimal128(10,2) '1.23'", [False, True]),
        ("d in (10.0, '1.235')", "cast(d as decimal128(11,3)) in (decimal128(11,3) '10.000', decimal128(11,3) "
                                 "'1.235')", [True, False]),
        # and as float64 where no decimal holds it
        ("d < float64 'nan'", "cast(d as float64) < float64 'nan'", [True, True]),
    ]
    for text, bound_text, expected in cases:
        bound = Term(text).bind(root)
        assert str(bound) == bound_text, text
        assert bound.evaluate_arrow_batch(batch).to_pylist() == expected, text
        assert str(Term(str(bound)).bind(root)) == bound_text, text
