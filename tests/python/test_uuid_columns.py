"""UUID columns from pyarrow (`pa.uuid()`, an extension over 16 raw bytes)."""

import uuid

import pyarrow as pa
import pytest

from tessmar import ArrowCastPlan, ChunkedSerie, Field

# Bytes that are no valid UTF-8 text, next to an ordinary UUID and a null.
RAW = [uuid.UUID("6ba7b810-9dad-11d1-80b4-00c04fd430c8").bytes, b"\xff" * 16, b"\x00" * 16, None]
TEXT = ["6ba7b810-9dad-11d1-80b4-00c04fd430c8", "ffffffff-ffff-ffff-ffff-ffffffffffff",
        "00000000-0000-0000-0000-000000000000", None]


def uuid_batch():
    return pa.record_batch([pa.array(RAW, type=pa.uuid()), pa.array([1, 2, 3, 4])], names=["id", "n"])


def stream(batch):
    return pa.RecordBatchReader.from_batches(batch.schema, [batch, batch.slice(1, 2)])


def root(id_type):
    return Field.from_str(
        f'field("row",struct(field("id",{id_type},nullable=true,metadata={{}}),'
        'field("n",int64,nullable=true,metadata={})),nullable=false,metadata={})'
    )


@pytest.mark.parametrize(
    ("id_type", "expected"),
    [
        ("uuid", TEXT),
        ("utf8", TEXT),
        ("fixed_binary(16)", RAW),
        ("binary", RAW),
    ],
)
@pytest.mark.parametrize("through_stream", [False, True])
def test_batch_cast_of_uuid_column(id_type, expected, through_stream):
    batch = uuid_batch()
    if through_stream:
        cast = ChunkedSerie.from_arrow_reader(stream(batch), root(id_type)).chunk(0)
    else:
        cast = ArrowCastPlan(batch.schema, root(id_type)).apply(batch)
    assert [row["id"] for row in cast.as_py()] == expected


def test_stream_without_root_round_trips_equal_to_pyarrow():
    batch = uuid_batch()
    chunked = ChunkedSerie.from_arrow_reader(stream(batch))
    assert str(chunked.field.dtype.field("id").dtype) == "uuid"
    assert chunked.field.dtype.field("id").nullable
    expected = pa.Table.from_batches([batch, batch.slice(1, 2)])
    assert chunked.into_arrow_table().equals(expected)
    assert chunked.into_arrow_reader().read_all().equals(expected)
    again = ChunkedSerie.from_arrow_reader(chunked.into_arrow_reader())
    assert again.into_arrow_table().equals(expected)
