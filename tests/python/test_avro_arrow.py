"""Avro containers read as Arrow batches through `read_arrow_reader`:
fastavro writes the fixtures and reads their rows as the peer, pyarrow turns
the peer's rows into the expected columns; declared roots pick columns by
ASCII case; a damaged block fails after the batches before it. Appends and
merges write a stored container again under the writer schema it stored,
with its header's user metadata."""
import datetime
import decimal
import io
import uuid

import cramjam
import fastavro
import fastavro.read
import pyarrow as pa
import pytest

import tessmar._native as native
from test_avro_container import fastavro_bytes, zstd_container

AVRO = "application/avro"
CODECS = ["null", "deflate", "snappy", "zstandard"]

UTC = datetime.timezone.utc

SCHEMA = {
    "type": "record", "name": "Row", "namespace": "t",
    "fields": [
        {"name": "id", "type": "long"},
        {"name": "i", "type": "int"},
        {"name": "f", "type": "float"},
        {"name": "d", "type": "double"},
        {"name": "ok", "type": "boolean"},
        {"name": "s", "type": "string"},
        {"name": "raw", "type": "bytes"},
        {"name": "maybe", "type": ["null", "long"]},
        {"name": "later", "type": ["string", "null"]},
        {"name": "nothing", "type": "null"},
        {"name": "day", "type": {"type": "int", "logicalType": "date"}},
        {"name": "tm", "type": {"type": "int", "logicalType": "time-millis"}},
        {"name": "tu", "type": {"type": "long", "logicalType": "time-micros"}},
        {"name": "ts", "type": {"type": "long", "logicalType": "timestamp-micros"}},
        {"name": "tsm", "type": {"type": "long", "logicalType": "timestamp-millis"}},
        {"name": "local", "type": {"type": "long", "logicalType": "local-timestamp-micros"}},
        {"name": "tags", "type": {"type": "array", "items": "string"}},
        {"name": "counts", "type": {"type": "map", "values": ["null", "int"]}},
        {"name": "inner", "type": ["null", {"type": "record", "name": "Inner", "fields": [
            {"name": "x", "type": "double"}, {"name": "names", "type": {"type": "array", "items": "long"}}]}]},
        {"name": "again", "type": "Inner"},
        {"name": "color", "type": {"type": "enum", "name": "Color", "symbols": ["RED", "GREEN", "BLUE"]}},
        {"name": "code", "type": {"type": "fixed", "name": "Code", "size": 3}},
        {"name": "price", "type": {"type": "bytes", "logicalType": "decimal", "precision": 12, "scale": 3}},
        {"name": "cost", "type": {"type": "fixed", "name": "Cost", "size": 8, "logicalType": "decimal",
                                  "precision": 10, "scale": 2}},
        {"name": "key", "type": {"type": "string", "logicalType": "uuid"}},
        {"name": "span", "type": {"type": "fixed", "name": "Span", "size": 12, "logicalType": "duration"}},
    ],
}


def row(n):
    base = datetime.datetime(2024, 1, 1, tzinfo=UTC) + datetime.timedelta(seconds=n * 3601, microseconds=n)
    return {
        "id": n * 1_000_003 - 5, "i": -n, "f": n / 4, "d": n / 3, "ok": n % 3 == 0, "s": f"ü{n}" * (n % 4),
        "raw": bytes([n % 256]) * (n % 5), "maybe": None if n % 4 == 1 else n, "later": None if n % 2 else "x",
        "nothing": None, "day": datetime.date(2020, 1, 1) + datetime.timedelta(days=n),
        "tm": datetime.time(n % 24, n % 60, 1, 3000), "tu": datetime.time(1, 2, 3, n % 1000),
        "ts": base, "tsm": base.replace(microsecond=0), "local": base.replace(tzinfo=None),
        "tags": [f"t{k}" for k in range(n % 3)], "counts": {f"k{k}": (None if k == 1 else k) for k in range(n % 3)},
        "inner": None if n % 5 == 0 else {"x": n * 1.5, "names": list(range(n % 4))},
        "again": {"x": -1.0, "names": [n]}, "color": ["RED", "GREEN", "BLUE"][n % 3],
        "code": bytes([n % 256, 1, 2]), "price": decimal.Decimal(n * 1234567 - 9).scaleb(-3),
        "cost": decimal.Decimal(-n * 101).scaleb(-2), "key": uuid.UUID(int=n * 7919 + 1),
        "span": (n % 12).to_bytes(4, "little") + (n % 28).to_bytes(4, "little") + (n * 10).to_bytes(4, "little"),
    }


