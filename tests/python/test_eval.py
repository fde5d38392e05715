"""One row at a time: `Bound.eval` and `Bound.matches`, with duckdb as the
oracle of the SQL functions and the three-valued logic they share."""
import datetime
import math

import duckdb
import pyarrow as pa
import pytest

from tessmar._native import Term

ROOT = "row: struct<a: int64, b: int64, s: utf8, t: utf8, f: float64, d: date32, nums: list<int64>>"
COLUMNS = ["a", "b", "s", "t", "f", "d", "nums"]


def answer(text, **row):
    return Term(text).bind(ROOT).eval(row)


# ---- Rows -----------------------------------------------------------------------


def test_a_mapping_a_sequence_and_refused_rows():
    bound = Term("a + b").bind(ROOT)
    assert bound.eval({"a": 2, "b": 3, "unknown": "ignored"}) == 5
    assert bound.eval({"a": 2}) is None
    assert bound.eval([2, 3, None, None, None, None, None]) == 5
    with pytest.raises(ValueError, match="expected 7 column values, got 2"):
        bound.eval([2, 3])
    with pytest.raises(ValueError, match="expected a sequence of column values in schema order, or a mapping"):
        bound.eval(5)
    assert bound.eval(row={"a": 1, "b": 1}) == 2


def test_one_bound_term_reads_each_row_alone():
    # A row's values, or what a failed row left, never reach the next row.
    bound = Term("a + b").bind(ROOT)
    cyclic = []
    cyclic.append(cyclic)
    rows = [{"a": 1, "b": 2}, {"a": 1}, {}, {"a": 3, "b": 4}, {"a": 5, "b": "x"}, {"b": 6}, {"a": 7, "b": cyclic},
            {"a": 8}, {"a": 2, "b": 2}]
    answers = []
    for row in rows:
        try:
            answers.append(bound.eval(row))
        except ValueError:
            answers.append("error")
    assert answers == [3, None, None, 7, "error", None, "error", None, 4]
    texts = Term("s").bind(ROOT)
    assert [texts.eval(row) for row in ({"s": "long " * 10}, {"a": 1}, {"s": "short"})] == ["long " * 10, None, "short"]


class Whole(int):
    pass


class Text(str):
    pass


def outcome(call, row):
    try:
        return "answer", call(row)
    except ValueError as error:
        return "error", str(error)


@pytest.mark.parametrize(
    "text",
    ["a > 5 and s = 'x'", "a > b or s is null", "not (f < 0.0)", "f = f", "a in (1, 5, 7)", "a between 0 and 10",
     "s between 'a' and t", "s is distinct from t", "f in (0.5, -0.0)", "f >= -0.0 and a is not null"],
)
def test_row_dicts_answer_as_rows_in_schema_order(text):
    # Dicts of plain values are read without the general conversion; values
    # of other classes take it. Either way the answer is the sequence's, of
    # the columns the term reads; a dict's other values must still convert.
    bound = Term(text).bind(ROOT)
    rows = [
        {"a": 6, "b": 2, "s": "x", "t": "y", "f": 0.5},
        {"a": None, "s": None, "f": math.nan},
        {"a": -2**63, "b": 2**63 - 1, "f": -0.0, "s": "é", "t": ""},
        {"f": math.inf, "t": "x" * 30, "s": "x" * 30},
        {},
        {"a": True, "b": 2.0, "s": b"x", "f": 1},
        {"a": 2**64, "f": -math.nan, "s": "\ud800"},
        {"a": Whole(6), "s": Text("x"), "f": False},
    ]
    for row in rows:
        ordered = [row.get(name) if name in bound.columns else None for name in COLUMNS]
        if any(name not in bound.columns and value == "\ud800" for name, value in row.items()):
            assert outcome(bound.eval, row)[0] == outcome(bound.matches, row)[0] == "error", row
            continue
        assert outcome(bound.eval, row) == outcome(bound.eval, ordered), row
        assert outcome(bound.matches, row) == outcome(bound.matches, ordered), row


