import copy
import inspect
import pickle

import pytest
import xxhash

from tessmar import DataType, Scalar
from tessmar._native import Term, expression_needs_quoting, expression_vocabularies

a, b, c = Term.column("a"), Term.column("b"), Term.column("c")


def test_class_is_final_and_documented():
    assert Term.__doc__ == "A recursive, typed tree: a column, a constant, a comparison, a function."
    assert str(inspect.signature(Term.case)) == "(branches, otherwise=None)"
    assert str(inspect.signature(a.slice)) == "(start=None, end=None)"
    with pytest.raises(TypeError):
        type("Sub", (Term,), {})


@pytest.mark.parametrize(
    "build, text",
    [
        (lambda: Term("a + 1"), "a + 1"),
        (lambda: Term.parse("a+1"), "a + 1"),
        (lambda: Term.column("a.b"), '"a.b"'),
        (lambda: Term.column("select"), '"select"'),
        (lambda: Term.parameter("p"), ":p"),
        (lambda: Term.literal("x"), "'x'"),
        (lambda: Term.literal(None), "null"),
        (lambda: Term.literal([1, "a"]), "null"),  # no type holds both items
        (lambda: Term.typed_literal("int8", "12"), "int8 '12'"),
        (lambda: Term.always_true(), "true"),
        (lambda: Term.always_false(), "false"),
        (lambda: Term.all([]), "true"),
        (lambda: Term.any([]), "false"),
        (lambda: Term.all([a]), "a"),
        (lambda: Term.all([a & b, c]), "a and b and c"),
        (lambda: Term.all([a, b | c]), "a and (b or c)"),
        (lambda: Term.all("ab"), "a and b"),
        (lambda: Term.call("LOWER", ["a"]), "lower(a)"),
        (lambda: Term.call("substr", ["a", 1]), "substring(a, 1)"),
        (lambda: Term.call("Ns.Fn", [a]), "ns.fn(a)"),
        (lambda: Term.case([("a > 1", "'big'")], "'small'"), "case when a > 1 then 'big' else 'small' end"),
    ],
)
def test_construction_texts(build, text):
    term = build()
    assert str(term) == text
    assert Term(str(term)) == term


def test_literal_values_and_types():
    value, dtype = Term.literal(5).as_literal()
    assert isinstance(value, Scalar) and isinstance(dtype, DataType)
    assert Term.typed_literal("int8", 12).as_literal()[1] == DataType("int8")
    assert Term.literal(5).is_literal and not a.is_literal and a.as_literal() is None


@pytest.mark.parametrize(
    "call, error, text",
    [
        (lambda: Term("a +"), ValueError, ""),
        (lambda: Term(1), TypeError, "text"),
        (lambda: Term.typed_literal("int8", 300), ValueError, ""),
        (lambda: Term.typed_literal(3, 1), TypeError, ""),
        (lambda: Term.literal(object()), TypeError, "object"),
        (lambda: Term.call("nodot", [a]), ValueError, "$.function"),
        (lambda: Term.call("ns.2x", [a]), ValueError, "$.function"),
        (lambda: Term.case([["a", "b"]]), TypeError, ""),
        (lambda: Term.case([("a", "b", "c")]), ValueError, "expected tuple of length 2, but got tuple of length 3"),
        (lambda: Term.case([("a", "b")], "a +"), ValueError, ""),
        (lambda: Term.all(5), TypeError, ""),
        (lambda: a.eq("a +"), ValueError, ""),
        (lambda: a.like("a%"), ValueError, ""),
        (lambda: a.cast("no such type"), ValueError, ""),
    ],
)
def test_construction_refusals(call, error, text):
    with pytest.raises(error) as raised:
        call()
    assert text in str(raised.value)


def test_call_lists_both_accepted_forms():
    with pytest.raises(ValueError) as raised:
        Term.call("nope", [])
    message = str(raised.value)
    assert "one of the functions lower, upper," in message and "namespace.name" in message


def test_case_without_otherwise_equals_none_and_empty_branches():
    assert Term.case([("a", "b")]) == Term.case([("a", "b")], None)
    assert str(Term.case([])) == Term.case([]).__str__()


