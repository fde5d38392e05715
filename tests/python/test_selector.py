"""The select clause as a Python value: construction, reading, identity, binding and application."""
import copy
import pickle

import pyarrow as pa
import pytest
import xxhash

from tessmar import BoundSelector, DataType, Field, Records, Selector, Term

ROOT = Field("row", "struct(a: int64, b: utf8, c: float64)", nullable=False)


def _table():
    return pa.table({"a": pa.array([1, 2, None], pa.int64()), "b": ["x", None, "z"], "c": [0.5, 1.5, 2.5]})


@pytest.mark.parametrize(
    "build, text",
    [
        (lambda: Selector("a, b as bee"), "a, b as bee"),
        (lambda: Selector(None), "*"),
        (lambda: Selector(["a", "b as bee"]), "a, b as bee"),
        (lambda: Selector(Term("a + 1")), "a + 1"),
        (lambda: Selector(Selector("a")), "a"),
        (lambda: Selector.parse("select a"), "a"),
        (lambda: Selector.all(), "*"),
        (lambda: Selector.all_except(["a", "select"]), '* exclude (a, "select")'),
        (lambda: Selector.from_columns(["b", "a", "a"]), "b, a, a"),
        (lambda: Selector.from_columns([]), "*"),
        (lambda: Selector.select([Term("a"), "b as bee", ("a + 1", "c")]), "a, b as bee, a + 1 as c"),
        (lambda: Selector("a").with_projection("b as x"), "a, b as x"),
        (lambda: Selector("a, b, c").without_columns(["B"]), "a, c"),
        (lambda: Selector("a as a, not not (b = 'x') as d").simplify(), "a, b = 'x' as d"),
    ],
)
def test_construction_texts(build, text):
    s = build()
    assert type(s) is Selector and str(s) == text
    assert Selector(str(s)) == s


@pytest.mark.parametrize(
    "call, error, message",
    [
        (lambda: Selector(42), ValueError, "the text of a select clause, a sequence of projections"),
        (lambda: Selector.select([42]), ValueError, "the text of a projection or a \\(term, alias\\) pair"),
        (lambda: Selector.all_except("ab"), TypeError, "names must be an iterable of strings, not one string"),
        (lambda: Selector.from_columns("ab"), TypeError, "names must be an iterable of strings, not one string"),
        (lambda: Selector("a").without_columns("ab"), TypeError, "names must be an iterable of strings"),
        (lambda: Selector.from_json("{} x"), ValueError, None),
        (lambda: Selector.parse(5), TypeError, "text"),
        (lambda: Selector(), TypeError, None),
    ],
)
def test_refusals(call, error, message):
    with pytest.raises(error, match=message):
        call()


def test_reading_the_forms():
    everything = Selector.all()
    assert (str(everything), len(everything), repr(everything)) == ("*", 0, 'Selector("*")')
    assert everything.is_all and everything.is_columns and everything.into_json() == "{}"
    assert everything.names == everything.projections == everything.excluded == []
    assert everything.columns() == everything.parameters() == []
    but = Selector.all_except(["a", "b"])
    assert (str(but), len(but), but.is_all, but.excluded, but.columns()) == ("* exclude (a, b)", 0, False, ["a", "b"], [])
    assert '"exclude"' in but.into_json() and "projections" not in but.into_json()
    s = Selector("b, a + :p as x, upper(b) as y")
    assert s.names == ["b", "x", "y"]
    assert s.projections == ["b", "a + :p as x", "upper(b) as y"]
    assert s.columns() == ["b", "a"] and s.parameters() == ["p"]
    assert "select" in s.explain().split("\n")[0]


@pytest.mark.parametrize(
    "text, columns",
    [("a as a", True), ("a, b", True), ("a as b", False), ("a int32", False), ("a + 1", False)],
)
def test_is_columns(text, columns):
    assert Selector(text).is_columns is columns


def test_identity():
    s = Selector('a, b as "é x"')
    assert pickle.loads(pickle.dumps(s)) == s and copy.deepcopy(s) == s and copy.copy(s) == s
    assert Selector.from_json(s.into_json()) == s
    digest = xxhash.xxh3_64_intdigest(str(s).encode())
    assert s.stable_hash() == digest
    signed = digest - (1 << 64) if digest >= 1 << 63 else digest
    assert hash(s) == (-2 if signed == -1 else signed)
    assert hash(Selector("a")) == hash(Selector.from_columns(["a"]))
    assert (s == 5) is False
    with pytest.raises(TypeError):
        s < 5  # noqa: B018
    assert sorted([Selector("b"), Selector("a, b"), Selector("a")]) == [Selector("a"), Selector("a, b"), Selector("b")]
    assert Selector("a") < Selector("a as x") < Selector("a as y")


