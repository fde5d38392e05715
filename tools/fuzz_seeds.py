#!/usr/bin/env python3
"""Writes the seed inputs of the fuzz targets into tests/corpus/<target>/.

Text readers are seeded with the string literals of their own unit tests (the
texts the tests accept and the ones they refuse); binary readers with inputs
built here by the formats' own rules or by Python's codecs; the value stream
with the streams the built extension writes for the scalar test table. Every
file is named by the SHA-1 of its bytes, as libFuzzer names what it finds, so
running this again adds nothing twice. The seeds are committed; the build never
runs this script. Run it with the project's virtual environment after
`make build`:

    .venv/bin/python tools/fuzz_seeds.py

FUZZ_SEED_DIR writes them elsewhere.
"""
import gzip
import hashlib
import os
import random
import re
import struct
import sys
import zlib
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
CORPUS = Path(os.environ.get("FUZZ_SEED_DIR", ROOT / "tests" / "corpus"))
MAX_BYTES = 4096
PER_TARGET = 48

LITERAL = re.compile(
    r'R"(?P<delim>[^()\\ ]{0,16})\((?P<raw>.*?)\)(?P=delim)"|"(?P<text>(?:[^"\\\n]|\\.)*)"', re.S
)
ESCAPES = {"n": 10, "t": 9, "r": 13, "0": 0, "\\": 92, '"': 34, "'": 39, "a": 7, "b": 8, "f": 12, "v": 11, "?": 63}


def unescape(text):
    """The bytes of a C++ string literal's body."""
    out = bytearray()
    i = 0
    while i < len(text):
        c = text[i]
        if c != "\\" or i + 1 == len(text):
            out += c.encode()
            i += 1
            continue
        e = text[i + 1]
        if e == "x":
            m = re.match(r"[0-9a-fA-F]{1,2}", text[i + 2 :])
            out.append(int(m.group(0), 16) if m else 0)
            i += 2 + (len(m.group(0)) if m else 0)
        elif e in "uU":
            n = 4 if e == "u" else 8
            try:
                out += chr(int(text[i + 2 : i + 2 + n], 16)).encode("utf-8", "surrogatepass")
            except ValueError:
                pass
            i += 2 + n
        elif e in "01234567":
            m = re.match(r"[0-7]{1,3}", text[i + 1 :])
            out.append(int(m.group(0), 8) & 0xFF)
            i += 1 + len(m.group(0))
        else:
            out.append(ESCAPES.get(e, ord(e) & 0xFF))
            i += 2
    return bytes(out)


def literals(*patterns, least=1):
    """The distinct string literals of the source files, in file order."""
    seen, out = set(), []
    for pattern in patterns:
        for path in sorted(ROOT.glob(pattern)):
            for m in LITERAL.finditer(path.read_text(encoding="utf-8", errors="replace")):
                body = m.group("raw").encode() if m.group("raw") is not None else unescape(m.group("text"))
                if len(body) >= least and body not in seen and not body.startswith(b"#include"):
                    seen.add(body)
                    out.append(body)
    return out


def spread(items, count=PER_TARGET):
    """At most `count` items, spread evenly over the list."""
    items = [i for i in items if len(i) <= MAX_BYTES]
    if len(items) <= count:
        return items
    step = len(items) / count
    return [items[int(k * step)] for k in range(count)]


def write(target, seeds):
    folder = CORPUS / target
    folder.mkdir(parents=True, exist_ok=True)
    written = 0
    for seed in seeds:
        if len(seed) > MAX_BYTES:
            continue
        path = folder / hashlib.sha1(seed).hexdigest()
        if not path.exists():
            path.write_bytes(seed)
            written += 1
    print(f"{target}: {written} new, {sum(1 for _ in folder.iterdir())} in all")


def selected(selectors, bodies):
    """Each body behind a selector byte, the selectors taken in turn."""
    return [bytes([selectors[k % len(selectors)]]) + b for k, b in enumerate(bodies)]


# Binary formats -------------------------------------------------------------------------------


def coding_seeds():
    texts = [b"", b"a", b"hello hello hello hello", bytes(range(256)), b"x" * 3000, b'{"a": [1, 2, 3]}' * 20]
    out = []
    for t in texts:
        out.append(bytes([0]) + t)
        out.append(bytes([1]) + gzip.compress(t, mtime=0))
        out.append(bytes([1]) + gzip.compress(t, mtime=0) + gzip.compress(b"second", mtime=0))
        out.append(bytes([2]) + zlib.compress(t))
        raw = zlib.compressobj(6, zlib.DEFLATED, -15)
        out.append(bytes([3]) + raw.compress(t) + raw.flush())
    try:
        import pyarrow as pa

        for t in texts:
            out.append(bytes([4]) + pa.compress(t, codec="zstd", asbytes=True))
    except Exception:  # noqa: BLE001 - zstd seeds are a bonus when pyarrow is there
        pass
    out.append(bytes([1]) + gzip.compress(b"abc", mtime=0)[:-3])  # truncated trailer
    out.append(bytes([2]) + b"\x78\x9c\x03\x00\x00\x00\x00\x02")  # bad checksum
    out.append(bytes([4]) + b"\x28\xb5\x2f\xfd\x00\x00")  # cut frame
    return out


