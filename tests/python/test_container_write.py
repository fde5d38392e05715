"""Record containers written by `overwrite_arrow_table` into buffers: Avro
containers that fastavro reads back as the source rows (every kind, four
codecs), Arrow -> Avro -> Arrow round trips, Parquet files whose row groups,
compression and footer pairs pyarrow sees, and IPC streams pyarrow reads."""
import decimal
import io
import os
import pathlib
import struct
import tempfile
import uuid

import fastavro
import pyarrow as pa
import pyarrow.compute as pc
import pyarrow.parquet as pq
import pytest

from conftest import read_avro, read_ipc_file, read_ipc_stream, read_parquet
import tessmar._native as native
from test_avro_arrow import CODECS, SCHEMA, container, row  # the zstandard block reader comes along

AVRO = "application/avro"
PARQUET = "application/vnd.apache.parquet"
IPC = "application/vnd.apache.arrow.stream"


def buffer(media_type, data=b""):
    handle = native.Buffer.from_bytes(data)
    handle.media_type = media_type
    return handle


def avro_options(codec="deflate", marker=None):
    options = native.RecordOptions(AVRO)
    options.block_codec = codec
    options.sync_marker = marker
    return options


def fastavro_rows(data):
    return read_avro(data)


# Batch casts of uuid columns fail ("Invalid UTF8 payload") before any
# writer sees a row; uuid has a test of its own below.
WITHOUT_UUID = dict(SCHEMA, fields=[f for f in SCHEMA["fields"] if f["name"] != "key"])


@pytest.fixture(scope="module")
def every_kind():
    """The table our reader makes of fastavro's container of every kind."""
    source = container(WITHOUT_UUID, [row(n) for n in range(300)], "deflate", sync_interval=1500)
    return fastavro_rows(source), buffer(AVRO, source).read_arrow_reader().read_all()


def test_uuid_columns_reach_fastavro_as_uuids():
    import uuid

    table = pa.table({"key": pa.array([uuid.UUID(int=n * 7919 + 1).bytes for n in range(3)], pa.uuid())})
    target = buffer(AVRO)
    target.overwrite_arrow_table(table, options=avro_options("null"))
    assert [r["key"] for r in fastavro_rows(target.read_bytes())] == [uuid.UUID(int=n * 7919 + 1) for n in range(3)]


@pytest.mark.parametrize("codec", CODECS)
def test_fastavro_reads_every_kind_as_the_source_rows(codec, every_kind):
    rows, table = every_kind
    target = buffer(AVRO)
    target.overwrite_arrow_table(table, options=avro_options(codec))
    data = target.read_bytes()
    written = fastavro_rows(data)
    assert fastavro.reader(io.BytesIO(data)).codec == codec
    assert len(written) == len(rows)
    assert written == rows
    # And back through our own reader: the same table.
    assert target.read_arrow_reader().read_all().equals(table)


def test_tables_round_trip_through_avro_as_their_cast():
    table = pa.table({
        "n": pa.array([1, None, 3], pa.int64()),
        "small": pa.array([1, 2, None], pa.int8()),
        "big": pa.array(["x", None, "zz"], pa.large_string()),
        "nested": pa.array([[[1], []], None, [[2, 3]]], pa.list_(pa.list_(pa.int32()))),
        "m": pa.array([[("a", 1)], [], None], pa.map_(pa.string(), pa.int64())),
        "st": pa.array([{"x": 1.5, "y": "q"}, None, {"x": None, "y": None}],
                       pa.struct([("x", pa.float64()), ("y", pa.string())])),
        "dec": pa.array([None, 1, -2], pa.decimal128(9, 2)),
    })
    target = buffer(AVRO)
    target.overwrite_arrow_table(table, options=avro_options("snappy"))
    back = target.read_arrow_reader().read_all()
    assert back.num_rows == 3
    assert back.column("n").to_pylist() == [1, None, 3]
    assert back.column("small").to_pylist() == [1, 2, None]
    assert back.column("big").to_pylist() == ["x", None, "zz"]
    assert back.column("nested").to_pylist() == [[[1], []], None, [[2, 3]]]
    assert back.column("st").to_pylist() == table.column("st").to_pylist()
    assert back.column("dec").to_pylist() == table.column("dec").to_pylist()
    assert [dict(r["m"]) if r["m"] is not None else None for r in fastavro_rows(target.read_bytes())] == \
        [{"a": 1}, {}, None]


