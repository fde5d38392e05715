"""Avro object containers in memory: avro_loads, avro_blocks, avro_dumps, the
single-object functions and the container classes, with fastavro as the peer
both ways (cramjam serves its snappy and, registered here, its zstandard)."""

import copy
import datetime
import decimal
import inspect
import io
import json
import pickle
import struct
import uuid

import cramjam
import fastavro
import pytest

from tessmar._native import (
    AvroBlock,
    AvroBlockIterator,
    AvroContainer,
    AvroSchema,
    avro_blocks,
    avro_dumps,
    avro_dumps_single,
    avro_loads,
    avro_loads_single,
)

RECORD = {"type": "record", "name": "R", "fields": [{"name": "a", "type": "long"}, {"name": "b", "type": "string"}]}
ROWS = [{"a": 1, "b": "x"}, {"a": -2, "b": "y"}]


def fastavro_bytes(schema, rows, codec="null", **kwargs):
    out = io.BytesIO()
    fastavro.writer(out, fastavro.parse_schema(schema), rows, codec=codec, **kwargs)
    return out.getvalue()


def zstd_container(schema, rows, sync_interval=16000, metadata=None):
    """fastavro's zstandard needs a module this environment lacks: its
    null-codec container with every block recompressed by cramjam."""
    raw = fastavro_bytes(schema, rows, sync_interval=sync_interval, metadata=metadata)
    reader = fastavro.block_reader(io.BytesIO(raw))
    head = raw[: raw.index(reader._header["sync"]) + 16]
    head = head.replace(b"\x14avro.codec\x08null", b"\x14avro.codec\x12zstandard")
    out = bytearray(head)
    for block in reader:
        payload = bytes(cramjam.zstd.compress(block.bytes_.getvalue()))
        out += zigzag(block.num_records) + zigzag(len(payload)) + payload + reader._header["sync"]
    return bytes(out), raw


def zigzag(n):
    n = (n << 1) ^ (n >> 63)
    out = bytearray()
    while n >= 0x80:
        out.append((n & 0x7F) | 0x80)
        n >>= 7
    out.append(n)
    return bytes(out)


def avro_string(text):
    data = text.encode() if isinstance(text, str) else text
    return zigzag(len(data)) + data


def container(entries, blocks=(), marker=b"M" * 16, count=None):
    """A hand-built container: header entries, then (count, payload) blocks."""
    out = bytearray(b"Obj\x01")
    out += zigzag(len(entries) if count is None else count)
    for key, value in entries:
        out += avro_string(key) + avro_string(value)
    out += b"\x00" + marker
    for rows, payload in blocks:
        out += zigzag(rows) + avro_string(payload) + marker
    return bytes(out)


LONG = [("avro.schema", '"long"')]


def test_signatures_and_docs():
    cases = {
        avro_loads: ("(data, *, reader_schema=None, max_depth=None, max_input_bytes=None, max_nodes=None)",
                     "Decode a self-describing Avro object container from bytes."),
        avro_blocks: ("(data, *, reader_schema=None, max_depth=None, max_input_bytes=None, max_nodes=None)",
                      "Open a lazy iterator over the compressed blocks of an object container."),
        avro_dumps: ("(rows, schema, *, metadata=None)", "Encode rows as a self-describing Avro object container."),
        avro_loads_single: ("(data, schema, *, max_depth=None, max_input_bytes=None, max_nodes=None)",
                            "Decode one datum in Avro single-object framing."),
        avro_dumps_single: ("(value, schema)", "Encode one value in Avro single-object framing."),
    }
    for function, (signature, summary) in cases.items():
        assert str(inspect.signature(function)) == signature
        assert function.__doc__.startswith(summary)
    assert AvroContainer.__doc__ == "One decoded native Avro object container."
    assert AvroBlockIterator.__doc__ == "A fused, lazy Python iterator over compressed Avro container blocks."
    assert AvroBlock.__doc__ == "One compressed Avro container block, decoded only when rows are requested."
    for cls in (AvroContainer, AvroBlockIterator, AvroBlock):
        with pytest.raises(TypeError):
            cls()