def zip_seeds():
    """The archives of the zip tests' peer (zipfile's and the hand-built
    hostile ones) that fit a seed."""
    sys.path.insert(0, str(ROOT / "src" / "zip"))
    import zip_peer

    return [data for _, data in sorted({**zip_peer.peers(), **zip_peer.crafted()}.items()) if len(data) <= MAX_BYTES]


def charset_seeds():
    bodies = [
        b"",
        b"plain ascii",
        "caf\u00e9 \u20ac \U0001f600".encode(),
        b"\xc3\x28",
        b"\xe2\x82",
        b"\xf0\x9f\x98",
        b"\xed\xa0\x80",
        b"\x80\x81\xfe\xff",
        "h\u00e9".encode("utf-16-le"),
        "h\u00e9".encode("utf-16-be"),
        b"\x00\xd8\x00\xdc",
        b"\x00\xd8a\x00",
        b"\x00",
        bytes(range(256)),
        "\u00e9\u00e8".encode("latin-1"),
        "\u0160\u0161".encode("cp1250"),
        "\u0416".encode("cp1251"),
        b"\x81\x8d\x8f\x90\x9d",
        "\u2500\u2502".encode("cp437"),
    ]
    out = []
    for code in range(13):
        for b in bodies:
            out.append(bytes([code]) + b)
    random.Random(13).shuffle(out)
    return out[:PER_TARGET]


def stream_seeds(seeds, controls):
    """Seeds of a whole-payload target behind a second byte that says how a stream cuts them."""
    return [s[:1] + bytes([controls[k % len(controls)]]) + s[1:] for k, s in enumerate(seeds)]


def wkb_point(x, y, order="<", dims=0):
    code = 1 + 1000 * dims
    n = (2, 3, 3, 4)[dims]
    return bytes([1 if order == "<" else 0]) + struct.pack(order + "I", code) + struct.pack(order + "d" * n, *([x, y, 3.0, 4.0][:n]))


def wkb_seeds():
    pt = wkb_point(1.0, 2.0)
    line = b"\x01" + struct.pack("<II", 2, 3) + struct.pack("<6d", 0, 0, 1, 1, 2, 0)
    ring = struct.pack("<I", 4) + struct.pack("<8d", 0, 0, 1, 0, 1, 1, 0, 0)
    poly = b"\x01" + struct.pack("<II", 3, 1) + ring
    mpt = b"\x01" + struct.pack("<II", 4, 2) + pt + wkb_point(3.0, 4.0)
    mline = b"\x01" + struct.pack("<II", 5, 1) + line
    mpoly = b"\x01" + struct.pack("<II", 6, 1) + poly
    coll = b"\x01" + struct.pack("<II", 7, 3) + pt + line + poly
    nested = b"\x01" + struct.pack("<II", 7, 1) + coll
    empty_pt = b"\x01" + struct.pack("<I", 1) + struct.pack("<2d", float("nan"), float("nan"))
    empty_coll = b"\x01" + struct.pack("<II", 7, 0)
    deep = pt
    for _ in range(70):
        deep = b"\x01" + struct.pack("<II", 7, 1) + deep
    return [
        pt,
        wkb_point(1.0, 2.0, ">"),
        wkb_point(1.0, 2.0, "<", 1),
        wkb_point(1.0, 2.0, "<", 2),
        wkb_point(1.0, 2.0, ">", 3),
        line,
        poly,
        mpt,
        mline,
        mpoly,
        coll,
        nested,
        empty_pt,
        empty_coll,
        deep,
        pt[:-1],
        line[:-4],
        b"\x01" + struct.pack("<II", 2, 0xFFFFFFFF),
        b"\x01" + struct.pack("<II", 7, 0x7FFFFFFF),
        b"\x02" + pt[1:],
        b"\x01" + struct.pack("<I", 8),
        b"\x01" + struct.pack("<I", 5001) + b"\x00" * 16,
        pt + b"\x00",
        b"",
    ]


def variant_metadata(keys, sorted_keys=True):
    data = b"".join(k.encode() for k in keys)
    offsets, at = [0], 0
    for k in keys:
        at += len(k.encode())
        offsets.append(at)
    return bytes([0x01 | (0x10 if sorted_keys else 0), len(keys)] + offsets) + data


def vshort(text):
    data = text.encode()
    return bytes([(len(data) << 2) | 1]) + data


def vprim(type_id, payload=b""):
    return bytes([type_id << 2]) + payload