def _maps(keys, items, offsets, mask=None, window=0):
    """A map column; with a window, its entries are a window of longer ones."""
    entries = pa.StructArray.from_arrays([pa.array(keys), items],
                                         fields=[pa.field("key", pa.string(), False), pa.field("value", items.type)])
    validity = None if mask is None else pc.invert(mask).buffers()[1]
    return pa.Array.from_buffers(pa.map_(pa.string(), items.type), len(offsets) - 1,
                                 [validity, pa.array(offsets, pa.int32()).buffers()[1]], children=[entries.slice(window)])


_CENTS = [decimal.Decimal(n).scaleb(-2) for n in (100, 250, 375, 400)]


@pytest.mark.parametrize("maps, rows", [
    # A null row's entries are never read: keys repeating there are no fault.
    (_maps(["a", "a", "b", "c"], pa.array(_CENTS, pa.decimal64(9, 2)), [0, 2, 4], mask=pa.array([True, False])),
     [None, [("b", _CENTS[2]), ("c", _CENTS[3])]]),
    (_maps(["a", "a", "b", "c"], pa.array(_CENTS, pa.decimal128(9, 2)), [0, 2, 4], mask=pa.array([True, False])),
     [None, [("b", _CENTS[2]), ("c", _CENTS[3])]]),
    # Entries that are a window: their keys are read from the window's start.
    (_maps(["a", "a", "b", "c"], pa.array(_CENTS, pa.decimal128(9, 2)), [0, 2], window=2),
     [[("b", _CENTS[2]), ("c", _CENTS[3])]]),
    (_maps(["a", "a", "b", "c"], pa.array([1, 2, 3, 4]), [0, 1, 2], window=2), [[("b", 3)], [("c", 4)]]),
], ids=["decimal64 null row", "decimal128 null row", "decimal128 window", "int64 window"])
def test_maps_are_written_with_the_keys_of_their_own_rows(maps, rows):
    for media in (AVRO, IPC):
        target = buffer(media)
        target.overwrite_arrow_table(pa.table({"m": maps}))
        if media == AVRO:
            got = [None if r["m"] is None else sorted(r["m"].items()) for r in fastavro_rows(target.read_bytes())]
        else:
            got = read_ipc_stream(target.read_bytes()).column("m").to_pylist()
        assert got == rows


def test_cast_maps_hold_their_entries_from_the_start():
    # pyarrow reads a map's keys and items as the entries' children whole,
    # whatever the entries' offset.
    cents = pa.array(_CENTS, pa.decimal64(9, 2))
    for source, rows in [(_maps(["a", "a", "b", "c"], cents, [0, 2, 4], mask=pa.array([True, False])),
                          [None, [("b", _CENTS[2]), ("c", _CENTS[3])]]),
                         (_maps(["a", "a", "b", "c"], cents, [0, 2], window=2), [[("b", _CENTS[2]), ("c", _CENTS[3])]])]:
        target = pa.map_(pa.string(), pa.decimal128(12, 2))
        got = native.ArrowCastPlan(pa.field("m", source.type), pa.field("m", target)).apply(source).into_arrow_array()
        got.validate(full=True)
        assert got.to_pylist() == rows
        assert got.keys.to_pylist() == got.values.field("key").to_pylist()
        assert got.items.to_pylist() == got.values.field("value").to_pylist()


