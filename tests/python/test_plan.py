"""Plans and expressions as Python values, and what they do to Arrow data and
native rows, checked against duckdb and polars running the same statement."""
import copy
import json
import pickle
import re

import duckdb
import polars as pl
import numpy as np
import pyarrow as pa
import pytest
import xxhash

from tessmar import Expression, Field, Filter, Plan, Records, RecordOptions, Selector, Term, TextOptions


def _table():
    return pa.table({
        "id": pa.array(range(8), pa.int64()),
        "a": pa.array([7, 3, None, 9, 5, 6, 12, 1], pa.int64()),
        "b": pa.array(["x", "y", "z", None, "y", "w", "x", "v"]),
    })


def _chunked():
    table = _table()
    return pa.Table.from_batches(table.to_batches(max_chunksize=3))


# ---- construction and reading ---------------------------------------------------


def test_empty_plan_getters():
    for plan in (Plan(), Plan(None)):
        assert plan.is_empty and plan.is_identity
        for name in ("verb", "create_target", "write_target", "source", "source_plan", "schema", "limit", "offset"):
            assert getattr(plan, name) is None, name
        assert plan.root_name == "row" and plan.root_metadata == {} and plan.ordering == []
        assert len(plan.merge_by) == 0 and len(plan.selector) == 0 and plan.filter.is_always_true
        assert str(plan) == "select *"


@pytest.mark.parametrize("value, text", [
    ("select a where a > 1", "select a where a > 1"),
    (Selector("a, b"), "select a, b"),
    (Filter("a > 1"), "where a > 1"),
    (Expression("where a > 1; select b"), "select b where a > 1"),
    (Plan("select a limit 2"), "select a limit 2"),
    ("where a > 1", "where a > 1"),
])
def test_constructor_forms(value, text):
    plan = Plan(value)
    assert str(plan) == text and Plan.parse(text) == plan


@pytest.mark.parametrize("value, message", [
    (5, r"invalid record value at \$: expected the text of a plan or null, got "),
    (Expression("select a; where a > 1"), r"at \$\.plan: expected one plan, got a sequence that `where a > 1`"),
    ("select a; select b", r"at \$\.plan: expected one plan"),
])
def test_constructor_refusals(value, message):
    with pytest.raises(ValueError, match=message):
        Plan(value)


def test_plans_of_fields():
    row = Plan(Field("row", "struct(a: int32)", nullable=False))
    assert row.create_target is None and row.root_name == "row" and str(row.schema) == "a int32 null"
    prices = Plan.from_field(Field("prices", "struct(a: int32)", nullable=False))
    assert prices.create_target == "prices" and prices.root_name == "prices"
    assert prices.field().name == "prices" and not prices.is_empty
    only_create = Plan().with_create("a int32")
    assert only_create.is_identity and not only_create.is_empty and only_create.root_name == "row"


@pytest.mark.parametrize("verb, canonical", [
    ("Insert   OVERWRITE", "insert overwrite"), ("merge", "upsert into"), ("append to", "insert into"),
    ("delete", "delete from"), ("replace into", "insert overwrite"),
])
def test_write_verbs(verb, canonical):
    assert Plan().with_write(verb, "db.t").verb == canonical
    assert Plan().with_write(verb).write_target is None


def test_builders():
    upsert = Plan().with_write("upsert", "db.t").with_write("insert", "db.t")
    assert upsert.verb == "insert into" and upsert.write_target == "db.t"
    merged = upsert.with_merge_by(["id"])
    assert (merged.verb, merged.write_target, str(merged.merge_by)) == ("upsert into", "db.t", "id")
    assert merged.with_merge_by([]).verb is None
    assert Plan("select a").with_merge_by([]) == Plan("select a")
    nested = Plan().with_source(Plan.parse("select a from t"))
    assert nested.source.startswith("(") and nested.source.endswith(")") and nested.source_plan == Plan("select a from t")
    assert Plan().with_source("db.t").source == "db.t"
    for value in (None, True):
        assert Plan("where a > 1").with_filter(value).filter.is_always_true
    assert Plan().with_limit(3).with_limit(None).limit is None
    assert Plan().with_offset(2 ** 64 - 1).offset == 2 ** 64 - 1
    keys = Plan().with_ordering(["a", ("b", "DESC"), ("c", "asc", "First")]).ordering
    assert [(str(t), d, n) for t, d, n in keys] == [("a", "asc", "last"), ("b", "desc", "last"), ("c", "asc", "first")]
    assert isinstance(keys[0][0], Term)
    assert Plan("select a, B where b > 1 order by c").columns() == ["b", "a", "c"]
    assert Plan("where b > 1").read_columns() is None and Plan("select a").read_columns() == ["a"]
    assert Plan("select :a where x = :b").parameters() == ["b", "a"]
    assert Plan("create t (a int32) select a where a > 1 order by a limit 3").read_sections() == \
        Plan("select a where a > 1 order by a limit 3")
    assert Plan("select a").into_expression().kind == "select"
    assert Plan("select a order by a").into_expression().kind == "plan"


