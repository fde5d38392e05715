"""The `where` clause as a Python value: construction, combination, identity and application."""
import copy
import pickle

import pyarrow as pa
import pytest
import xxhash

from tessmar import Bound, Field, Filter, Records, RecordOptions, Term


def _table():
    return pa.table({"a": pa.array([1, 5, None, 7], pa.int64()), "s": ["x", "y", "z", None]})


@pytest.mark.parametrize(
    "value, text",
    [
        ("a > 1", "a > 1"),
        ("WHERE a > 1", "a > 1"),
        (None, "true"),
        ([], "true"),
        (True, "true"),
        (False, "false"),
        (["a > 1", "s = 'x'"], "true and a > 1 and s = 'x'"),
        (Term("a + 1 > 2"), "a + 1 > 2"),
        (Filter("a > 1"), "a > 1"),
        # A term answering no boolean is kept: typing waits for binding.
        (Term("a + 1"), "a + 1"),
    ],
)
def test_constructor_coercion(value, text):
    f = Filter(value)
    assert str(f) == text
    assert Filter(str(f)) == f


@pytest.mark.parametrize(
    "value, error, message",
    [
        (42, ValueError, "the text of a where clause, a boolean, a sequence of conditions, or null"),
        ("a >", ValueError, "invalid"),
        (object(), TypeError, None),
    ],
)
def test_constructor_refusals(value, error, message):
    with pytest.raises(error, match=message):
        Filter(value)


def test_static_constructors():
    assert Filter.parse("where a > 1") == Filter.parse("a > 1") == Filter("a > 1")
    assert hash(Filter.parse("where a > 1")) == hash(Filter("a > 1"))
    f = Filter("a > 1 and s = 'x'")
    assert Filter.from_json(f.into_json()) == f
    with pytest.raises(TypeError, match="text"):
        Filter.parse(1)
    with pytest.raises(TypeError, match="document"):
        Filter.from_json(1)
    assert Filter.always_true().is_always_true and not Filter.always_true().is_always_false
    assert Filter.always_false().is_always_false


def test_all_and_any_splice_one_level():
    f, g, h = Filter("a > 1"), Filter("b > 2"), Filter("c > 3")
    assert Filter.all([]).is_always_true and Filter.any([]).is_always_false
    assert Filter.all([f]) == f and str(Filter.all([f])) == "a > 1"
    assert str(Filter.all([f & g, h])) == "a > 1 and b > 2 and c > 3"
    assert len(Filter.all([f & g, h]).conjuncts()) == 3
    assert str(Filter.all([f | g, h])) == "(a > 1 or b > 2) and c > 3"
    assert str(Filter.any([f & g, h])) == "a > 1 and b > 2 or c > 3"
    assert str(Filter.all(["a > 1", Term("b > 2")])) == "a > 1 and b > 2"
    with pytest.raises(ValueError):
        Filter.all([f, 42])


def test_operators():
    f = Filter("a > 1")
    assert str(f & "b < 2") == "a > 1 and b < 2"
    assert str(f | Term("b < 2")) == "a > 1 or b < 2"
    with pytest.raises(TypeError):
        "b < 2" & f  # noqa: B018
    with pytest.raises(ValueError, match="the text of a where clause"):
        f & 42  # noqa: B018
    assert ~~f == f
    assert not (~Filter.always_true()).is_always_false
    assert str(~Filter.always_true()) == "not true"


def test_reading():
    f = Filter("b = :p and a > 1 and a < :q")
    assert f.columns() == ["b", "a"]
    assert f.parameters() == ["p", "q"]
    assert [str(c) for c in f.conjuncts()] == ["b = :p", "a > 1", "a < :q"]
    assert all(isinstance(c, Filter) for c in f.conjuncts())
    assert isinstance(f.term, Term) and str(f.term) == str(f)
    assert str(Filter("not not a").simplify()) == "a"
    assert Filter("a > 1").explain() == "where\n└─ " + Term("a > 1").explain().replace("\n", "\n   ")


def test_budget():
    deep = Term("a")
    for _ in range(40):
        deep = deep + 1
    f = Filter(deep.gt(1))
    with pytest.raises(ValueError):
        f.check_budget()
    Filter("a > 1").check_budget()


def test_identity():
    f = Filter("s = 'é\"x' and a > 1")
    assert repr(f) == 'Filter("s = \'é\\"x\' and a > 1")'
    assert pickle.loads(pickle.dumps(f)) == f
    assert copy.deepcopy(f) == f and copy.copy(f) == f
    digest = xxhash.xxh3_64_intdigest(str(f).encode())
    assert f.stable_hash() == digest
    signed = digest - (1 << 64) if digest >= 1 << 63 else digest
    assert hash(f) == (-2 if signed == -1 else signed)
    assert Filter("a > 1") < Filter("a > 2") or Filter("a > 2") < Filter("a > 1")
    t = Term("a > 1")
    assert (Filter("a > 1") == t) is False
    with pytest.raises(TypeError):
        Filter("a > 1") < t  # noqa: B018