def test_bind():
    bound = Selector("a + :p as x, b").bind(ROOT, {"p": 1})
    assert isinstance(bound, BoundSelector)
    assert bound.output.dtype == DataType("struct(x: int64, b: utf8)")
    assert bound.schema == ROOT and not bound.is_all and not bound.is_identity
    assert [str(p.term) for p in bound.projections] == ["a + 1", "b"]
    assert bound.apply_row({"a": 2, "b": "q"}) == {"x": 3, "b": "q"}
    assert bound.apply_row([2, "q", 1.0]) == bound.apply_row({"a": 2, "b": "q", "c": 1.0})
    assert bound.apply_row({}) == {"x": None, "b": None}
    with pytest.raises(ValueError, match="expected a sequence of column values"):
        bound.apply_row(5)
    assert repr(bound).startswith("BoundSelector(") and "x" in bound.explain()
    with pytest.raises(TypeError):
        hash(bound)
    with pytest.raises(TypeError):
        BoundSelector()
    with pytest.raises(TypeError, match="parameters"):
        Selector("a").bind(ROOT, parameters=[("a", 1)])
    star = Selector.all().bind(ROOT)
    assert star.is_all and star.is_identity and star.projections == []
    batch = _table().to_batches()[0]
    assert star.apply_arrow_batch(batch).equals(batch)
    assert bound.apply_arrow_batch(batch).to_pylist() == [{"x": 2, "b": "x"}, {"x": 3, "b": None}, {"x": None, "b": "z"}]
    assert bound.apply_arrow_reader(pa.RecordBatchReader.from_batches(batch.schema, [batch])).read_all().num_rows == 3


def test_fields():
    assert Selector("a, b as bee").apply_field(ROOT).dtype == DataType("struct(a: int64, bee: utf8)")
    declared = Selector("a, a + 1 as next").into_field(ROOT)
    assert [(c.name, c.dtype) for c in declared] == [("a", DataType("int64")), ("next", DataType("int64"))]
    computed = Selector.from_field(declared).apply_arrow_table(_table())
    assert computed.to_pydict() == {"a": [1, 2, None], "next": [2, 3, None]}
    with pytest.raises(ValueError):
        Selector("zz").apply_field(ROOT)


def test_apply_arrow_family_agrees_with_pyarrow():
    t = _table()
    s = Selector("c, a")
    assert s.apply_arrow_table(t) == t.select(["c", "a"])
    assert s.apply_arrow_batch(t.to_batches()[0]).to_pylist() == t.select(["c", "a"]).to_pylist()
    assert isinstance(s.apply_arrow(t), pa.Table)
    assert isinstance(s.apply_arrow(t.to_batches()[0]), pa.RecordBatch)
    assert isinstance(s.apply_arrow(t.to_reader()), pa.RecordBatchReader)
    assert Selector("a + 1 as n").apply_arrow_table(t).column("n").to_pylist() == [2, 3, None]
    # A stream of no batch gives an empty batch of the published schema.
    empty = pa.RecordBatchReader.from_batches(t.schema, [])
    assert Selector("a").apply_arrow_reader(empty).read_all().schema.names == ["a"]
    with pytest.raises(ValueError):
        s.apply_arrow_reader(pa.table({"z": [1]}).to_reader())
    with pytest.raises(TypeError, match="expected a pyarrow.RecordBatch"):
        s.apply_arrow_batch(t)


def test_apply_arrow_array():
    array = pa.array([{"a": 1, "b": "x"}, None, {"a": 3, "b": None}], pa.struct([("a", pa.int64()), ("b", pa.utf8())]))
    assert Selector.all().apply_arrow_array(array) is array
    picked = Selector("b").apply_arrow_array(array)
    assert picked.to_pylist() == [{"b": "x"}, None, {"b": None}]
    assert picked.null_count == 1
    with pytest.raises(ValueError, match="expected a struct array to select from"):
        Selector("a").apply_arrow_array(pa.array([1]))


def test_apply_records():
    rows = Selector("a + 1 as n").apply_records([{"a": 1}, {"a": 2}])
    assert isinstance(rows, Records) and rows.collect() == [{"n": 2}, {"n": 3}]
    with pytest.raises(ValueError, match="expected a declared schema, or at least one record to infer one from; got neither"):
        Selector("a").apply_records([], schema=None)
