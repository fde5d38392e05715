"""Bound terms answered over whole PyArrow batches and readers.

pyarrow.compute is the oracle of the kernel kinds; the row tier (`Bound.eval`)
must answer every row alike, except where the tiers are stated to differ.
"""

import math
import random

import pyarrow as pa
import pyarrow.compute as pc
import pytest

from tessmar._native import Term


def root_of(schema):
    return pa.field("row", pa.struct(list(schema)), nullable=False)


def bound(text, schema):
    return Term(text).bind(root_of(schema))


def random_batch(seed, n=200):
    rng = random.Random(seed)

    def maybe(value):
        return None if rng.random() < 0.2 else value

    a = [maybe(rng.randint(-5, 5)) for _ in range(n)]
    b = [maybe(rng.randint(-5, 5)) for _ in range(n)]
    s = [maybe(rng.choice(["", "a", "ab", "b", "B", "abc"])) for _ in range(n)]
    t = [maybe(rng.random() < 0.5) for _ in range(n)]
    return pa.record_batch(
        [pa.array(a, pa.int64()), pa.array(b, pa.int64()), pa.array(s, pa.utf8()), pa.array(t, pa.bool_())],
        names=["a", "b", "s", "t"],
    )


# Each term beside the pyarrow.compute answer of the same rows.
ORACLE = [
    ("a = b", lambda x: pc.equal(x["a"], x["b"])),
    ("a <> b", lambda x: pc.not_equal(x["a"], x["b"])),
    ("a < 2", lambda x: pc.less(x["a"], 2)),
    ("a <= b", lambda x: pc.less_equal(x["a"], x["b"])),
    ("3 > a", lambda x: pc.greater(3, x["a"])),
    ("a >= b", lambda x: pc.greater_equal(x["a"], x["b"])),
    ("s = 'ab'", lambda x: pc.equal(x["s"], "ab")),
    ("s < 'b'", lambda x: pc.less(x["s"], "b")),
    ("a > 0 and t", lambda x: pc.and_kleene(pc.greater(x["a"], 0), x["t"])),
    ("a > 0 or t", lambda x: pc.or_kleene(pc.greater(x["a"], 0), x["t"])),
    ("not t", lambda x: pc.invert(x["t"])),
    ("a is null", lambda x: pc.is_null(x["a"])),
    ("s is not null", lambda x: pc.is_valid(x["s"])),
    ("a between b and 3", lambda x: pc.and_kleene(pc.greater_equal(x["a"], x["b"]), pc.less_equal(x["a"], 3))),
    ("a in (1, 2, b)",
     lambda x: pc.or_kleene(pc.or_kleene(pc.equal(x["a"], 1), pc.equal(x["a"], 2)), pc.equal(x["a"], x["b"]))),
    ("a is distinct from b",
     lambda x: pc.if_else(pc.and_kleene(pc.is_valid(x["a"]), pc.is_valid(x["b"])), pc.not_equal(x["a"], x["b"]),
                          pc.not_equal(pc.is_valid(x["a"]), pc.is_valid(x["b"])))),
]


def variants(batch):
    """The batch as it stands, a window of it, and with its text column dictionary-encoded."""
    yield "plain", batch
    yield "sliced", batch.slice(17, 150)
    encoded = batch.set_column(2, "s", pc.dictionary_encode(batch.column(2)))
    yield "dictionary", encoded


@pytest.mark.parametrize("text, oracle", ORACLE, ids=[t for t, _ in ORACLE])
def test_kernels_answer_as_pyarrow_compute(text, oracle):
    for seed in range(3):
        for label, batch in variants(random_batch(seed)):
            b = bound(text, batch.schema)
            got = b.evaluate_arrow_batch(batch)
            want = oracle(batch)
            assert got.to_pylist() == want.to_pylist(), (text, seed, label)
            mask = b.filter_mask_arrow_batch(batch)
            assert mask.null_count == 0
            assert mask.to_pylist() == [v is True for v in want.to_pylist()]
            assert b.filter_arrow_batch(batch).to_pylist() == batch.filter(want).to_pylist()


# Terms the two tiers must answer alike, each over the rows of random batches.
AGREEMENT = [
    "a + 1 > b", "lower(s) = 'b'", "a in ()", "a in (1, null)", "coalesce(a, b) * 2", "s like 'a%'",
    "case when a > 0 then s else 'neg' end", "a between 1 and b", "not (a = 1) or t", "a is not distinct from b",
    "upper(s)", "cast(a as utf8)", "try_cast(s as int64)", "a % 3 = 0 and s is not null", "1 + 2", "t = (a > 0)",
]


