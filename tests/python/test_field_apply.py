import threading

import pyarrow as pa
import pyarrow.compute as pc
import pytest

from tessmar._native import Field, Xxh3

ROOT = Field("row", "struct<a: int64, b: utf8>", False)


def batch():
    return pa.record_batch({"a": pa.array([1, 2], pa.int32()), "b": ["x", "y"], "extra": [1.5, 2.5]})


class ArrayOnly:
    def __init__(self, arrow):
        self.arrow = arrow

    def __arrow_c_array__(self, requested_schema=None):
        return self.arrow.__arrow_c_array__(requested_schema)


class StreamOnly:
    def __init__(self, arrow):
        self.arrow = arrow

    def __arrow_c_stream__(self, requested_schema=None):
        return self.arrow.__arrow_c_stream__(requested_schema)


def test_cast_reconciles_the_batch_to_the_root():
    out = ROOT.apply_arrow_batch(batch())
    assert isinstance(out, pa.RecordBatch)
    assert out.schema == pa.schema([pa.field("a", pa.int64()), pa.field("b", pa.string())])
    assert out.to_pydict() == {"a": [1, 2], "b": ["x", "y"]}
    assert ROOT.apply_arrow_batch(ArrayOnly(batch())).equals(out)
    # Applying twice changes nothing more.
    assert ROOT.apply_arrow_batch(out).equals(out)


@pytest.mark.parametrize("flags", [{"cast": False}, {"digest": False, "transform": False, "cast": False}])
def test_without_cast_the_batch_keeps_its_own_columns(flags):
    source = batch()
    assert ROOT.apply_arrow_batch(source, **flags).equals(source)


def test_schema_answers_the_shape_batches_get():
    applied = ROOT.apply_arrow_schema(batch().schema)
    assert applied == ROOT.apply_arrow_batch(batch()).schema
    assert ROOT.apply_arrow_schema(batch().schema, cast=False) == batch().schema


def test_applied_schema_keeps_dictionary_ids():
    root = Field.from_value('field("row", struct<field("d", dictionary<int32, utf8>, dictionary_id=9)>, nullable=false)')
    source = pa.schema([pa.field("d", pa.dictionary(pa.int32(), pa.string()))])
    assert root.apply_arrow_schema(source).metadata == {b"TESSMAR:ipc:dictionary-ids": b"v1;0=9"}


def test_reader_is_planned_once_and_applies_every_batch():
    source = pa.RecordBatchReader.from_batches(batch().schema, [batch(), batch()])
    reader = ROOT.apply_arrow_reader(source)
    assert isinstance(reader, pa.RecordBatchReader)
    assert reader.schema == ROOT.apply_arrow_schema(batch().schema)
    assert reader.read_all().num_rows == 4


@pytest.mark.parametrize(
    "make",
    [
        lambda: pa.Table.from_batches([batch()]),
        batch,
        lambda: StreamOnly(pa.Table.from_batches([batch()])),
        lambda: batch().to_pandas(),
    ],
)
def test_reader_sources(make):
    assert ROOT.apply_arrow_reader(make()).read_all().column("a").to_pylist() == [1, 2]


def test_reader_refuses_other_objects():
    with pytest.raises(TypeError, match="^expected a pyarrow.RecordBatchReader or Arrow C stream reader, got int$"):
        ROOT.apply_arrow_reader(3)


def test_impossible_cast_fails_when_the_reader_is_made():
    root = Field("row", "struct<a: struct<x: int8>>", False)
    source = pa.RecordBatchReader.from_batches(batch().schema, [batch()])
    with pytest.raises(ValueError, match=r"^unsupported Arrow record datatype struct: a wrapper/layout change around "
                                         r"Struct values is not supported"):
        root.apply_arrow_reader(source)


def test_a_failing_batch_surfaces_at_its_pull():
    root = Field("row", "struct<a: int8>", False)
    big = pa.record_batch({"a": pa.array([1000], pa.int64())})
    reader = root.apply_arrow_reader(pa.RecordBatchReader.from_batches(big.schema, [big]), safe=False)
    with pytest.raises(pa.ArrowInvalid, match=r"field \$\.a: .*not in range"):
        reader.read_next_batch()
    with pytest.raises(ValueError, match=r"field \$\.a: .*not in range"):
        root.apply_arrow_batch(big, safe=False)


