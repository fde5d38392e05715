"""Random valid Arrow data through every Arrow door, with pyarrow as the oracle.

Each generated array passes pyarrow's full validation first. Every door must
then give the same rows back under the type the system exports for it, or
refuse with `ValueError`; nothing may abort the interpreter.
"""

import ctypes
import datetime
import decimal
import os
import tempfile
from pathlib import Path

import pyarrow as pa
import pyarrow.compute as pc
import pyarrow.parquet as pq
import pytest
from hypothesis import HealthCheck, example, given, note, settings
from hypothesis import strategies as st

from arrow_strategies import (arrays_of, arrow_types, column_types, decimal_narrowings, describe, exact_decimal,
                              nested_dictionary_types, related_types, required_child_pairs, table_pairs,
                              tables_of)
from conftest import read_avro, read_ipc_file, read_ipc_stream, read_parquet
from tessmar._native import (ArrowCastPlan, Buffer, ChunkedSerie, DataType, Field, Filter, LocalFile, LocalFolder,
                             Plan, Selector, Serie, SerieReader, TxHasher)

# CI replays a fixed sequence of a bounded number of examples; the "hunt"
# profile (TESSMAR_HYPOTHESIS_PROFILE=hunt) draws fresh ones, many more.
_CHECKS = [HealthCheck.too_slow, HealthCheck.data_too_large, HealthCheck.filter_too_much]
settings.register_profile("ci", derandomize=True, max_examples=400, deadline=None, database=None,
                          suppress_health_check=_CHECKS)
settings.register_profile("hunt", max_examples=1500, deadline=None, suppress_health_check=_CHECKS)
SETTINGS = settings(settings.get_profile(os.environ.get("TESSMAR_HYPOTHESIS_PROFILE", "ci")))


class ForeignArray:
    """An array known only through the Arrow C data interface."""

    def __init__(self, array):
        self.array = array

    def __arrow_c_array__(self, requested_schema=None):
        return self.array.__arrow_c_array__(requested_schema)


class ForeignStream:
    """A stream known only through the Arrow C stream interface."""

    def __init__(self, source):
        self.source = source

    def __arrow_c_stream__(self, requested_schema=None):
        return self.source.__arrow_c_stream__(requested_schema)


# ---- the oracle's normalisations ----------------------------------------------


def normalised(t):
    """The Arrow type the system exports for an imported type `t`."""
    return DataType.from_arrow(t).into_arrow()


_INTEGER_SCALARS = (pa.TimestampScalar, pa.Date64Scalar, pa.DurationScalar, pa.Time32Scalar, pa.Time64Scalar)


def value(scalar, temporal=None):
    """A row as plain Python values, temporal ones as their stored integers (no
    range or zone database needed), or as `temporal` gives them."""
    # A union row is null when the member it selects holds a null: which
    # member carries a null row is no part of the data.
    if isinstance(scalar, pa.UnionScalar):
        member = None if scalar.value is None else value(scalar.value, temporal)
        return None if member is None else (scalar.type_code, member)
    if isinstance(scalar, (pa.DictionaryScalar, pa.RunEndEncodedScalar)):
        return value(scalar.value, temporal)
    if not scalar.is_valid:
        return None
    if temporal is not None and isinstance(scalar, _INTEGER_SCALARS + (pa.Date32Scalar,)):
        return temporal(scalar)
    if isinstance(scalar, _INTEGER_SCALARS):
        return scalar.value
    if isinstance(scalar, pa.StructScalar):
        return [(f.name, value(scalar[i], temporal)) for i, f in enumerate(scalar.type)]
    if isinstance(scalar, pa.MapScalar):
        # Key and value pairs, as a record's fields are and as fastavro's dict of a map reads.
        return [(value(entry[0], temporal), value(entry[1], temporal)) for entry in scalar.values]
    if isinstance(scalar, (pa.ListScalar, pa.LargeListScalar, pa.FixedSizeListScalar, pa.ListViewScalar,
                           pa.LargeListViewScalar)):
        return [value(item, temporal) for item in scalar.values]
    return scalar.as_py()


def rows(array):
    return [value(array[i]) for i in range(len(array))]


def python_row_count(array):
    """How many Python rows pyarrow gives `array`, or None where it cannot:
    Python's datetime holds years 1 to 9999 only, and past them the refusal
    is a ValueError or OverflowError. Made row by row, since pyarrow's
    `to_pylist` reads a map's entries from their children's start, past an
    entries offset."""
    try:
        return len([value(array[i], lambda s: s.as_py()) for i in range(len(array))])
    except (ValueError, OverflowError, pa.ArrowInvalid):
        return None


def same_rows(got, want):
    assert len(got) == len(want)
    assert rows(got) == rows(want)


# ---- the doors ----------------------------------------------------------------


def check_type_doors(t):
    dtype = DataType.from_arrow(t)
    out = dtype.into_arrow()
    # Reading the export back is the identity on the system's side, and it exports alike.
    assert DataType.from_arrow(out) == dtype
    assert DataType.from_arrow(out).into_arrow() == out
    field = Field.from_arrow(pa.field("c", t))
    assert field.into_arrow().type == out
    assert Field.from_arrow(field.into_arrow()) == field


def check_array_doors(array):
    array.validate(full=True)
    want_type = normalised(array.type)
    serie = Serie.from_arrow_array(array)
    out = serie.into_arrow_array()
    out.validate(full=True)
    assert out.type == want_type
    same_rows(out, array)
    assert len(serie) == len(array)
    same_rows(Serie.from_(ForeignArray(array)).into_arrow_array(), array)
    same_rows(Serie.from_(array).into_arrow_array(), array)
    # Rows, row access and windows.
    python_rows = python_row_count(array)
    try:
        assert len(serie.as_py()) == len(array)
    except (ValueError, OverflowError):
        if python_rows is not None:
            raise
    # A row is null where its value is: a dictionary key or run naming a null
    # value, or a union row whose member holds a null, is a null row.
    for i, row in enumerate(rows(array)):
        assert serie.is_null(i) == (row is None)
        serie[i]
    for start in range(len(array) + 1):
        for length in {0, min(1, len(array) - start), len(array) - start}:
            same_rows(serie.slice(start, length).into_arrow_array(), array.slice(start, length))
            same_rows(serie[start:start + length].into_arrow_array(), array.slice(start, length))


def check_record_doors(array):
    batch = pa.record_batch([array, array.slice(0, len(array))], names=["c", "d"])
    want = normalised(array.type)
    serie = Serie.from_arrow_batch(batch)
    back = serie.into_arrow_batch()
    assert back.schema.field("c").type == want
    same_rows(back.column(0), array)
    table = pa.Table.from_batches([batch, batch.slice(0, 0), batch])
    for whole in (Serie.from_arrow_reader(table.to_reader()), Serie.from_(ForeignStream(table))):
        assert rows(whole.child("c").into_arrow_array()) == rows(array) * 2
    for reader in (SerieReader.from_arrow_reader(table.to_reader()), SerieReader.from_(ForeignStream(table))):
        assert [row for s in reader for row in rows(s.into_arrow_batch().column(0))] == rows(array) * 2
    assert rows(Serie.from_arrow_batch(batch).into_arrow_reader().read_all().column(0)) == rows(array)