def test_dictionary_columns_are_written_as_their_values():
    # Each batch has its own dictionary: every one is decoded with its batch.
    labels = pa.dictionary(pa.int8(), pa.string())
    schema = pa.schema([("cat", labels), ("tags", pa.list_(labels)), ("n", pa.dictionary(pa.int32(), pa.int64()))])
    batches = [
        pa.record_batch([pa.array(["b", None, "a"]).dictionary_encode(),
                         pa.array([["x"], [], None], pa.list_(pa.string())).cast(pa.list_(labels)),
                         pa.array([7, 7, 9]).dictionary_encode().cast(schema.field("n").type)], schema=schema),
        pa.record_batch([pa.DictionaryArray.from_arrays(pa.array([0, 0], pa.int8()), pa.array(["z"])),
                         pa.array([["y", "z"], ["z"]], pa.list_(pa.string())).cast(pa.list_(labels)),
                         pa.DictionaryArray.from_arrays(pa.array([0, None], pa.int32()), pa.array([5]))],
                        schema=schema),
    ]
    target = buffer(AVRO)
    target.overwrite_arrow_table(pa.Table.from_batches(batches), options=avro_options("null"))
    reader = fastavro.reader(io.BytesIO(target.read_bytes()))
    types = {f["name"]: f["type"] for f in reader.writer_schema["fields"]}
    assert types["cat"] == ["null", "string"]
    assert types["n"] == ["null", "long"]
    assert [(r["cat"], r["tags"], r["n"]) for r in reader] == [
        ("b", ["x"], 7), (None, [], 7), ("a", None, 9), ("z", ["y", "z"], 5), ("z", ["z"], None)]


def test_a_set_marker_ends_the_header_and_every_block():
    marker = bytes(range(16))
    target = buffer(AVRO)
    target.overwrite_arrow_table(pa.table({"a": list(range(10))}), options=avro_options("null", marker))
    data = target.read_bytes()
    assert data.startswith(b"Obj\x01")
    assert data.endswith(marker)
    assert data.count(marker) == 2  # the header's and the one block's


def test_a_refused_avro_write_keeps_the_stored_bytes():
    target = buffer(AVRO, b"old")
    with pytest.raises(ValueError, match="expected an Avro block codec this build implements"):
        target.overwrite_arrow_table(pa.table({"a": [1]}), options=avro_options("Deflate"))
    assert target.read_bytes() == b"old"


# ---- Parquet --------------------------------------------------------------

def footer_pairs(data):
    """The footer's key-value pairs in stored order, read from the compact
    Thrift of the file metadata (field 5: a list of KeyValue structs)."""
    (length,) = struct.unpack("<I", data[-8:-4])
    meta = memoryview(data[-8 - length:-8])
    at = 0

    def varint():
        nonlocal at
        shift = value = 0
        while True:
            byte = meta[at]
            at += 1
            value |= (byte & 0x7F) << shift
            shift += 7
            if byte < 0x80:
                return value

    def binary():
        nonlocal at
        size = varint()
        at += size
        return bytes(meta[at - size:at])

    def skip(kind):
        nonlocal at
        if kind in (1, 2):
            return
        if kind == 3:
            at += 1
        elif kind in (4, 5, 6):
            varint()
        elif kind == 7:
            at += 8
        elif kind == 8:
            binary()
        elif kind in (9, 10):
            header = meta[at]
            at += 1
            size = header >> 4 if header >> 4 != 15 else varint()
            for _ in range(size):
                skip(header & 0x0F)
        elif kind == 12:
            walk(lambda field, kind: skip(kind))

    def walk(on_field):
        nonlocal at
        last = 0
        while True:
            header = meta[at]
            at += 1
            if header == 0:
                return
            delta, kind = header >> 4, header & 0x0F
            field = last + delta if delta else struct.unpack("<h", bytes(meta[at:at + 2]))[0]
            last = field
            on_field(field, kind)

    pairs = []

    def top(field, kind):
        nonlocal at
        if field != 5:
            return skip(kind)
        header = meta[at]
        at += 1
        size = header >> 4 if header >> 4 != 15 else varint()
        for _ in range(size):
            pair = {}

            def member(f, k):
                if f in (1, 2) and k == 8:
                    pair[f] = binary()
                else:
                    skip(k)
            walk(member)
            pairs.append((pair[1].decode(), pair[2].decode() if 2 in pair else None))

    walk(top)
    return pairs