def test_row_dict_values_of_other_columns_still_convert():
    # Every value of a row dict converts, read by the term or not: what the
    # conversion refuses is raised, the first in schema order.
    cyclic = []
    cyclic.append(cyclic)
    for text in ["a > 1", "a + b", "f = f"]:
        bound = Term(text).bind(ROOT)
        for call in (bound.eval, bound.matches):
            with pytest.raises(ValueError, match="cyclic"):
                call({"a": 2, "b": 1, "f": 0.5, "nums": cyclic})
            with pytest.raises(UnicodeEncodeError):
                call({"a": 2, "b": 1, "f": 0.5, "t": "\ud800", "nums": cyclic})
        # A value of another type than its column's converts as it is.
        assert bound.eval({"a": 2, "b": 1, "f": 0.5, "s": 7, "d": "x", "nums": [1, "y"]}) is not None
    # A read column before a refused one refuses first.
    with pytest.raises(ValueError, match="cyclic"):
        Term("nums is null or a is null").bind(ROOT).eval({"a": cyclic, "s": "\ud800", "nums": [1]})
    with pytest.raises(UnicodeEncodeError):
        Term("nums is null").bind(ROOT).eval({"s": "\ud800", "nums": cyclic})


def test_matches_reads_unknown_and_other_answers_as_no_match():
    assert Term("a > 1").bind(ROOT).matches({"a": 2}) is True
    assert Term("a > 1").bind(ROOT).matches({"b": 2}) is False
    assert Term("a + 1").bind(ROOT).matches({"a": 2}) is False


def test_failures_raise_value_error_with_the_core_text():
    with pytest.raises(ValueError, match="division by zero"):
        answer("a / b", a=1, b=0)
    with pytest.raises(ValueError, match="expected a substring length that is not negative"):
        answer("substring(s, 1, -1)", s="x")
    with pytest.raises(ValueError, match="expected one of the fixed-length units second, minute, hour, day"):
        answer("truncate(d, 'month')", d=datetime.date(2024, 5, 6))


@pytest.mark.parametrize(
    "text, row, expected",
    [
        ("b > 1 and a > 9", {"a": 5}, False),
        ("b > 1 and a > 1", {"a": 5}, None),
        ("b > 1 or a > 1", {"a": 5}, True),
        ("a in (b, 2)", {"a": 5}, None),
        ("a in (2, 5, 1 / (a - a))", {"a": 5}, True),
        ("a between 1 and b", {"a": 5}, None),
        ("0 between 1 and b", {}, False),
        ("case when b > 1 then 'x' end", {}, None),
        ("f = f", {"f": math.nan}, True),
        ("f > 1e308 * 10", {"f": math.nan}, True),
        ("f < 0.0", {"f": -0.0}, True),
        ("'ÄB' ilike 'äb'", {}, True),
        ("upper('ß')", {}, "SS"),
        ("year(d) * 100 + month(d)", {"d": datetime.date(2024, 5, 6)}, 202405),
        ("truncate(d, 'DAY')", {"d": datetime.date(2024, 5, 6)}, datetime.date(2024, 5, 6)),
        ("truncate(a, 10)", {"a": -15}, -20),
        ("get(nums, -1)", {"nums": [1, 2, 3]}, 3),
        ("slice(nums, 1)", {"nums": [1, 2, 3]}, [2, 3]),
        ("nums[-2:]", {"nums": [1, 2, 3]}, [2, 3]),
        ("try_cast(s as int64)", {"s": "x"}, None),
        ("cast(s as int64)", {"s": "12"}, 12),
    ],
)
def test_row_answers(text, row, expected):
    assert answer(text, **row) == expected


def test_constants_fold_when_bound():
    assert str(Term("a > 1 + 2 and s = upper('x')").bind(ROOT)) == "a > 3 and s = 'X'"
    bound = Term("a > 1 / 0").bind(ROOT)
    assert str(bound) == "a > 1 / 0"
    with pytest.raises(ValueError, match="division by zero"):
        bound.eval({"a": 1})


# ---- duckdb as the oracle ---------------------------------------------------------

TABLE = pa.table(
    {
        "a": pa.array([1, 5, None, -3, 7, 0], pa.int64()),
        "b": pa.array([5, None, 2, -3, None, 0], pa.int64()),
        "s": pa.array(["hello", "Ab%c", None, "", "  pad  ", "ÄÖü"], pa.utf8()),
        "t": pa.array(["he", "x", "y", None, "pad", "äö%"], pa.utf8()),
        "f": pa.array([1.5, None, -2.0, 0.0, 3.25, math.nan], pa.float64()),
    }
)