def container(schema, rows, codec="null", sync_interval=2000):
    if codec == "zstandard":
        return zstd_container(schema, rows, sync_interval=sync_interval)[0]
    return fastavro_bytes(schema, rows, codec, sync_interval=sync_interval)


def zstd_block(stream):
    shift = value = 0
    while True:
        byte = stream.read(1)[0]
        value |= (byte & 0x7F) << shift
        shift += 7
        if byte < 0x80:
            break
    return io.BytesIO(bytes(cramjam.zstd.decompress(stream.read((value >> 1) ^ -(value & 1)))))


fastavro.read.BLOCK_READERS["zstandard"] = zstd_block


def buffer_of(data):
    handle = native.Buffer.from_bytes(data)
    handle.media_type = AVRO
    return handle


def arrow_value(value):
    """A fastavro value as pyarrow builds the column from it."""
    if isinstance(value, uuid.UUID):
        return value.bytes
    if isinstance(value, dict):
        return {k: arrow_value(v) for k, v in value.items()}
    if isinstance(value, list):
        return [arrow_value(v) for v in value]
    return value


def peer_table(data, schema):
    rows = [{k: arrow_value(v) for k, v in r.items()} for r in fastavro.reader(io.BytesIO(data))]
    for r in rows:
        if "span" in r:
            span = r["span"]
            r["span"] = pa.MonthDayNano([int.from_bytes(span[0:4], "little"), int.from_bytes(span[4:8], "little"),
                                         int.from_bytes(span[8:12], "little") * 1_000_000])
        if "counts" in r:
            r["counts"] = list(r["counts"].items())
    return pa.Table.from_pylist(rows, schema=schema)


@pytest.mark.parametrize("codec", CODECS)
def test_every_kind_reads_as_the_peer_decodes_it(codec):
    data = container(SCHEMA, [row(n) for n in range(300)], codec, sync_interval=1500)
    reader = buffer_of(data).read_arrow_reader()
    got = reader.read_all()
    assert got.num_rows == 300
    expected = peer_table(data, reader.schema)
    for name in got.schema.names:
        assert got.column(name).combine_chunks().equals(expected.column(name).combine_chunks()), name
    assert got.schema.field("ts").type == pa.timestamp("us", "UTC")
    assert got.schema.field("local").type == pa.timestamp("us")
    assert got.schema.field("nothing").type == pa.null()


def test_a_bare_long_is_the_column_value():
    data = container("long", [1, -2, 3], "deflate")
    table = buffer_of(data).read_arrow_reader().read_all()
    assert table.schema.names == ["value"] and table.column("value").to_pylist() == [1, -2, 3]


def test_declared_roots_select_columns_by_ascii_case():
    data = container(SCHEMA, [row(n) for n in range(10)])
    root = native.Field("row", "struct(ID: int64, S: utf8)", False)
    table = buffer_of(data).read_arrow_reader(field=root).read_all()
    assert table.schema.names == ["ID", "S"]
    assert table.column("ID").to_pylist() == [row(n)["id"] for n in range(10)]
    assert table.column("S").to_pylist() == [row(n)["s"] for n in range(10)]


def test_rows_keep_stored_order_in_full_batches():
    rows = [{"id": n, "s": f"{n:08d}" * 4} for n in range(200_000)]
    schema = {"type": "record", "name": "R", "fields": [{"name": "id", "type": "long"}, {"name": "s", "type": "string"}]}
    data = container(schema, rows, sync_interval=16_000)
    batches = list(buffer_of(data).read_arrow_reader())
    assert all(b.num_rows <= 65_536 for b in batches)
    table = pa.Table.from_batches(batches)
    assert table.column("id").to_pylist() == list(range(200_000))
    assert table.column("s")[199_999].as_py() == f"{199_999:08d}" * 4