def parquet_options(**settings):
    options = native.RecordOptions(PARQUET)
    for name, value in settings.items():
        setattr(options, name, value)
    return options


def test_pyarrow_reads_our_parquet_with_its_row_groups_and_pairs():
    table = pa.table({"a": pa.array(range(210), pa.int64()), "s": [f"v{n}" if n % 7 else None for n in range(210)]})
    target = buffer(PARQUET)
    options = parquet_options(max_row_group_size=100, compression="snappy",
                              key_value_metadata=[("z", "1"), ("ARROW:schema", "x"), ("a", "2")])
    target.overwrite_arrow_table(table, options=options)
    data = target.read_bytes()
    file = pq.ParquetFile(io.BytesIO(data))
    assert read_parquet(data).equals(table)
    assert [file.metadata.row_group(i).num_rows for i in range(file.metadata.num_row_groups)] == [100, 100, 10]
    assert file.metadata.row_group(0).column(0).compression == "SNAPPY"
    assert file.schema.to_arrow_schema().names == ["a", "s"]
    assert [key for key, _ in footer_pairs(data)] == ["z", "a", "ARROW:schema"]


def test_parquet_refuses_a_coded_target_and_keeps_it():
    target = buffer(PARQUET + ";encodings=gzip", b"old")
    with pytest.raises(ValueError, match="expected an uncompressed parquet handle, got gzip coding"):
        target.overwrite_arrow_table(pa.table({"a": [1]}))
    assert target.read_bytes() == b"old"


def test_parquet_refuses_rows_of_no_column_where_other_media_keep_them(tmp_path):
    rows = pa.table({"a": [1, 2, 3]}).select([])
    # Parquet counts rows through its columns; Arrow IPC and Avro count them themselves.
    for media, kept in ((PARQUET, 0), (IPC, 3), (AVRO, 3)):
        target = buffer(media)
        if not kept:
            with pytest.raises(ValueError, match="expected a column for Parquet to count the rows through, got 3"):
                target.overwrite_arrow_table(rows)
            assert target.read_bytes() == b""
            target.overwrite_arrow_table(rows.slice(0, 0))
        else:
            target.overwrite_arrow_table(rows)
        assert target.read_arrow_reader().read_all().num_rows == kept
    # Leaves of a partitioned folder hold no partition column: rows of partition columns alone are refused too.
    parted = pa.table({"part": ["a", "b", "a"]})
    options = native.RecordOptions(PARQUET)
    options.field = native.Field.from_arrow_schema(parted.schema).with_partition_fields(["part"])
    with pytest.raises(ValueError, match="count the rows through"):
        native.LocalFolder(tmp_path).append_arrow_table(parted, options=options)
    assert list(tmp_path.iterdir()) == []