@pytest.mark.parametrize("text", AGREEMENT)
def test_row_and_batch_tiers_agree(text):
    batch = random_batch(7, n=60)
    b = bound(text, batch.schema)
    got = b.evaluate_arrow_batch(batch).to_pylist()
    rows = batch.to_pylist()
    want = [b.eval(row) for row in rows]
    if text == "a in ()":
        # The one stated deviation: rows answer null for a null needle, batches false.
        want = [False if w is None else w for w in want]
    assert got == want


@pytest.mark.parametrize("layout", [pa.large_utf8(), pa.string_view()])
@pytest.mark.parametrize("text", ["s like '%'", "s not like '%a'", "s ilike 'A%'", "cast(s as utf8) is null",
                                  "cast(s as utf8) = ''"])
def test_text_layouts_answer_as_utf8_in_both_tiers(layout, text):
    # Empty texts stay empty whatever the column's layout: polars writes large strings.
    batch = random_batch(11, n=80)
    other = batch.set_column(2, "s", batch.column(2).cast(layout))
    want = bound(text, batch.schema).evaluate_arrow_batch(batch).to_pylist()
    b = bound(text, other.schema)
    assert b.evaluate_arrow_batch(other).to_pylist() == want
    assert [b.eval(row) for row in other.to_pylist()] == want
    assert "" in batch.column(2).to_pylist()


def test_float_comparisons_follow_total_order_in_both_tiers():
    batch = pa.record_batch([pa.array([math.nan, -0.0, 0.0, math.inf, None, 1.5], pa.float64())], names=["f"])
    cases = {
        "f = f": [True, True, True, True, None, True],
        "f > 1e308": [True, False, False, True, None, False],
        "f < 0.0": [False, True, False, False, None, False],
        "f in (1.5, 0.0)": [False, False, True, False, None, True],
        "f between -1.0 and 2.0": [False, True, True, False, None, True],
    }
    for text, want in cases.items():
        b = bound(text, batch.schema)
        assert b.evaluate_arrow_batch(batch).to_pylist() == want, text
        assert [b.eval(row) for row in batch.to_pylist()] == want, text


def test_uuid_values_compare_by_their_bytes():
    import uuid

    values = [uuid.UUID(int=1), uuid.UUID(int=2), None]
    batch = pa.record_batch([pa.array([v.bytes if v else None for v in values], pa.uuid())], names=["u"])
    b = bound("u = u", batch.schema)
    assert b.evaluate_arrow_batch(batch).to_pylist() == [True, True, None]
    assert bound("u is distinct from u", batch.schema).evaluate_arrow_batch(batch).to_pylist() == [False] * 3


def test_constants_broadcast_and_zero_rows():
    batch = random_batch(1, n=5)
    assert bound("1 + 2", batch.schema).evaluate_arrow_batch(batch).to_pylist() == [3] * 5
    empty = batch.slice(0, 0)
    for text in ["a > 1", "a + 1", "1 + 2", "and()", "s is null", "a in ()"]:
        try:
            b = bound(text, empty.schema)
        except ValueError:
            continue
        assert len(b.evaluate_arrow_batch(empty)) == 0, text


def test_columns_by_case_and_missing_columns():
    batch = random_batch(2, n=8)
    b = bound("A > 0", batch.schema)
    upper = batch.rename_columns(["A", "B", "S", "T"])
    assert b.evaluate_arrow_batch(upper).to_pylist() == pc.greater(batch["a"], 0).to_pylist()
    with pytest.raises(ValueError, match="^incompatible Arrow record schema: expected the batch to carry column a$"):
        b.evaluate_arrow_batch(batch.drop_columns(["a"]))


def test_filter_batch_and_mask():
    batch = random_batch(3, n=30)
    assert bound("a is null or a = a", batch.schema).filter_arrow_batch(batch) is batch
    with pytest.raises(ValueError, match="expected a boolean term to filter with, got int64"):
        bound("a + 1", batch.schema).filter_mask_arrow_batch(batch)
    nulls = bound("a > null", batch.schema)
    assert nulls.filter_mask_arrow_batch(batch).to_pylist() == [False] * 30
    assert nulls.filter_arrow_batch(batch).num_rows == 0