TIME_MILLIS = {"type": "int", "logicalType": "time-millis"}
TIME_MICROS = {"type": "long", "logicalType": "time-micros"}
DECIMAL_BYTES = {"type": "bytes", "logicalType": "decimal", "precision": 4, "scale": 2}
DECIMAL_FIXED = {"type": "fixed", "name": "F", "size": 4, "logicalType": "decimal", "precision": 4, "scale": 0}


def big_endian(n, size=2):
    return n.to_bytes(size, "big", signed=True)


@pytest.mark.parametrize(
    "avro_type, stored, refusal",
    [
        (TIME_MILLIS, 86_400_000, "expected an Avro time-millis within a day [0, 86400000), got 86400000"),
        (TIME_MILLIS, -1, "expected an Avro time-millis within a day [0, 86400000), got -1"),
        (TIME_MICROS, 86_400_000_000, "expected an Avro time-micros within a day [0, 86400000000), got 86400000000"),
        (DECIMAL_BYTES, big_endian(10_000), "expected an Avro decimal of at most 4 digits, got 10000"),
        (DECIMAL_FIXED, big_endian(-10_000, 4), "expected an Avro decimal of at most 4 digits, got -10000"),
        (TIME_MILLIS, 86_399_999, datetime.time(23, 59, 59, 999000)),
        (TIME_MICROS, 0, datetime.time(0)),
        (DECIMAL_BYTES, big_endian(-9_999), decimal.Decimal("-99.99")),
        (DECIMAL_FIXED, big_endian(9_999, 4), decimal.Decimal("9999")),
    ],
)
def test_the_value_road_refuses_what_the_arrow_columns_refuse(avro_type, stored, refusal):
    schema = {"type": "record", "name": "R", "fields": [{"name": "v", "type": avro_type}]}
    data = container(schema, [{"v": stored}])
    datum = io.BytesIO()
    fastavro.schemaless_writer(datum, fastavro.parse_schema(schema), {"v": stored})
    roads = [
        lambda: buffer_of(data).read_arrow_reader().read_all().column("v").to_pylist()[0],
        lambda: native.avro_loads(data).rows[0]["v"],
        lambda: native._avro_decode_datum(datum.getvalue(), native.AvroSchema(schema))["v"],
    ]
    for road in roads:
        if isinstance(refusal, str):
            with pytest.raises(ValueError) as e:
                road()
            assert str(e.value).endswith(refusal)
        else:
            assert road() == refusal


def test_a_damaged_third_block_fails_after_the_first_two():
    schema = {"type": "record", "name": "R", "fields": [{"name": "id", "type": "long"}]}
    data = bytearray(container(schema, [{"id": n} for n in range(30)], sync_interval=1))
    header = fastavro.reader(io.BytesIO(bytes(data)))
    marker = header._header["sync"]
    third = [i for i in range(len(data)) if data[i:i + 16] == marker][3]
    data[third + 5] ^= 0xFF
    reader = buffer_of(bytes(data)).read_arrow_reader(batch_row_size=1)
    got = [reader.read_next_batch().column(0).to_pylist() for _ in range(2)]
    assert got == [[0], [1]]
    with pytest.raises(Exception, match="synchronization marker"):
        reader.read_next_batch()


@pytest.mark.parametrize("codec", ["null", "deflate"])
def test_a_block_of_more_rows_than_the_node_limit_reads_in_windows(tmp_path, codec):
    # Writers that cut blocks by bytes put over a million small rows in one.
    schema = {"type": "record", "name": "R", "fields": [{"name": "b", "type": "boolean"}]}
    rows = [{"b": n % 3 == 0} for n in range(1_200_000)]
    data = container(schema, rows, codec, sync_interval=8_000_000)
    assert len(list(fastavro.block_reader(io.BytesIO(data)))) == 1
    path = tmp_path / "big.avro"
    path.write_bytes(data)
    handle = native.LocalFile(path)
    table = handle.read_arrow_reader().read_all()
    assert table.num_rows == 1_200_000 and table.column("b").to_pylist() == [row["b"] for row in rows]
    assert handle.row_size == 1_200_000
    # Rows that take no bytes stay bounded by the limit.
    empty = {"type": "record", "name": "E", "fields": [{"name": "n", "type": "null"}]}
    path.write_bytes(container(empty, [{"n": None}] * 1_000_001, "null", sync_interval=8_000_000))
    for read in (lambda: native.LocalFile(path).read_arrow_reader().read_all(), lambda: native.LocalFile(path).row_size):
        with pytest.raises(ValueError, match="expected at most 1000000 rows in a block"):
            read()