def check_chunked_doors(array, other):
    chunked = pa.chunked_array([array, other.slice(0, 0), other], type=array.type)
    held = ChunkedSerie.from_arrow_chunked_array(chunked)
    out = held.into_arrow_chunked_array()
    assert out.type == normalised(array.type)
    assert rows(out) == rows(chunked)
    assert len(held) == len(chunked)
    # Python values exist only for instants Python's datetime holds, as for a serie.
    python_rows = python_row_count(chunked)
    try:
        assert len(held.as_py()) == len(chunked)
    except (ValueError, OverflowError):
        if python_rows is not None:
            raise
    if pa.types.is_struct(array.type):
        # A C stream carries record batches: only a struct column travels as
        # one, and only where Arrow's own stream import takes its chunks (it
        # refuses a struct window that starts past its children's start).
        try:
            pa.RecordBatchReader.from_stream(ForeignStream(chunked)).read_all()
        except pa.ArrowInvalid:
            with pytest.raises(ValueError):
                ChunkedSerie.from_(ForeignStream(chunked))
        else:
            assert rows(ChunkedSerie.from_(ForeignStream(chunked)).into_arrow_chunked_array()) == rows(chunked)
    if len(chunked):
        assert rows(held.slice(1, len(chunked) - 1).into_arrow_chunked_array()) == rows(chunked.slice(1))
    # A chunked array of no chunk is an empty column of its own type, through every door.
    none = pa.chunked_array([], type=array.type)
    for door in (ChunkedSerie.from_arrow_chunked_array, ChunkedSerie.from_):
        empty = door(none)
        assert empty.num_chunks == 0 and len(empty) == 0
        assert empty.into_arrow_chunked_array().type == out.type
    assert len(Serie.from_(none)) == 0


# ---- the record writes ---------------------------------------------------------

_NS = {"s": 10**9, "ms": 10**6, "us": 10**3, "ns": 1}
_EPOCH = datetime.datetime(1970, 1, 1)


def _in_common_units(scalar):
    t = scalar.type
    if pa.types.is_date32(t):
        return scalar.value
    if pa.types.is_date64(t):
        return scalar.value // 86_400_000
    return scalar.value * _NS[t.unit]


def instant(scalar):
    """A row as `value` gives it, but with every time, instant and duration in
    nanoseconds and every date in days: the units a format stores differ."""
    return value(scalar, _in_common_units)


def avro_instant(v):
    """A value fastavro read, in the units `instant` gives."""
    if isinstance(v, datetime.datetime):
        since = v - (_EPOCH.replace(tzinfo=datetime.timezone.utc) if v.tzinfo else _EPOCH)
        return since // datetime.timedelta(microseconds=1) * 1000
    if isinstance(v, datetime.date):
        return (v - _EPOCH.date()).days
    if isinstance(v, datetime.time):
        return ((v.hour * 60 + v.minute) * 60 + v.second) * 10**9 + v.microsecond * 1000
    if isinstance(v, dict):
        return [(k, avro_instant(x)) for k, x in v.items()]
    if isinstance(v, list):
        return [avro_instant(x) for x in v]
    return v


def arrow_columns(table, convert):
    return {name: [convert(c) for c in table.column(name)] for name in table.column_names}


ENCODINGS = {
    # media type, file extension, how the written bytes are read, how a row compares
    "ipc-stream": ("application/vnd.apache.arrow.stream", "arrows", read_ipc_stream, value),
    "ipc-file": ("application/vnd.apache.arrow.file", "arrow", read_ipc_file, value),
    "parquet": ("application/vnd.apache.parquet", "parquet", read_parquet, instant),
    "avro": ("application/avro", "avro", read_avro, instant),
}


class Stored:
    """A write target, a buffer or a local file, read back as columns of rows."""

    def __init__(self, encoding, target, folder):
        self.media, extension, self.reader, self.convert = ENCODINGS[encoding]
        if target == "buffer":
            self.handle = Buffer.from_bytes(b"")
            self.handle.media_type = self.media
            self.path = None
        else:
            self.path = Path(folder) / f"rows.{extension}"
            self.handle = LocalFile(self.path)

    def data(self):
        return self.path.read_bytes() if self.path else self.handle.read_bytes()

    def columns(self, names):
        read = self.reader(self.data())
        if isinstance(read, pa.Table):
            # Arrow data is read back under its own type or the one the system exports for it.
            for got, want in zip(read.schema, self.schema):
                assert got.nullable == want.nullable
                if self.convert is value:
                    assert got.type in (want.type, normalised(want.type))
            assert read.column_names == names
            return arrow_columns(read, self.convert)
        return {name: [avro_instant(record[name]) for record in read] for name in names}


def library_bytes(table, encoding):
    """The table as pyarrow itself writes it, or None where it cannot."""
    sink = pa.BufferOutputStream()
    if encoding == "parquet" and any(not f.nullable and c.null_count for f, c in zip(table.schema, table.columns)):
        return None  # pyarrow would store those nulls as [] or refuse them
    try:
        if encoding == "parquet":
            pq.write_table(table, sink)
        else:
            make = pa.ipc.new_stream if encoding == "ipc-stream" else pa.ipc.new_file
            with make(sink, table.schema) as writer:
                writer.write_table(table)
    except _REFUSALS:
        return None
    return sink.getvalue().to_pybytes()


def check_table_writes(stored_rows, incoming, encoding, target, commit_row_size=None, by_library=False):
    """Overwrite with one table (or store pyarrow's own writing of it) and
    append another, commit by commit when a size is given: the rows read back
    are the stored ones then the new ones, or the write refuses and what was
    stored stays."""
    names = incoming.column_names
    sizes = {} if commit_row_size is None else {"commit_row_size": commit_row_size}
    with tempfile.TemporaryDirectory() as folder:
        stored = Stored(encoding, target, folder)
        stored.schema = stored_rows.schema
        written = library_bytes(stored_rows, encoding) if by_library and encoding != "avro" else None
        if written is not None:
            stored.handle.write_bytes(written)
        else:
            try:
                stored.handle.overwrite_arrow_table(stored_rows, **sizes)
            except (ValueError, TypeError):
                return
        want = arrow_columns(stored_rows, stored.convert)
        assert stored.columns(names) == want
        before = stored.data()
        added = arrow_columns(incoming, stored.convert)
        try:
            stored.handle.append_arrow_table(incoming, **sizes)
        except (ValueError, TypeError):
            if stored.data() == before:
                return
            # Commits that landed before the refused one stay: whole commits
            # of the new rows follow the stored ones.
            assert commit_row_size is not None
            got = stored.columns(names)
            landed = len(got[names[0]]) - len(want[names[0]])
            assert 0 < landed < incoming.num_rows and landed % commit_row_size == 0
            assert got == {name: want[name] + added[name][:landed] for name in names}
            return
        assert stored.columns(names) == {name: want[name] + added[name] for name in names}


def check_every_table_write(pair):
    for encoding in ENCODINGS:
        for target in ("buffer", "file"):
            check_table_writes(*pair, encoding, target)


def check_every_commit_by_commit_write(pair):
    for encoding in ENCODINGS:
        for target in ("buffer", "file"):
            check_table_writes(*pair, encoding, target, commit_row_size=1)


def check_every_library_stored_write(pair):
    for encoding in ("ipc-stream", "ipc-file"):
        for commit_row_size in (None, 1):
            check_table_writes(*pair, encoding, "buffer", commit_row_size, by_library=True)


def check_append_refused(pair):
    """The append fails and the stored bytes stay, whatever the encoding."""
    for encoding in ENCODINGS:
        with tempfile.TemporaryDirectory() as folder:
            stored = Stored(encoding, "buffer", folder)
            stored.handle.overwrite_arrow_table(pair[0])
            before = stored.data()
            with pytest.raises(ValueError):
                stored.handle.append_arrow_table(pair[1])
            assert stored.data() == before


def without_dictionaries(t):
    """`t` with every dictionary replaced by its values' type."""
    if pa.types.is_dictionary(t):
        return without_dictionaries(t.value_type)
    if isinstance(t, pa.FixedSizeListType):
        return pa.list_(pa.field(t.value_field.name, without_dictionaries(t.value_type)), t.list_size)
    if isinstance(t, (pa.ListType, pa.LargeListType, pa.ListViewType, pa.LargeListViewType)):
        make = {pa.ListType: pa.list_, pa.LargeListType: pa.large_list, pa.ListViewType: pa.list_view,
                pa.LargeListViewType: pa.large_list_view}[type(t)]
        return make(pa.field(t.value_field.name, without_dictionaries(t.value_type)))
    if isinstance(t, pa.MapType):
        return pa.map_(t.key_type, without_dictionaries(t.item_type), keys_sorted=t.keys_sorted)
    if isinstance(t, pa.StructType):
        return pa.struct([pa.field(f.name, without_dictionaries(f.type), f.nullable) for f in t])
    if isinstance(t, pa.RunEndEncodedType):
        return pa.run_end_encoded(t.run_end_type, without_dictionaries(t.value_type))
    return t