def test_geometry_and_variant_columns_are_written_annotated():
    point = struct.pack("<BIdd", 1, 1, 1.0, 2.0)
    geometry = pa.field("g", pa.binary(), metadata={b"ARROW:extension:name": b"geoarrow.wkb",
                                                    b"ARROW:extension:metadata": b"{}"})
    variant = pa.field("v", pa.struct([pa.field("metadata", pa.binary(), nullable=False),
                                       pa.field("value", pa.binary(), nullable=False)]),
                       metadata={b"ARROW:extension:name": b"arrow.parquet.variant"})
    # Variant bytes for the null value and the integer 1 under empty metadata.
    variants = pa.array([{"metadata": b"\x01\x00\x00", "value": b"\x00"},
                         {"metadata": b"\x01\x00\x00", "value": b"\x0c\x01"}], variant.type)
    table = pa.Table.from_arrays([pa.array([point, None], pa.binary()), variants, pa.array([1, 2])],
                                 schema=pa.schema([geometry, variant, pa.field("n", pa.int64())]))
    target = buffer(PARQUET)
    target.overwrite_arrow_table(table)
    data = target.read_bytes()
    file = pq.ParquetFile(io.BytesIO(data))
    assert str(file.schema.column(0).logical_type).startswith("Geometry")
    assert "VARIANT" in str(file.schema).upper()
    stored = read_parquet(data)
    assert stored.column("n").to_pylist() == [1, 2]
    assert stored.column("g").to_pylist() == [point, None] and stored.column("v").to_pylist() == variants.to_pylist()
    back = target.read_arrow_reader().read_all()
    assert back.schema.field("v").metadata[b"ARROW:extension:name"] == b"arrow.parquet.variant"
    assert back.column("v").to_pylist() == variants.to_pylist()
    assert back.column("g").to_pylist() == [point, None] and back.column("n").to_pylist() == [1, 2]


# ---- IPC ------------------------------------------------------------------

def test_pyarrow_reads_our_ipc_streams_empty_batches_too():
    schema = pa.schema([("a", pa.int64())])
    batches = [pa.record_batch([pa.array([1, 2])], schema=schema), pa.record_batch([pa.array([], pa.int64())], schema=schema)]
    target = buffer(IPC)
    target.overwrite_arrow_table(pa.Table.from_batches(batches, schema=schema))
    stored = read_ipc_stream(target.read_bytes())
    assert stored.schema == schema
    assert stored.column("a").to_pylist() == [1, 2]
    empty = buffer(IPC)
    empty.overwrite_arrow_table(pa.table({"a": pa.array([], pa.int64())}))
    assert read_ipc_stream(empty.read_bytes()).num_rows == 0


def dictionary_rows(names, key=pa.int32(), start=0):
    """Rows whose texts are dictionary-encoded on their own vocabulary: at the top, in a struct and in a list."""
    codes = pa.array(names).dictionary_encode().cast(pa.dictionary(key, pa.string()))
    return pa.table({"n": pa.array(range(start, start + len(names)), pa.int64()), "c": codes,
                     "s": pa.StructArray.from_arrays([codes], ["in"]),
                     "l": pa.ListArray.from_arrays(pa.array(range(len(names) + 1), pa.int32()), codes)})


def test_an_ipc_file_takes_batches_of_other_dictionaries_and_peers_read_every_value(tmp_path):
    pl = pytest.importorskip("polars")
    path = tmp_path / "t.arrow"
    first, second, third = dictionary_rows(["x", "y", None]), dictionary_rows(["z", "x"], start=3), dictionary_rows(["w"], start=5)
    handle = native.LocalFile(path)
    # Two batches of one write, then an append and a merge, each with a vocabulary the stored rows lack.
    handle.overwrite_arrow_reader(pa.Table.from_batches(first.to_batches() + second.to_batches()).to_reader())
    handle.append_arrow_table(third)
    handle.merge_arrow_table(dictionary_rows(["v", "u"], start=4), merge_by=["n"])
    want = [("x", 0), ("y", 1), (None, 2), ("z", 3), ("v", 4), ("u", 5)]
    want = [{"n": n, "c": c, "s": {"in": c}, "l": [c]} for c, n in want]
    assert path.read_bytes()[:6] == b"ARROW1"
    stored = read_ipc_file(path)
    assert stored.to_pylist() == want and stored.schema == first.schema
    # polars reads neither dictionary replacements nor deltas: one vocabulary holds for the whole file.
    assert pl.read_ipc(path).to_dicts() == want
    assert native.LocalFile(path).read_arrow_reader().read_all().to_pylist() == want