def test_an_outer_coding_is_refused_before_any_byte_is_read():
    handle = native.Buffer.from_bytes(b"not even a container")
    handle.media_type = "application/avro;encodings=application/gzip"
    with pytest.raises(ValueError, match="outer content coding, got application/gzip"):
        handle.read_arrow_reader()


def local_file(path):
    return native.LocalFile(path)


def fs_file(path):
    import pyarrow.fs as pafs
    return native.FsFile(pafs.LocalFileSystem(), str(path))


def fs_file_fsspec(path):
    import fsspec
    import pyarrow.fs as pafs
    filesystem = pafs.PyFileSystem(pafs.FSSpecHandler(fsspec.filesystem("memory")))
    key = f"/{path.parent.name}/{path.name}"
    with filesystem.open_output_stream(key) as out:
        out.write(path.read_bytes())
    return native.FsFile(filesystem, key)


def buffered_file(path):
    return native.LocalFile(path).buffered(page_size=4096, max_bytes=8192)


def buffered_buffer(path):
    return buffer_of(path.read_bytes()).buffered(page_size=64)


HANDLES = {"local file": local_file, "fs file": fs_file, "fsspec file": fs_file_fsspec,
           "buffered file": buffered_file, "buffered buffer": buffered_buffer}


@pytest.mark.parametrize("kind", list(HANDLES))
@pytest.mark.parametrize("codec", ["null", "deflate"])
def test_every_handle_kind_reads_the_peer_rows(tmp_path, kind, codec):
    data = container(SCHEMA, [row(n) for n in range(120)], codec, sync_interval=700)
    path = tmp_path / "rows.avro"
    path.write_bytes(data)
    handle = HANDLES[kind](path)
    reader = handle.read_arrow_reader(batch_row_size=50)
    batches = list(reader)
    assert [b.num_rows for b in batches] == [50, 50, 20]
    expected = peer_table(data, reader.schema)
    got = pa.Table.from_batches(batches, reader.schema)
    for name in got.schema.names:
        assert got.column(name).combine_chunks().equals(expected.column(name).combine_chunks()), (kind, name)
    root = native.Field("row", "struct(S: utf8, id: int64)", False)
    picked = handle.read_arrow_reader(field=root).read_all()
    assert picked.schema.names == ["S", "id"] and picked.column("id").to_pylist() == expected.column("id").to_pylist()


@pytest.mark.parametrize("kind", list(HANDLES))
def test_a_damaged_file_fails_on_every_handle_kind(tmp_path, kind):
    path = tmp_path / "rows.avro"
    path.write_bytes(b"PAR1" + bytes(12))
    with pytest.raises(ValueError, match=r"starting with \[79, 98, 106, 1\], got \[80, 65, 82, 49\]"):
        HANDLES[kind](path).read_arrow_reader().read_all()


def test_a_reader_keeps_the_rows_of_a_buffer_changed_under_it():
    schema = {"type": "record", "name": "R", "fields": [{"name": "id", "type": "long"}]}
    handle = buffer_of(container(schema, [{"id": n} for n in range(6)], sync_interval=1))
    reader = handle.read_arrow_reader(batch_row_size=2)
    assert reader.read_next_batch().column(0).to_pylist() == [0, 1]
    handle.write_bytes(container(schema, [{"id": -n} for n in range(6)]))
    handle.pwrite(0, b"\xff" * 64)
    assert reader.read_all().column(0).to_pylist() == [2, 3, 4, 5]
    handle.write_bytes(container(schema, [{"id": -n} for n in range(3)]))
    assert handle.read_arrow_reader().read_all().column(0).to_pylist() == [0, -1, -2]