_REFUSALS = (pa.ArrowInvalid, pa.ArrowNotImplementedError, pa.ArrowTypeError)


class NoOracle(Exception):
    """pyarrow cannot be asked: its answer would crash the interpreter."""


def _holds(t, test):
    return test(t) or any(_holds(t.field(i).type, test) for i in range(t.num_fields)) or (
        pa.types.is_dictionary(t) and _holds(t.value_type, test))


def _is_view(t):
    return pa.types.is_list_view(t) or pa.types.is_large_list_view(t)


def _wide_decimal(t):
    return pa.types.is_decimal(t) and t.bit_width > 32


def exact_decimal32(array, target):
    """The rows of a safe cast into a decimal32 as pyarrow answers them once
    its own faults there are set aside: it keeps a wider decimal's low bytes
    before it checks the precision, and scales a float32 in single precision.
    Refused as pyarrow refuses where a row does not fit."""
    if pa.types.is_float32(array.type):
        array = array.cast(pa.float64())
    wide = pc.cast(array, pa.decimal256(76, target.scale), safe=True)
    exact = [exact_decimal(v, target) for v in wide.to_pylist()]
    if any(v is None for v, w in zip(exact, wide.to_pylist()) if w is not None):
        raise pa.ArrowInvalid(f"Decimal value does not fit in precision {target.precision}")
    return rows(pa.array(exact, target))


def views_decoded(array):
    """A dictionary of views as the views it stands for: pyarrow takes no views,
    so it decodes none itself. Other arrays as they are."""
    if not pa.types.is_dictionary(array.type):
        return array
    view = array.type.value_type
    offsets = {pa.string_view(): pa.large_string(), pa.binary_view(): pa.large_binary()}.get(view)
    if offsets is None:
        return array
    return array.dictionary.cast(offsets).take(array.indices).cast(view)


def library_cast(array, target):
    """pyarrow's safe cast, as rows. pyarrow casts into no dictionary: a target
    holding dictionaries is compared by its values, which is what its rows read."""
    if _holds(without_dictionaries(target), pa.types.is_decimal32) and (
            _holds(array.type, _wide_decimal) or _holds(array.type, pa.types.is_float32)):
        plain = without_dictionaries(target)
        if not pa.types.is_decimal32(plain) or pa.types.is_dictionary(array.type):
            raise NoOracle()
        return exact_decimal32(array, plain)
    # pyarrow's variable to fixed-size list cast takes dense union values
    # under null rows out of bounds.
    if _holds(target, pa.types.is_fixed_size_list) and _holds(array.type, pa.types.is_union):
        raise NoOracle()
    # Its cast of a run-end window reads the runs from the window's start anew.
    if _holds(array.type, lambda t: isinstance(t, pa.RunEndEncodedType)):
        raise NoOracle()
    # Its list-view to list cast drops items (offsets one entry short), and
    # most casts into list views it lacks.
    if _holds(array.type, _is_view) or _holds(target, _is_view):
        raise NoOracle()
    array = views_decoded(array)
    try:
        out = pc.cast(array, target, safe=True)
    except pa.ArrowNotImplementedError:
        if without_dictionaries(target) == target:
            raise
        out = pc.cast(array, without_dictionaries(target), safe=True)
    # pyarrow's own casts give invalid data for some layouts: that is no oracle.
    out.validate(full=True)
    return rows(out)


def check_cast(array, target):
    try:
        plan = ArrowCastPlan(pa.field("v", array.type), pa.field("v", target), safe=True)
    except ValueError:
        return
    try:
        want = library_cast(array, target)
    except _REFUSALS:
        want = None
    except NoOracle:
        # No comparison, but never a crash nor invalid data; a refusal is a ValueError.
        try:
            plan.apply(array).into_arrow_array().validate(full=True)
        except ValueError:
            pass
        return
    try:
        got = plan.apply(array).into_arrow_array()
    except ValueError as refusal:
        # pyarrow casts into no dictionary; the casts into one may refuse a
        # value type they do not encode, as the library's own cast does.
        if "to dictionary" in str(refusal) and without_dictionaries(target) != target:
            return
        # Otherwise a refusal is right only for a pair of types pyarrow refuses
        # too: a value that does not convert is null under the safe rule.
        with pytest.raises(_REFUSALS):
            library_cast(pa.nulls(1, array.type) if len(array) == 0 else array, target)
        return
    got.validate(full=True)
    assert len(got) == len(array)
    if want is not None:
        assert rows(got) == want
        return
    # Under the safe rule a value that does not convert becomes null at its own
    # depth (a row pyarrow refuses keeps whatever of it converts); a row pyarrow
    # converts is its value.
    for i, row in enumerate(rows(got)):
        try:
            one = library_cast(array.slice(i, 1), target)[0]
        except _REFUSALS:
            continue
        assert row == one


# ---- the suite ----------------------------------------------------------------


@SETTINGS
@given(arrow_types)
def test_types_read_and_export_alike(t):
    check_type_doors(t)


@SETTINGS
@given(arrow_types.flatmap(arrays_of))
def test_arrays_pass_every_array_door(array):
    note(describe(array))
    check_array_doors(array)


@SETTINGS
@given(arrow_types.flatmap(arrays_of))
def test_arrays_pass_every_record_door(array):
    note(describe(array))
    check_record_doors(array)


def check_digest_view(array):
    """A digest view fills a holder over any source column exactly as TxHasher does, or both refuse."""
    try:
        source = Field.from_arrow(pa.field("c", array.type))
    except ValueError:
        return
    root = Field("row", DataType.from_fields([source, Field("h", "int64", True, {"DIGEST:role": "holder"})]), False)
    batch = pa.record_batch([array, pa.nulls(len(array), pa.int64())], names=["c", "h"])
    answers = []
    for apply in (root.digest.apply_arrow_batch, lambda b: TxHasher().apply_arrow_batch(root, b)):
        try:
            answers.append(apply(batch))
        except ValueError as refused:
            answers.append(str(refused))
    if isinstance(answers[0], str) or isinstance(answers[1], str):
        assert answers[0] == answers[1]
    else:
        assert answers[0].equals(answers[1])


@SETTINGS
@given(arrow_types.flatmap(arrays_of))
def test_digest_views_fill_holders_as_the_hasher_does(array):
    note(describe(array))
    check_digest_view(array)


@SETTINGS
@given(arrow_types.flatmap(lambda t: st.tuples(arrays_of(t), arrays_of(t))))
def test_arrays_pass_the_chunked_doors(pair):
    check_chunked_doors(*pair)


@SETTINGS
@given(arrow_types.flatmap(lambda t: st.tuples(arrays_of(t), related_types(t))))
def test_casts_agree_with_pyarrow_under_the_safe_rule(pair):
    array, target = pair
    note(f"target {target}\n{describe(array)}")
    check_cast(array, target)


@SETTINGS
@given(table_pairs(),
       st.sampled_from(list(ENCODINGS)), st.sampled_from(["buffer", "file"]), st.sampled_from([None, 1, 2]),
       st.booleans())
def test_tables_written_read_back_as_written(pair, encoding, target, commit_row_size, by_library):
    for column in pair[1].columns:
        for chunk in column.chunks:
            note(describe(chunk))
    check_table_writes(*pair, encoding, target, commit_row_size, by_library)


# Struct columns reach a write by six roads; one holding an absent row must be
# refused before the stored bytes change, never stored as a row of nulls.
_PLAIN_CHILDREN = st.sampled_from([pa.int64(), pa.int32(), pa.float64(), pa.string(), pa.bool_(), pa.binary()])
record_types = st.lists(st.tuples(st.sampled_from(["a", "b", "c"]), _PLAIN_CHILDREN), min_size=1, max_size=3,
                        unique_by=lambda c: c[0]).map(lambda cs: pa.struct([pa.field(n, t) for n, t in cs]))