def test_dumps_layout_and_determinism():
    empty = avro_dumps([], RECORD)
    text = fastavro.reader(io.BytesIO(empty)).metadata["avro.schema"].encode()
    assert json.loads(text) == AvroSchema(RECORD).into_json() and b" " not in text
    head = b"Obj\x01\x04\x16avro.schema" + avro_string(text) + b"\x14avro.codec\x0edeflate\x00"
    assert empty.startswith(head) and len(empty) == len(head) + 16
    assert len(avro_loads(empty)) == 0 and list(avro_blocks(empty)) == []
    one = avro_dumps(ROWS, RECORD)
    assert one == avro_dumps(list(ROWS), dict(RECORD))
    other = avro_dumps([ROWS[0], {"a": 1, "b": "z"}], RECORD)
    marker, other_marker = one[-16:], other[-16:]
    assert marker[:8] == other_marker[:8] and marker[8:] != other_marker[8:]
    renamed = avro_dumps(ROWS, dict(RECORD, name="S"))
    assert renamed[-16:][:8] != marker[:8] and renamed[-16:][8:] != marker[8:]
    with_metadata = avro_dumps(ROWS, RECORD, metadata={"k": "v"})
    assert with_metadata[4:5] == b"\x06"
    assert with_metadata.index(b"avro.schema") < with_metadata.index(b"avro.codec") < with_metadata.index(b"\x02k\x02v")
    assert avro_loads(with_metadata).metadata == {"k": "v"}
    assert avro_loads(avro_dumps(ROWS, RECORD, metadata=[("a", "1"), ("b", "2")])).metadata == {"a": "1", "b": "2"}


@pytest.mark.parametrize(
    ("call", "exc", "text"),
    [
        (lambda: avro_dumps(None, RECORD), TypeError, "Avro rows must be an iterable of values"),
        (lambda: avro_dumps(5, RECORD), TypeError, "Avro rows must be an iterable of values"),
        (lambda: avro_dumps(ROWS, RECORD, metadata=[("k", "1"), ("k", "2")]), ValueError,
         "invalid avro data at byte 0: expected unique Avro header keys, got duplicate k"),
        (lambda: avro_dumps(ROWS, RECORD, metadata={"avro.codec": "null"}), ValueError,
         "invalid avro data at byte 0: expected unique Avro header keys, got duplicate avro.codec"),
        (lambda: avro_dumps(ROWS, RECORD, metadata=[("k",)]), TypeError, None),
        (lambda: avro_dumps(ROWS, RECORD, metadata={"k": 1}), TypeError, None),
        (lambda: avro_dumps([{"a": "no", "b": "x"}], RECORD), ValueError, None),
        (lambda: avro_loads("text"), TypeError, "Avro input must be bytes, bytearray, or memoryview"),
        (lambda: avro_loads(HasToBytes("text")), TypeError, "Avro input must be bytes, bytearray, or memoryview"),
        (lambda: avro_loads(b"", reader_schema='"long"'), TypeError, None),
        (lambda: avro_loads(b"", max_depth=-1), OverflowError, None),
        (lambda: avro_loads(b""), ValueError, "invalid avro data at byte 0: expected 4 bytes, got 0 bytes"),
        (lambda: avro_blocks(b"Obj\x02"), ValueError,
         "invalid avro data at byte 0: expected an Avro object container starting with [79, 98, 106, 1], got [79, 98, 106, 2]"),
    ],
)
def test_refusals(call, exc, text):
    with pytest.raises(exc) as raised:
        call()
    if text is not None:
        assert str(raised.value) == text


class HasToBytes:
    def __init__(self, result):
        self.result = result

    def tobytes(self):
        return self.result


def test_a_failing_row_stops_the_write():
    def rows():
        yield 1
        yield 2
        raise KeyError("third")

    with pytest.raises(KeyError):
        avro_dumps(rows(), '"long"')