def test_an_ipc_file_unifies_dictionaries_holding_null_values(tmp_path):
    pl = pytest.importorskip("polars")
    path = tmp_path / "t.arrow"
    # The null value's key, the key under a null and the plain values all keep what they stand for.
    stored = pa.DictionaryArray.from_arrays(pa.array([0, 1, None, 2], pa.int32()), pa.array(["x", None, "y"]))
    added = pa.DictionaryArray.from_arrays(pa.array([1, 0], pa.int32()), pa.array([None, "z"]))
    native.LocalFile(path).overwrite_arrow_table(pa.table({"c": stored}))
    native.LocalFile(path).append_arrow_table(pa.table({"c": added}))
    want = ["x", None, None, "y", "z", None]
    assert read_ipc_file(path).column("c").to_pylist() == want
    assert pl.read_ipc(path)["c"].to_list() == want


def test_an_ipc_file_refuses_dictionaries_its_keys_cannot_index_together_and_keeps_the_stored_bytes(tmp_path):
    path = tmp_path / "t.arrow"
    handle = native.LocalFile(path)
    handle.overwrite_arrow_table(dictionary_rows([f"a{i}" for i in range(100)], pa.int8()))
    stored = path.read_bytes()
    with pytest.raises(ValueError, match="dictionary"):
        handle.append_arrow_table(dictionary_rows([f"b{i}" for i in range(100)], pa.int8()))
    assert path.read_bytes() == stored


def test_an_ipc_file_beyond_the_held_window_still_states_one_vocabulary(tmp_path):
    import numpy as np

    pl = pytest.importorskip("polars")
    # Some 70 MiB of rows: more than a write holds in memory before it spills them.
    count = 2_600_000
    codes = pa.DictionaryArray.from_arrays(pa.array(np.arange(count, dtype=np.int32) % 3), pa.array(["a", "b", "c"]))
    # A canonical extension column, which the spill's own reader answers typed by Arrow's registry.
    ids = np.zeros((count, 16), np.uint8)
    ids[:, 8:] = np.arange(count, dtype=">u8").view(np.uint8).reshape(count, 8)
    keys = pa.ExtensionArray.from_storage(
        pa.uuid(), pa.FixedSizeBinaryArray.from_buffers(pa.binary(16), count, [None, pa.py_buffer(ids)]))
    stored = pa.table({"n": pa.array(np.arange(count)), "c": codes, "k": keys})
    # Spill files of this process's id left by an earlier process (killed mid-write) that had the same id.
    spills = f"tessmar-merge-*/tessmar-merge-{os.getpid()}-*"
    earlier = set(pathlib.Path(tempfile.gettempdir()).glob(spills))
    path = tmp_path / "t.arrow"
    with pa.ipc.new_file(path, stored.schema) as writer:
        writer.write_table(stored, max_chunksize=1_000_000)
    # A dictionary holding a null value, which the library's unification refuses.
    added = pa.table({"n": pa.array([-1, -2]),
                      "c": pa.DictionaryArray.from_arrays(pa.array([0, 2], pa.int32()), pa.array(["z", None, "a"])),
                      "k": pa.array([uuid.UUID(int=1).bytes, None], pa.uuid())})
    native.LocalFile(path).append_arrow_table(added)
    back = read_ipc_file(path)
    assert back.num_rows == count + 2 and back.schema == stored.schema
    assert back.slice(count - 2).drop_columns(["k"]).to_pylist() == [
        {"n": count - 2, "c": "abc"[(count - 2) % 3]}, {"n": count - 1, "c": "abc"[(count - 1) % 3]},
        {"n": -1, "c": "z"}, {"n": -2, "c": "a"}]
    assert back.column("k").to_pylist()[count - 1:] == [uuid.UUID(int=count - 1), uuid.UUID(int=1), None]
    assert {tuple(chunk.dictionary.to_pylist()) for chunk in back.column("c").chunks} == {("a", "b", "c", "z")}
    # polars reads neither replacements nor deltas in a file.
    tail = pl.read_ipc(path).tail(3)
    assert tail["c"].to_list() == ["abc"[(count - 1) % 3], "z", "a"] and tail["n"].to_list() == [count - 1, -1, -2]
    assert set(pathlib.Path(tempfile.gettempdir()).glob(spills)) == earlier