RECORD_ROADS = {
    "serie": Serie.from_arrow_array,
    "chunked-serie": lambda a: ChunkedSerie.from_arrow_chunked_array(pa.chunked_array([a, a.slice(0, 0)], a.type)),
    "serie-reader": SerieReader.from_,
    "arrow-array": lambda a: a,
    "arrow-chunked-array": lambda a: pa.chunked_array([a], a.type),
    "c-stream": lambda a: ForeignStream(pa.chunked_array([a], a.type)),
}


def check_struct_column_write(array, road, encoding):
    seed = pa.Table.from_struct_array(array.filter(array.is_valid()))
    with tempfile.TemporaryDirectory() as folder:
        stored = Stored(encoding, "buffer", folder)
        stored.handle.overwrite_arrow_table(seed)
        before = stored.data()
        if road == "c-stream":
            try:
                pa.RecordBatchReader.from_stream(RECORD_ROADS[road](array)).read_all()
            except pa.ArrowInvalid:
                # Arrow's stream import refuses it (absent rows, a window past
                # its children's start): so does the write.
                with pytest.raises(ValueError):
                    stored.handle.write_arrow(RECORD_ROADS[road](array), "append")
                assert stored.data() == before
                return
        if array.null_count:
            with pytest.raises(ValueError, match=f"holds {array.null_count} absent rows, which a table cannot state"):
                stored.handle.write_arrow(RECORD_ROADS[road](array), "append")
            assert stored.data() == before
            return
        stored.handle.write_arrow(RECORD_ROADS[road](array), "append")
        read = stored.reader(stored.data())
        if isinstance(read, pa.Table):
            read.validate(full=True)
            assert read.num_rows == 2 * len(array)
            assert rows(read.slice(len(array)).to_struct_array()) == rows(array)
        else:
            assert len(read) == 2 * len(array)


@settings(SETTINGS, max_examples=min(SETTINGS.max_examples, 200))
@given(record_types.flatmap(arrays_of), st.sampled_from(list(RECORD_ROADS)), st.sampled_from(list(ENCODINGS)))
def test_struct_columns_write_by_every_road_or_refuse_their_absent_rows(array, road, encoding):
    note(describe(array))
    check_struct_column_write(array, road, encoding)


# Random tables spread over a Hive tree by pyarrow read back as pyarrow.dataset
# reads them, the partition column as the text its folders spell.
@settings(SETTINGS, max_examples=min(SETTINGS.max_examples, 100))
@given(st.lists(_PLAIN_CHILDREN, min_size=1, max_size=3).flatmap(tables_of),
       st.lists(st.sampled_from(["1", "2", "x", "yy"]), min_size=1, max_size=3))
def test_partitioned_trees_read_as_pyarrow_dataset_reads_them(table, keys):
    import pyarrow.dataset as ds
    rows = table.append_column("i", pa.array(range(table.num_rows), pa.int64()))
    rows = rows.append_column("p", pa.array([keys[i % len(keys)] for i in range(rows.num_rows)], pa.string()))
    with tempfile.TemporaryDirectory() as folder:
        pq.write_to_dataset(rows, folder, partition_cols=["p"])
        got = LocalFolder(folder).read_arrow_reader(options="application/vnd.apache.parquet").read_all()
        got.validate(full=True)
        hive = ds.partitioning(pa.schema([("p", pa.string())]), flavor="hive")
        peer = ds.dataset(folder, format="parquet", partitioning=hive).to_table()
    if rows.num_rows == 0:
        assert got.num_rows == 0
        return
    assert got.schema.names == peer.schema.names
    assert got.sort_by("i").to_pylist() == peer.sort_by("i").to_pylist()


@SETTINGS
@given(decimal_narrowings())
def test_decimal_narrowings_keep_the_exact_value(pair):
    array, target = pair
    note(f"target {target}\n{describe(array)}")
    source = pa.field("v", array.type)
    got = ArrowCastPlan(source, pa.field("v", target), safe=True).apply(array).into_arrow_array()
    got.validate(full=True)
    want = [exact_decimal(v, target) for v in array.to_pylist()]
    assert got.to_pylist() == want
    unsafe = ArrowCastPlan(source, pa.field("v", target), safe=False)
    if any(w is None for v, w in zip(array.to_pylist(), want) if v is not None):
        with pytest.raises(ValueError):
            unsafe.apply(array)
    else:
        assert unsafe.apply(array).as_py() == want


@SETTINGS
@given(nested_dictionary_types().flatmap(lambda t: st.lists(arrays_of(t), min_size=2, max_size=3)),
       st.integers(1, 3))
def test_nested_dictionaries_over_several_row_groups_read_as_pyarrow_reads_them(chunks, group_rows):
    for chunk in chunks:
        note(describe(chunk))
    table = pa.table({"v": pa.chunked_array(chunks, type=chunks[0].type)})
    sink = pa.BufferOutputStream()
    try:
        pq.write_table(table, sink, row_group_size=group_rows)
    except pa.ArrowException:
        return
    data = sink.getvalue().to_pybytes()
    # pyarrow's file reader refuses these files too; its dataset reader is the peer here.
    want = pq.read_table(pa.BufferReader(data))
    want.validate(full=True)
    handle = Buffer.from_bytes(data)
    handle.media_type = "application/vnd.apache.parquet"
    got = handle.read_arrow_reader().read_all()
    assert got.schema == want.schema
    assert got.to_pylist() == want.to_pylist()


@SETTINGS
@given(required_child_pairs(), st.sampled_from([None, 1]))
def test_stored_roots_needing_a_cast_keep_the_rows_null_parents_hide(pair, commit_row_size):
    stored_rows, incoming = pair
    sizes = {} if commit_row_size is None else {"commit_row_size": commit_row_size}
    handle = Buffer.from_bytes(b"")
    handle.media_type = "application/vnd.apache.parquet"
    handle.overwrite_arrow_table(stored_rows, **sizes)
    handle.append_arrow_table(incoming, **sizes)
    got = pq.ParquetFile(pa.BufferReader(handle.read_bytes())).read()
    assert got.schema.field("s").type == stored_rows.schema.field("s").type
    # Equal as numbers: the incoming child is read under the stored one's type.
    assert got.column("s").to_pylist() == stored_rows.column("s").to_pylist() + incoming.column("s").to_pylist()
    for encoding in ENCODINGS:
        check_table_writes(stored_rows, incoming, encoding, "buffer", commit_row_size)


# ---- where and select clauses ---------------------------------------------------


def column_rows(column):
    return [row for chunk in column.chunks for row in rows(chunk)]


def check_where_clause(table, bound):
    """`c0 > bound` and its negation keep the rows pyarrow's `Table.filter`
    keeps (an unknown answer keeps no row), every other column carried along."""
    for text, mask in ((f"c0 > {bound}", pc.field("c0") > bound), (f"not (c0 > {bound})", ~(pc.field("c0") > bound))):
        try:
            want = {name: column_rows(column) for name, column in zip(table.schema.names, table.filter(mask).columns)}
        except pa.ArrowNotImplementedError:
            # The peer filters no list views nor runs of some values: its mask picks the rows.
            kept = table.select(["c0"]).filter(mask).column("c0").to_pylist()
            keep = pc.greater(table.column("c0"), bound).to_pylist()
            keep = [k if text.startswith("c0") else (None if k is None else not k) for k in keep]
            want = {name: [row for row, k in zip(column_rows(column), keep) if k] for name, column in
                    zip(table.schema.names, table.columns)}
            assert want["c0"] == kept
        try:
            got = Filter(text).apply_arrow_table(table)
        except ValueError:
            return
        got.validate(full=True)
        assert got.schema.names == list(want)
        for name in want:
            assert column_rows(got.column(name)) == want[name]


