"""`TextOptions` shaping PyArrow data: the declared field, the where and select
sections, the stored root and the limits, each equal to what the plain-text
`RecordOptions` answers for the same settings."""

from __future__ import annotations

import re
import threading

import pyarrow as pa
import pyarrow.compute
import pytest

import tessmar._native as N

TEXT = "text/plain"


def both(**settings):
    """A `TextOptions` and a plain-text `RecordOptions` holding the settings."""
    made = (N.TextOptions(), N.RecordOptions(TEXT))
    for options in made:
        for name, value in settings.items():
            setattr(options, name, value)
    return made


TABLE = pa.table({"a": pa.array([1, 2, 3, 300], pa.int64()), "b": pa.array(["w", "x", "y", None])})
BATCH = TABLE.to_batches()[0]


def reader():
    return pa.RecordBatchReader.from_batches(TABLE.schema, TABLE.to_batches(max_chunksize=2))


@pytest.mark.parametrize(
    ("settings", "existing", "want"),
    [({}, None, TABLE),
     ({"field": pa.schema([("a", pa.int32()), ("b", pa.utf8())])}, None,
      TABLE.cast(pa.schema([("a", pa.int32()), ("b", pa.utf8())]))),
     ({"field": pa.schema([("a", pa.int16()), ("b", pa.utf8())]), "safe": True}, None,
      TABLE.cast(pa.schema([("a", pa.int16()), ("b", pa.utf8())]))),
     ({"field": pa.schema([("a", pa.int8()), ("b", pa.utf8())]), "safe": True}, None,
      pa.table({"a": pa.array([1, 2, 3, None], pa.int8()), "b": TABLE["b"]})),
     # The stored root casts with `safe` on whatever the options say.
     ({}, pa.schema([("a", pa.int8()), ("b", pa.utf8()), ("c", pa.int64())]),
      pa.table({"a": pa.array([1, 2, 3, None], pa.int8()), "b": TABLE["b"], "c": pa.nulls(4, pa.int64())})),
     ({"filter": True, "select": None}, None, TABLE)],
    ids=["nothing", "declared", "declared safe", "declared nulls", "existing", "every row and column"],
)
def test_shaping(settings, existing, want):
    for options in both(**settings):
        batch = options.apply_arrow_batch(BATCH, existing)
        assert pa.Table.from_batches([batch]).equals(want), options
        assert options.apply_arrow_reader(reader(), existing=existing).read_all().equals(want), options


def test_shaping_refusals():
    for options in both(field=pa.schema([("a", pa.int8()), ("b", pa.utf8())])):
        with pytest.raises(ValueError):
            options.apply_arrow_batch(BATCH)
        shaped = options.apply_arrow_reader(reader())
        # The layers run as batches are pulled: the second one does not fit.
        assert shaped.read_next_batch().num_rows == 2
        with pytest.raises(ValueError):
            shaped.read_next_batch()
        for whole in (TABLE, BATCH):
            with pytest.raises(TypeError, match=r"^expected a pyarrow.RecordBatchReader or Arrow C stream reader, "
                                                r"got pyarrow.lib."):
                options.apply_arrow_reader(whole)
        with pytest.raises(TypeError):
            options.apply_arrow_batch(BATCH, existing=3)


@pytest.mark.parametrize(
    ("settings", "want"),
    [({"filter": "a > 1"}, TABLE.filter(pa.compute.field("a") > 1)),
     ({"select": ["b"]}, TABLE.select(["b"])),
     ({"filter": "a > 1", "select": "a * 2 as d"}, pa.table({"d": pa.array([4, 6, 600], pa.int64())})),
     # The alias decides: the where runs over what the select publishes.
     ({"filter": "d > 4", "select": "a * 2 as d"}, pa.table({"d": pa.array([6, 600], pa.int64())})),
     ({"filter": "a > 1000", "select": "b"}, TABLE.select(["b"]).slice(0, 0))],
    ids=["where", "select", "where then select", "select then where", "no row"],
)
def test_where_and_select_sections(settings, want):
    for options in both(**settings):
        assert pa.Table.from_batches([options.apply_arrow_batch(BATCH)], want.schema).equals(want), options
        assert options.apply_arrow_reader(reader()).read_all().equals(want), options
    for options in both(filter="z > 1"):
        with pytest.raises(ValueError, match="z"):
            options.apply_arrow_reader(reader())
    # Batch by batch: the first batch (a = 1, 2) loses every row and still arrives.
    for options in both(filter="a > 2"):
        assert [batch.num_rows for batch in options.apply_arrow_reader(reader())] == [0, 2]