# A record as its writer named it: a namespace, docs, aliases, defaults, an
# enum and a nested record of another namespace, used again by reference.
TRADE = {
    "type": "record", "name": "Trade", "namespace": "com.example.market", "doc": "one fill", "aliases": ["Deal"],
    "fields": [
        {"name": "id", "type": "long"},
        {"name": "side", "type": {"type": "enum", "name": "Side", "symbols": ["BUY", "SELL"], "doc": "way",
                                  "default": "BUY"}},
        {"name": "venue", "type": {"type": "record", "name": "Venue", "namespace": "com.example.ref", "fields": [
            {"name": "mic", "type": "string", "aliases": ["exchange"]},
            {"name": "open", "type": "boolean", "default": True}]}},
        {"name": "home", "type": ["null", "com.example.ref.Venue"], "default": None},
        {"name": "note", "type": ["null", "string"], "default": None, "doc": "free text"},
    ],
}


def trade(n):
    return {"id": n, "side": ["BUY", "SELL"][n % 2], "venue": {"mic": f"X{n:03d}", "open": n % 3 == 0},
            "home": None if n % 2 else {"mic": "XLON", "open": True}, "note": None if n % 4 else f"n{n}"}


def trades(numbers, **changed):
    return [dict(trade(n), **changed) for n in numbers]


def peer_rows(data):
    return list(fastavro.reader(io.BytesIO(data)))


def stored_file(tmp_path, data):
    path = tmp_path / "rows.avro"
    path.write_bytes(data)
    return native.LocalFile(path), path.read_bytes


def stored_buffer(tmp_path, data):
    handle = buffer_of(data)
    return handle, handle.read_bytes


def merged_by_id(stored, incoming):
    rows = {r["id"]: r for r in stored}
    rows.update({r["id"]: r for r in incoming})
    return list(rows.values())


def commit(handle, verb, table, expected, incoming):
    """Appends the table or merges it by "id": the rows then stored."""
    if verb == "append":
        handle.append_arrow_table(table)
        return expected + peer_rows(incoming)
    handle.merge_arrow_table(table, merge_by=["id"])
    return merged_by_id(expected, peer_rows(incoming))


# (schema, stored rows, then each commit: its verb and rows); a merge is by "id".
REWRITES = {
    "append once": (TRADE, trades(range(4)), [("append", trades(range(4, 7)))]),
    "append twice": (TRADE, trades(range(4)), [("append", trades(range(4, 7))), ("append", trades([7, 8]))]),
    "merge": (TRADE, trades(range(4)), [("merge", trades([1, 5, 2], side="BUY", note="again"))]),
    "every kind twice": (SCHEMA, [row(n) for n in range(5)],
                         [("append", [row(n) for n in range(5, 9)]), ("append", [row(9), row(10)])]),
    # A root of another kind than a record stays that kind, its rows the one "value" column.
    "bare enum twice": ({"type": "enum", "name": "Side", "namespace": "com.example", "symbols": ["BUY", "SELL"]},
                        ["SELL", "BUY"], [("append", ["SELL"]), ("append", ["BUY", "BUY"])]),
}


@pytest.mark.parametrize("store", [stored_file, stored_buffer], ids=["local file", "buffer"])
@pytest.mark.parametrize("case", list(REWRITES))
def test_appends_and_merges_keep_the_stored_writer_schema(tmp_path, store, case):
    schema, rows, commits = REWRITES[case]
    data = container(schema, rows, "deflate")
    stored = fastavro.reader(io.BytesIO(data))
    handle, read_bytes = store(tmp_path, data)
    arrow_schema = handle.read_arrow_reader().schema
    expected = peer_rows(data)
    for verb, added in commits:
        incoming = container(schema, added)
        bare = not isinstance(added[0], dict)
        table = pa.table({"value": added}, schema=arrow_schema) if bare else peer_table(incoming, arrow_schema)
        expected = commit(handle, verb, table, expected, incoming)
        written = fastavro.reader(io.BytesIO(read_bytes()))
        # The schema text as its writer stored it, byte for byte: names,
        # namespaces, the enum and its symbols, docs, aliases and defaults.
        assert written.metadata["avro.schema"] == stored.metadata["avro.schema"]
        assert written.writer_schema == stored.writer_schema
        assert list(written) == expected