def check_select_clause(table, names):
    """Bare columns picked in any order give pyarrow's `Table.select`, each
    column under its own type or the one the system exports for it."""
    try:
        got = Selector.from_columns(names).apply_arrow_table(table)
    except ValueError:
        return
    got.validate(full=True)
    want = table.select(names)
    assert got.schema.names == names
    for name in names:
        assert got.schema.field(name).type in (want.schema.field(name).type, normalised(want.schema.field(name).type))
        assert column_rows(got.column(name)) == column_rows(want.column(name))


@SETTINGS
@given(column_types.flatmap(lambda types: tables_of([pa.int64()] + types)), st.integers(-3, 3))
def test_where_clauses_keep_the_rows_pyarrow_keeps(table, bound):
    for column in table.columns:
        for chunk in column.chunks:
            note(describe(chunk))
    check_where_clause(table, bound)


@SETTINGS
@given(column_types.flatmap(tables_of), st.data())
def test_select_clauses_pick_the_columns_pyarrow_picks(table, data):
    for column in table.columns:
        for chunk in column.chunks:
            note(describe(chunk))
    names = data.draw(st.permutations(table.schema.names).flatmap(
        lambda order: st.integers(1, len(order)).map(lambda k: list(order[:k]))))
    check_select_clause(table, names)


def check_plan(table, names, bound, descending, limit):
    """`select … where c0 > bound order by c0 … limit n` gives pyarrow's
    `filter`, then its stable `sort_by`, then `slice`, the picked columns
    carried along."""
    direction = "descending" if descending else "ascending"
    statement = (f"select {', '.join(names)} where c0 > {bound} order by c0{' desc' if descending else ''} "
                 f"limit {limit}")
    try:
        want = table.filter(pc.field("c0") > bound).sort_by([("c0", direction)]).slice(0, limit).select(names)
    except (pa.ArrowNotImplementedError, pa.ArrowInvalid):
        return  # the peer's kernels hold no answer for these types (its `take` cannot join some dictionaries)
    try:
        got = Plan.parse(statement).apply_arrow_table(table)
    except ValueError:
        return
    got.validate(full=True)
    assert got.schema.names == names
    for name in names:
        assert column_rows(got.column(name)) == column_rows(want.column(name))


@SETTINGS
@given(column_types.flatmap(lambda types: tables_of([pa.int64()] + types)), st.data())
def test_plans_give_pyarrows_filter_sort_and_slice(table, data):
    for column in table.columns:
        for chunk in column.chunks:
            note(describe(chunk))
    names = data.draw(st.permutations(table.schema.names).flatmap(
        lambda order: st.integers(1, len(order)).map(lambda k: list(order[:k]))))
    check_plan(table, names, data.draw(st.integers(-3, 3)), data.draw(st.booleans()), data.draw(st.integers(0, 8)))


# ---- every failure the suite found, replayed --------------------------------


def _map_with_null_rows_over_an_unreached_entry():
    t = pa.map_(pa.int64(), pa.decimal128(8, 3))
    return pa.MapArray.from_arrays(pa.array([0, 0, 0], pa.int32()), pa.array([22]),
                                   pa.array([decimal.Decimal("-84462.705")], pa.decimal128(8, 3)), type=t,
                                   mask=pa.array([True, True]))


def _nested_map_column():
    maps = _map_with_null_rows_over_an_unreached_entry()
    entries = pa.StructArray.from_arrays([pa.array([1, 2, 3, 4]), pa.concat_arrays([maps, maps])], names=["n", "m"])
    return pa.FixedSizeListArray.from_arrays(entries, 2)


def _dense_union_list():
    members = pa.UnionArray.from_dense(pa.array([0] * 4, pa.int8()), pa.array([0, 1, 2, 3], pa.int32()),
                                       [pa.array([1, 2, 3, 4], pa.int8())], ["b"], [0])
    return pa.ListArray.from_arrays(pa.array([0, 2, 2, 4], pa.int32()), members,
                                    mask=pa.array([False, True, False]))


def _nested_dictionary_with_null_values():
    values = pa.DictionaryArray.from_arrays(pa.array([None, 0], pa.int8()), pa.array([None], pa.string()))
    members = pa.UnionArray.from_dense(pa.array([0, 0], pa.int8()), pa.array([0, 1], pa.int32()), [values], ["a"], [0])
    views = pa.ListViewArray.from_arrays(pa.array([0, 1], pa.int32()), pa.array([1, 1], pa.int32()), members)
    return pa.LargeListArray.from_arrays(pa.array([0, 0, 2], pa.int64()), views)


FOUND = {
    # Arrow's map class aborts on entries holding a null: rebuilt maps keep only the entries their rows reach.
    "map rows over an unreached entry": (check_array_doors, _map_with_null_rows_over_an_unreached_entry),
    "map inside fixed-size lists of records": (check_record_doors, _nested_map_column),
    # Arrow's C import gives an empty level a bitmap and views of no bytes at its offset.
    "empty window of a boolean array": (check_array_doors, lambda: pa.array([None], pa.bool_()).slice(1, 0)),
    "empty window of a view array": (check_array_doors, lambda: pa.array(["a"], pa.string_view()).slice(1, 0)),
    "empty window of a list of views": (
        check_array_doors,
        lambda: pa.ListArray.from_arrays(pa.array([0, 0], pa.int32()), pa.array([b"x"], pa.binary_view()).slice(1, 0))),
    # A stream holding an empty batch cut from a window.
    "record stream with an empty window batch": (check_record_doors, lambda: pa.array([None, None], pa.decimal32(1, 0)).slice(1, 1)),
    # Zones spelled otherwise are one zone: no cast, and a run-end window keeps its runs.
    "zone spelled +0 under a run-end window": (
        check_record_doors,
        lambda: pa.RunEndEncodedArray.from_arrays(pa.array([1], pa.int16()), pa.array([None], pa.timestamp("s", "+0")))),
    "zone spelled zulu under lists": (check_record_doors, lambda: pa.array([[0, None]], pa.list_(pa.timestamp("ms", "zulu")))),
    # Dictionaries deeper down whose values hold nulls are joined through the builder.
    "nested dictionary with null values": (check_record_doors, _nested_dictionary_with_null_values),
    # Appends once wrote a default (0) for a null under a column that takes
    # none, and for a value the stored column cannot hold.
    "null appended under a non-nullable column": (check_every_table_write, lambda: (
        pa.table([pa.array([1, 2])], schema=pa.schema([pa.field("c0", pa.int64(), nullable=False)])),
        pa.table({"c0": pa.array([None, 3], pa.int64())}))),
    # A refusal in a later commit keeps the commits before it.
    "null in a later chunk appended commit by commit": (check_every_commit_by_commit_write, lambda: (
        pa.table([pa.array([1])], schema=pa.schema([pa.field("c0", pa.int64(), nullable=False)])),
        pa.table({"c0": pa.chunked_array([pa.array([2]), pa.array([None], pa.int64())])}))),
    # The read-back of an append once cast the stored rows under the
    # "default" nullability: pyarrow's stored null came back as 0 or [].
    "null stored by pyarrow under a non-nullable column": (check_every_library_stored_write, lambda: (
        pa.table([pa.array([1, None]), pa.array([[1], None])],
                 schema=pa.schema([pa.field("c0", pa.int64(), nullable=False),
                                   pa.field("c1", pa.list_(pa.int64()), nullable=False)])),
        pa.table({"c0": pa.array([3], pa.int64()), "c1": pa.array([[2, 3]])}))),
    "fraction appended under an integer column": (check_append_refused, lambda: (
        pa.table({"c0": pa.array([1, 2], pa.int64())}), pa.table({"c0": pa.array([1.5])}))),
}


@pytest.mark.parametrize("name", list(FOUND))
def test_every_failure_found_stays_mended(name):
    check, build = FOUND[name]
    check(build())


def test_a_struct_stream_whose_children_reach_past_its_rows():
    # Arrow's stream import leaves a struct chunk's longer children uncut in the batch it makes.
    chunk = pa.StructArray.from_arrays([pa.nulls(2)], names=["a"]).slice(0, 0)
    check_chunked_doors(chunk, chunk)