def test_appends_and_merges_keep_the_footer_metadata_of_an_ipc_file(tmp_path):
    path = tmp_path / "t.arrow"
    stored = pa.table({"a": [1, 2]})
    footer = {b"writer": b"peer", b"note": "\u00e9t\u00e9".encode()}
    with pa.ipc.new_file(path, stored.schema, metadata=footer) as writer:
        writer.write_table(stored)
    handle = native.LocalFile(path)
    handle.append_arrow_table(pa.table({"a": [3]}))
    handle.merge_arrow_table(pa.table({"a": [2, 4]}), merge_by=["a"])
    with pa.ipc.open_file(path) as back:
        assert back.metadata == footer and back.read_all()["a"].to_pylist() == [1, 2, 3, 4]
    # A file written by a plain overwrite carries none.
    handle.overwrite_arrow_table(stored)
    with pa.ipc.open_file(path) as back:
        assert back.metadata is None


@pytest.mark.parametrize("name", ["t.arrow.gz", "t.arrow.zst"])
def test_a_coded_ipc_file_decodes_to_an_ipc_file_the_peers_read(tmp_path, name):
    import gzip

    import zstandard

    pl = pytest.importorskip("polars")
    path = tmp_path / name
    handle = native.LocalFile(path)
    handle.overwrite_arrow_table(dictionary_rows(["x", "y"]))
    handle.append_arrow_table(dictionary_rows(["z"], start=2))
    coded = path.read_bytes()
    decoded = gzip.decompress(coded) if name.endswith(".gz") else zstandard.ZstdDecompressor().decompressobj().decompress(coded)
    assert decoded[:6] == b"ARROW1" and decoded[-6:] == b"ARROW1"
    want = [{"n": n, "c": c, "s": {"in": c}, "l": [c]} for n, c in enumerate("xyz")]
    assert read_ipc_file(decoded).to_pylist() == want
    assert pl.read_ipc(io.BytesIO(decoded)).to_dicts() == want
    assert native.LocalFile(path).read_arrow_reader().read_all().to_pylist() == want
    assert native.LocalFile(path).row_size == 3


def stray_keys(values):
    """A dictionary column whose keys under nulls lie far outside the dictionary: valid Arrow."""
    import numpy as np

    keys = np.array([0, 1 << 30, 1, -(1 << 30), 2, -1] * 4, dtype=np.int32)
    valid = pa.array([True, False] * 12).buffers()[1]
    indices = pa.Array.from_buffers(pa.int32(), len(keys), [valid, pa.py_buffer(keys.tobytes())])
    column = pa.DictionaryArray.from_arrays(indices, pa.array(values))
    column.validate(full=True)
    return pa.table({"d": column, "s": pa.StructArray.from_arrays([column], ["in"])})


@pytest.mark.parametrize("media", [IPC, "application/vnd.apache.arrow.file"])
def test_keys_under_nulls_are_written_inside_the_dictionary(media):
    pl = pytest.importorskip("polars")
    first, second = stray_keys(["a", "b", "c"]), stray_keys(["c", "b", "z"])
    target = buffer(media)
    target.overwrite_arrow_table(first)
    # Another vocabulary: the file unifies them, transposing every key, the ones under nulls too.
    target.append_arrow_table(second)
    want = first.to_pylist() + second.to_pylist()
    assert target.read_arrow_reader().read_all().to_pylist() == want
    # polars reads every key, null or not.
    read = pl.read_ipc_stream if media == IPC else pl.read_ipc
    assert read(io.BytesIO(target.read_bytes())).to_dicts() == want
    pandas = pytest.importorskip("pandas")
    # pandas leaves -1 under a missing category.
    frame = pandas.DataFrame({"c": pandas.Categorical(["x", None, "y"])})
    target = buffer(media)
    target.overwrite_pandas_frame(frame)
    assert read(io.BytesIO(target.read_bytes()))["c"].to_list() == ["x", None, "y"]