@pytest.mark.parametrize("call, error, message", [
    (lambda: Plan().with_write("truncate"), ValueError,
     r'^unknown write verb "truncate"; expected "insert into", "insert overwrite", "upsert into", "delete from", '
     r"or one of their aliases$"),
    (lambda: Plan().with_ordering([("a", "down")]), ValueError,
     r'^unknown sort direction "down"; expected "asc" or "desc"$'),
    (lambda: Plan().with_ordering([("a", "asc", "Middle")]), ValueError,
     r'^unknown null placement "middle"; expected "first" or "last"$'),
    (lambda: Plan().with_source(None), ValueError,
     "^expected the text of a target - a quoted URL or a catalog path - got another object$"),
    (lambda: Plan().with_write("insert", Term("a")), ValueError, "expected the text of a target"),
    (lambda: Plan().with_limit(-1), OverflowError, None),
    (lambda: Plan().with_limit(2 ** 64), OverflowError, None),
    (lambda: Plan().with_write(3), TypeError, "verb"),
    (lambda: Plan.parse(5), TypeError, "text"),
])
def test_builder_refusals(call, error, message):
    with pytest.raises(error, match=message):
        call()


def test_identity_of_plans():
    plan = Plan.parse("select a, b as \"c d\" where a > 1 order by b desc nulls first limit 5 offset 2")
    assert pickle.loads(pickle.dumps(plan)) == plan
    assert copy.deepcopy(plan) == plan and hash(copy.copy(plan)) == hash(plan)
    assert Plan.from_json(plan.into_json()) == plan and Plan().into_json() == "{}"
    digest = xxhash.xxh3_64_intdigest(str(plan).encode())
    assert plan.stable_hash() == digest
    assert hash(plan) == (digest - 2 ** 64 if digest >= 2 ** 63 else digest)
    assert repr(plan) == 'Plan("select a, b as \\"c d\\" where a > 1 order by b desc nulls first limit 5 offset 2")'
    assert (plan == 5) is False
    with pytest.raises(TypeError):
        plan < 5  # noqa: B015
    # Absent sections sort first.
    assert Plan("select a") < Plan("select a limit 1") < Plan("select a limit 2")
    assert sorted([Plan("where b"), Plan("where a")]) == [Plan("where a"), Plan("where b")]


# ---- expressions ----------------------------------------------------------------


@pytest.mark.parametrize("value, kind, text", [
    (None, "select", "select *"),
    (False, "where", "where false"),
    ("where a > 1", "where", "where a > 1"),
    ("where a > 1 order by a", "plan", "where a > 1 order by a"),
    ("select a; where a > 1", "sequence", "select a; where a > 1"),
    (Plan("where a > 1"), "where", "where a > 1"),
    (Selector("a"), "select", "select a"),
    (Filter("a"), "where", "where a"),
    (["select a"], "select", "select a"),
    ([], "sequence", ""),
])
def test_expression_kinds(value, kind, text):
    e = Expression(value)
    assert e.kind == kind and str(e) == text
    assert [e.is_selector, e.is_filter, e.is_plan, e.is_sequence] == [kind == k for k in
                                                                   ("select", "where", "plan", "sequence")]
    assert Expression(str(e)) == e if text else Expression([]) == e