@pytest.mark.parametrize(
    "source, target, values",
    [
        (pa.int32(), pa.decimal32(7, 2), [1576049271, 5, None]),
        (pa.int64(), pa.decimal64(5, 1), [2**62, -1234, 9999]),
        (pa.uint64(), pa.decimal128(20, 1), [2**64 - 1, 7, 0]),
        (pa.int8(), pa.decimal32(3, 1), [127, -12, 99]),
    ],
)
def test_an_integer_that_does_not_fit_its_decimal_is_null_under_safe(source, target, values):
    array = pa.array(values, source)
    got = ArrowCastPlan(pa.field("v", source), pa.field("v", target), safe=True).apply(array).into_arrow_array()
    # Null exactly where the value does not fit the target's precision.
    assert got.to_pylist() == [exact_decimal(v, target) for v in values]


@pytest.mark.parametrize(
    "array, target",
    [
        # Arrow's take has no kernel for views.
        (pa.array([["a", "b"], None, ["c", "d"]], pa.large_list(pa.string())), pa.list_(pa.string_view(), 2)),
        (pa.array([[[b"abc"]], None, [[b"xyz", b"abc"]]], pa.list_(pa.large_list(pa.binary(3)))),
         pa.list_(pa.list_(pa.binary_view()))),
        (pa.array([[1, 2], None], pa.list_view(pa.decimal256(40, 2))), pa.list_(pa.decimal256(40, 2), 2)),
        # Arrow's list-view to list cast leaves its offsets one entry short.
        (pa.array([[1], None, [2, 3]], pa.list_view(pa.int8())), pa.list_(pa.int8())),
        # Arrow's take of dense union values under null rows reads out of bounds.
        (_dense_union_list(), pa.list_(_dense_union_list().type.value_field, 2)),
    ],
)
def test_list_layout_casts_where_the_library_has_no_take(array, target):
    got = ArrowCastPlan(pa.field("v", array.type), pa.field("v", target), safe=True).apply(array).into_arrow_array()
    got.validate(full=True)
    assert got.type == target
    assert rows(got) == rows(array)


def test_a_cast_into_fixed_size_lists_of_dictionaries_writes_every_key():
    # Null rows once reached the keys unwritten: every key of the result is one the values hold.
    array = pa.array([[1.5, 2.5], None, [3.5, None], None] * 64, pa.large_list(pa.float32()))
    target = pa.list_(pa.dictionary(pa.int8(), pa.string()), 2)
    got = ArrowCastPlan(pa.field("v", array.type), pa.field("v", target), safe=True).apply(array).into_arrow_array()
    got.validate(full=True)
    keys = got.values.indices
    assert all(k is None or 0 <= k < len(got.values.dictionary) for k in keys.to_pylist())
    assert rows(got) == [None if r is None else [None if v is None else str(v) for v in r] for r in array.to_pylist()]


def test_null_rows_append_into_fixed_size_lists_of_records_of_dictionaries():
    # A null row's slots are null at every depth, never a key naming a value
    # its dictionary lacks: the append lands.
    records = pa.StructArray.from_arrays(
        [pa.DictionaryArray.from_arrays(pa.array([0, 0], pa.int8()), pa.array(["x"]))], names=["a"])
    without_values = pa.StructArray.from_arrays(
        [pa.DictionaryArray.from_arrays(pa.array([None, None], pa.int8()), pa.array([], pa.string()))], names=["a"])
    stored_rows = pa.table({"c0": pa.FixedSizeListArray.from_arrays(records, 2)})
    incoming = pa.table({"c0": pa.ListArray.from_arrays(pa.array([0, 2, 2], pa.int32()), without_values,
                                                        mask=pa.array([False, True]))})
    # (An IPC file holds one dictionary per column: it refuses another.)
    for encoding in ("ipc-stream", "parquet"):
        with tempfile.TemporaryDirectory() as folder:
            stored = Stored(encoding, "file", folder)
            stored.schema = stored_rows.schema
            stored.handle.overwrite_arrow_table(stored_rows)
            stored.handle.append_arrow_table(incoming)
            want = arrow_columns(stored_rows, stored.convert)["c0"] + arrow_columns(incoming, stored.convert)["c0"]
            assert stored.columns(["c0"]) == {"c0": want}


_NULL_VALUE = pa.DictionaryArray.from_arrays(pa.array([0, 1], pa.int8()), pa.array([None, "x"], pa.string()))


@pytest.mark.parametrize("array", [
    pa.UnionArray.from_sparse(pa.array([0, 0], pa.int8()), [_NULL_VALUE], ["a"], [0]),
    pa.UnionArray.from_dense(pa.array([0, 0], pa.int8()), pa.array([0, 1], pa.int32()), [_NULL_VALUE], ["a"], [0]),
    pa.RunEndEncodedArray.from_arrays(pa.array([1, 2], pa.int32()), _NULL_VALUE),
], ids=["sparse", "dense", "run_end"])
def test_a_dictionary_key_naming_a_null_value_stays_null_under_unions_and_runs(array):
    got = Serie.from_arrow_array(array)
    assert got.as_py()[0] is None
    assert rows(got.into_arrow_array()) == rows(array)


def test_a_masked_cast_of_fixed_size_lists_of_dictionaries_into_lists():
    keys = pa.DictionaryArray.from_arrays(pa.array([None, None], pa.int8()), pa.array([None], pa.binary(3)))
    array = pa.LargeListArray.from_arrays(pa.array([0, 1, 2], pa.int64()), pa.FixedSizeListArray.from_arrays(keys, 1),
                                          mask=pa.array([False, True]))
    target = pa.list_(pa.list_(pa.binary()))
    got = ArrowCastPlan(pa.field("v", array.type), pa.field("v", target), safe=True).apply(array).into_arrow_array()
    assert got.to_pylist() == [[[None]], None]


# ---- invalid arrays are refused -----------------------------------------------


def _buffers(*values):
    import struct

    return pa.py_buffer(struct.pack(f"<{len(values)}i", *values))


class _CArray(ctypes.Structure):
    pass


_CArray._fields_ = [("length", ctypes.c_int64), ("null_count", ctypes.c_int64), ("offset", ctypes.c_int64),
                    ("n_buffers", ctypes.c_int64), ("n_children", ctypes.c_int64), ("buffers", ctypes.c_void_p),
                    ("children", ctypes.POINTER(ctypes.POINTER(_CArray))), ("dictionary", ctypes.c_void_p),
                    ("release", ctypes.c_void_p), ("private_data", ctypes.c_void_p)]
ctypes.pythonapi.PyCapsule_GetPointer.restype = ctypes.c_void_p
ctypes.pythonapi.PyCapsule_GetPointer.argtypes = [ctypes.py_object, ctypes.c_char_p]


class Tampered:
    """A valid array's C export with lengths changed in place: the structure
    pyarrow itself would never build, as a foreign producer may hand it over."""

    def __init__(self, array, length=None, child_length=None):
        self.array, self.length, self.child_length = array, length, child_length

    def __arrow_c_array__(self, requested_schema=None):
        schema, array = self.array.__arrow_c_array__(requested_schema)
        c = ctypes.cast(ctypes.pythonapi.PyCapsule_GetPointer(array, b"arrow_array"), ctypes.POINTER(_CArray))[0]
        if self.length is not None:
            c.length = self.length
        if self.child_length is not None:
            c.children[0][0].length = self.child_length
        return schema, array


def _runs_rewritten():
    # Built valid over memory of our own, then a run end is written over: only full validation sees it.
    memory = bytearray(_buffers(1, 2, 3).to_pybytes())
    ends = pa.Array.from_buffers(pa.int32(), 3, [None, pa.py_buffer(memory)])
    runs = pa.RunEndEncodedArray.from_arrays(ends, pa.array([1, 2, 3], pa.int8()))
    memory[4:8] = bytes(_buffers(5).to_pybytes())
    return runs