def test_safe_nulls_what_does_not_convert_and_never_wraps():
    root = Field("row", "struct<a: int8>", False)
    big = pa.record_batch({"a": pa.array([1000, 7], pa.int64())})
    assert root.apply_arrow_batch(big).column(0).to_pylist() == [None, 7]
    reader = root.apply_arrow_reader(pa.RecordBatchReader.from_batches(big.schema, [big]))
    assert reader.read_next_batch().column(0).to_pylist() == [None, 7]


def test_required_column_with_nulls():
    root = Field("row", "struct<b: utf8>", False)
    root_b = Field.from_value('field("row", struct<field("b", utf8, nullable=false)>, nullable=false)')
    source = pa.record_batch({"b": ["x", None]})
    assert root.apply_arrow_batch(source).num_rows == 2
    # Under "default" a null takes the column's default; "strict" refuses it.
    assert root_b.apply_arrow_batch(source).column(0).to_pylist() == ["x", ""]
    with pytest.raises(ValueError, match=r"^required Arrow field \$\.b holds 1 null values$"):
        root_b.apply_arrow_batch(source, nullability="STRICT")


@pytest.mark.parametrize(
    "kwargs, error, message",
    [
        ({"nullability": "lenient"}, ValueError,
         r'^invalid nullability expression at byte 0: expected one of default, strict, got "lenient"\nwhile processing .nullability.$'),
        ({"representation": "bit"}, ValueError,
         r'^invalid representation expression at byte 0: expected one of value, bits, got "bit"\nwhile processing .representation.$'),
        ({"cast": 1}, TypeError, None),
        ({"nullability": 1}, TypeError, None),
    ],
)
def test_options_are_checked_before_the_value(kwargs, error, message):
    with pytest.raises(error, match=message) as caught:
        ROOT.apply_arrow_batch(object(), **kwargs)
    if error is TypeError:
        assert any("while processing" in note for note in caught.value.__notes__)


def test_declared_columns_are_computed_where_they_hold_defaults():
    root = Field("row", "struct<a: int64>", False)
    root = Field.from_value(str(root).replace('field("a",int64,nullable=true,metadata={})',
                                              str(Field("a", "int64", True, {"TRANSFORM:expression": "a + 1"}))))
    # Every row of "a" holds a value, so its declaration writes nothing.
    assert root.apply_arrow_batch(batch()).column("a").to_pylist() == [1, 2]
    assert root.apply_arrow_schema(batch().schema).names == ["a"]
    assert root.apply_arrow_batch(batch(), digest=False, transform=False).num_columns == 1


def test_non_struct_root_needs_cast_only():
    root = Field("x", "int64", False)
    with pytest.raises(ValueError, match='expected a struct root, got field "x" of int64'):
        root.apply_arrow_batch(batch(), cast=False)
    assert root.apply_arrow_batch(batch(), digest=False, transform=False, cast=False).equals(batch())


def test_corrupt_arrow_data_is_refused_before_casting():
    # Offsets that are in bounds over bytes that are not UTF-8: only a full validation sees it.
    broken = pa.Array.from_buffers(pa.string(), 1, [None, pa.py_buffer(b"\x00\x00\x00\x00\x02\x00\x00\x00"),
                                                    pa.py_buffer(b"\xff\xfe")])
    source = pa.RecordBatch.from_arrays([pa.array([1], pa.int32()), broken], names=["a", "b"])
    root = Field("row", "struct<a: int64, b: large_utf8>", False)
    with pytest.raises(ValueError, match="UTF8"):
        root.apply_arrow_batch(source)
    # Data from outside is validated in full when it is imported, so even a
    # column that would pass on unconverted is refused.
    with pytest.raises(ValueError, match="UTF8"):
        ROOT.apply_arrow_batch(source)
    reader = root.apply_arrow_reader(pa.RecordBatchReader.from_batches(source.schema, [source]))
    with pytest.raises(pa.ArrowInvalid, match="UTF8"):
        reader.read_next_batch()