def test_inputs_reader_schemas_and_limits():
    data = avro_dumps(ROWS, RECORD)
    assert avro_loads(data) == avro_loads(bytearray(data)) == avro_loads(memoryview(data))
    assert avro_loads(data, max_depth=None, max_nodes=None).rows == ROWS
    reader = AvroSchema({"type": "record", "name": "R", "fields": [
        {"name": "b", "type": "bytes"}, {"name": "c", "type": "int", "default": 7}]})
    assert avro_loads(data, reader_schema=reader).rows == [{"b": b"x", "c": 7}, {"b": b"y", "c": 7}]
    blocks = list(avro_blocks(data, reader_schema=reader))
    assert blocks[0].count == 2 and blocks[0].rows() == [{"b": b"x", "c": 7}, {"b": b"y", "c": 7}]
    with pytest.raises(ValueError, match="expected a reader type resolving Avro long, got string"):
        avro_loads(avro_dumps([], '"long"'), reader_schema=AvroSchema('"string"'))
    with pytest.raises(ValueError, match="expected at most 1 rows in a container"):
        avro_loads(data, max_nodes=1)
    with pytest.raises(ValueError, match=f"expected a container of at most {len(data) - 1} bytes, got {len(data)}"):
        avro_loads(data, max_input_bytes=len(data) - 1)
    # The header bound stays at a million whatever max_nodes says; blocks take max_nodes.
    eleven = container(LONG + [(f"k{i}", "v") for i in range(10)], [(11, b"\x02" * 11)])
    iterator = avro_blocks(eleven, max_nodes=10)
    assert len(iterator.metadata) == 10
    with pytest.raises(ValueError, match="invalid avro data at byte 0: expected at most 10 rows in a block"):
        next(iterator)
    assert list(iterator) == []


def test_block_iterator_is_fused_and_lazy():
    data = container(LONG + [("avro.user", b"\xffv"), ("k", "v")], [(0, b""), (2, b"\x02\x04"), (1, b"\x02\x02")])
    iterator = avro_blocks(data)
    assert iter(iterator) is iterator
    assert iterator.metadata == {"avro.user": "\ufffdv", "k": "v"}
    assert iterator.get("k") == "v" and iterator.get("K") is None and iterator.get("avro.schema") is None
    assert iterator.schema == AvroSchema('"long"')
    empty, two, bad = list(iterator)
    assert repr(two) == "AvroBlock(count=2, size=2)" and two.rows() == [1, 2]
    assert empty.rows() == [] and empty.count == 0
    with pytest.raises(ValueError, match="expected the block to end after 1 declared rows"):
        bad.rows()
    with pytest.raises(ValueError, match="expected the block to end after 1 declared rows"):
        bad.rows()
    for unhashable in (iterator, two):
        with pytest.raises(TypeError):
            hash(unhashable)
    broken = bytearray(container(LONG, [(1, b"\x02"), (1, b"\x04")]))
    broken[-1] ^= 1
    iterator = avro_blocks(bytes(broken))
    assert next(iterator).rows() == [1]
    with pytest.raises(ValueError, match="expected the header's synchronization marker after an Avro block"):
        next(iterator)
    assert list(iterator) == []
    with pytest.raises(TypeError):
        avro_blocks(data).get(1)