def test_expression_members():
    assert Expression(None).is_identity and Expression(True).as_filter().is_always_true
    assert Expression.parse("where a > 1").as_plan() is None
    e = Expression("select a")
    assert Expression.sequence([e]) == e and Expression.sequence([e]).kind == "select"
    empty = Expression.sequence([])
    assert (empty.kind, empty.steps, empty.is_identity, empty.columns(), str(empty)) == ("sequence", [], True, [], "")
    nested = Expression.sequence([Expression("select a; where b"), "select c"])
    assert [s.kind for s in nested.steps] == ["sequence", "select"]
    assert Expression("select a, b; where c > :p; select :q").columns() == ["a", "b"]
    assert Expression("select a, b; where c > :p; select :q").parameters() == ["p", "q"]
    assert Expression("select z") < Expression("where a") < Expression("where b") < Expression("select a limit 1")
    assert Expression("select a; select b") < Expression("select a; select b; select c")
    assert Expression(Filter("a > 1")) == Expression.filter("a > 1")
    assert hash(Expression(Filter("a > 1"))) == hash(Expression.filter("a > 1"))
    assert Expression.plan("select a").kind == "select"
    for e in (Expression("select a; where a > 1"), Expression("where a > 1 limit 2")):
        assert pickle.loads(pickle.dumps(e)) == e and copy.deepcopy(e) == e
        assert Expression.from_json(e.into_json()) == e
        assert e.stable_hash() == xxhash.xxh3_64_intdigest(str(e).encode())
    with pytest.raises(ValueError, match="expected the text of an expression, a sequence of steps, a boolean, or null"):
        Expression(5)
    with pytest.raises(ValueError, match=r"expected a `select` clause, got `where a > 1`"):
        Expression.select(Expression("where a > 1"))
    root = Field("row", "struct(a: int64, b: utf8)", nullable=False)
    assert [c.name for c in Expression("select a; select a + 1 as c").apply_field(root).dtype] == ["c"]


def _not(layers):
    term = '{"path":[{"field":"a"}]}'
    for _ in range(layers):
        term = '{"not":%s}' % term
    return term


def test_json_texts_read_whole_and_within_the_budget():
    plan = Plan("select a where a > 1 limit 2")
    e = Expression("select a; where a > 1")
    assert json.loads(plan.into_json()) is not None and " " not in e.into_json()
    assert Plan.from_json(plan.into_json() + " \t\r\n") == plan
    assert Expression.from_json(e.into_json() + "\n") == e
    for tail in ("x", "\f", "\u00a0", ";"):
        with pytest.raises(ValueError, match="trailing characters at line 2 column 1"):
            Plan.from_json(plan.into_json() + "\n" + tail)
    # Valid JSON whose filter nests past the term limit reads nothing.
    with pytest.raises(ValueError, match="expected nesting within the hard limit of 32, got 41"):
        Plan.from_json('{"filter":%s}' % _not(40))
    # Nesting past the reader's limit fails while it reads, never on the stack.
    with pytest.raises(ValueError, match="recursion limit exceeded"):
        Expression.from_json('{"sequence":[' * 100000)
    # The third step is the first past the budget: its error, not the fourth's.
    steps = ['{"selector":{}}', '{"filter":%s}' % _not(3), '{"filter":%s}' % _not(34), '{"filter":%s}' % _not(40)]
    with pytest.raises(ValueError, match="got 35$"):
        Expression.from_json('{"sequence":[%s]}' % ",".join(steps))
    with pytest.raises(TypeError):
        Plan.from_json(b"{}")


def test_expression_applications_keep_the_kind():
    batch = _table().to_batches()[0]
    e = Expression("where a > 4; select b order by b limit 2")
    assert e.apply_arrow_batch(batch).to_pydict() == {"b": ["w", "x"]}
    assert Expression(None).apply_arrow_batch(batch) is not batch
    assert isinstance(e.apply_arrow(batch), pa.RecordBatch)
    assert isinstance(e.apply_arrow(_table()), pa.Table)
    assert isinstance(e.apply_arrow(_table().to_reader()), pa.RecordBatchReader)
    got = e.apply_arrow_reader(_table().to_reader()).read_all()
    assert got.to_pydict() == {"b": ["w", "x"]}
    with pytest.raises(ValueError, match="expected a struct array to run a plan over, got int64"):
        e.apply_arrow_array(pa.array([1]))
    rows = e.apply_records(_table().to_pylist(), schema=_table().schema)
    assert isinstance(rows, Records) and rows.collect() == [{"b": "w"}, {"b": "x"}]