def test_batches_apply_concurrently():
    source = pa.record_batch({"a": pa.array(range(100_000), pa.int32()), "b": ["x"] * 100_000})
    results = []
    threads = [threading.Thread(target=lambda: results.append(ROOT.apply_arrow_batch(source).num_rows))
               for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert results == [100_000] * 4


@pytest.mark.parametrize("source", ["sized_ascii(10)", "sized_utf8(4)", "utf8"])
def test_a_column_of_other_extension_parameters_is_checked_not_relabelled(source):
    target = Field("row", "struct<c: sized_ascii(4)>", False)
    schema = Field("row", f"struct<c: {source}>", False).into_arrow_schema()
    batch = pa.RecordBatch.from_pylist([{"c": "abcdéfghij"}, {"c": "abc"}], schema=schema)
    assert target.apply_arrow_batch(batch).column(0).to_pylist() == [None, "abc"]
    with pytest.raises(ValueError, match=r"c"):
        target.apply_arrow_batch(batch, safe=False)
    assert target.apply_arrow_schema(schema).field(0).type == pa.utf8()


def test_a_column_of_the_same_extension_is_kept():
    target = Field("row", "struct<c: sized_ascii(4)>", False)
    batch = pa.RecordBatch.from_pylist([{"c": "abcd"}], schema=target.into_arrow_schema())
    assert target.apply_arrow_batch(batch).equals(batch)


def test_text_into_int64_blanks_empty_text_and_nulls_what_does_not_parse():
    root = Field("row", "struct<n: int64>", False)
    words = pa.record_batch({"n": pa.array(["1", "", "x"])})
    assert root.apply_arrow_batch(words).column(0).to_pylist() == [1, None, None]
    with pytest.raises(ValueError, match=r"^Invalid: field \$\.n: .*'x'"):
        root.apply_arrow_batch(words, safe=False)


def test_casts_past_one_budget_run_in_windows_with_arrows_answer():
    root = Field("row", "struct<n: int64, kept: int32>", False)
    values = pa.array(range(2_000_001), pa.int32())
    batch = pa.record_batch({"n": values, "kept": values})
    cast = root.apply_arrow_batch(batch)
    assert cast.column(0).equals(values.cast(pa.int64()))
    assert cast.column(1).buffers()[1].address == values.buffers()[1].address


def test_dictionary_fills_at_the_budgets_edge_read_as_pyarrows():
    # A million keys fill the budget: with the default a new dictionary
    # value, the whole cast cannot fit and the windows answer alone.
    rows = 1_000_000
    keys = pa.array([None if i % 10 == 3 else (2 if i < 900_000 else 1) for i in range(rows)], pa.int32())
    root = Field.from_value('field("row", struct<field("x", dictionary<int32, utf8>, nullable=false)>, nullable=false)')
    for words in (["a", "c", "b"], ["", "a", "b"]):
        coded = pa.DictionaryArray.from_arrays(keys, pa.array(words))
        out = root.apply_arrow_batch(pa.record_batch({"x": coded})).column(0)
        assert out.type == coded.type and out.null_count == 0
        assert out.cast(pa.string()).equals(pc.fill_null(coded.cast(pa.string()), ""))


def test_structs_match_children_by_name_and_hide_null_rows():
    root = Field("row", "struct<s: struct<b: int64, a: utf8>>", False)
    source = pa.record_batch({"s": pa.array([{"A": "x", "B": 1}, None])})
    assert root.apply_arrow_batch(source).column(0).to_pylist() == [{"b": 1, "a": "x"}, None]


def holder_root():
    return Field.from_arrow_schema(pa.schema([
        pa.field("a", pa.int64()),
        pa.field("h", pa.uint64(), False, metadata={"DIGEST:role": "holder"}),
    ]))


def test_digest_holders_are_filled_last_over_the_cast_rows():
    root = holder_root()
    source = pa.record_batch({"a": pa.array([1, 2], pa.int32()), "h": pa.array([0, 9], pa.uint64())})
    out = root.apply_arrow_batch(source)
    # The rows as cast, under a fresh xxh3-64 state; a holder already set is left alone.
    assert out.equals(Xxh3(0).apply_arrow_batch(root, source))
    assert out.column("a").type == pa.int64() and out.column("h")[0].as_py() != 0
    assert out.column("h")[1].as_py() == 9
    assert root.apply_arrow_batch(out).equals(out)
    # Without the cast the holders get a safe cast of their own to the root.
    assert root.apply_arrow_batch(source, cast=False).equals(out)
    assert root.apply_arrow_batch(source, nullability="strict").equals(out)
    assert root.apply_arrow_batch(source, digest=False).column("h").to_pylist() == [0, 9]
    assert root.apply_arrow_schema(source.schema) == out.schema
    reader = root.apply_arrow_reader(pa.RecordBatchReader.from_batches(source.schema, [source, source]))
    assert reader.schema == out.schema
    assert [b.equals(out) for b in reader] == [True, True]


def test_digest_holder_errors_surface_at_planning():
    root = Field.from_arrow_schema(pa.schema([
        pa.field("a", pa.int64()),
        pa.field("h", pa.uint64(), False, metadata={"DIGEST:role": "holder", "DIGEST:algorithm": "xxh3-128"}),
    ]))
    source = pa.record_batch({"a": pa.array([1]), "h": pa.array([0], pa.uint64())})
    for apply in (lambda: root.apply_arrow_batch(source), lambda: root.apply_arrow_schema(source.schema)):
        with pytest.raises(ValueError, match="algorithm xxh3-128 requires"):
            apply()
    assert root.apply_arrow_batch(source, digest=False).to_pydict() == {"a": [1], "h": [0]}


@pytest.fixture
def serially():
    """Runs its block with Arrow's CPU pool held to one thread: the serial road."""
    class Serially:
        def __enter__(self):
            self.threads = pa.cpu_count()
            pa.set_cpu_count(1)

        def __exit__(self, *exc):
            pa.set_cpu_count(self.threads)

    return Serially()


def large_columns(rows=600_000):
    # Two columns of this many rows pass one budget, so they are cast column by
    # column, side by side on the CPU pool.
    ints = pa.array(range(rows), pa.int64())
    return {
        "a": pc.cast(ints, pa.int32()),
        "b": pc.cast(ints, pa.float64()),
        "c": pa.array([1000 if i % 100_000 == 7 else i % 100 for i in range(rows)], pa.int64()),
        "d": pc.cast(pc.divide(ints, 7), pa.string()),
        "e": pa.array([None if i % 5 == 0 else i % 30_000 for i in range(rows)], pa.int16()),
    }


def broken_text(rows):
    # Offsets in bounds over bytes that are not UTF-8 at the middle row.
    data = bytearray(b"x" * rows)
    data[rows // 2] = 0xFF
    offsets = pa.array(range(rows + 1), pa.int32()).buffers()[1]
    return pa.Array.from_buffers(pa.string(), rows, [None, offsets, pa.py_buffer(bytes(data))])


def test_large_batches_cast_side_by_side_as_serially(serially):
    source = pa.record_batch(large_columns())
    root = Field("row", "struct<a: int64, b: float32, c: int8, d: utf8, e: int64, m: int32, n: utf8>", False)
    for kwargs in ({}, {"nullability": "strict"}):
        side = root.apply_arrow_batch(source, **kwargs)
        with serially:
            assert root.apply_arrow_batch(source, **kwargs).equals(side)
    assert side.column("a").equals(source.column("a").cast(pa.int64()))
    assert side.column("c").null_count == 6  # outside int8 under safe: null
    assert side.column("d").buffers()[2].address == source.column("d").buffers()[2].address
    assert side.column("m").null_count == 600_000


@pytest.mark.parametrize(
    "columns, kwargs, message",
    [
        # Two columns whose casts fail: the first one's error.
        (lambda c: {"x": c["a"], "c": c["c"], "y": c["e"], "d": c["d"]}, {"safe": False}, r"field \$\.c: .*not in range"),
        # A cast that fails and a later column whose check fails: the check comes first.
        (lambda c: {"c": c["c"], "x": c["a"], "d": broken_text(600_000)}, {"safe": False}, r"Column 2: .*UTF8"),
        # Two broken columns: the first one's refusal.
        (lambda c: {"x": c["a"], "d": broken_text(600_000), "z": broken_text(600_000)}, {}, r"Column 1: .*UTF8"),
    ],
)
def test_large_batches_fail_as_serially(serially, columns, kwargs, message):
    source = pa.record_batch(columns(large_columns()))
    root = Field("row", "struct<x: int64, c: int8, y: int8, d: utf8, z: utf8>", False)
    with pytest.raises(ValueError, match=message) as side:
        root.apply_arrow_batch(source, **kwargs)
    with serially, pytest.raises(ValueError) as serial:
        root.apply_arrow_batch(source, **kwargs)
    assert str(side.value) == str(serial.value)
