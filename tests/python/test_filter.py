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


def _varied_batches(count):
    """Batches of 0 to 63 rows with nulls in b, every fifth one empty."""
    out = []
    for k in range(count):
        rows = 0 if k % 5 == 4 else 1 + (k * 37) % 64
        a = [(k + r) % 11 for r in range(rows)]
        b = [None if (k + r) % 7 == 0 else (k * r) % 5 for r in range(rows)]
        out.append(pa.record_batch([pa.array(a, pa.int64()), pa.array(b, pa.int64())], names=["a", "b"]))
    return out


@pytest.fixture(params=[1, 4, None], ids=["one-thread", "four-threads", "all-threads"])
def pool_threads(request):
    before = pa.cpu_count()
    pa.set_cpu_count(request.param or before)
    yield
    pa.set_cpu_count(before)


@pytest.mark.parametrize(
    "where, count",
    [
        ("a > 5 and b < 3", 300),
        ("a > 100", 40),  # every batch delivered empty
        ("a >= 0", 40),  # every row kept
        ("b is null or a = 3", 120),
        ("a > 5", 1),
    ],
)
def test_reader_answers_as_batch_by_batch(pool_threads, where, count):
    batches = _varied_batches(count)
    f = Filter(where)
    want = [f.apply_arrow_batch(b) for b in batches]
    got = list(f.apply_arrow_reader(pa.RecordBatchReader.from_batches(batches[0].schema, iter(batches))))
    assert [b.num_rows for b in got] == [b.num_rows for b in want]
    assert all(g.equals(w) and g.schema == w.schema for g, w in zip(got, want))


def test_reader_failures_come_in_their_place(pool_threads):
    batches = _varied_batches(60)
    schema = batches[0].schema

    def failing_source():
        yield from batches[:37]
        raise RuntimeError("the source broke")

    f = Filter("a > 5 and b < 3")
    got = []
    with pytest.raises(Exception, match="the source broke"):
        for b in f.apply_arrow_reader(pa.RecordBatchReader.from_batches(schema, failing_source())):
            got.append(b)
    assert [b.num_rows for b in got] == [f.apply_arrow_batch(b).num_rows for b in batches[:37]]

    # A batch the filter fails on: the batches before it, then its error.
    overflowing = pa.record_batch([pa.array([1, 2**63 - 1], pa.int64()), pa.array([1, 1], pa.int64())], names=["a", "b"])
    broken = batches[:23] + [overflowing] + batches[23:]
    reader = Filter("a + b > 4").apply_arrow_reader(pa.RecordBatchReader.from_batches(schema, broken))
    got = []
    with pytest.raises(Exception, match="overflow"):
        for b in reader:
            got.append(b)
    assert len(got) == 23


def test_reader_dropped_early_lets_go_of_its_source(pool_threads):
    batches = _varied_batches(400)
    pulled = []
    finished = []

    def source():
        try:
            for b in batches:
                pulled.append(1)
                yield b
        finally:
            finished.append(True)

    reader = Filter("a > 5").apply_arrow_reader(pa.RecordBatchReader.from_batches(batches[0].schema, source()))
    for _ in range(3):
        reader.read_next_batch()
    assert 3 <= len(pulled) < len(batches)
    reader.close()
    del reader
    assert finished == [True]