def test_bind_and_apply_field():
    schema = Field("row", "struct(a: int64, s: utf8)", nullable=False)
    bound = Filter("a > :p").bind(schema, {"p": 1})
    assert isinstance(bound, Bound) and bound.matches({"a": 2}) and not bound.matches({"a": 1})
    with pytest.raises(TypeError, match="parameters"):
        Filter("a > 1").bind(schema, parameters=[("p", 1)])
    with pytest.raises(ValueError, match="expected a boolean `where` clause"):
        Filter(Term("a + 1")).bind(schema)
    assert Filter("a > 1").apply_field(schema) == schema
    with pytest.raises(ValueError, match="expected a boolean `where` clause"):
        Filter(Term("a + 1")).apply_field(schema)


def test_apply_arrow_family():
    t = _table()
    f = Filter("a > 1")
    assert f.apply_arrow_table(t).to_pylist() == t.filter(pa.compute.field("a") > 1).to_pylist()
    batch = t.to_batches()[0]
    kept = f.apply_arrow_batch(batch)
    assert kept.to_pylist() == [{"a": 5, "s": "y"}, {"a": 7, "s": None}]
    # Every row kept: the caller's own batch, but never through apply_arrow.
    every = Filter("a > 0 or a is null")
    assert every.apply_arrow_batch(batch) is batch
    again = every.apply_arrow(batch)
    assert again is not batch and again.equals(batch)
    assert isinstance(f.apply_arrow(t), pa.Table)
    reader = f.apply_arrow(t.to_reader())
    assert isinstance(reader, pa.RecordBatchReader) and reader.read_all().num_rows == 2
    with pytest.raises(TypeError, match="expected a pyarrow.RecordBatchReader or Arrow C stream reader"):
        f.apply_arrow(5)
    with pytest.raises(TypeError, match="expected a pyarrow.Table"):
        f.apply_arrow_table(batch)


def test_apply_arrow_array_keeps_struct_rows():
    array = pa.array([{"a": 1}, None, {"a": 3}], pa.struct([("a", pa.int64())]))
    assert Filter("a > 1").apply_arrow_array(array).to_pylist() == [{"a": 3}]
    with pytest.raises(ValueError, match="expected a struct array to filter"):
        Filter("a > 1").apply_arrow_array(pa.array([1]))


def test_readers_bind_at_once_and_evaluate_at_the_pull():
    t = pa.table({"a": pa.array([1, 0], pa.int64())})
    with pytest.raises(ValueError, match="missing|unknown|column"):
        Filter("zz > 1").apply_arrow_reader(t.to_reader())
    # The always-true filter never looks at the stream's schema.
    assert Filter.always_true().apply_arrow_reader(t.to_reader()).read_all() == t
    pulled = []

    def batches():
        for b in t.to_batches():
            pulled.append(b)
            yield b

    source = pa.RecordBatchReader.from_batches(t.schema, batches())
    lazy = Filter("10 / a > 1").apply_arrow_reader(source)
    assert pulled == []
    with pytest.raises(Exception, match="division|zero"):
        lazy.read_all()


def test_apply_records():
    rows = Filter("a > 1").apply_records([{"a": 1, "s": "x"}, {"a": 2, "s": "y"}])
    assert isinstance(rows, Records)
    assert rows.collect() == [{"a": 2, "s": "y"}]
    with pytest.raises(ValueError, match="expected a declared schema, or at least one record"):
        Filter("a > 1").apply_records([])
    declared = Field("row", "struct(a: int64)", nullable=False)
    assert Filter("a > 1").apply_records([], schema=declared).collect() == []


def test_record_options_answer_a_filter():
    options = RecordOptions("application/vnd.apache.arrow.file")
    assert isinstance(options.filter, Filter) and options.filter.is_always_true
    options.filter = Filter("a > 1")
    assert options.filter == Filter("a > 1")
    options.filter = Term("a < 2")
    assert str(options.filter) == "a < 2"


def test_bound_explain_and_partition_split():
    schema = Field(
        "row",
        pa.schema(
            [
                pa.field("year", pa.int64(), metadata={"FIELD:partition": "true"}),
                pa.field("a", pa.int64()),
            ]
        ),
        nullable=False,
    )
    bound = Term("year = 2024 and a > 1").bind(schema)
    partition, rest = bound.partition_split()
    assert (str(partition), str(rest)) == ("year = 2024", "a > 1")
    assert isinstance(partition, Filter) and isinstance(rest, Filter)
    assert [str(f) for f in Term("a > 1").bind(schema).partition_split()] == ["true", "a > 1"]
    assert [str(f) for f in Term("year > 2000").bind(schema).partition_split()] == ["year > 2000", "true"]
    lines = bound.explain().split("\n")
    assert lines[0].startswith("and : bool") and "[cost" in lines[0]
    assert any("column year #0" in line for line in lines)