def test_readers_do_not_read_the_options_again():
    for options in both(field=pa.schema([("a", pa.int32()), ("b", pa.utf8())])):
        shaped = options.apply_arrow_reader(reader())
        options.field = pa.schema([("a", pa.utf8())])
        hash(options)
        assert shaped.read_all().schema.field("a").type == pa.int32()
        options = options.__copy__()
        options.max_row_size = 3
        limited = options.limit_arrow_reader(reader())
        options.max_row_size = 1
        assert limited.read_all().num_rows == 3


class CountingReader:
    """A stream of int64 batches of the given sizes that counts its pulls."""

    def __init__(self, sizes):
        self.pulls = 0
        schema = pa.schema([("a", pa.int64())])

        def batches():
            for size in sizes:
                self.pulls += 1
                yield pa.record_batch({"a": pa.array(range(size), pa.int64())})

        self.reader = pa.RecordBatchReader.from_batches(schema, batches())


@pytest.mark.parametrize(
    ("rows", "byte_size", "sizes", "answered", "pulls"),
    [(10, None, [4, 4, 4, 4], [4, 4, 2], 3), (8, None, [4, 4, 4], [4, 4], 2), (0, None, [4], [], 0),
     (None, 0, [4], [], 0), (None, None, [4, 4], [4, 4], 2), (None, 1, [4, 4], [1], 1), (3, 20, [4], [2], 1)],
)
def test_limit_arrow_reader(rows, byte_size, sizes, answered, pulls):
    for options in both(max_row_size=rows, max_byte_size=byte_size):
        source = CountingReader(sizes)
        assert [b.num_rows for b in options.limit_arrow_reader(source.reader)] == answered
        assert source.pulls == pulls


def test_limits_with_merge_keys_are_refused():
    for options in both(merge_by=["id"]):
        assert options.limit_arrow_reader(CountingReader([1]).reader).read_all().num_rows == 1
        options.max_row_size, options.max_byte_size = 5, 20
        with pytest.raises(ValueError, match=r"^invalid record value at \$: expected max_row_size and max_byte_size "
                                             r"without merge_by - a truncated merge .*, got max_row_size = 5 and "
                                             r"max_byte_size = 20 with merge_by `id`$"):
            options.limit_arrow_reader(CountingReader([1]).reader)


def test_shaped_readers_chain_lazily_with_their_errors():
    declared = pa.schema([pa.field("a", pa.int32(), metadata={"unit": "m"}), ("b", pa.utf8())], metadata={"k": "v"})
    for options in both(field=declared, max_row_size=6):
        source = CountingReader([4, 4, 4])
        limited = options.limit_arrow_reader(options.apply_arrow_reader(source.reader))
        batches = list(limited)
        assert [b.num_rows for b in batches] == [4, 2] and source.pulls == 2
        assert all(b.schema.field("a").metadata == {b"unit": b"m"} for b in batches)
        assert batches[1].column("a").to_pylist() == [0, 1] and limited.schema.metadata == {b"k": b"v"}
        # A shaped reader read in part hands the rest of its stream on.
        shaped = options.apply_arrow_reader(reader())
        assert shaped.read_next_batch().num_rows == 2
        assert options.limit_arrow_reader(shaped).read_all().column("a").to_pylist() == [3, 300]
        assert list(shaped) == []
    # A layer's failure reaches the end of the chain with its own kind and words.
    for options in both(field=pa.schema([("a", pa.int8()), ("b", pa.utf8())]), max_row_size=10):
        shaped = options.apply_arrow_reader(reader())
        assert shaped.read_next_batch().num_rows == 2
        with pytest.raises(ValueError) as direct:
            shaped.read_next_batch()
        chained = options.limit_arrow_reader(options.apply_arrow_reader(reader()))
        assert chained.read_next_batch().num_rows == 2
        with pytest.raises(type(direct.value), match=rf"^{re.escape(str(direct.value))}$"):
            chained.read_next_batch()


def test_a_reader_read_back_shares_the_borrow_of_its_stream():
    entered, leave = threading.Event(), threading.Event()

    def blocking():
        yield pa.record_batch({"a": [1]})
        entered.set()
        leave.wait(10)
        yield pa.record_batch({"a": [2]})

    options = N.TextOptions()
    options.max_row_size = 5
    shaped = options.apply_arrow_reader(pa.RecordBatchReader.from_batches(pa.schema([("a", pa.int64())]), blocking()))
    limited = options.limit_arrow_reader(shaped)
    assert limited.read_next_batch().column(0).to_pylist() == [1]
    answers = []
    worker = threading.Thread(target=lambda: answers.append(shaped.read_next_batch()))
    worker.start()
    try:
        assert entered.wait(10)
        with pytest.raises(pa.ArrowInvalid, match="Already borrowed"):
            limited.read_next_batch()
    finally:
        leave.set()
        worker.join(10)
    assert answers[0].column(0).to_pylist() == [2]