# ---- applying plans -------------------------------------------------------------

# Each statement beside the same query in SQL and in polars' lazy plan; `id`
# breaks ties so the oracles agree on one order.
CASES = [
    ("select a, b where a > 5 order by b desc, id limit 100",
     "select a, b from t where a > 5 order by b desc nulls last, id",
     lambda f: f.filter(pl.col("a") > 5).sort(["b", "id"], descending=[True, False], nulls_last=True)
     .select("a", "b").head(100)),
    ("select id, a * 2 as d where b is not null order by d nulls first limit 3 offset 1",
     "select id, a * 2 as d from t where b is not null order by d nulls first limit 3 offset 1",
     lambda f: f.filter(pl.col("b").is_not_null()).select("id", (pl.col("a") * 2).alias("d"))
     .sort("d", nulls_last=False).slice(1, 3)),
    ("select b as x, id where id < 6 order by x, id",
     "select b as x, id from t where id < 6 order by x nulls last, id",
     lambda f: f.filter(pl.col("id") < 6).sort(["b", "id"], nulls_last=True).select(pl.col("b").alias("x"), "id")),
    ("select * where a > 2 offset 2", "select * from t where a > 2 offset 2",
     lambda f: f.filter(pl.col("a") > 2).slice(2)),
    ("select id limit 0", "select id from t limit 0", lambda f: f.select("id").head(0)),
]


@pytest.mark.parametrize("statement, sql, lazy", CASES, ids=[c[0] for c in CASES])
def test_results_equal_duckdb_and_polars(statement, sql, lazy):
    t = _chunked()
    got = Plan.parse(statement).apply_arrow_table(t)
    got.validate(full=True)
    want = duckdb.sql(sql.replace("from t", "from t_arrow"), connection=_duck(t)).arrow()
    if isinstance(want, pa.RecordBatchReader):
        want = want.read_all()
    assert got.schema.names == want.schema.names
    assert got.to_pylist() == want.to_pylist()
    assert got.to_pylist() == lazy(pl.from_arrow(t).lazy()).collect().to_dicts()
    # The same rows however they arrive.
    assert Plan(statement).apply_arrow_reader(t.to_reader()).read_all().to_pylist() == got.to_pylist()
    assert Plan(statement).apply_arrow_batch(t.combine_chunks().to_batches()[0]).to_pylist() == got.to_pylist()
    assert Plan(statement).apply_records(t.to_pylist(), schema=t.schema).collect() == got.to_pylist()
    # The same rows from the layouts polars hands over: texts as views, which
    # the library neither sorts nor takes.
    viewed = pa.table(pl.from_arrow(t))
    assert Plan(statement).apply_arrow_table(viewed).to_pylist() == got.to_pylist()


def test_views_and_categoricals_as_polars_hands_them_over():
    frame = pl.DataFrame({"c": pl.Series(["b", "a", None, "a"], dtype=pl.Categorical),
                          "e": pl.Series(["u", "v", "u", None], dtype=pl.Enum(["u", "v"])),
                          "l": [["p", "q"], None, [], ["a value past twelve bytes"]], "x": [1, 2, 3, 4]})
    batch = pa.table(frame).combine_chunks().to_batches()[0]
    for text, rows in [("c = 'a'", [2, 4]), ("c in ('a', 'b')", [1, 2, 4]), ("e <> 'u'", [2]),
                       ("l[0] = 'p'", [1]), ("l[1] is null", [2, 3, 4])]:
        assert Filter(text).apply_arrow_batch(batch).column("x").to_pylist() == rows, text
    nested = pa.table(pl.DataFrame({"l": [[{"k": "a"}], None, [{"k": "b"}, {"k": None}]], "x": [1, 2, 3]}))
    assert Filter("l[0].k = 'b'").apply_arrow_table(nested).column("x").to_pylist() == [3]
    assert Plan("select x, l[0] as f order by c, x desc").apply_arrow_batch(batch).to_pylist() == [
        {"x": 4, "f": "a value past twelve bytes"}, {"x": 2, "f": None}, {"x": 1, "f": "p"}, {"x": 3, "f": None}]


