"""The partition functions: the directory text of a value, and rows widened
with or narrowed of the columns a partition path spells, for one batch and
for streams, compared with what pyarrow builds by hand."""
import datetime
import decimal

import pyarrow as pa
import pytest

import tessmar._native as N

ROWS = pa.record_batch({"v": pa.array([1, 2, 3], pa.int64()), "s": ["a", "b", "c"]})
PAIRS = [("year", "2024"), ("month", "07")]


def by_hand(rows, pairs):
    for name, value in pairs:
        rows = rows.append_column(pa.field(name, pa.string(), nullable=False), pa.repeat(value, rows.num_rows))
    return rows


def test_constants_and_partition_text():
    assert (N.NULL_PARTITION, N.DEFAULT_RECORD_BATCH_ROW_SIZE, N.AVRO_MAX_SCHEMA_DEPTH) == ("null", 65536, 384)
    cases = [
        (None, N.NULL_PARTITION),
        ("a b", "a b"),
        (7, "7"),
        (datetime.date(2024, 7, 1), "2024-07-01"),
        (decimal.Decimal("1.50"), "1.50"),
    ]
    assert [N.partition_text(value) for value, _ in cases] == [text for _, text in cases]
    with pytest.raises(TypeError):
        N.partition_text(object())


def test_one_batch_is_widened_and_narrowed_as_pyarrow_does():
    widened = N.with_partitions(ROWS, PAIRS)
    assert isinstance(widened, pa.RecordBatch)
    expected = by_hand(ROWS, PAIRS)
    assert widened.to_pydict() == expected.to_pydict()
    assert [f.type for f in widened.schema] == [f.type for f in expected.schema]
    assert widened.schema.field("year").metadata == {b"FIELD:partition": b"true"}
    assert N.with_partitions(ROWS, PAIRS, None).equals(N.with_partitions(ROWS, PAIRS, field=None))
    narrowed = N.without_partitions(widened, PAIRS)
    assert isinstance(narrowed, pa.RecordBatch)
    assert narrowed.equals(widened.drop_columns(["year", "month"]))
    assert N.without_partitions(ROWS, [("other", "x")]).equals(ROWS)


def test_a_declared_field_casts_the_texts():
    field = N.Field.from_arrow_schema(pa.schema([("v", pa.int64()), ("year", pa.int32()), ("month", pa.int8())]))
    widened = N.with_partitions(ROWS, PAIRS, field)
    assert widened.schema.field("year").type == pa.int32()
    assert widened.column("month").to_pylist() == [7, 7, 7]
    # A column the field does not declare stays text.
    assert N.with_partitions(ROWS, [("zone", "eu")], field).schema.field("zone").type == pa.string()


@pytest.mark.parametrize("partitions, error", [
    ([("year",)], ValueError),
    ([("a", "b", "c")], ValueError),
    ({"year": "2024"}, TypeError),
    ([["year", "2024"]], TypeError),
    ([("year", 2024)], TypeError),
    (5, TypeError),
])
def test_partition_arguments(partitions, error):
    with pytest.raises(error):
        N.with_partitions(ROWS, partitions)
    with pytest.raises(error):
        N.without_partitions(ROWS, partitions)


def test_the_iteration_of_partitions_is_raised():
    def pairs():
        yield ("year", "2024")
        raise LookupError("no more")

    with pytest.raises(LookupError, match="no more"):
        N.with_partitions(ROWS, pairs())


class Pulled:
    """A batch stream that counts the batches pulled from it."""

    def __init__(self, batches):
        self.batches, self.pulled = batches, 0

    def reader(self):
        def each():
            for batch in self.batches:
                self.pulled += 1
                yield batch

        return pa.RecordBatchReader.from_batches(self.batches[0].schema, each())


def test_a_stream_is_widened_lazily():
    source = Pulled([ROWS, ROWS.slice(1)])
    reader = N.with_partitions(source.reader(), PAIRS)
    assert isinstance(reader, pa.RecordBatchReader)
    assert reader.schema.names == ["v", "s", "year", "month"]
    assert source.pulled == 0  # the schema is known before the first pull
    batches = list(reader)
    assert source.pulled == 2
    assert [b.to_pydict() for b in batches] == [by_hand(ROWS, PAIRS).to_pydict(),
                                                by_hand(ROWS.slice(1), PAIRS).to_pydict()]
    table = N.with_partitions(pa.Table.from_batches([ROWS]), PAIRS)
    assert isinstance(table, pa.RecordBatchReader)
    assert table.schema.names == ["v", "s", "year", "month"]


def test_a_stream_is_narrowed_lazily_and_passed_through_without_the_columns():
    widened = pa.Table.from_batches([by_hand(ROWS, PAIRS)] * 2)
    reader = N.without_partitions(widened, PAIRS)
    assert isinstance(reader, pa.RecordBatchReader)
    assert reader.schema.names == ["v", "s"]
    assert reader.read_all().equals(widened.drop_columns(["year", "month"]))
    untouched = N.without_partitions(pa.Table.from_batches([ROWS]), PAIRS)
    assert isinstance(untouched, pa.RecordBatchReader)
    assert untouched.schema.equals(ROWS.schema)
    assert untouched.read_all().to_batches()[0].equals(ROWS)


def test_a_bad_value_fails_at_the_pull_of_its_batch():
    field = N.Field.from_arrow_schema(pa.schema([("v", pa.int64()), ("year", pa.int32(), False)]))
    reader = N.with_partitions(pa.Table.from_batches([ROWS]), [("year", "not a year")], field)
    assert reader.schema.field("year").type == pa.int32()
    with pytest.raises(pa.ArrowInvalid, match="partition"):
        reader.read_next_batch()
    with pytest.raises(ValueError):
        N.with_partitions(ROWS, [("year", "not a year")], field)


def test_other_rows_are_refused():
    with pytest.raises(TypeError, match="expected a pyarrow.RecordBatchReader"):
        N.with_partitions([1, 2], PAIRS)
