import math
import random
import struct

import pyarrow as pa
import pyarrow.compute as pc
import pytest

from tessmar._native import DataType, Field

KEYS = ["int8", "int16", "int32", "int64", "uint8", "uint16", "uint32", "uint64"]
NAN_PAYLOAD = struct.unpack("<d", struct.pack("<Q", 0x7FF8000000000ABC))[0]
VALUES = {
    "utf8": (pa.string(), ["a", "b", "B", "", None, "zz", "a"], ""),
    "int64": (pa.int64(), [0, 5, -3, None, 7, 5], 0),
    "float64": (pa.float64(), [math.nan, -0.0, 0.0, 1.5, None, NAN_PAYLOAD, 1.5], 0.0),
}


def root(text, nullable=True):
    flag = "true" if nullable else "false"
    return Field.from_value(f'field("row", struct<field("x", {text}, nullable={flag})>, nullable=false)')


def same(a, b):
    if isinstance(a, float) and isinstance(b, float):
        if math.isnan(a) or math.isnan(b):
            return math.isnan(a) and math.isnan(b)
        return a == b and math.copysign(1, a) == math.copysign(1, b)
    return a == b


def order_key(v):
    # The comparator's total order: NaN after everything, -0.0 before +0.0.
    if isinstance(v, float):
        return (1, 0.0, 0) if math.isnan(v) else (0, v, math.copysign(1, v))
    return v


@pytest.mark.parametrize("key", KEYS)
@pytest.mark.parametrize("value", sorted(VALUES))
def test_dictionary_items_are_filled_and_compacted(key, value):
    value_type, pool, default = VALUES[value]
    rng = random.Random(f"{key}-{value}")
    dictionary = pa.array([rng.choice(pool) for _ in range(12)], value_type)
    lists = []
    for _ in range(60):
        if rng.random() < 0.15:
            lists.append(None)
        else:
            lists.append([None if rng.random() < 0.2 else rng.randrange(len(dictionary)) for _ in range(rng.randrange(5))])
    offsets, keys = [0], []
    for item in lists:
        keys.extend(item or [])
        offsets.append(len(keys))
    items = pa.DictionaryArray.from_arrays(pa.array(keys, getattr(pa, key)()), dictionary)
    mask = pa.array([item is None for item in lists])
    source = pa.ListArray.from_arrays(pa.array(offsets, pa.int32()), items, mask=mask)
    target = root(f'serie<field("item", dictionary<{key}, {value}>, nullable=false)>')
    out = target.apply_arrow_batch(pa.record_batch({"x": source})).column(0)

    assert out.null_count == source.null_count
    got = out.values
    assert got.null_count == 0
    expected = pc.fill_null(items.cast(value_type), pa.scalar(default, value_type)).to_pylist()
    decoded = got.dictionary.take(got.indices).to_pylist()
    assert len(decoded) == len(expected)
    assert all(same(a, b) for a, b in zip(decoded, expected))

    vocabulary = got.dictionary.to_pylist()
    assert None not in vocabulary
    # No dead value: every value is reached by some key.
    assert set(got.indices.to_pylist()) == set(range(len(vocabulary)))
    # Sorted without repeats, a default equal to no value appended last.
    body = vocabulary
    if len(body) > 1 and order_key(body[-1]) < order_key(body[-2]):
        assert same(body[-1], default)
        body = body[:-1]
    keyed = [order_key(v) for v in body]
    assert all(a < b for a, b in zip(keyed, keyed[1:]))


def test_list_items_take_their_default():
    target = root('serie<field("item", int64, nullable=false)>')
    batch = pa.record_batch({"x": pa.array([[1, None], None, [None, 7]], pa.list_(pa.int64()))})
    assert target.apply_arrow_batch(batch).to_pydict() == {"x": [[1, 0], None, [0, 7]]}


def test_dictionary_column_is_compacted():
    target = root("dictionary<int8, utf8>", nullable=False)
    source = pa.DictionaryArray.from_arrays(pa.array([0, None, 2, 1, 2], pa.int8()), pa.array(["b", "a", "b"]))
    out = target.apply_arrow_batch(pa.record_batch({"x": source})).column(0)
    assert out.indices.to_pylist() == [1, 2, 1, 0, 1]
    assert out.dictionary.to_pylist() == ["a", "b", ""]


def test_missing_struct_fields_follow_the_exposure():
    target = Field.from_value(
        'field("row", struct<field("s", struct<field("a", int64), field("added", int64, nullable=false)>)>, nullable=false)'
    )
    source = pa.array([{"a": 1}, None, {"a": 3}], pa.struct([pa.field("a", pa.int64())]))
    out = target.apply_arrow_batch(pa.record_batch({"s": source})).column(0)
    assert out.to_pylist() == [{"a": 1, "added": 0}, None, {"a": 3, "added": 0}]
    assert out.field("added").to_pylist() == [0, None, 0]


def as_type(ints, arrow_type):
    if pa.types.is_date32(arrow_type):
        return ints.cast(pa.int32()).cast(arrow_type)
    if pa.types.is_decimal(arrow_type):
        return ints.cast(pa.decimal128(21, 2)).cast(arrow_type)
    return ints.cast(arrow_type)


@pytest.mark.parametrize(
    "arrow_type, zero",
    [
        (pa.int8(), 0),
        (pa.uint16(), 0),
        (pa.int32(), 0),
        (pa.float32(), 0.0),
        (pa.float64(), 0.0),
        (pa.date32(), 0),
        (pa.timestamp("us", "UTC"), 0),
        (pa.decimal32(7, 2), 0),
    ],
)
def test_fixed_width_columns_fill_every_run_of_nulls(arrow_type, zero):
    # Whole words kept, whole words filled and mixed words, read through an offset.
    rng = random.Random(str(arrow_type))
    pattern = [True] * 64 + [False] * 64 + [rng.random() < 0.6 for _ in range(75)]
    raw = pa.array([rng.randrange(1, 100) if keep else None for keep in pattern], pa.int64())
    source = as_type(raw, arrow_type).slice(3)
    target = root(str(DataType.from_arrow(arrow_type)), nullable=False)
    out = target.apply_arrow_batch(pa.record_batch({"x": source})).column(0)
    expected = pc.fill_null(source, as_type(pa.array([zero], pa.int64()), arrow_type)[0]).cast(arrow_type)
    assert out.type == arrow_type
    assert out.null_count == 0
    assert out.equals(expected)