def test_keys_the_library_cannot_sort_or_filter_take_the_values_they_stand_for():
    words = pa.array(["b", "a", None, "c", "a"])
    runs = pa.RunEndEncodedArray.from_arrays(pa.array([2, 3, 5], pa.int32()), pa.array(["z", None, "a"]))
    coded_runs = pa.RunEndEncodedArray.from_arrays(pa.array([2, 5], pa.int32()), pa.array(["q", "p"]).dictionary_encode())
    views = pa.ListViewArray.from_arrays(pa.array([0, 1, 0, 2, 1], pa.int32()), pa.array([1, 1, 2, 1, 0], pa.int32()),
                                         pa.array([7, 8, 9]))
    table = pa.table({"i": range(5), "d": words.dictionary_encode(), "n": pa.array([3, 1, None, 2, 1]).dictionary_encode(),
                      "r": runs, "q": coded_runs, "v": views})
    for order, rows in [('"d"', [1, 4, 0, 3, 2]), ('"d" desc nulls first', [2, 3, 0, 1, 4]), ('"n"', [1, 4, 3, 0, 2]),
                        ('"r"', [3, 4, 0, 1, 2]), ('"q"', [2, 3, 4, 0, 1])]:
        assert Plan(f"select i order by {order}, i").apply_arrow_table(table).column("i").to_pylist() == rows, order
    # Keys the library's sort has no kernel for: the rows' own order (lists element by element, then by length;
    # unions by member, then value), each with its direction and nulls' place.
    nested = pa.table({"i": range(6), "l": pa.array([[2], [1, 5], None, [1], [], [1, 5, 0]]),
                       "u": pa.UnionArray.from_sparse(pa.array([0, 1, 0, 1, 0, 1], pa.int8()),
                                                      [pa.array([3, 2, 1, 4, 5, 6]), pa.array(list("abcdef"))]),
                       "h": pa.array(np.array([3, 1, 2, np.nan, -0.0, 0.0], dtype=np.float16))})
    for order, rows in [('"l"', [4, 3, 1, 5, 0, 2]), ('"l" desc nulls first', [2, 0, 5, 1, 3, 4]),
                        ('"u"', [2, 0, 4, 1, 3, 5]), ('"h" desc', [0, 2, 1, 4, 5, 3])]:
        assert Plan(f"select i order by {order}, i").apply_arrow_table(nested).column("i").to_pylist() == rows, order
    intervals = pa.table({"m": pa.array([pa.MonthDayNano([1, 0, 0])] * 2, pa.month_day_nano_interval())})
    with pytest.raises(ValueError, match="no row order for month_day_nano_interval"):
        Plan('select * order by "m"').apply_arrow_table(intervals)
    # The library filters neither runs of dictionaries nor list views: their rows are picked.
    kept = Filter("q = 'p' and i <> 3").apply_arrow_table(table)
    assert kept.column("i").to_pylist() == [2, 4] and kept.column("v").to_pylist() == [[7, 8], []]
    assert kept.column("q").to_pylist() == ["p", "p"] and kept.schema == table.schema
    assert Filter("i > 9").apply_arrow_table(table).num_rows == 0


# Batches large enough to be answered in row slices side by side, whose
# order key holds heavy ties and nulls: only in rows the where drops (the
# first places are pruned batch by batch), in kept rows too (nothing is
# pruned), or a key that is no integer.
def _large_table():
    rows = 400_000
    index = np.arange(rows)
    a = (index * 7919) % 16
    b = pa.array((index * 104729) % 60_000, pa.int64(), mask=(a <= 5) & (index % 3 == 0))
    c = pa.array((index * 31) % 50_000, pa.int64(), mask=index % 11 == 0)
    f = pa.array(((index * 13) % 70_001) / 4.0)
    table = pa.table({"id": index, "a": a, "b": b, "c": c, "f": f, "s": pa.array(index % 1000).cast(pa.string())})
    return pa.Table.from_batches(table.to_batches(max_chunksize=150_000))