# Each row: our text, then duckdb's where the two spellings differ.
ORACLE = [
    ("substring(s, 2)", None),
    ("substring(s, 2, 3)", None),
    ("substring(s, 0, 2)", None),
    ("substring(s, -3, 2)", None),
    ("substring(s, -10, 3)", None),
    ("s like 'h%o'", None),
    ("s like '%b\\%_' escape '\\'", None),
    ("s like '%'", None),
    ("s ilike 'äöü'", None),
    ("s ilike 'ab\\%%' escape '\\'", None),
    ("trim(s)", None),
    ("concat(s, t)", "s || t"),
    ("coalesce(b, a)", None),
    ("coalesce(b, null)", None),
    ("a between b and 6", None),
    ("a between 0 and b", None),
    ("a is distinct from b", None),
    ("a is not distinct from b", None),
    ("a > 0 and b > 0", None),
    ("a > 0 or b > 0", None),
    ("not (b > 0) or a is null", None),
    ("a in (1, b, 7)", None),
    ("a = b", None),
    ("f > a", "f > CAST(a AS DOUBLE)"),
    ("a + b * 2", None),
    ("-a", None),
]


def duckdb_column(sql):
    con = duckdb.connect()
    con.register("tbl", TABLE)
    return [r[0] for r in con.sql(f"select {sql} from tbl").fetchall()]


def our_column(text):
    bound = Term(text).bind("row: struct<a: int64, b: int64, s: utf8, t: utf8, f: float64>")
    return [bound.eval(row) for row in TABLE.to_pylist()]


@pytest.mark.parametrize("text, sql", ORACLE, ids=[t for t, _ in ORACLE])
def test_duckdb_answers_alike(text, sql):
    assert our_column(text) == duckdb_column(sql or text)


# Where we answer otherwise on purpose: (our text, duckdb's, the row, ours, duckdb's).
DEVIATIONS = [
    # Floats order by IEEE totalOrder.
    ("f < 0.0", "f < 0.0", {"f": -0.0}, True, False),
    # The full upper-case mapping; duckdb answers the capital sharp s.
    ("upper(s)", "upper(s)", {"s": "ß"}, "SS", "ẞ"),
    # Trim removes every Unicode white space character, not only spaces.
    ("trim(s)", "trim(s)", {"s": "\tx"}, "x", "\tx"),
    # concat is null when any argument is; duckdb skips nulls.
    ("concat(s, t)", "concat(s, t)", {"s": "a"}, None, "a"),
]


@pytest.mark.parametrize("text, sql, row, ours, theirs", DEVIATIONS, ids=[d[0] for d in DEVIATIONS])
def test_stated_deviations_from_duckdb(text, sql, row, ours, theirs):
    full = {name: row.get(name) for name in ["a", "b", "s", "t", "f"]}
    table = pa.Table.from_pylist([full], schema=TABLE.schema)
    con = duckdb.connect()
    con.register("tbl", table)
    assert con.sql(f"select {sql} from tbl").fetchall() == [(theirs,)]
    bound = Term(text).bind("row: struct<a: int64, b: int64, s: utf8, t: utf8, f: float64>")
    assert bound.eval(full) == ours


def test_in_an_empty_list():
    # duckdb agrees on the row answers: false, and null for a null needle.
    bound = Term("a in ()").bind(ROOT)
    assert bound.eval({"a": 1}) is False
    assert bound.eval({}) is None


def test_uuids_and_urls_compare_with_themselves():
    # Every value of these types is comparable with its own kind.
    import uuid

    bound = Term("id = other and id is not distinct from id").bind("row: struct<id: uuid, other: uuid>")
    same = uuid.UUID("12345678-1234-5678-1234-567812345678")
    assert bound.eval({"id": same, "other": same}) is True
    assert Term("id < other").bind("row: struct<id: uuid, other: uuid>").eval(
        {"id": uuid.UUID(int=1), "other": uuid.UUID(int=1 << 120)}
    ) is True
