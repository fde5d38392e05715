"""Avro object containers and single-object frames against fastavro.

On the same bytes, 1M rows of a flat 10-column record and of a nested record:
`avro_loads` against `fastavro.reader` to a list of dicts for each codec (goal:
peer/ours at least 1.5), `avro_dumps` against `fastavro.writer` with deflate
(goal 1.0), and per call `avro_dumps_single`/`avro_loads_single` with an
`AvroSchema` against `schemaless_writer`/`schemaless_reader` plus the 10-byte
header (goal 1.5). fastavro reads zstandard through cramjam here. Prints
peer/ours. Not a test: nothing here fails.
"""
import io
import sys

import cramjam
import fastavro
import fastavro.read

from tessmar._native import AvroSchema, avro_dumps, avro_dumps_single, avro_loads, avro_loads_single

from _timing import interleaved
from _timing import peer_row as row

ROWS = 1_000_000

FLAT = {"type": "record", "name": "Flat", "fields": [
    {"name": "id", "type": "long"}, {"name": "qty", "type": "int"}, {"name": "px", "type": "double"},
    {"name": "ok", "type": "boolean"}, {"name": "sym", "type": "string"}, {"name": "venue", "type": "string"},
    {"name": "ts", "type": "long"}, {"name": "fee", "type": "float"}, {"name": "note", "type": ["null", "string"]},
    {"name": "seq", "type": "long"}]}
NESTED = {"type": "record", "name": "Nested", "fields": [
    {"name": "id", "type": "long"},
    {"name": "legs", "type": {"type": "array", "items": {"type": "record", "name": "Leg", "fields": [
        {"name": "px", "type": "double"}, {"name": "qty", "type": "int"}]}}},
    {"name": "tags", "type": {"type": "map", "values": "string"}},
    {"name": "inner", "type": ["null", {"type": "record", "name": "Inner", "fields": [
        {"name": "a", "type": "string"}, {"name": "b", "type": "long"}]}]}]}


def flat_row(k):
    return {"id": k, "qty": k % 1000, "px": k * 0.25, "ok": k % 2 == 0, "sym": "ABC", "venue": "XNYS",
            "ts": 1_700_000_000_000 + k, "fee": 0.5, "note": None if k % 3 else "n", "seq": k * 7}


def nested_row(k):
    return {"id": k, "legs": [{"px": 1.5, "qty": 2}, {"px": 2.5, "qty": k % 100}], "tags": {"a": "b"},
            "inner": {"a": "x", "b": k} if k % 2 else None}


def zstd_read(stream):
    shift = value = 0
    while True:
        byte = stream.read(1)[0]
        value |= (byte & 0x7F) << shift
        shift += 7
        if byte < 0x80:
            break
    length = (value >> 1) ^ -(value & 1)
    return io.BytesIO(bytes(cramjam.zstd.decompress(stream.read(length))))


def container(schema, rows, codec):
    out = io.BytesIO()
    writer_codec = "null" if codec == "zstandard" else codec
    fastavro.writer(out, fastavro.parse_schema(schema), rows, codec=writer_codec)
    data = out.getvalue()
    if codec != "zstandard":
        return data
    # Every block recompressed with Zstandard.
    reader = fastavro.block_reader(io.BytesIO(data))
    sync = reader._header["sync"]
    head = data[: data.index(sync) + 16].replace(b"\x14avro.codec\x08null", b"\x14avro.codec\x12zstandard")
    parts = [head]
    for block in reader:
        payload = bytes(cramjam.zstd.compress(block.bytes_.getvalue()))
        parts += [zigzag(block.num_records), zigzag(len(payload)), payload, sync]
    return b"".join(parts)


def zigzag(n):
    n = (n << 1) ^ (n >> 63)
    out = bytearray()
    while n >= 0x80:
        out.append((n & 0x7F) | 0x80)
        n >>= 7
    out.append(n)
    return bytes(out)


def main():
    fastavro.read.BLOCK_READERS["zstandard"] = zstd_read
    print(f"Python {sys.version.split()[0]}; fastavro {fastavro.__version__}; {ROWS} rows")
    for name, schema, make in (("flat", FLAT, flat_row), ("nested", NESTED, nested_row)):
        rows = [make(k) for k in range(ROWS)]
        limit = dict(max_input_bytes=1 << 30, max_nodes=100_000_000)
        for codec in ("null", "deflate", "snappy", "zstandard"):
            data = container(schema, rows, codec)
            row(f"avro_loads {name} {codec}", lambda: avro_loads(data, **limit).rows,
                lambda: list(fastavro.reader(io.BytesIO(data))), 1.5)
        parsed = fastavro.parse_schema(schema)
        row(f"avro_dumps {name} deflate", lambda: avro_dumps(rows, schema),
            lambda: fastavro.writer(io.BytesIO(), parsed, rows, codec="deflate"), 1.0)
        ours_schema = AvroSchema(schema)
        header = b"\xc3\x01" + ours_schema.fingerprint().to_bytes(8, "little")
        value = rows[1]

        def peer_dump():
            out = io.BytesIO()
            out.write(header)
            fastavro.schemaless_writer(out, parsed, value)
            return out.getvalue()

        frame = peer_dump()

        def peer_load():
            stream = io.BytesIO(frame)
            stream.read(10)
            return fastavro.schemaless_reader(stream, parsed)

        for label, ours, theirs in (("avro_dumps_single", lambda: avro_dumps_single(value, ours_schema), peer_dump),
                                    ("avro_loads_single", lambda: avro_loads_single(frame, ours_schema), peer_load)):
            t_ours, t_theirs = interleaved(ours, theirs, 20_000, 5)
            print(f"{label + ' ' + name:<34} {t_ours * 1e6:9.2f} us {t_theirs * 1e6:9.2f} us peer/ours "
                  f"{t_theirs / t_ours:6.2f} (goal >= 1.5)", flush=True)


if __name__ == "__main__":
    main()