@pytest.mark.parametrize("statement", [
    "select id, b where a > 5 order by b desc, id limit 100",
    "select id, b, s where a > 5 order by b, id limit 70 offset 30",
    "select id, c where a > 5 order by c desc nulls first, id limit 40",
    "select id, c where a > 5 order by c, id limit 40",
    "select id, f where a > 5 and s <> '7' order by f desc, id limit 25",
    "select id where a > 5 order by b * 2 desc, id limit 10",
    "select id, b where a > 100 order by b limit 5",
    "select id, c order by c desc, id limit 50",
    "select id, a order by a, id limit 20",
])
def test_large_batches_where_and_first_places_equal_duckdb(statement):
    t = _large_table()
    got = Plan.parse(statement).apply_arrow_table(t)
    got.validate(full=True)
    sql = re.sub(r" (where|order)", r" from t_arrow \1", statement, count=1)
    sql = sql.replace("desc,", "desc nulls last,") if "nulls first" not in sql else sql
    sql = sql.replace("order by b,", "order by b nulls last,").replace("order by c,", "order by c nulls last,")
    want = duckdb.sql(sql, connection=_duck(t)).arrow()
    if isinstance(want, pa.RecordBatchReader):
        want = want.read_all()
    assert got.to_pylist() == want.to_pylist()


def _duck(table):
    connection = duckdb.connect()
    connection.register("t_arrow", table)
    return connection


def test_apply_family_edges():
    batch = _table().to_batches()[0]
    assert Plan().apply_arrow_batch(batch).equals(batch)
    none = Plan("where false").apply_arrow_batch(batch)
    assert isinstance(none, pa.RecordBatch) and none.num_rows == 0 and none.schema.names == ["id", "a", "b"]
    with pytest.raises(TypeError, match="expected a pyarrow.RecordBatchReader or Arrow C stream reader, got "
                                        "pyarrow.lib.Table"):
        Plan().apply_arrow_reader(_table())
    with pytest.raises(ValueError, match="expected a declared schema, or at least one record to infer one from; "
                                         "got neither$"):
        Plan("select a limit 1").apply_records([], schema=None)
    declared = Field("row", "struct(a: int64)", nullable=False)
    assert Plan("select a limit 1").apply_records([], schema=declared).collect() == []
    with pytest.raises(ValueError, match="expected a named record to infer a schema from, got "):
        Plan("select a limit 1").apply_records([5])
    with pytest.raises(ValueError, match="zz"):
        Plan("select a order by zz").apply_arrow_table(_table())
    # A limit stops reading: the source's later batches are never produced.
    produced = []

    def batches():
        for b in _chunked().to_batches():
            produced.append(b.num_rows)
            yield b

    reader = pa.RecordBatchReader.from_batches(_table().schema, batches())
    assert Plan("select id limit 4").apply_arrow_reader(reader).read_all().column("id").to_pylist() == [0, 1, 2, 3]
    assert produced == [3, 3]
    # An order by drains a stream Python feeds while the call runs without the interpreter lock.
    reader = pa.RecordBatchReader.from_batches(_table().schema, iter(_chunked().to_batches()))
    assert Plan("select id order by a desc limit 2").apply_arrow_reader(reader).read_all().column("id").to_pylist() == \
        [6, 3]


# ---- the plan of record and text options --------------------------------------------


@pytest.mark.parametrize("make", [lambda: RecordOptions("application/vnd.apache.parquet"), TextOptions])
def test_options_plan_reads_and_sets_sections(make):
    options = make()
    assert options.plan == Plan()
    options.max_row_size = 7
    options.plan = "select a where a > 1"
    assert (str(options.select), str(options.filter), options.max_row_size) == ("a", "a > 1", 7)
    assert str(options.plan) == "select a where a > 1 limit 7"
    options.plan = Plan("select a limit 10").with_merge_by(["a"])
    assert (options.max_row_size, str(options.merge_by)) == (10, "a")
    assert options.plan.verb == "upsert into"
    options.plan = "where b"  # no write section: the merge keys go
    assert len(options.merge_by) == 0 and len(options.select) == 0 and str(options.filter) == "b"
    options.plan = Field("prices", "struct(a: int32)", nullable=False)
    assert options.name == "prices" and options.field.name == "prices"
    assert options.plan.create_target == "prices"
    with pytest.raises(ValueError, match=r"\$\.plan"):
        options.plan = Expression("select a; select b")
    with pytest.raises(ValueError, match="expected each match key column once"):
        options.plan = Plan().with_merge_by(["a", "A"])
    assert str(options.merge_by) == "a, A"