def vobject(fields):
    values, offsets, ids = b"", [], []
    for fid, value in fields:
        ids.append(fid)
        offsets.append(len(values))
        values += value
    offsets.append(len(values))
    return bytes([2, len(fields)] + ids + offsets) + values


def varray(items):
    values, offsets = b"", []
    for value in items:
        offsets.append(len(values))
        values += value
    offsets.append(len(values))
    if offsets[-1] < 256:
        return bytes([3, len(items)] + offsets) + values
    return bytes([3 | (3 << 2), len(items)]) + struct.pack(f"<{len(offsets)}I", *offsets) + values


def variant_seeds():
    empty = b"\x01\x00\x00"
    ab = variant_metadata(["a", "b"])
    parts = [
        (empty, vprim(0)),
        (empty, vprim(1)),
        (empty, vprim(2)),
        (empty, vprim(3, b"\x7f")),
        (empty, vprim(4, struct.pack("<h", -2))),
        (empty, vprim(5, struct.pack("<i", 70000))),
        (empty, vprim(6, struct.pack("<q", -(2**40)))),
        (empty, vprim(7, struct.pack("<d", 1.5))),
        (empty, vprim(8, b"\x02" + struct.pack("<i", 12345))),
        (empty, vprim(9, b"\x04" + struct.pack("<q", 10**17))),
        (empty, vprim(10, b"\x26" + (10**37).to_bytes(16, "little"))),
        (empty, vprim(11, struct.pack("<i", 19000))),
        (empty, vprim(12, struct.pack("<q", 1_700_000_000_000_000))),
        (empty, vprim(13, struct.pack("<q", 1_700_000_000_000_000))),
        (empty, vprim(14, struct.pack("<f", 2.5))),
        (empty, vprim(15, struct.pack("<I", 3) + b"\x00\x01\x02")),
        (empty, vprim(16, struct.pack("<I", 5) + b"hello")),
        (empty, vprim(17, struct.pack("<q", 3_600_000_000))),
        (empty, vprim(18, struct.pack("<q", 1_700_000_000_000_000_000))),
        (empty, vprim(19, struct.pack("<q", 1_700_000_000_000_000_000))),
        (empty, vprim(20, bytes(range(16)))),
        (empty, vshort("short")),
        (ab, vobject([(0, vprim(3, b"\x01")), (1, vshort("x"))])),
        (ab, vobject([(1, vprim(1)), (0, vprim(0))])),
        (empty, varray([vprim(3, b"\x01"), vshort("y"), varray([])])),
        (ab, varray([vobject([(0, vprim(1))]), vobject([(1, vprim(2))])])),
        (variant_metadata(["b", "a"], sorted_keys=False), vobject([(0, vprim(1))])),
        (empty, vprim(21)),
        (empty, vprim(7, b"\x00")),
        (b"\x02\x00\x00", vprim(0)),
        (b"\x01\x01\x00\x05", vprim(0)),
        (ab, vobject([(2, vprim(1))])),
        (empty, b""),
        (empty, vprim(0) + b"\x00"),
    ]
    deep = vprim(0)
    for _ in range(70):
        deep = varray([deep])
    parts.append((empty, deep))
    return [struct.pack("<H", len(m)) + m + v for m, v in parts]


C_FORMATS = [
    "n", "b", "c", "C", "s", "S", "i", "I", "l", "L", "e", "f", "g", "z", "Z", "u", "U", "vz", "vu", "w:16",
    "w:0", "d:38,10", "d:9,2,32", "d:76,0,256", "tdD", "tdm", "tts", "ttm", "ttu", "ttn",
    "tss:", "tsu:UTC", "tsn:+05:30", "tDs", "tDn", "tiM", "tiD", "tin", "+l", "+L",
    "+w:4", "+s", "+m", "+ud:0,1", "+us:0", "+r", "+vl", "+vL", "+w:0", "d:0,0",
]


def c_node(fmt, name=b"", flags=2, metadata=(), dictionary=None, children=()):
    """One node in the fuzz target's byte form."""
    out = bytearray()
    if isinstance(fmt, int):
        out.append(fmt)
    else:
        out += bytes([255, len(fmt)]) + fmt
    out += bytes([len(name)]) + name
    shape = (flags & 7) | (len(metadata) << 3) | (0x20 if dictionary else 0) | (len(children) << 6)
    out.append(shape)
    for key, value in metadata:
        out += bytes([len(key)]) + key + bytes([len(value)]) + value
    for child in children:
        out += child
    if dictionary:
        out += dictionary
    return bytes(out)