@pytest.mark.parametrize(
    "term, text",
    [
        (a.eq("x"), "a = x"),
        (a.eq("'x'"), "a = 'x'"),
        (a.eq(5), "a = 5"),
        (a.eq(None), "a = null"),
        (a.compare("IS NOT DISTINCT FROM", b), "a is not distinct from b"),
        (a.compare("<>", b), "a <> b"),
        (a.is_in([1, "b"]), "a in (1, b)"),
        (a.is_in([]), "a in ()"),
        (a.between(1, 2), "a between 1 and 2"),
        (a.is_null(), "a is null"),
        (a.is_not_null(), "a is not null"),
        (a.like("'x%'"), "a like 'x%'"),
        (a.ilike("'x%'"), "a ilike 'x%'"),
        (a.cast("int8"), "cast(a as int8)"),
        (a.try_cast("int8"), "try_cast(a as int8)"),
        (a + 1, "a + 1"),
        (1 + a, "1 + a"),
        (10 - a, "10 - a"),
        ("b * 2" + a, "b * 2 + a"),
        (a * b / c % 2, "a * b / c % 2"),
        (a - (b - c), "a - (b - c)"),
        (-a, "-a"),
        (-Term.literal(5), "-5"),
        (a & b & c, "a and b and c"),
        (a & (b | c), "a and (b or c)"),
        (a & True, "a and true"),
        (~Term.always_false(), "not false"),
    ],
)
def test_builders_texts(term, text):
    assert str(term) == text
    assert Term(text) == term


def test_builders_keep_operand_nodes():
    assert (a & b & c).conjuncts() == [a, b, c]
    assert len((a & True).conjuncts()) == 1  # the true operand is no conjunct
    assert ~~a == a
    assert (-Term.literal(5)).as_literal()[1] == Term.literal(5).as_literal()[1]
    assert not (-Term.typed_literal("uint8", 5)).is_literal
    assert not (-Term.typed_literal("int64", -(2**63))).is_literal
    assert (1 + Term.literal(1)).node_count() == 3


def test_compare_refusals_list_the_spellings():
    for spelling in ["!=", "==", "is  distinct from"]:
        with pytest.raises(ValueError) as raised:
            a.compare(spelling, object())
        assert str(raised.value) == (
            f'unknown comparison "{spelling}"; expected one of =, <>, <, <=, >, >=, '
            "is distinct from, is not distinct from"
        )
    with pytest.raises(TypeError):
        a.compare(1, b)