@pytest.mark.parametrize(
    ("data", "text"),
    [
        (container([]), "at byte 0: expected an Avro header carrying avro.schema"),
        (container(LONG + [(b"\xff", "")]), "expected UTF-8 in an Avro header key, got invalid utf-8 sequence of 1 bytes"),
        (container(LONG + [("k", ""), ("k", "")]), "expected unique Avro header keys, got duplicate k"),
        (container(LONG + [("avro.codec", "bzip2")]),
         "expected an Avro block codec this build implements (null, deflate, snappy, zstandard), got bzip2"),
        (container(LONG)[:-3], "expected 16 bytes, got 13 bytes"),
        (container(LONG, [(-1, b"")]), "expected a non-negative Avro block count, got -1"),
        (container(LONG, [(2, b"\x02")]), "expected 1 bytes, got 0 bytes"),
        (container(LONG, [(1, b"\x02\x02")]), "expected the block to end after 1 declared rows"),
        # A stray byte reads as another block's count: the whole-container reader
        # then misses the payload length, the block reader the next byte.
        (container(LONG, [(1, b"\x02")]) + b"\x02", ("expected 1 bytes, got 0 bytes", "expected another byte")),
        (container(LONG + [("avro.codec", "deflate")], [(1, b"\x02")]), "expected a valid deflate block, got "),
        (container(LONG + [("avro.codec", "snappy")], [(1, b"abc")]),
         "expected a snappy block carrying a four-byte CRC-32, got 3 bytes"),
        (container(LONG + [("avro.codec", "zstandard")], [(1, b"\x02")]), "expected a valid zstandard block, got "),
    ],
)
def test_hand_built_faults(data, text):
    loads_text, blocks_text = text if isinstance(text, tuple) else (text, text)
    with pytest.raises(ValueError) as loads:
        avro_loads(data)
    assert loads_text in str(loads.value)
    with pytest.raises(ValueError) as blocks:
        for block in avro_blocks(data):
            block.rows()
    assert blocks_text in str(blocks.value)


def test_container_value_class():
    data = avro_dumps(ROWS, RECORD, metadata=[("b", "2"), ("a", "1")])
    value = avro_loads(data)
    assert len(value) == 2 and value.rows == ROWS and value.schema == AvroSchema(RECORD)
    assert value.get("a") == "1" and value.get("A") is None
    state = value.__reduce__()[1][0]
    assert list(state) == ["schema", "metadata", "rows"] and state["metadata"] == [("b", "2"), ("a", "1")]
    assert repr(value) == f"AvroContainer._from_pickle({state!r})"
    assert value.__reduce__()[0] == AvroContainer._from_pickle
    for copied in (pickle.loads(pickle.dumps(value)), copy.copy(value), copy.deepcopy(value), eval(repr(value))):
        assert copied == value and hash(copied) == hash(value) and copied.metadata == value.metadata
    swapped = avro_loads(avro_dumps(ROWS, RECORD, metadata=[("a", "1"), ("b", "2")]))
    assert swapped == value and hash(swapped) == hash(value) and swapped.stable_hash() == value.stable_hash()
    assert list(swapped.metadata) == ["a", "b"] and list(value.metadata) == ["b", "a"]
    fewer = avro_loads(avro_dumps(ROWS[:1], RECORD, metadata=[("a", "1"), ("b", "2")]))
    assert fewer < value and value > fewer and fewer != value
    assert (value == 1) is False
    with pytest.raises(TypeError):
        value < 1
    # A state's rows are not checked against its schema; a primitive schema pickles as its bare name.
    odd = AvroContainer._from_pickle({"schema": RECORD, "metadata": [], "rows": [("i64", 5)]})
    assert odd.rows == [5]
    primitive = avro_loads(avro_dumps([1, 2], '"long"'))
    assert pickle.loads(pickle.dumps(primitive)) == primitive
    for state, text in [({}, "schema"), ({"schema": RECORD}, "metadata"), ({"schema": RECORD, "metadata": []}, "rows")]:
        with pytest.raises(TypeError, match=f"AvroContainer pickle state needs {text}"):
            AvroContainer._from_pickle(state)
    with pytest.raises(TypeError):
        AvroContainer._from_pickle([])


def test_single_object_frames_match_fastavro():
    for schema, value in [("long", 5), (RECORD, ROWS[0]), (["null", "string"], "s")]:
        parsed = fastavro.parse_schema(schema)
        out = io.BytesIO()
        fastavro.schemaless_writer(out, parsed, value)
        fingerprint = AvroSchema(json.dumps(schema)).fingerprint().to_bytes(8, "little")
        frame = avro_dumps_single(value, json.dumps(schema))
        assert frame == b"\xc3\x01" + fingerprint + out.getvalue()
        assert avro_loads_single(frame, AvroSchema(json.dumps(schema))) == value
        assert avro_loads_single(frame, json.dumps(schema)) == value
    with pytest.raises(ValueError):
        avro_loads_single(avro_dumps_single(5, '"long"'), '"int"')