def c_schema_seeds():
    f = C_FORMATS.index
    leaf = c_node(f("i"), b"x")
    out = [b"\x00" + c_node(k, b"c") for k in range(len(C_FORMATS))]
    out += [
        b"\x01" + c_node(f("+s"), b"", 0, children=(leaf, c_node(f("u"), b"y"))),
        b"\x00" + c_node(f("+l"), b"list", children=(leaf,)),
        b"\x00" + c_node(f("+w:4"), b"fsl", children=(leaf,)),
        b"\x00" + c_node(f("+m"), b"map", children=(c_node(f("+s"), b"entries", 0, children=(c_node(f("u"), b"key", 0), leaf)),)),
        b"\x00" + c_node(f("+ud:0,1"), b"u", children=(leaf, c_node(f("u"), b"s"))),
        b"\x00" + c_node(f("+r"), b"ree", children=(c_node(f("i"), b"run_ends", 0), leaf)),
        b"\x00" + c_node(f("i"), b"dict", dictionary=c_node(f("u"), b"")),
        b"\x00" + c_node(f("i"), b"meta", metadata=((b"ARROW:extension:name", b"arrow.uuid"), (b"k", b"v"))),
        b"\x00" + c_node(f("w:16"), b"uuid", metadata=((b"ARROW:extension:name", b"arrow.uuid"), (b"ARROW:extension:metadata", b""))),
        b"\x01" + c_node(f("+s"), b"", 0, metadata=((b"schema", b"level"),), children=(leaf,)),
        b"\x00" + c_node(b"d:99,3", b"bad"),
        b"\x00" + c_node(b"tsz:", b"bad"),
        b"\x00" + c_node(b"", b"empty"),
        b"\x00" + c_node(f("u"), b"\xff\xfe"),
        b"\x00" + c_node(f("i"), b"m", metadata=((b"\xff", b"v"),)),
    ]
    deep = leaf
    for _ in range(66):
        deep = c_node(f("+l"), b"item", children=(deep,))
    out.append(b"\x00" + deep)
    return out


def value_stream_seeds():
    sys.path.insert(0, str(ROOT / "tests" / "python"))
    try:
        from test_scalar import KINDS  # noqa: PLC0415 - the table of every kind

        from tessmar import Scalar  # noqa: PLC0415
    except Exception as error:  # noqa: BLE001
        print(f"value_stream: skipped ({error})")
        return []
    out = []
    for state, _ in KINDS:
        try:
            out.append(Scalar._from_pickle(state).into_value_bytes())
        except Exception:  # noqa: BLE001, S112 - a state that does not build seeds nothing
            continue
    out += [b"\x00\x00", b"\x00\x12\x01", b"", b"\xff\xff\xff\xff"]
    return out


def metadata_seeds():
    """Metadata entries, a key and a value a line, from the keys the tests use."""
    keys = [t for t in literals("src/metadata/**/*_test.cc", "src/field/*_test.cc") if 0 < len(t) < 40 and b":" in t and b"\n" not in t and b"\t" not in t]
    values = [b"", b"true", b"1", b"utf-8", b"ms", b"xxh3_64", b"int32", b'{"a":"x"}', b"value"]
    rng = random.Random(5)
    out = []
    for k in range(60):
        lines = [rng.choice(keys) + b"\t" + rng.choice(values) for _ in range(1 + k % 4)]
        out.append(b"\n".join(lines))
    return out


def enumeration_seeds():
    kinds = [b"Codec", b"DataTypeId", b"DataTypeKind", b"EdgeAlgorithm", b"IOKind", b"IOMode", b"TimeUnit", b"UnionMode"]
    members = [b"zstd", b"gzip", b"int32", b"utf8", b"spherical", b"karney", b"file", b"memory", b"r", b"w", b"ns", b"ms",
               b"s", b"sparse", b"dense", b" Dense ", b"nope", b""]
    return [k + b"\n" + m for k in kinds for m in members[::3]] + [b" TimeUnit \nus", b"timeunit\nus"]


def literal_seeds():
    """Data type texts paired with typed values, each target with a few values."""
    types = [b"int8", b"uint64", b"int32", b"float32", b"float64", b"decimal(3, 1)", b"decimal128(38,10)",
             b"utf8", b"binary", b"bool", b"date32", b"datetime64(ms)", b"time64(ns)", b"duration64(s)",
             b"list<int32>", b"struct<a: int32, b: utf8>", b"uuid", b"null", b"large_utf8", b"variant"]
    values = [t for t in literals("src/wire/value_json_test.cc", "src/wire/typed_json_test.cc") if t.startswith((b"{", b"["))]
    rng = random.Random(17)
    return [t + b"\n" + rng.choice(values) for t in types for _ in range(3)]