INVALID = {
    "list offsets running backwards": lambda: pa.Array.from_buffers(
        pa.list_(pa.int8()), 2, [None, _buffers(0, 2, 1)], children=[pa.array([1, 2], pa.int8())]),
    "list offsets past the child": lambda: Tampered(pa.array([[1, 2, 3]], pa.list_(pa.int8())), child_length=1),
    "run ends not increasing": lambda: _runs_rewritten(),
    "union type id without a member": lambda: pa.UnionArray.from_buffers(
        pa.sparse_union([pa.field("a", pa.int8())]), 1, [None, pa.py_buffer(b"\x05")],
        children=[pa.array([1], pa.int8())]),
    "dense union offset past its member": lambda: pa.UnionArray.from_buffers(
        pa.dense_union([pa.field("a", pa.int8())]), 1, [None, pa.py_buffer(b"\x00"), _buffers(4)],
        children=[pa.array([1], pa.int8())]),
    "dictionary key past its values": lambda: pa.DictionaryArray.from_arrays(
        pa.array([0, 7], pa.int8()), pa.array(["x"]), safe=False),
    "struct child shorter than the struct": lambda: Tampered(
        pa.StructArray.from_arrays([pa.array([1], pa.int8())], names=["a"]), length=3),
    "fixed-size list child too short": lambda: Tampered(pa.array([[1, 2]], pa.list_(pa.int8(), 2)), length=2),
    "map entries shorter than its offsets": lambda: Tampered(pa.array([[(1, 2), (3, 4)]], pa.map_(pa.int8(), pa.int8())),
                                                             child_length=1),
}


@pytest.mark.parametrize("name", list(INVALID))
def test_invalid_arrays_are_refused_never_read(name):
    array = INVALID[name]()
    if isinstance(array, pa.Array):
        with pytest.raises(pa.ArrowInvalid):
            array.validate(full=True)
        with pytest.raises(ValueError):
            Serie.from_arrow_array(array)
        with pytest.raises(ValueError):
            Serie.from_arrow_batch(pa.RecordBatch.from_arrays([array], names=["c"]))
        array = ForeignArray(array)
    with pytest.raises(ValueError):
        Serie.from_(array)


# Text options shape and bound random batches exactly as the plain-text
# record options holding the same settings do, refusing alike.
def shaped_or_refused(call):
    try:
        return call()
    except (ValueError, OSError) as refused:
        return (type(refused), str(refused))


@settings(SETTINGS, max_examples=min(SETTINGS.max_examples, 150))
@given(column_types.flatmap(tables_of), st.booleans(), st.sampled_from([None, "c0 is not null", "c0 is null"]),
       st.sampled_from([None, ["c0"], "* exclude (c0)"]), st.one_of(st.none(), st.integers(0, 12)),
       st.one_of(st.none(), st.integers(0, 400)), st.integers(1, 5))
# A run of a union row whose chosen child is null: the row is null.
@example(pa.table({"c0": pa.RunEndEncodedArray.from_arrays(
    pa.array([1], pa.int16()), pa.UnionArray.from_dense(pa.array([0], pa.int8()), pa.array([0], pa.int32()),
                                                        [pa.nulls(1), pa.nulls(1)], ["a", "b"]))}),
         False, "c0 is null", None, None, None, 1)
def test_text_options_shape_and_limit_as_record_options(table, safe, where, select, rows, byte_size, chunk):
    from tessmar._native import RecordOptions, TextOptions
    note(f"schema {table.schema}")
    text, record = TextOptions(), RecordOptions("application/vnd.apache.arrow.stream")
    for options in (text, record):
        options.safe, options.filter, options.select = safe, where, select
        options.max_row_size, options.max_byte_size = rows, byte_size
    first = table.to_batches()
    batch = first[0] if first else None

    def batches():
        return pa.RecordBatchReader.from_batches(table.schema, table.to_batches(max_chunksize=chunk))

    def answers(options):
        shaped = None if batch is None else shaped_or_refused(lambda: options.apply_arrow_batch(batch))
        limited = shaped_or_refused(lambda: options.limit_arrow_reader(batches()).read_all())
        return shaped, limited

    got, want = answers(text), answers(record)
    for ours, theirs in zip(got, want):
        if theirs is None or isinstance(theirs, tuple):
            assert ours == theirs
        else:
            ours.validate(full=True)
            assert ours.equals(theirs)
    # pyarrow as the oracle of which rows and columns come out.
    shaped, limited = got
    # A union's row whose chosen child is null is null, though the union
    # itself counts no nulls; pyarrow's compute misses such rows under run-end
    # encoding, so the rows are read one by one.
    nulls = sum(1 for scalar in table["c0"] if value(scalar) is None)
    kept = {None: table.num_rows, "c0 is not null": table.num_rows - nulls, "c0 is null": nulls}[where]
    names = {None: table.column_names, "* exclude (c0)": table.column_names[1:]}.get(
        None if select is None else str(select), ["c0"])
    if batch is not None and not isinstance(shaped, tuple) and batch.num_rows == table.num_rows:
        assert (shaped.num_rows, shaped.schema.names) == (kept, names)
    if not isinstance(limited, tuple):
        assert limited.num_rows <= table.num_rows and limited.schema == table.schema
        if byte_size is None:
            want_rows = table.num_rows if rows is None else min(rows, table.num_rows)
            assert limited.equals(table.slice(0, want_rows))


# Random tables read back as Python rows and as one pandas frame: the rows
# pyarrow's own `to_pylist` and `to_pandas` give.
_ROW_TYPES = st.one_of(_PLAIN_CHILDREN, _PLAIN_CHILDREN.map(pa.list_),
                       record_types.map(lambda t: t))


@settings(SETTINGS, max_examples=min(SETTINGS.max_examples, 150))
@given(st.lists(_ROW_TYPES, min_size=1, max_size=4).flatmap(tables_of))
def test_tables_read_as_python_rows_and_frames_as_pyarrow_converts_them(table):
    import pandas as pd

    note(str(table.schema))
    sink = pa.BufferOutputStream()
    with pa.ipc.new_stream(sink, table.schema) as writer:
        writer.write_table(table, max_chunksize=7)
    handle = Buffer.from_bytes(sink.getvalue().to_pybytes())
    handle.media_type = "application/vnd.apache.arrow.stream"
    assert list(handle.read_records()) == table.to_pylist()
    pd.testing.assert_frame_equal(handle.read_pandas_frame(), table.to_pandas())


# ---- bound predicates over random batches --------------------------------------

# Predicates of one column, beside the rows they keep as read from the
# column's Python values (a row tier reading: null is None at every layout).
_PREDICATES = {
    "c0 is null": lambda v: v is None,
    "c0 is not null": lambda v: v is not None,
    "not (c0 is null)": lambda v: v is not None,
    "c0 = c0": lambda v: v is not None,
    "c0 <> c0": lambda v: False,
    "c0 is not distinct from c0": lambda v: True,
    "c0 is distinct from c0 or c0 is null": lambda v: v is None,
    "c0 >= c0 and c0 <= c0": lambda v: v is not None,
}


@given(arrow_types.flatmap(arrays_of), st.sampled_from(sorted(_PREDICATES)))
@SETTINGS
def test_filter_batch_keeps_the_rows_pyarrow_keeps(array, text):
    note(describe(array))
    from tessmar._native import Term

    batch = pa.record_batch([array], names=["c0"])
    root = pa.field("row", pa.struct(list(batch.schema)), nullable=False)
    try:
        bound = Term(text).bind(root)
    except ValueError as refused:
        note(f"bind: {refused}")
        return
    try:
        kept = bound.filter_arrow_batch(batch)
    except ValueError as refused:
        # Comparisons of types Arrow does not order (nested ones among them)
        # refuse, and so does Arrow's filter of layouts it cannot gather (run
        # ends under a list); the null tests answer every other type.
        note(str(refused))
        assert any(op in text for op in ("=", "<", ">", "distinct")) or str(refused).startswith("NotImplemented")
        return
    try:
        values = array.to_pylist()
        readable = True
    except (ValueError, OverflowError, pa.ArrowException):  # instants before year 1 have no datetime
        values = [None if v else 0 for v in pc.is_null(array).to_pylist()]
        readable = False
    keep = [_PREDICATES[text](v) for v in values]
    kept.validate(full=True)
    assert kept.num_rows == sum(keep)
    try:
        # pyarrow's own filter of the oracle's mask: its readers of some
        # windows (map keys under a struct offset) read the input otherwise.
        want = batch.filter(pa.array(keep, pa.bool_()))
    except pa.ArrowException:
        want = None
    if want is not None:
        ours, theirs = kept.column(0), want.column(0)
        assert ours.equals(theirs) or ours.to_pylist() == theirs.to_pylist()
    elif readable:
        assert kept.column(0).to_pylist() == [v for v, k in zip(values, keep) if k]
    if all(keep):
        assert kept.equals(batch)