class CountingStream:
    """A stream known only by `__arrow_c_stream__`, counting the batches pulled from it."""

    def __init__(self, batches):
        self.batches = batches
        self.pulled = 0

    def __arrow_c_stream__(self, requested_schema=None):
        def pull():
            for batch in self.batches:
                self.pulled += 1
                yield batch

        return pa.RecordBatchReader.from_batches(self.batches[0].schema, pull()).__arrow_c_stream__()


def test_filter_reader_is_lazy_and_keeps_empty_batches():
    batches = [random_batch(4, n=10), random_batch(5, n=10)]
    stream = CountingStream(batches)
    b = bound("a > 100", batches[0].schema)
    reader = b.filter_arrow_reader(stream)
    assert isinstance(reader, pa.RecordBatchReader)
    assert stream.pulled == 0
    first = reader.read_next_batch()
    assert first.num_rows == 0 and first.schema == batches[0].schema
    assert stream.pulled == 1
    assert reader.read_next_batch().num_rows == 0
    with pytest.raises(StopIteration):
        reader.read_next_batch()

    kept = bound("a > 0", batches[0].schema).filter_arrow_reader(pa.RecordBatchReader.from_batches(
        batches[0].schema, batches)).read_all()
    assert kept.to_pylist() == pa.Table.from_batches(batches).filter(pc.greater(
        pa.Table.from_batches(batches)["a"], 0)).to_pylist()


def test_filter_reader_failure_is_the_pulls_error():
    batch = random_batch(6, n=4)
    b = bound("a > 0", batch.schema)
    other = batch.drop_columns(["a"])
    reader = b.filter_arrow_reader(pa.RecordBatchReader.from_batches(other.schema, [other]))
    with pytest.raises(Exception, match="expected the batch to carry column a"):
        reader.read_all()


def test_bridge_refusals_name_the_type():
    import pandas as pd
    import polars as pl

    batch = random_batch(8, n=3)
    b = bound("a > 0", batch.schema)
    reader_text = "^expected a pyarrow.RecordBatchReader or Arrow C stream reader, got "
    refused = [
        (pa.Table.from_batches([batch]), "pyarrow.lib.Table"),
        (batch, "pyarrow.lib.RecordBatch"),
        (batch.to_pandas(), "pandas.DataFrame"),
        (pl.from_arrow(batch), "polars.dataframe.frame.DataFrame"),
        (pl.from_arrow(batch).lazy(), "polars.lazyframe.frame.LazyFrame"),
        (1, "int"),
    ]
    for value, name in refused:
        with pytest.raises(TypeError, match=reader_text + name.replace(".", r"\.") + "$"):
            b.filter_arrow_reader(value)
    for method in [b.evaluate_arrow_batch, b.filter_mask_arrow_batch, b.filter_arrow_batch]:
        with pytest.raises(TypeError, match="^expected a pyarrow.RecordBatch, got int$"):
            method(1)
        with pytest.raises(TypeError, match="^expected a pyarrow.RecordBatch, got pyarrow.lib.Table$"):
            method(pa.Table.from_batches([batch]))
    with pytest.raises(TypeError):
        b.evaluate_arrow_batch()
    assert b.filter_arrow_batch(batch=batch).num_rows == pc.sum(pc.greater(batch["a"], 0)).as_py()


class Unnameable(type):
    def __getattribute__(cls, name):
        if name in ("__qualname__", "__module__"):
            raise RuntimeError("no name")
        return super().__getattribute__(name)


def test_unnameable_types_and_consumed_capsules():
    batch = random_batch(9, n=3)
    b = bound("a > 0", batch.schema)

    class Odd(metaclass=Unnameable):
        pass

    with pytest.raises(TypeError, match="^expected a pyarrow.RecordBatch, got an unnameable value$"):
        b.filter_arrow_batch(Odd())

    capsule = pa.RecordBatchReader.from_batches(batch.schema, [batch]).__arrow_c_stream__()

    class Reused:
        def __arrow_c_stream__(self, requested_schema=None):
            return capsule

    assert b.filter_arrow_reader(Reused()).read_all().num_rows == pc.sum(pc.greater(batch["a"], 0)).as_py()
    with pytest.raises(ValueError, match="already released"):
        b.filter_arrow_reader(Reused())