@pytest.mark.parametrize(
    "call",
    [lambda: True & a, lambda: 1 | a, lambda: a // 2, lambda: a**2, lambda: +a, lambda: a < 1],
)
def test_operators_without_slot(call):
    with pytest.raises(TypeError):
        call()


def test_truth_value_is_always_true():
    assert bool(Term.always_false())


@pytest.mark.parametrize(
    "term, text",
    [
        (a.child("B"), "a.B"),
        (a.child("x y"), 'a."x y"'),
        (Term.call("lower", [a]).child("b"), "get(lower(a), 'b')"),
        (a.at(-1), "a[-1]"),
        (a.at(True), "a[1]"),
        (a.slice(), "a[:]"),
        (a.slice(1, -1), "a[1:-1]"),
        (Term.call("lower", [a]).slice(), "slice(lower(a), null, null)"),
        (Term.call("lower", [a]).at(0), "get(lower(a), 0)"),
        (a.path(["b", 0, "c"]), "a.b[0].c"),
        (a.path("bc"), "a.b.c"),
        (a.path([]), "a"),
    ],
)
def test_path_steps(term, text):
    assert str(term) == text
    assert Term(text) == term


def test_path_step_equivalence_and_refusals():
    assert a.path(["b", 0, "c"]) == a.child("b").at(0).child("c")
    with pytest.raises(TypeError):
        a.at(1.5)
    with pytest.raises(OverflowError):
        a.at(2**63)
    with pytest.raises(OverflowError):
        a.slice(end=-(2**63) - 1)
    for item in [1.5, 2**64]:
        with pytest.raises(ValueError, match="expected a text map key, got "):
            a.path([item])
    with pytest.raises(TypeError):
        a.child(1)


def test_inspection():
    t = Term("a + b * a")
    assert t.columns() == ["a", "b"]
    assert Term(":p + :p + :q").parameters() == ["p", "q"]
    assert Term.literal(1).depth() == 1 and Term.literal(1).node_count() == 1
    assert a.as_column() == "a"
    assert a.child("b").as_column() is None and Term.parameter("a").as_column() is None
    assert Term.all([]).is_always_true and not Term.all([a, b]).is_always_true
    assert Term.any([]).is_always_false and Term.always_false().is_always_false
    assert Term.always_true().conjuncts() == []
    assert Term.always_false().conjuncts() == [Term.always_false()]
    assert Term("a and (b and c)").conjuncts() == [a, b, c]
    assert (a | b).conjuncts() == [a | b]
    assert str(Term("a and true and not not b").simplify()) == "a and b"
    assert str(a.eq([1, "a"])) == "a = null"  # an operand without a type is the null literal


def test_explain_draws_one_node_per_line():
    assert len(Term.literal(1).explain().splitlines()) == 1
    lines = (a & b).explain().splitlines()
    assert len(lines) == 3
    assert lines[1].startswith("├─ ") and lines[2].startswith("└─ ")


def nested(levels):
    term = a
    for _ in range(levels - 1):
        term = term + 1
    return term


def test_budget():
    deep = nested(33)
    assert deep.depth() == 33
    for check in [deep.check_budget, deep.simplify, deep.explain, lambda: deep.field("row: struct<a: int64>")]:
        with pytest.raises(ValueError):
            check()
    assert nested(32).check_budget() is None


def test_identity():
    t = Term("a + 1 > :p")
    assert Term.column("a") == Term.column("a") and hash(Term.column("a")) == hash(Term.column("a"))
    assert (a == "a") is False and a != "a"
    assert a < b and b >= a
    digest = xxhash.xxh3_64_intdigest(str(t).encode())
    assert t.stable_hash() == digest
    assert hash(t) == (digest - 2**64 if digest >= 2**63 else digest)
    assert repr(t) == 'Term("a + 1 > :p")'
    assert repr(Term.literal('say "hi"')) == 'Term("\'say \\"hi\\"\'")'
    assert t.__reduce__() == (Term, (str(t),))
    for twin in [pickle.loads(pickle.dumps(t)), copy.copy(t), copy.deepcopy(t)]:
        assert twin == t and twin is not t and hash(twin) == hash(t)


def test_json_round_trip():
    t = Term("case when a in (1, 2) then lower(b) end")
    assert Term.from_json(t.into_json()) == t
    with pytest.raises(ValueError):
        Term.from_json("{")
    with pytest.raises(TypeError):
        Term.from_json(b"{}")


@pytest.mark.parametrize("dtype, value", [("url", "https://example.com/a%20b"), ("urn", "urn:isbn:123"),
                                          ("timezone", "Europe/Paris"), ("mimetype", "text/csv"),
                                          ("mediatype", "text/csv; charset=utf-8"), ("large_utf8", ""),
                                          ("utf8_view", ""), ("sized_utf8(3)", "")])
def test_typed_literals_read_back_from_their_text(dtype, value):
    # Their text is what pickles carry: an empty text stays empty, never null.
    t = Term.column("s").eq(Term.typed_literal(dtype, value))
    back = pickle.loads(pickle.dumps(t))
    assert back == t and Term.parse(str(t)) == t and back.as_literal() == t.as_literal()


@pytest.mark.parametrize("value", [2**127 - 1, 2**127, 2**128 - 1, 10**40, -(10**75), 10**76 - 1])
def test_wide_decimal_literals_read_back_from_their_text(value):
    # Coefficients past the 128-bit range: the text, pickles and JSON hold them.
    t = Term.typed_literal("decimal256(76,0)", value).eq(a)
    assert Term.parse(str(t)) == t and pickle.loads(pickle.dumps(t)) == t and Term.from_json(t.into_json()) == t
    scaled = Term.typed_literal("decimal256(76,2)", value // 100)
    assert Term.parse(str(scaled)) == scaled


def test_vocabularies():
    first, second = expression_vocabularies(), expression_vocabularies()
    assert list(first) == ["comparisons", "functions", "verbs"]
    assert first["comparisons"] == ["=", "<>", "<", "<=", ">", ">=", "is distinct from", "is not distinct from"]
    assert len(first["functions"]) == 19 and first["functions"][:2] == ["lower", "upper"]
    assert first["functions"][-1] == "slice"
    assert first["verbs"] == ["insert into", "insert overwrite", "upsert into", "delete from"]
    first["verbs"].append("x")
    assert first is not second and expression_vocabularies() == second


@pytest.mark.parametrize(
    "name, needs",
    [
        ("", True),
        ("1a", True),
        ("a b", True),
        ("a-b", True),
        ("a.b", True),
        ("é", True),
        ("SeLeCt", True),
        ("selected", False),
        ("_a1", False),
    ],
)
def test_expression_needs_quoting(name, needs):
    assert expression_needs_quoting(name) is needs
    assert (str(Term.column(name)) != name) is needs


def test_expression_needs_quoting_wants_text():
    with pytest.raises(TypeError, match="name"):
        expression_needs_quoting(1)


def test_a_term_far_past_the_budget_is_safe_to_hold_print_and_compare():
    deep = nested(60000)
    assert deep.depth() == 60000 and deep.node_count() > 100000
    assert str(deep).startswith("a + 1 + 1") and hash(deep) == hash(copy.copy(deep))
    assert deep == copy.copy(deep) and deep.columns() == ["a"]
    assert deep.into_json().count("arithmetic") == 59999
    assert deep.conjuncts() == [deep]
    for check in [deep.check_budget, deep.simplify, deep.explain, lambda: deep.bind("row: struct<a: int64>")]:
        with pytest.raises(ValueError):
            check()