def avro_datum_seeds():
    """Datums of the avro_datum target's schemas, each behind its selector byte."""
    uuid = b"00112233-4455-6677-8899-aabbccddeeff"
    leaves = (b"\x02" + b"abcd" + b"\x48" + uuid + b"\x02\x04\x06\x08" + bytes([1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0])
              + b"\x00\x00\xc0\x3f" + b"\x01" + b"\x04\xff\x00")
    return [
        b"\x00\x02", b"\x00" + b"\xff" * 9 + b"\x01", b"\x00" + b"\xff" * 10 + b"\x01",
        b"\x01\x00", b"\x01\x02\x06abc", b"\x01\x02\x04\xc3\x28", b"\x01\x04",
        b"\x02\x04\x00\x02" + b"\x00" * 6 + b"\xf8\x7f\x00", b"\x02\x03\x12\x02" + b"\x00" * 8 + b"\x00\x00",
        b"\x03\x02\x02k\x04\x00\x96\x00", b"\x03\x04\x02k\x00\x02k\x00\x00",
        b"\x04\x02\x02\x04\x00", b"\x04" + b"\x02\x02" * 40 + b"\x00",
        b"\x05" + leaves, b"\x05\x06" + leaves[1:],
        b"\x06" + b"\x00" * 7 + b"\x01", b"\x06" + b"\xff" * 8,
        b"\x07\x06\x01\x00\x00\x02\x00", b"\x07\x06\x01\x00\x00\x00",
    ]


def avro_container_seeds():
    """Small containers fastavro writes with every codec it can here, and
    hand-cut variants: truncated, a wrong marker, a stray byte."""
    import io

    import fastavro

    schemas = [
        "long",
        {"type": "record", "name": "R", "fields": [{"name": "a", "type": ["null", "string"]},
                                                   {"name": "b", "type": {"type": "array", "items": "int"}}]},
        {"type": "map", "values": {"type": "enum", "name": "E", "symbols": ["X", "Y"]}},
    ]
    rows = [[1, -2, 3], [{"a": None, "b": [1]}, {"a": "s", "b": []}], [{"k": "X"}, {}]]
    seeds = []
    for schema, values in zip(schemas, rows):
        for codec in ("null", "deflate", "snappy"):
            out = io.BytesIO()
            fastavro.writer(out, fastavro.parse_schema(schema), values, codec=codec, sync_interval=8,
                            metadata={"k": "v"})
            data = out.getvalue()
            seeds += [data, data[:-5], data[:-16] + bytes(16), data + b"\x02"]
    return seeds


def avro_resolve_seeds():
    """Datums of the avro_resolve target's writer schemas behind their pair byte."""
    return [
        b"\x00\x0a", b"\x00\x80\x80\x80\x80\x10", b"\x01\x00", b"\x01\x02\x06", b"\x01\x04\x02x",
        b"\x02\x02\x02\x02x\x00", b"\x02\x02\x03\x04\x02x\x00", b"\x03\x02", b"\x03\x04", b"\x03\x06",
        b"\x04\x02\x02\x04\x00", b"\x04\x02\x00", b"\x05\x02\x02k\x02\x00\x00\xc0\x3f\x00",
        b"\x06abc", b"\x07\x04\x01\x02",
    ]


def avro_single_seeds():
    """Single-object frames of the avro_single target's schemas."""
    from tessmar._native import AvroSchema, avro_dumps_single

    import json

    frames = []
    for k, (schema, values) in enumerate([
        ("long", [0, -1, 2**63 - 1]),
        (["null", "string"], [None, "héllo"]),
        ({"type": "record", "name": "L", "fields": [{"name": "v", "type": "int"},
                                                    {"name": "next", "type": ["null", "L"]}]},
         [{"v": 1, "next": None}, {"v": 2, "next": {"v": 3, "next": None}}]),
    ]):
        text = json.dumps(schema)
        for value in values:
            frame = avro_dumps_single(value, AvroSchema(text))
            frames += [bytes([k]) + frame, bytes([k]) + frame[:-1]]
    return frames


# Text readers ---------------------------------------------------------------------------------


def structured_record_seeds():
    """Documents as the standard writers write them, behind the format byte
    (0 JSON, 1 JSON Lines, 2 YAML, 3 TOML)."""
    import json

    rows = [{"a": 1, "s": "x"}, {"a": 2, "s": "yy"}, {"a": 3, "s": None}]
    seeds = [
        b"\0" + json.dumps(rows).encode(),
        b"\0" + json.dumps({"a": [1, 2], "b": {"c": True}}).encode(),
        b"\0[]",
        b"\1" + "".join(json.dumps(r) + "\n" for r in rows).encode(),
        b"\1{\"a\": 1}\n{\"b\": 2.5}\n",
        b"\2" + b"a: 1\ns: x\n---\na: 2\ns: yy\n",
        b"\2- a: 1\n- a: 2\n",
        b"\3row = [{a = 1, s = \"x\"}, {a = 2, s = \"yy\"}]\n",
        b"\3[[row]]\na = 1\n[[row]]\na = 2\n",
        b"\3title = \"one table\"\n",
    ]
    return seeds