# Every kind, logical types, unions, nested and recursive records; uuid reads
# here as text and durations as [months, days, nanoseconds].
PEER_SCHEMA = {
    "type": "record", "name": "Peer", "namespace": "t", "fields": [
        {"name": "n", "type": "null"}, {"name": "b", "type": "boolean"}, {"name": "i", "type": "int"},
        {"name": "l", "type": "long"}, {"name": "f", "type": "float"}, {"name": "d", "type": "double"},
        {"name": "by", "type": "bytes"}, {"name": "s", "type": "string"},
        {"name": "e", "type": {"type": "enum", "name": "E", "symbols": ["A", "B"]}},
        {"name": "fx", "type": {"type": "fixed", "name": "F4", "size": 4}},
        {"name": "arr", "type": {"type": "array", "items": ["null", "long"]}},
        {"name": "m", "type": {"type": "map", "values": "string"}},
        {"name": "u", "type": ["null", "string", {"type": "record", "name": "In", "fields": [{"name": "x", "type": "int"}]}]},
        {"name": "date", "type": {"type": "int", "logicalType": "date"}},
        {"name": "tm", "type": {"type": "int", "logicalType": "time-millis"}},
        {"name": "tu", "type": {"type": "long", "logicalType": "time-micros"}},
        {"name": "ts", "type": {"type": "long", "logicalType": "timestamp-millis"}},
        {"name": "tsu", "type": {"type": "long", "logicalType": "timestamp-micros"}},
        {"name": "lts", "type": {"type": "long", "logicalType": "local-timestamp-micros"}},
        {"name": "dec", "type": {"type": "bytes", "logicalType": "decimal", "precision": 10, "scale": 2}},
        {"name": "decf", "type": {"type": "fixed", "name": "DF", "size": 8, "logicalType": "decimal",
                                  "precision": 18, "scale": 3}},
        {"name": "uid", "type": {"type": "string", "logicalType": "uuid"}},
        {"name": "next", "type": ["null", "Peer"]},
    ]}


def peer_row(k):
    row = {
        "n": None, "b": k % 2 == 0, "i": k - 50, "l": k * 10**12, "f": 0.5 * k, "d": k / 3, "by": bytes([k % 256]) * 3,
        "s": f"é{k}", "e": "AB"[k % 2], "fx": b"abcd", "arr": [None, k], "m": {"k": str(k)},
        "u": [None, "text", {"x": k}][k % 3], "date": datetime.date(2024, 1, 1) + datetime.timedelta(days=k),
        "tm": datetime.time(1, 2, 3, 4000), "tu": datetime.time(1, 2, 3, 4),
        "ts": datetime.datetime(2024, 1, 2, 3, 4, 5, 6000, tzinfo=datetime.timezone.utc),
        "tsu": datetime.datetime(2024, 1, 2, 3, 4, 5, 6, tzinfo=datetime.timezone.utc),
        "lts": datetime.datetime(2024, 1, 2, 3, 4, 5, 6), "dec": decimal.Decimal(k) / 4,
        "decf": decimal.Decimal("-12.345"), "uid": uuid.UUID(int=k),
        "next": None,
    }
    if k % 5 == 0:
        row["next"] = dict(row, next=None)
    return row


def normalised(row):
    """A fastavro row as this module reads it: uuids as text."""
    if isinstance(row, dict):
        return {key: normalised(value) for key, value in row.items()}
    if isinstance(row, list):
        return [normalised(value) for value in row]
    if isinstance(row, uuid.UUID):
        return str(row)
    return row