# ---- Iceberg appends: our scan and pyiceberg's read what Table.append wrote -------

_ICEBERG_COLUMNS = {
    "i32": (pa.int32(), st.integers(-2**31, 2**31 - 1)),
    "i64": (pa.int64(), st.integers(-2**63, 2**63 - 1)),
    "f64": (pa.float64(), st.floats(allow_nan=False, width=64)),
    "s": (pa.string(), st.text(max_size=8)),
    "b": (pa.bool_(), st.booleans()),
    "d": (pa.date32(), st.dates(datetime.date(1900, 1, 1), datetime.date(2200, 12, 31))),
    "ts": (pa.timestamp("us"), st.datetimes(datetime.datetime(1900, 1, 1), datetime.datetime(2200, 1, 1))),
    "bin": (pa.binary(), st.binary(max_size=8)),
    "tstz": (pa.timestamp("us", "UTC"), st.datetimes(datetime.datetime(1900, 1, 1), datetime.datetime(2200, 1, 1),
                                                     timezones=st.just(datetime.timezone.utc))),
    "dec": (pa.decimal128(9, 2), st.decimals(-10**6, 10**6, places=2, allow_nan=False, allow_infinity=False)),
    "dec18": (pa.decimal128(18, 4), st.decimals(-10**13, 10**13, places=4, allow_nan=False, allow_infinity=False)),
    "dec38": (pa.decimal128(38, 10), st.decimals(-10**27, 10**27, places=10, allow_nan=False, allow_infinity=False)),
}


@st.composite
def iceberg_tables(draw):
    names = draw(st.lists(st.sampled_from(sorted(_ICEBERG_COLUMNS)), min_size=1, max_size=4, unique=True))
    count = draw(st.integers(0, 12))
    columns = {}
    for name in names:
        arrow_type, values = _ICEBERG_COLUMNS[name]
        columns[name] = pa.array(draw(st.lists(st.none() | values, min_size=count, max_size=count)), arrow_type)
    partition = draw(st.none() | st.sampled_from(names))
    return pa.table(columns), partition


# Each example writes a table folder: fewer of them than the in-memory targets.
@settings(SETTINGS, max_examples=min(SETTINGS.max_examples, 40))
@given(iceberg_tables(), st.integers(1, 3))
def test_iceberg_appends_read_back_alike(drawn, splits):
    pytest.importorskip("pyiceberg")
    from pyiceberg.table import StaticTable

    from tessmar._native import Table

    table, partition = drawn
    note(f"{table.schema} partitioned by {partition}")
    with tempfile.TemporaryDirectory() as scratch:
        root = Path(scratch, "t")
        root.mkdir()
        ours = Table.create(LocalFolder(root.as_uri() + "/"), table.schema, partition)
        step = max(1, table.num_rows // splits)
        for start in range(0, max(table.num_rows, 1), step):
            ours.append(table.slice(start, step))
        want = sorted(table.to_pylist(), key=repr)
        theirs = StaticTable.from_metadata(ours.metadata_location).scan().to_arrow()
        assert sorted(theirs.to_pylist(), key=repr) == want
        read = ours.root.read_arrow().into_arrow_reader().read_all()
        assert sorted(read.to_pylist(), key=repr) == want


# ---- capture rows and FIX rows through the FIX codec's Arrow doors ----------

_CAPTURE_BODIES = [
    b"8=FIX.4.4\x0135=D\x0149=A\x0156=B\x0111=O1\x0155=IBM\x0110=000\x01",
    b"Sending 8=FIX.4.4\x0135=8\x0111=E1\x0117=X\x0110=000\x018=FIX.4.4\x0135=F\x0111=C1\x0110=000\x01",
    b"MsgType=D|ClOrdID=N1|Symbol=IBM",
    b"prose only",
    b"8=FIX.4.4\x0135=D\x01\xff\xfe broken bytes\x01",
    b"",
]


def _capture_codec():
    from tessmar._native import FixCodec

    return FixCodec(threads=2, batch_row_size=3)


def _payload_array(bodies, encoding):
    if encoding == "binary":
        return pa.array(bodies, pa.binary())
    texts = [None if b is None else b.decode("utf-8", "replace") for b in bodies]
    if encoding == "large_string":
        return pa.array(texts, pa.large_string())
    if encoding == "dictionary":
        return pa.array(texts, pa.string()).dictionary_encode()
    if encoding == "run_end":
        return pc.run_end_encode(pa.array(texts, pa.string()))
    return pa.array(texts, pa.string())


@SETTINGS
@given(st.lists(st.none() | st.sampled_from(_CAPTURE_BODIES), min_size=1, max_size=12),
       st.sampled_from(["string", "large_string", "binary", "dictionary", "run_end"]), st.integers(0, 3))
def test_capture_rows_decode_as_lines(bodies, encoding, offset):
    codec = _capture_codec()
    payload = _payload_array(bodies, encoding)
    table = pa.table({"row": pa.array(range(len(bodies)), pa.int64()), "body": payload}).slice(offset)
    note(f"{encoding} from {offset}: {bodies}")
    kept = bodies[offset:]
    counts, failing = [], False
    for row, body in enumerate(kept, start=offset):
        if encoding != "binary" and body is not None:
            body = body.decode("utf-8", "replace").encode()
        if not body:
            continue
        try:
            counts.append((row, len(list(codec.parse_line(body)))))
        except ValueError:
            # A line nobody could read is its unknown row; a failing frame of
            # several fails the read.
            failing = True
            counts.append((row, 1))
    try:
        out = codec.parse_text_arrow_reader(table).read_all()
    except ValueError:
        assert failing
        return
    assert out.column("row").to_pylist() == [row for row, n in counts for _ in range(n)]


@SETTINGS
@given(st.lists(st.lists(st.tuples(st.integers(-3, 70000), st.text(max_size=4), st.none() | st.text(max_size=6)),
                         max_size=4) | st.none(), min_size=1, max_size=6))
def test_fix_rows_with_random_arrival_records(records):
    codec = _capture_codec()
    # One real FIX row, repeated, its arrival record replaced by the drawn ones.
    template = codec.parse_text_arrow_reader(pa.table({"body": [_CAPTURE_BODIES[0].decode()]})).read_all()
    template = template.drop_columns(["body"])
    schema = template.schema
    entry_type = schema.field("fixentries").type
    item = entry_type.value_type
    names = [item.field(i).name for i in range(item.num_fields)]
    rows = [[] if record is None else [{names[0]: tag, names[1]: name, names[2]: value, names[3]: []}
                                       for tag, name, value in record]
            for record in records]
    try:
        column = pa.array(rows, entry_type)
    except (pa.ArrowInvalid, pa.ArrowTypeError, OverflowError):
        return
    repeated = template.take([0] * len(rows))
    batch = pa.RecordBatch.from_arrays([column if f.name == "fixentries" else repeated.column(f.name).combine_chunks()
                                        for f in schema], schema=schema)
    note(str(rows))
    try:
        for _ in codec.messages(batch):
            pass
    except ValueError as error:
        assert "$" in str(error) or "fixentries" in str(error)
    try:
        codec.write_arrow_reader(batch, _BytesSink())
    except ValueError:
        pass


class _BytesSink:
    def write(self, data):
        return None