def stored_record_seeds():
    """Stored containers written by pyarrow, behind the encoding byte (0
    Arrow IPC, a stream or a file, 1 Parquet), whole and cut short."""
    import io

    import pyarrow as pa
    import pyarrow.ipc as ipc
    import pyarrow.parquet as pq

    table = pa.table({"a": pa.array([1, 2, 3], pa.int64()), "s": pa.array(["x", "yy", None]),
                      "l": pa.array([[1], [], None], pa.list_(pa.int32()))})
    stream = io.BytesIO()
    with ipc.new_stream(stream, table.schema) as writer:
        writer.write_table(table, max_chunksize=2)
    file = io.BytesIO()
    with ipc.new_file(file, table.schema) as writer:
        writer.write_table(table, max_chunksize=2)
    parquet = io.BytesIO()
    pq.write_table(table, parquet, row_group_size=2)
    seeds = []
    for tag, body in ((b"\0", stream.getvalue()), (b"\0", file.getvalue()), (b"\1", parquet.getvalue())):
        seeds += [tag + body, tag + body[: len(body) // 2], tag + body[len(body) // 3 :]]
    return seeds


def iceberg_peer(command):
    """The lines pyiceberg's peer of the Iceberg tests prints (src/iceberg/iceberg_peer.py)."""
    import subprocess
    out = subprocess.run([sys.executable, str(ROOT / "src" / "iceberg" / "iceberg_peer.py"), command],
                         check=True, capture_output=True).stdout
    return [line for line in out.split(b"\n") if line]


# The first byte of an iceberg_single_value seed picks the data type (iceberg_fuzz.cc).
ICEBERG_VALUE_TAGS = {"boolean": 0, "int": 1, "long": 2, "float": 3, "double": 4, "date": 5, "time": 6,
                      "timestamp": 7, "timestamptz": 8, "timestamp_ns": 9, "string": 10, "uuid": 11,
                      "fixed[3]": 12, "binary": 13}


def iceberg_value_seeds():
    """pyiceberg's single-value bytes behind the tag of their type."""
    seeds = []
    for line in iceberg_peer("values"):
        name, hexed, _ = line.decode().split("\t")
        seeds.append(bytes([ICEBERG_VALUE_TAGS[name]]) + bytes.fromhex(hexed))
    # Decimals (first bytes 0xF0 to 0xF2): unscaled values in the fewest big-endian bytes.
    for tag, unscaled in ((0xF0, 1420), (0xF1, -128), (0xF2, 1 << 64)):
        width = max(1, (unscaled.bit_length() + 8) // 8)
        seeds.append(bytes([tag]) + unscaled.to_bytes(width, "big", signed=True))
    return seeds


def fix_metadata_document_seeds():
    """A canonical document per reader of the FIX metadata target (the first
    byte picks the reader): a code set, the intrinsic MsgCat set, directions,
    the own fields' identity maps and replacement plans, tags, decoded values
    for every kind's element readers, and a names list."""
    msgcat = [("1", "ACCT"), ("2", "ALLO"), ("3", "BOOK"), ("4", "CERT"), ("5", "COLL"), ("6", "COMM"),
              ("7", "CONF"), ("8", "EXEC"), ("9", "MKST"), ("10", "ORDR"), ("11", "PAYM"), ("12", "POSN"),
              ("13", "PRTY"), ("14", "QUOT"), ("15", "REGI"), ("16", "RISK"), ("17", "SECU"), ("18", "SESS"),
              ("19", "SETL"), ("20", "STRM"), ("21", "TRAD"), ("0", "UNKN")]
    msgcat_doc = "[" + ",".join('{"value":"%s","name":"%s"}' % row for row in msgcat) + "]"
    documents = [
        (0, '[{"value":"1","name":"Buy","group":"g","aliases":["B","Long"],"doc":"a \\"doc\\""},'
            '{"value":"2","name":"Sell"}]'),
        (0, msgcat_doc),
        (1, '[{"code":"1","patterns":["^8=FIX","35=D"]},{"code":"2","patterns":["x"]}]'),
        (2, '[{"map":"accountids","key":"ACCOUNT"}]'),
        (2, '[{"map":"userids","key":"SENDERCOMPID"},{"map":"altids","key":"CLORDID","follow":true}]'),
        (2, '[{"map":"altids","key":"PARTYID","follow":true,"role":"3"}]'),
        (3, '[{"plan":"select [{securityaltid: isin, securityaltidsource: \'4\'}] as secaltids where '
            'length(isin) <= 12","doc":"ISIN names an instrument under the 4 source"}]'),
        (3, '[{"plan":"create (a int32, b)"},{"plan":"create ("},{"plan":"create (\\u0063)"}]'),
        (4, "[35,8,2147483647]"),
        (5, '[{"role":"3","key":"K","map":"altids","follow":true}]'),
        (6, '["PartyID","Party ID"]'),
        (6, "[448,1,9]"),
        (6, '[{"plan":"create (a)","doc":"d"}]'),
        (7, '["Px","Last Px"]'),
        (7, "[]"),
    ]
    return [bytes([selector]) + text.encode() for selector, text in documents]


def plan_document_seeds():
    """Plan (0), selector (1) and expression (2) documents, each behind its selector byte."""
    k = '{"path":[{"field":"k"}]}'
    gt = '{"compare":[{"path":[{"field":"a"}]},"gt",{"literal":{"int64":1}}]}'
    target = '{"location":{"parts":["db","t"]},"properties":[["safe","true"]]}'
    url = '{"location":{"url":{"scheme":"s3","authority":"b","path":"/p/","has_authority":true,"query":null,"fragment":null}}}'
    projection = '{"term":%s,"alias":"x","dtype":"int64","nullable":false,"metadata":{"m":"v"}}' % k
    plans = [
        "{}", "[]", '{"limit":0,"offset":3}', '{"limit":-1}', '{"limit":1.5}', '{"comment":[[[1]]],"limit":2}',
        '{"create":%s,"schema":{"projections":[%s]},"root_metadata":{"a":"b"}}' % (target, projection),
        '{"write":{"verb":"upsert","target":%s,"merge_by":{"projections":[{"term":%s}]}}}' % (target, k),
        '{"write":["delete",null,{"exclude":["a"]}]}', '{"write":{"verb":{"insert":null}}}',
        '{"write":{"target":%s}}' % target,
        '{"selector":{"exclude":["a"]},"from":{"target":%s},"filter":%s}' % (url, gt),
        '{"from":{"plan":{"from":{"plan":{"order_by":[{"term":%s,"descending":true,"nulls_first":true}]}}}}}' % k,
        '[null,null,{},null,[[[%s,"x"]]],{"target":[{"parts":["t"]}]},%s,[[%s,true]],4,2]' % (k, gt, k),
        '{"from":"plan"}', '{"from":{"table":{}}}', '{"filter":{"and":[]}}',
        '{"comment":' + "[" * 2000 + "]" * 2000 + "}",
    ]
    selectors = ['{}', '[]', '{"projections":[%s],"exclude":["z"]}' % projection, '[[[%s]],["a"]]' % k]
    expressions = [
        '{"selector":{}}', '{"filter":%s}' % gt, '{"plan":{"limit":1}}', '{"sequence":[]}', '"plan"',
        '{"sequence":[{"selector":{"projections":[{"term":%s}]}},{"sequence":[{"filter":%s}]}]}' % (k, gt),
        '{"plan":{},"filter":{}}',
    ]
    out = [b"\x00" + t.encode() for t in plans]
    out += [b"\x01" + t.encode() for t in selectors]
    out += [b"\x02" + t.encode() for t in expressions]
    found = [t for t in literals("src/expression/plan_json_test.cc") if t[:1] in (b"{", b"[")]
    return out + selected([0, 2], found)


def plan_json_seeds():
    """Plan (even) and expression (odd) texts: the document seeds, white space after them, texts nested
    to the reader's depth limit and terms past the budget."""
    out = [b"\x00" + s[1:] for s in plan_document_seeds() if s[:1] == b"\x00"]
    out += [b"\x01" + s[1:] for s in plan_document_seeds() if s[:1] == b"\x02"]
    column = '{"path":[{"field":"a"}]}'
    deep = column
    for _ in range(40):
        deep = '{"not":%s}' % deep
    at_limit = '{"from":{"plan":' * 63 + "{}" + "}}" * 63
    steps = '{"sequence":[' * 62 + '{"selector":{"exclude":[]}}' + "]}" * 62
    plans = ['{"limit":1} \t\r\n', '{"limit":1}\n;', '{} \x0c', at_limit, '{"filter":%s}' % deep,
             '{"filter":%s}' % column]
    expressions = [
        steps, '{"filter":%s}\n\n' % column, '{"sequence":[{"selector":{}},{"filter":%s},{"filter":%s}]}' % (column, deep),
        '{"plan":{"filter":%s}}' % deep,
    ]
    return out + [b"\x00" + t.encode() for t in plans] + [b"\x01" + t.encode() for t in expressions]


def main():
    write("json", spread(literals("src/json/*_test.cc")))
    write("json_document", spread(literals("src/json/document_test.cc")))
    write("json_sequence", spread(literals("src/json/document_test.cc", "src/json/stream_test.cc")))
    write("json_lines", spread(literals("src/json/document_test.cc", "src/json/stream_test.cc")))
    write("base64", spread(literals("src/codec/base64_test.cc", least=0)))
    write("charset", charset_seeds())
    write("coding", coding_seeds())
    write("coding_stream", stream_seeds(coding_seeds(), [0x00, 0x35, 0xF1, 0x9A]))
    write("charset_stream", stream_seeds(charset_seeds(), [0, 1, 6, 13]))
    write("version", spread(literals("src/version/*_test.cc", least=0)))
    write("timezone", spread(literals("src/datatype/timezone_test.cc")))
    write("temporal_text", spread(selected(range(6), literals("src/datatype/temporal_text_test.cc")), 60))
    write("string_enum", spread(literals("src/string/string_enum_test.cc", "src/metadata/**/*enum*_test.cc")))
    write("datatype_text", spread(literals("src/parser/datatype_text_test.cc", "src/parser/compact_text_test.cc"), 60))
    write("field_text", spread(literals("src/parser/field_text_test.cc", "src/parser/scanning_test.cc"), 60))
    write("datatype_wire", spread([t for t in literals("src/wire/datatype_json_test.cc", "src/wire/datatype_wire_test.cc") if b"{" in t or b"[" in t], 60))
    write("field_wire", spread([t for t in literals("src/wire/field_json_test.cc") if b"{" in t or b"[" in t]))
    write("value_json", spread([t for t in literals("src/wire/value_json_test.cc", "src/wire/typed_json_test.cc") if b"{" in t or b"[" in t], 60))
    write("yaml", spread(literals("src/yaml/*_test.cc")))
    write("toml", spread(literals("src/toml/*_test.cc")))
    write("regex", spread(literals("src/regex/*_test.cc")))
    write("wkb", wkb_seeds())
    write("variant", variant_seeds())
    write("avro_schema", spread([t for t in literals("src/avro/*_test.cc") if t[:1] in (b"{", b"[", b'"')], 60))
    write("avro_datum", avro_datum_seeds())
    write("avro_container", avro_container_seeds())
    write("avro_frames", avro_container_seeds())
    write("avro_resolve", avro_resolve_seeds())
    write("avro_single", avro_single_seeds())
    write("c_schema", c_schema_seeds())
    write("value_stream", spread(value_stream_seeds(), 90))
    write("uri", spread(literals("src/uri/*_test.cc", "src/fs/*_test.cc")))
    write("uri_path", spread(literals("src/uri/file_path_test.cc")))
    write("uri_json", spread([t for t in literals("src/uri/json_document_test.cc") if b"{" in t or b"[" in t]))
    write("uri_query", spread(selected([0, 1], literals("src/uri/parameters_test.cc", least=0))))
    globs = literals("src/uri/pattern_test.cc")
    write("uri_glob", spread([a + b"\n" + b for a, b in zip(globs, globs[1:] + globs[:1])]))
    write("mime_type", spread(literals("src/mime/*_test.cc")))
    write("uuid", spread(literals("src/uuid/*_test.cc", least=0)))
    write("field_path", spread(literals("src/expression/*_test.cc")))
    for code in ("isin", "cusip", "sedol", "figi"):
        write(f"{code}_code", spread(literals(f"src/{code}_code/*_test.cc", least=0)))
    write("int256", spread(literals("src/int256/*_test.cc", least=0)))
    write("literal", literal_seeds())
    write("metadata", spread(metadata_seeds()))
    write("layout_parameters", selected([0, 1], [t for t in literals("src/datatype/layout_parameters_test.cc", "src/field/*_test.cc") if t.startswith(b"{")]))
    write("geoarrow", spread([t for t in literals("src/geospatial/*_test.cc", "src/datatype/*_test.cc") if t.startswith(b"{")] + [b"", b" ", b"{}"]))
    write("location", spread(literals("src/fs/location_test.cc")))
    write("enumeration", enumeration_seeds())
    write("fix_document", spread(literals("src/fix/*_test.cc")))
    write("fix_metadata_document", fix_metadata_document_seeds())
    documents = [t for t in literals("src/fix/codes_test.cc", "src/fix/registry_codes_test.cc") if t.startswith(b"[")]
    names = "ACCT ALLO BOOK CERT COLL COMM CONF EXEC MKST ORDR PAYM POSN PRTY QUOT REGI RISK SECU SESS SETL STRM TRAD".split()
    rows = [(str(i + 1), n) for i, n in enumerate(names)] + [("0", "UNKN")]
    documents.append(("[" + ",".join('{"value":"%s","name":"%s"}' % row for row in rows) + "]").encode())
    spellings = [b"1", b"one", b"ACCT", b"a-c-c-t", b"b", b"Buy", b""]
    write("fix_code_lookup", spread([spellings[i % len(spellings)] + b"\n" + d for i, d in enumerate(documents)]))
    write("zip", zip_seeds())
    write("securityid", spread(literals("src/securityid/*_test.cc")) + [b"ISIN\nUS0378331005", b"8\nAAPL", b"custom\nvalue"])
    write("structured_records", structured_record_seeds())
    write("stored_records", stored_record_seeds())
    write("iceberg_schema", iceberg_peer("schemas") + [t for t in literals("src/iceberg/schema_json_test.cc") if t.startswith(b"{")][:9])
    write("iceberg_type_text", spread(literals("src/iceberg/primitive_type_test.cc"), 12))
    write("iceberg_single_value", spread(iceberg_value_seeds(), 12))
    write("iceberg_metadata", iceberg_peer("metadata") + iceberg_peer("objects"))
    write("plan_document", spread(plan_document_seeds(), 80))
    write("plan_json", spread(plan_json_seeds(), 80))


if __name__ == "__main__":
    main()