@pytest.mark.parametrize("codec", ["null", "deflate", "snappy", "zstandard"])
def test_fastavro_containers_read_here(codec):
    rows = [peer_row(k) for k in range(60)]
    metadata = {"origin": "peer", "avro.extra": "kept"}
    if codec == "zstandard":
        data, plain = zstd_container(PEER_SCHEMA, rows, sync_interval=500, metadata=dict(metadata))
    else:
        data = plain = fastavro_bytes(PEER_SCHEMA, rows, codec, sync_interval=500, metadata=dict(metadata))
    expected = [normalised(row) for row in fastavro.reader(io.BytesIO(plain))]
    loaded = avro_loads(data)
    assert loaded.rows == expected
    assert loaded.metadata == metadata
    blocks = list(avro_blocks(data))
    assert len(blocks) > 3 and sum(block.count for block in blocks) == 60
    assert [row for block in blocks for row in block.rows()] == expected


@pytest.mark.parametrize("codec", ["bzip2", "xz"])
def test_other_codecs_are_refused(codec):
    data = fastavro_bytes(RECORD, ROWS, codec)
    with pytest.raises(ValueError, match=f"expected an Avro block codec this build implements .*, got {codec}"):
        avro_loads(data)


def test_dumps_reads_in_fastavro():
    rows = [peer_row(k) for k in range(30)]
    data = avro_dumps(rows, PEER_SCHEMA, metadata={"k": "v"})
    reader = fastavro.reader(io.BytesIO(data))
    assert reader.metadata["k"] == "v"
    theirs = [normalised(row) for row in reader]
    assert theirs == [normalised(row) for row in rows]
    assert avro_loads(data).rows == theirs


# Writer and reader pairs that both sides resolve read to equal rows.
RESOLVED = [
    ("int", "long", [1, -5]),
    ("int", "double", [3]),
    ("long", "float", [2**40]),
    ("string", "bytes", ["ab"]),
    ("bytes", "string", [b"cd"]),
    (["null", "long"], ["null", "double"], [None, 4]),
    ("long", ["null", "long"], [7]),
    ({"type": "enum", "name": "E", "symbols": ["A", "B"]}, {"type": "enum", "name": "E", "symbols": ["B", "A"]}, ["A"]),
    ({"type": "record", "name": "R", "fields": [{"name": "a", "type": "int"}, {"name": "b", "type": "string"}]},
     {"type": "record", "name": "R", "fields": [{"name": "b", "type": "string"},
                                                {"name": "c", "type": "int", "default": 5}]},
     [{"a": 1, "b": "x"}]),
    ({"type": "record", "name": "R", "fields": [{"name": "old", "type": "int"}]},
     {"type": "record", "name": "R", "fields": [{"name": "new", "aliases": ["old"], "type": "int"}]}, [{"old": 4}]),
    ({"type": "array", "items": "int"}, {"type": "array", "items": "long"}, [[1, 2]]),
    ({"type": "map", "values": "float"}, {"type": "map", "values": "double"}, [{"a": 0.5}]),
]


@pytest.mark.parametrize(("writer", "reader", "rows"), RESOLVED, ids=range(len(RESOLVED)))
def test_reader_schemas_agree_with_fastavro(writer, reader, rows):
    data = fastavro_bytes(writer, rows)
    theirs = list(fastavro.reader(io.BytesIO(data), reader_schema=fastavro.parse_schema(reader)))
    assert avro_loads(data, reader_schema=AvroSchema(json.dumps(reader))).rows == theirs


# Pairs only one side resolves, with the rule that decides.
ONE_SIDED = [
    # A reader alias names the writer's full name here; fastavro also takes an
    # unqualified alias.
    ({"type": "record", "name": "a.R", "fields": []}, {"type": "record", "name": "b.S", "aliases": ["R"], "fields": []},
     [{}], 'expected a reader type resolving Avro record "a.R", got record "b.S"'),
]


@pytest.mark.parametrize(("writer", "reader", "rows", "ours"), ONE_SIDED, ids=range(len(ONE_SIDED)))
def test_pairs_one_side_resolves(writer, reader, rows, ours):
    data = fastavro_bytes(writer, rows)
    assert list(fastavro.reader(io.BytesIO(data), reader_schema=fastavro.parse_schema(reader))) == rows
    with pytest.raises(ValueError, match=ours):
        avro_loads(data, reader_schema=AvroSchema(reader))