# The map an Avro container header is, its values the bytes stored.
HEADER = {"type": "record", "name": "org.apache.avro.file.Header", "fields": [
    {"name": "magic", "type": {"type": "fixed", "name": "Magic", "size": 4}},
    {"name": "meta", "type": {"type": "map", "values": "bytes"}},
    {"name": "sync", "type": {"type": "fixed", "name": "Sync", "size": 16}}]}
RESERVED = ("avro.schema", "avro.codec")


def header_meta(data):
    return fastavro.schemaless_reader(io.BytesIO(data), HEADER)["meta"]


def with_meta(data, meta):
    """The container under another header map, its blocks as they were."""
    stream = io.BytesIO(data)
    header = fastavro.schemaless_reader(stream, HEADER)
    out = io.BytesIO()
    fastavro.schemaless_writer(out, HEADER, dict(header, meta=meta))
    return out.getvalue() + data[stream.tell():]


def user_entries(meta):
    return [(key, value) for key, value in meta.items() if key not in RESERVED]


@pytest.mark.parametrize("store", [stored_file, stored_buffer], ids=["local file", "buffer"])
@pytest.mark.parametrize("commits", [["append"], ["append", "append"], ["merge"], ["append", "merge"]], ids="+".join)
@pytest.mark.parametrize("raw", [False, True], ids=["text", "not UTF-8"])
def test_appends_and_merges_keep_the_stored_user_metadata(tmp_path, store, commits, raw):
    metadata = {"origin": "desk-7", "note": "zwölf Stück\tund\n", "empty": ""}
    out = io.BytesIO()
    fastavro.writer(out, TRADE, trades(range(4)), codec="deflate", metadata=dict(metadata))
    data = out.getvalue()
    expected = peer_rows(data)
    if raw:
        # fastavro writes text values only: the header is written again with
        # bytes no text decoding reads, before and after the reserved entries.
        data = with_meta(data, {"blob": b"\xff\x00\xc3(", **header_meta(data), "tail": b"\x80"})
    stored = user_entries(header_meta(data))
    handle, read_bytes = store(tmp_path, data)
    arrow_schema = handle.read_arrow_reader().schema
    for k, verb in enumerate(commits):
        # New ids, and for a merge a stored one changed.
        ids = ([1] if verb == "merge" else []) + [10 * k + 20, 10 * k + 21]
        incoming = container(TRADE, trades(ids, note=f"commit {k}"))
        expected = commit(handle, verb, peer_table(incoming, arrow_schema), expected, incoming)
        written = read_bytes()
        meta = header_meta(written)
        # Every entry of the writer's own, keys and bytes as stored, in order.
        assert user_entries(meta) == stored
        if raw:
            written = with_meta(written, {key: meta[key] for key in RESERVED})
        reader = fastavro.reader(io.BytesIO(written))
        if not raw:
            assert user_entries(reader.metadata) == list(metadata.items())
        assert list(reader) == expected


@pytest.mark.parametrize("store", [stored_file, stored_buffer], ids=["local file", "buffer"])
@pytest.mark.parametrize("verb", ["append", "merge"])
def test_a_value_outside_the_stored_enum_symbols_is_refused(tmp_path, store, verb):
    handle, read_bytes = store(tmp_path, container(TRADE, trades(range(3)), "deflate"))
    before = read_bytes()
    table = peer_table(container(TRADE, trades([3])), handle.read_arrow_reader().schema)
    table = table.set_column(1, "side", pa.array(["HOLD"]))
    write = handle.append_arrow_table if verb == "append" else lambda t: handle.merge_arrow_table(t, merge_by=["id"])
    with pytest.raises(ValueError, match=r'side: expected one of the Avro enum symbols \["BUY", "SELL"\], got "HOLD"'):
        write(table)
    assert read_bytes() == before
