"""A short tour of tessmar as it stands."""

import copy
import dataclasses
import logging
import os
import tempfile
import textwrap

from pyarrow import fs as pafs

import tessmar
from tessmar import _native as native


def section(title: str) -> None:
    print(f"\n== {title}")


section("the module")
print("tessmar", tessmar.__version__)
print("default fetch size:", native.DEFAULT_FETCH_BYTE_SIZE, "bytes")

section("native logs reach Python's logging")
logging.basicConfig(level=logging.INFO, format="  %(name)s %(levelname)s: %(message)s")
native._log_record(3, "tessmar::demo", "a native record, routed to the 'tessmar.demo' logger")

section("errors become Python exceptions, credentials masked")
try:
    native._raise_core_error("absent", "s3://alice:hunter2@bucket/trades.parquet", storage=True)
except FileNotFoundError as e:
    print("  FileNotFoundError:", e)

section("time zones with their daylight-saving rules")
import datetime
import pathlib  # noqa: E402

new_york = native.Timezone("US/Eastern")  # an alias of America/New_York
noon = 1719835200  # 2024-07-01T12:00:00Z
local = new_york.into_local(noon)
offset = new_york.offset_at(noon)
assert offset is not None  # a zone with rules; only the zone-free marker has no offset
print(f"  {new_york.key}: {new_york.abbreviation_at(noon)}, UTC{offset // 3600:+d}")
print(f"  12:00 UTC reads {datetime.datetime.fromtimestamp(local, datetime.timezone.utc):%H:%M} in New York;",
      "back to UTC:", new_york.into_utc(local) == noon)
print("  from Python tzinfo objects:", native.Timezone(datetime.timezone(datetime.timedelta(hours=5, minutes=30))))

section("versions, string enums and vocabularies")
print("  5.0SP2 reads as", repr(native.Version.from_str("5.0SP2")), "and prints as", native.Version.from_str("5.0SP2"))
side = native.StringEnum("side", {"BUY": "1", "SELL": "2"})
print("  FIELD:enum document:", side.into_json())
print("  currency codes packed under ccy:", native.StringEnum("ccy", {"USD": "USD"}).into_members("ccy"))
print("  a width given by alias, Fixed-ASCII[4]:", native.StringEnum("x", {"A": "AB"}).into_members("Fixed-ASCII[4]"))
try:
    native.StringEnum("x", {"A": "AB"}).into_members("fixed_ascii(4")
except ValueError as refusal:
    print("  a width that does not parse:", refusal)
print("  the prebuilt time-in-force enum has", len(native.StringEnum.from_logical_name("Time In Force")), "members")
print("  codecs the core knows:", ", ".join(native._enum_values()["codecs"]))

section("charsets: names, byte-order marks, strict and lossy decoding")
print("  'Latin1' is", native.charset_canonical_name("Latin1"))
payload = (native.charset_bom("utf-16le") or b"") + native.charset_encode("utf-16le", "Zoë pays 5 €")
found = native.charset_from_bom(payload)
assert found is not None  # the payload starts with its mark
name, mark = found
print(f"  a {name} mark of {mark} bytes:", native.charset_decode(name, payload[mark:]))
try:
    native.charset_decode("us-ascii", b"caf\xe9")
except ValueError as e:
    print("  ValueError:", e)
print("  lossy:", native.charset_decode_lossy("us-ascii", b"caf\xe9"))

section("compression on the shared 0-9 level scale")
rows = b"".join(b"2026-01-02,EURUSD,%d\n" % i for i in range(10000))
for dumps, loads in [(native.gzip_dumps, native.gzip_loads), (native.zlib_dumps, native.zlib_loads),
                     (native.zstd_dumps, native.zstd_loads)]:
    packed = dumps(rows, 9)
    assert loads(packed) == rows
    print(f"  {dumps.__name__}: {len(rows)} -> {len(packed)} bytes at level 9")
two_members = native.gzip_dumps(b"first log, ") + native.gzip_dumps(b"second log")
print("  two gzip members read as one:", native.gzip_loads(two_members))

section("scalars: one total order over every kind, spelled as plain Python objects")
import pickle  # noqa: E402

from tessmar import Scalar  # noqa: E402

trade = Scalar._from_pickle(("struct", (("qty", ("i32", 100)), ("px", ("d64", ("10150", 2))), ("ccy", ("ccy", "USD")))))
print("  read from a pickle state:", repr(trade))
print("  as Python:", trade.as_py())
print("  i8 1 and i64 1 in one set:", {Scalar._from_pickle(("i8", 1)), Scalar._from_pickle(("i64", 1))})
decimals = [("d32", ("150", 2)), ("d128", ("-3", 0)), ("d64", ("1499", 3)), ("d256", ("2", -1))]
print("  decimals sorted across scales:", [str(x.as_py()) for x in sorted(Scalar._from_pickle(s) for s in decimals)])
print("  remove 'ccy':", trade.remove("ccy").as_py())
print("  series join as lists do: Scalar([1, 2]) + Scalar([3]) =", (Scalar.from_([1, 2]) + Scalar.from_([3])).as_py())
# A variant object {"id": 7, "tag": "hi"} in the Parquet Variant encoding: key dictionary, then the value.
metadata = bytes([0x11, 2, 0, 2, 5]) + b"idtag"
value = bytes([0x02, 2, 0, 1, 0, 2, 5, 0x0C, 7, (2 << 2) | 1]) + b"hi"
print("  a decoded variant:", Scalar._from_pickle(("variant", (metadata, value))).as_py())
again = pickle.loads(pickle.dumps(trade))
print("  a pickle round trip:", again == trade, again._pickle_state() == trade._pickle_state())
stream = trade.into_value_bytes()
print(f"  as a binary value stream ({len(stream)} bytes), read back:", Scalar.from_value_bytes(stream) == trade)
print("  truth: bool(Scalar.from_('off')) is", bool(Scalar.from_("off")), "and bool(Scalar.from_('none')) is",
      bool(Scalar.from_("none")))

section("data types across PyArrow")
import pyarrow as pa  # noqa: E402

from tessmar._native import BytesParameters, DataType, Field, StringParameters  # noqa: E402

order = DataType.from_fields([Field("isin", "isin", False), Field("px", DataType.decimal(10, 2))])
print("  a struct with an isin and a decimal:", order)
print("  pretty:\n" + "\n".join("    " + line for line in order.pretty().splitlines()))
arrow = order.into_arrow()
assert isinstance(arrow, pa.StructType)
print("  in PyArrow:", arrow)
print("  the isin child's extension entries:", dict(arrow.field("isin").metadata or {}))
print("  read back equal:", DataType.from_arrow(arrow) == order)
print("  a bare isin leaves as its storage:", DataType("isin").into_arrow())
print("  as a schema:", order.into_arrow_schema().names)
print("  a bounded varchar:", repr(StringParameters("varchar", bound=10)))
sized = BytesParameters("binary", 8)
print("  binary with a bound, BytesParameters('binary', 8):", repr(sized), "is", sized)
wider = DataType.from_fields([Field("isin", "isin", False), Field("px", DataType.decimal(12, 2))])
print("  how a wider price differs:", order.show_diff(wider).splitlines()[0])

document = order.into_json()
print("  as a JSON document:", document[:72] + "...")
print("  read back from it:", DataType.from_json(document) == order)
print("  YAML, one line:", DataType("dictionary(int8, utf8)").into_yaml(indent=None), end="")

section("a struct root through PyArrow and back")
root = Field.from_value('field("row", struct<field("venue", dictionary<int32, utf8>, dictionary_id=42), '
                        'field("px", decimal(10, 2))>, nullable=false)')
schema = root.into_arrow_schema()
print("  as a PyArrow schema:", schema.names, dict(schema.metadata))
print("  back with its dictionary id:", Field.from_arrow_schema(schema) == root)
batch = pa.record_batch([pa.array(["XPAR", "XLON"]).dictionary_encode(), pa.array([1.5, 2.25])], names=["venue", "px"])
print("  a batch applied to the root:", root.apply_arrow_batch(batch).schema.types)
print("  one value at the field's width:", Field("qty", "int8").scalar(7).kind)

section("fields: metadata, properties, children by path, values checked with their path")
order_field = Field(
    "order",
    'struct("isin" isin not null, "legs" serie(struct("qty" int32 not null, "px" decimal(10, 2))))',
    nullable=False,
    metadata={"comment": "one order", "HTTP:content-type": "application/json"},
)
print("  metadata:", dict(order_field.metadata))
print("  the field's mime type, read from its HTTP header:", order_field.mime_type)
print("  the HTTP view:", dict(order_field.http.items()))
print("  a child by path:", order_field.field_by_path("legs.item.qty"))
legs: list[dict[str, object]] = [{"qty": 5, "px": "1.25"}]
order_document = {"isin": "US0378331005", "legs": legs}
print("  a document's value, typed by the field:", order_field.from_natural_value(order_document).as_py())
legs.append({"qty": "five", "px": "2"})
try:
    order_field.from_natural_value(order_document)
except ValueError as e:
    print("  a refused value, with its path:", e)

section("URIs: narrowed classes, locations, query views, frozen once hashed")
trades = native.Uri("s3://bucket/dir/trades.csv.gz")
print(f"  {type(trades).__name__}: bucket {trades.bucket}, key {trades.key}, extensions {trades.extensions}")
print("  an S3 ARN locates", native.Uri("arn:aws:s3:::bucket/dir/trades.csv").locator())
local_file = native.Uri.from_path("/data/q1 trades.csv")
print("  a local path round trip:", local_file, "->", local_file.into_path())
query = native.Uri("https://example.com/prices?ccy=USD&page=1")
query.parameters()["page"] = "2"
print("  after a Parameters edit:", query)
hash(query)
try:
    query.set_query(None)
except TypeError as e:
    print("  after hash():", e)
print("  a masked repr:", repr(native.Uri("s3://AKIA:secret@bucket/k?X-Amz-Signature=abc")))

section("Url: a pathlib vocabulary over a location's path")
part = native.Url("s3://b/lake") / "year=2024" / "p.parquet"
print("  joined:", part, "partitions", part.partitions, "suffix", repr(part.suffix))
print("  parent", part.parent, "with_suffix('.json')", part.with_suffix(".json"))
print("  match('**/*.parquet'):", part.match("**/*.parquet"))
print("  glob_parts of s3://b/lake/*/*.parquet:", native.Url("s3://b/lake/*/*.parquet").glob_parts())
print("  from a PurePosixPath:", native.Url(pathlib.PurePosixPath("/data/q1 trades.csv")))
try:
    part.with_partition("month", "../..")
except ValueError as e:
    print("  a partition never climbs:", e)

section("Media types: MIME types, content codings and file names")
print("  the HTTP coding ' BR ' names", native.MimeType.from_content_coding(" BR "))
media = native.MediaType("text/csv;charset=latin1;encodings=gzip,zstd")
print(f"  read {media!r}: base {media.base}, charset {media.charset}, encodings {[str(e) for e in media.encodings]}")
print("  from HTTP headers:", native.MediaType.from_content_headers("text/plain; charset=utf-8", "gzip, br"))
print("  MimeType.from_path('t.parquet'):", repr(native.MimeType.from_path("t.parquet")))
gzipped = native.MediaType.from_path("x.json.gz")
print(f"  MediaType.from_path('x.json.gz'): base {gzipped.base}, encodings {[str(e) for e in gzipped.encodings]},"
      f" extensions {gzipped.extensions}, binary {gzipped.is_binary()}")
hash(gzipped)
try:
    gzipped.set_charset("utf-8")
except TypeError as error:
    print("  set_charset after hash():", error)


@dataclasses.dataclass
class Reading:
    sensor: str
    value: float


print("  Scalar of a dataclass:", native.Scalar.from_(Reading("t1", 21.5)))
day = native.Uri("s3://bucket/dir/day.bin")
before = str(day)
day.set_media_type("day.csv.gz")
print(f"  set_media_type('day.csv.gz'): {before} -> {day}")

section("Chunked columns: held apart, sharing buffers, joined only when asked")
from typing import Any  # noqa: E402

import pyarrow as pa  # noqa: E402


def data_address(array: "pa.Array[Any]") -> int:
    """Where an array's values start: the buffer after its validity bitmap."""
    buffer = array.buffers()[1]
    assert buffer is not None
    return buffer.address


prices = pa.chunked_array([[101, 102], [103], [104, 105, 106]])
chunked = native.ChunkedSerie.from_arrow_chunked_array(prices)
print(f"  {chunked.num_chunks} chunks, {len(chunked)} rows under {chunked.field}")
shared = [data_address(c) == data_address(p)
          for c, p in zip(chunked.into_arrow_chunked_array().chunks, prices.chunks)]
print("  each chunk shares its buffers with pyarrow's:", all(shared))
window = chunked[1:4]
print(f"  rows 1 to 3 across two boundaries: {window.as_py()} in chunks of {[len(c) for c in window.chunks]}")
print("  joined once into one column:", chunked.into_serie())
print("  back to pyarrow:", chunked.into_arrow_chunked_array().to_pylist(),
      "as a table of", chunked.into_arrow_table().num_rows, "rows")

section("Scalars: checked arithmetic, natural Python values, persistent edits")
import pickle  # noqa: E402
import zoneinfo  # noqa: E402

from tessmar import Scalar  # noqa: E402

price = Scalar.decimal(1)
print("  d128 1 / 8 =", (price / 8).as_py(), f"({(price / 8).kind})")
try:
    price / 3
except ArithmeticError as e:
    print(f"  d128 1 / 3: {type(e).__name__}: {e}")
paris = Scalar.from_(datetime.datetime(2024, 7, 1, 14, tzinfo=zoneinfo.ZoneInfo("Europe/Paris")))
print(f"  a zoned datetime: {paris!r} -> {paris.as_py()!r}")
order_value = Scalar.from_struct({"id": 7, "legs": [{"px": px} for px in (1.5, 2.5)]})
leg_price = order_value.path("legs.1.px")  # None when the path reaches nothing
assert leg_price is not None
print("  path legs.1.px:", leg_price.as_py(), "| set qty:", order_value.set("qty", 100).as_py())
print("  the original is unchanged:", order_value.as_py())
print("  a pickle round trip is equal:", pickle.loads(pickle.dumps(order_value)) == order_value)
column = Scalar.from_([1, 2, None]).into_arrow_array()
print(f"  a sequence as a pyarrow.{type(column).__name__} of {column.type}:", column.to_pylist(),
      "| JSON:", order_value.into_json())

section("Casts: compiled plans, null on failure under safe, windows past one cast's budget")
row = Field("row", "struct<n: int64>", False)
words = pa.record_batch({"n": pa.array(["1", "", "x"])})
print("  ['1', '', 'x'] -> int64:", row.apply_arrow_batch(words).column(0).to_pylist())
try:
    row.apply_arrow_batch(words, safe=False)
except ValueError as e:
    print("  with safe=False:", e)
many = pa.record_batch({"n": pa.array(range(2_000_000), pa.int32())})
cast = row.apply_arrow_batch(many)
print(f"  2,000,000 int32 rows -> {cast.schema.field(0).type}: {cast.num_rows} rows, last {cast.column(0)[-1]}")
plan = tessmar.ArrowCastPlan("n: utf8", "n: int64")
print(f"  {plan!r}: identity {plan.is_identity}, source {plan.source}")
print("  plan.apply(['1', '', 'x']):", plan.apply(pa.array(["1", "", "x"])).as_py())
try:
    tessmar.ArrowCastPlan("n: utf8", "n: int64", safe=False).apply(pa.array(["1", "", "x"]))
except ValueError as e:
    print("  the same plan with safe=False:", e)
widened = tessmar.ArrowCastPlan("n: int32", "n: int64").apply(pa.array(range(2_000_000), pa.int32()))
print(f"  one plan over 2,000,000 int32 rows: {len(widened)} rows under {widened.field}")
lists = native.ChunkedSerie.from_arrow_chunked_array(pa.chunked_array([[[1, 2], None, [3]]])).chunks[0]
assert isinstance(lists, native.SerieSerie)  # a list column's chunks are series of series
print(f"  a {type(lists).__name__}: offsets {lists.offsets}, row 0 {lists.row(0)}, null row 1 {lists.row(1)}")

section("Series: pyarrow arrays shared, pushed and sliced; frames read through SerieReader")
ticks = pa.array([10, 11, 12], pa.int64())
serie = native.Serie.from_arrow_array(ticks)
print(f"  {serie!r}: buffers shared with pyarrow: {data_address(serie.into_arrow_array()) == data_address(ticks)}")
serie.push(13)
print("  after a push:", serie.as_py(), "| the pyarrow array keeps", ticks.to_pylist(), "| slice [1:3]:",
      serie[1:3].as_py())
try:
    import pandas as pd

    reader = native.SerieReader.from_(pd.DataFrame({"sym": ["A", "B"], "qty": [1, 2]}))
    print("  a pandas frame through SerieReader, root", reader.field.name)
    print("  into_arrow_reader().read_all():", reader.into_arrow_reader().read_all().to_pylist())
except ImportError:
    print("  (pandas is not installed)")
left, right = pa.table({"a": [1], "B": [2]}), pa.table({"b": [3], "c": [4]})
print("  combined by name:", native.combined(left, right).read_all().to_pylist())

section("Digests: stable hashes, Digest values, streaming states and TxHash")
five, wide_five = Scalar.from_(5), native.Scalar._from_pickle(("u64", 5))
print(f"  {five.kind} 5 and uint64 5 hash alike:", five.stable_hash() == wide_five.stable_hash(), hash(five))
print("  the value 5 under the four algorithms:",
      ", ".join(str(five.digest(a)) for a in ("xxh32", "xxh64", "xxh3-64", "xxh3-128")))
state = native.Digester("xxh3-64")
state.write_scalar(five)
print("  a Digester fed the same value agrees:", state.as_digest() == five.digest())
print("  xxh3 of a text:", hex(native.xxh3("hello digests")))
text = str(native.xxhash_digest(b"abc", "xxh3-128"))
print(f"  a Digest text round trip: {text} -> {native.Digest(text)!r}")
running = native.Xxh3(seed=7)
running.write_bytes(b"first part, ")
print("  an Xxh3 read mid-stream:", hex(running.as_int()), end="")
running.write_bytes(b"then more")
print(", and after more bytes:", hex(running.as_int()))
at = datetime.datetime(2024, 5, 6, 7, 8, 9, 123456, tzinfo=datetime.timezone.utc)
coupled = native.txh3(b"order 42", at)
print(f"  txh3 at {at.isoformat()}: {coupled}")
print("  its UUIDv7:", repr(coupled.into_uuid()))
small = pa.record_batch([pa.array([1, 2]), pa.array(["a", "b"])], names=["id", "side"])
print("  row digests of a small batch:", native.xxhash_row_digests(small).to_pylist())
section("Casts into required fields: null rows take the default, dictionaries come out compact")
required = Field.from_value('field("row", struct<field("x", serie<field("item", int64, nullable=false)>)>, nullable=false)')
items = pa.record_batch({"x": pa.array([[1, None], None, [None, 7]], pa.list_(pa.int64()))})
print("  [[1, None], None, [None, 7]] -> list<int64 not null>:", required.apply_arrow_batch(items).column(0).to_pylist())
coded = Field.from_value('field("row", struct<field("x", dictionary<int8, utf8>, nullable=false)>, nullable=false)')
source = pa.DictionaryArray.from_arrays(pa.array([0, None, 2, 1, 2], pa.int8()), pa.array(["b", "a", "b"]))
compact = coded.apply_arrow_batch(pa.record_batch({"x": source})).column(0)
assert isinstance(compact, pa.DictionaryArray)
print(f"  keys {source.indices.to_pylist()} over {source.dictionary.to_pylist()}"
      f" -> keys {compact.indices.to_pylist()} over {compact.dictionary.to_pylist()}")
section("Documents read into values: one strict JSON reader, refusals at their byte")
print("  a JSON document:", native._codec_decode(b'{"b": [1, -2, 18446744073709551616], "a": "\\u00e9"}', "json"))
print("  JSON Lines:", native._codec_decode(b'{"id": 1}\n\n{"id": 2}\r\n', "jsonl"))
try:
    native._codec_decode(b'{"id": 1}\n{"id": 2,}\n', "jsonl")
except ValueError as e:
    print("  ValueError:", e)
print("  YAML with an anchor and an alias:",
      native._codec_decode(b"base: &b {retries: 3, tags: [x, y]}\nservice: *b\nflags: [yes, Off, ~, 0x1F]\n", "yaml"))
toml_times = native._codec_decode(
    b"offset = 1979-05-27T00:32:00.999999-07:00\nlocal = 1979-05-27T07:32:00\n"
    b"date = 1979-05-27\ntime = 07:32:00.5\n", "toml")
for key, value in toml_times.items():
    print(f"  TOML {key:<7} {value!r}")

section("Values written as documents: JSON, YAML and TOML from one writer each")
trade_value = {"id": 7, "side": "yes", "day": datetime.date(2024, 1, 15), "fills": [1.5, 1e16], "venue": {"mic": "XPAR"}}
print("  JSON, indent 2:")
print(textwrap.indent(native._codec_encode(trade_value, "json", 2).decode(), "    "))
print("  YAML in blocks (the text 'yes' quoted, the date plain):")
print(textwrap.indent(native._codec_encode(trade_value, "yaml").decode(), "    "), end="")
print("  TOML, one line per entry:")
print(textwrap.indent(native._codec_encode(trade_value, "toml").decode(), "    "), end="")
print("  DataType.into_toml() of a struct:")
print(textwrap.indent(DataType("struct(field('x', int8), field('y', utf8))").into_toml(indent=2), "    "), end="")

section("Documents written to streams and files, and partition columns added to a batch")
import io as _demo_io  # noqa: E402

lines_stream = _demo_io.StringIO()
native._codec_encode_all_writer(({"id": i, "venue": "XPAR"} for i in range(3)), lines_stream, "jsonl")
print("  JSON Lines into a StringIO:", repr(lines_stream.getvalue()))
with tempfile.TemporaryDirectory() as toml_folder:
    toml_path = os.path.join(toml_folder, "trade.toml")
    native._codec_encode_path({"id": 7, "venue": {"mic": "XPAR"}}, toml_path, "toml")
    with open(toml_path, encoding="utf-8") as toml_file:
        print("  a TOML file:", repr(toml_file.read()))
    with open(toml_path, "w", encoding="utf-8") as toml_file:
        toml_file.write("kept")
    try:
        native._codec_encode_path([1, 2], toml_path, "toml")
    except ValueError as refused:
        with open(toml_path, encoding="utf-8") as toml_file:
            print("  ValueError:", refused, "| the file still holds", repr(toml_file.read()))
import pyarrow as _demo_pa  # noqa: E402

partitioned = native.with_partitions(_demo_pa.record_batch({"qty": [5, 7]}), [("year", "2024"), ("venue", "XPAR")])
print("  with_partitions:", partitioned.schema.names, partitioned.to_pydict())
print("  partition_text(None):", native.partition_text(None), "| of a date:", native.partition_text(datetime.date(2024, 7, 1)))

section("storage handles: a memory buffer, its inferred media type and identity")
memory = native.IOBase.from_bytes(b'{"a": 1}')
print(f"  {memory!r} of {memory.size} bytes reads as {memory.media_type}; its identity: {memory.uri}")
try:
    memory.pread_exact(4, 10)
except OSError as shortfall:
    print("  pread_exact past the end:", shortfall)
print("  read_digest():", memory.read_digest())

section("storage handles on disk and on pyarrow file systems")
with tempfile.TemporaryDirectory() as scratch:
    print("  LocalFile('x.json.gz').codec:", native.LocalFile(f"{scratch}/x.json.gz").codec)
    folder = native.LocalFolder(f"{scratch}/reports/2026/q4")
    folder.write_bytes(b"")  # a folder write makes the directory and its parents
    print("  a LocalFolder write made its parents:", native.LocalPath(f"{scratch}/reports").kind)
    subtree = pafs.SubTreeFileSystem(scratch, pafs.LocalFileSystem())
    leaf = native.FsFile(subtree, "notes/today.txt", uri="s3://alice:hunter2@bucket/today.txt")
    leaf.write_bytes(b"hello")
    print(f"  {leaf!r} on a SubTreeFileSystem holds {leaf.read_bytes()!r} ({leaf.kind}, {leaf.size} bytes)")
    import zipfile

    with zipfile.ZipFile(f"{scratch}/bundle.zip", "w", compression=zipfile.ZIP_DEFLATED) as bundle:
        bundle.writestr("desk/fills.csv", b"id,px\n1,101.5\n2,99.0\n")
    member = native.IOBase(pathlib.Path(scratch, "bundle.zip").as_uri() + "#desk/fills.csv")
    copied = native.IOBase.from_bytes(b"")
    print(f"  a zip member copied into a buffer: {member.copy_into(copied)} bytes of {copied.media_type},",
          copied.read_bytes())
    trade_rows = native.IOBase.from_bytes(b"".join(b"%d,trade,%d\n" % (i, i * 7919 % 1009) for i in range(5000)))
    packed_rows = native.LocalFile(f"{scratch}/rows.csv.gz")
    written = trade_rows.compress_into(packed_rows)
    print(f"  compress_into a LocalFile: {trade_rows.size} bytes in, {written} gzip bytes out")
    coded_rows = native.LocalFile(f"{scratch}/rows.csv.gz").into_coded()
    print(f"  {coded_rows!r} reads {coded_rows.size} bytes of {coded_rows.media_type};",
          f"row 2: {coded_rows.read_range_bytes(10, 11)!r}")
    unpacked_rows = native.IOBase.from_bytes(b"")
    native.LocalFile(f"{scratch}/rows.csv.gz").decompress_into(unpacked_rows)
    print("  decompressed, read_digest():", unpacked_rows.read_digest(), "xxhash of the rows:",
          native.xxhash_digest(trade_rows.read_bytes(), "xxh3-64"))
    day_log = native.LocalFile(f"{scratch}/logs/day.bin")
    day_log.pwrite(0, b"first line\n")
    day_log.pwrite(11, b"second line\n")
    print(f"  a LocalFile written at two offsets: {day_log.size} bytes, capacity {day_log.capacity} before flush;",
          f"read back {day_log.read_bytes()!r}")
    day_log.flush()
    print(f"  after flush the disk holds {os.path.getsize(f'{scratch}/logs/day.bin')} bytes, capacity {day_log.capacity}")
    cache = native.IOBase.from_bytes(bytes(range(256)) * 16).buffered(page_size=64, max_bytes=256)
    cache.pread_exact(0, 10), cache.pread_exact(1000, 100), cache.pread_exact(4000, 50)
    print(f"  Buffered(page_size={cache.page_size}, max_bytes={cache.max_bytes}) after three reads:",
          f"{cache.cached_pages} pages, {cache.cached_bytes} bytes cached")
    bound = native.IOBase.from_uri("s3://alice:hunter2@bucket/reports/q4.csv?region=eu-west-1")
    print(f"  IOBase.from_uri: path {bound.path!r}, masked_uri {bound.masked_uri!r}")

section("handles as PyArrow files and raw file objects")
with tempfile.TemporaryDirectory() as scratch:
    import pyarrow.parquet as pq

    quotes = pa.table({"id": [1, 2, 3], "px": [101.5, 99.0, 100.25]})
    stored = native.LocalFile(f"{scratch}/quotes.parquet")
    with stored.open_output_stream() as out:
        pq.write_table(quotes, out)
    print(f"  pq.write_table into open_output_stream(): {stored.size} bytes;",
          "read back through open_input_file():", pq.read_table(stored.open_input_file()).equals(quotes))
    with stored.cursor() as cursor:
        print(f"  a cursor reads the magic {cursor.read(4)!r}, seeks to the end at {cursor.seek(0, 2)}")

section("Value checks and bounded defaults")
try:
    DataType.from_str("fixed_binary(4)").scalar(b"abc")
except ValueError as e:
    print("  fixed_binary(4).scalar(b'abc'):", e)
try:
    DataType.from_str("fixed_binary(67108865)").default_scalar()
except ValueError as e:
    print("  fixed_binary(67108865).default_scalar():", e)
print("  time32(ms).scalar(86399999):", DataType.from_str("time32(ms)").scalar(86399999))

section("plain-text settings: a record terminator, a row header and its columns")
text_options = native.TextOptions()
setattr(text_options, "linesep", "\\r\\n")  # escapes spell the bytes
text_options.rowheader = r"^(?P<at>\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}) (?P<qty>\d+) "
print("  linesep:", text_options.linesep, "captures:", text_options.capture_names)
print("  columns:", ", ".join(f"{f.name}: {f.type}" for f in text_options.source_field().into_arrow().type))
try:
    text_options.rowheader = "(?P<body>.+)"
except ValueError as e:
    print("  ValueError:", e)
text_options.max_row_size, text_options.select = 7, ["at", "qty"]
restored = pickle.loads(pickle.dumps(text_options))
print("  pickled back:", restored == text_options, "select", restored.select, "max_row_size", restored.max_row_size,
      "same stable_hash:", restored.stable_hash() == text_options.stable_hash())
print("  repr:", repr(native.TextOptions()))
print("  a YAML document with placeholders:",
      native._codec_decode(b"url: 'http://{{ host }}:{{ port | default(80) }}/'\nport: '{{ port }}'\n", "yaml",
                           placeholders={"host": "example.com", "port": 8080}))

section("record options: Parquet defaults, a stable hash, unique merge keys, frozen once hashed")
parquet_options = native.RecordOptions("application/vnd.apache.parquet")
print(" ", parquet_options.mime_type, "compression", parquet_options.compression, "row groups of",
      parquet_options.max_row_group_size, "rows, root", repr(parquet_options.name), "level", parquet_options.level)
print("  stable_hash():", parquet_options.stable_hash())
encodings = [native.RecordOptions(m) for m in ("text/plain", "application/avro", "application/vnd.apache.parquet",
                                               "application/vnd.apache.arrow.stream")]
print("  sorted by encoding:", ", ".join(str(o.mime_type) for o in sorted(encodings)))
try:
    parquet_options.merge_by = ["id", "ID"]
except ValueError as e:
    print("  ValueError:", e)
hash(parquet_options)
try:
    parquet_options.safe = True
except TypeError as e:
    print("  after hash(): TypeError:", e)

section("plain text as records: a gzip log read line by line under a row header, then counted")
with tempfile.TemporaryDirectory() as scratch:
    import gzip

    with gzip.open(f"{scratch}/fills.log.gz", "wb") as log:
        log.write(b"2026-12-01T09:30:00Z NEW order 1\n"
                  b"2026-12-01T09:30:02Z FILLED order 1\n  partial: 40 of 100\n"
                  b"2026-12-01T09:31:00Z CANCELED order 2\n")
    fills = native.LocalFile(f"{scratch}/fills.log.gz")
    framed = native.TextOptions()
    framed.rowheader = r"^(?P<mtime>\S+) (?P<state>[A-Z]+) "
    framed.framing = True
    for line in fills.read_text_lines(options=framed):
        print(f"  [{line.index}] captures={line.captures} body={line.body!r} mtime={line.mtime} seqnum={line.seqnum}")
    print("  row_size:", native.LocalFile(f"{scratch}/fills.log.gz").into_text(framed).row_size, "framed records;",
          fills.row_size, "physical lines")
    batches = fills.read_arrow_reader(options=native.TextOptions(), framing=True,
                                      rowheader=r"^(?P<at>\S+) (?P<status>[A-Z]+) ")
    table = batches.read_all()
    print(f"  read_arrow_reader: {table.num_rows} framed rows of {table.num_columns} columns;",
          "status", table.column("status").to_pylist(), "body", table.column("body").to_pylist())

section("plain text as records: a pyarrow table appended to a gzip text, the missing final line feed repaired")
with tempfile.TemporaryDirectory() as scratch:
    import gzip

    with gzip.open(f"{scratch}/orders.txt.gz", "wb") as log:
        log.write(b"order 1 NEW")  # no final line feed
    orders = native.LocalFile(f"{scratch}/orders.txt.gz")
    orders.append_arrow_table(pa.table({"body": ["order 1 FILLED", "order 2 NEW"], "qty": [100, 5]}))
    with gzip.open(f"{scratch}/orders.txt.gz", "rb") as log:
        print(textwrap.indent(log.read().decode(), "    "), end="")
    try:
        orders.append_arrow_table(pa.table({"body": ["two\nlines"]}))
    except ValueError as refused:
        print("  a body holding its terminator:", refused)

section("Avro schemas: parsed from Python data, with their canonical form and fingerprint")
avro_trade = native.AvroSchema({
    "type": "record", "name": "Trade", "namespace": "market", "doc": "one fill",
    "fields": [{"name": "id", "type": "long"}, {"name": "px", "type": ["null", "double"], "default": None}],
})
print("  kind:", avro_trade.kind)
print("  canonical form:", avro_trade.into_canonical_form())
print(f"  CRC-64-AVRO fingerprint: {avro_trade.fingerprint():#018x}")

section("Avro object containers: rows through avro_dumps and avro_loads, blocks framed lazily")
avro_rows = [{"id": 1, "px": 101.5}, {"id": 2, "px": None}]
avro_bytes = native.avro_dumps(avro_rows, avro_trade, metadata={"desk": "rates"})
avro_container = native.avro_loads(avro_bytes)
print(f"  {len(avro_bytes)} bytes, {len(avro_container)} rows back:", avro_container.rows)
print("  metadata:", avro_container.metadata)
print("  blocks:", [(block.count, block.size) for block in native.avro_blocks(avro_bytes)])
avro_frame = native.avro_dumps_single(avro_rows[0], avro_trade)
print("  one value framed:", avro_frame.hex(" "), "->", native.avro_loads_single(avro_frame, avro_trade))
avro_handle = native.Buffer.from_bytes(avro_bytes)
setattr(avro_handle, "media_type", "application/avro")  # the stubs list media_type as read-only
print("  read straight to Arrow:", avro_handle.read_arrow_reader().read_all().to_pylist())

section("listings and globs: a lazy walk, a pattern at any depth, partition pairs")
import os  # noqa: E402
with tempfile.TemporaryDirectory() as scratch:
    tree = pathlib.Path(scratch)
    for name in ["year=2024/month=1/a.csv", "year=2024/month=2/b.csv", "year=2023/month=1/c.csv", "notes.txt",
                 ".cache/old.csv"]:
        (tree / name).parent.mkdir(parents=True, exist_ok=True)
        (tree / name).write_text("x\n")
    data = native.LocalFolder(tree)

    def below(items: native.Listing) -> list[str]:
        return [pathlib.Path(os.fspath(item)).relative_to(tree).as_posix() for item in items]

    print("  ls(recursive=True):", below(data.ls(recursive=True)))
    print('  rglob("*.csv"):', below(data.rglob("*.csv")))
    print('  children_where({"year": "2024"}):', below(data.children_where({"year": "2024"})))
    print("  holds rows:", data.is_tabular(), "- private names are skipped unless asked for:",
          below(data.glob("*/*.csv", include_private=True)))

section("roles declared by names: a child is the handle its name says, descended one layer at a time")
import gzip  # noqa: E402
with tempfile.TemporaryDirectory() as scratch:
    pathlib.Path(scratch, "app.log.gz").write_bytes(gzip.compress(b"boot\nready\n"))
    print('  type(LocalFolder(d) / "app.log.gz"):', type(native.LocalFolder(scratch) / "app.log.gz").__name__)
    cached = (native.LocalFolder(scratch) / "app.log.gz").buffered()
    print("  behind a cache:", repr(cached).replace(scratch, "<d>"))
    decoded = cached.into_handle().into_handle()
    print(f"  two layers down a {type(decoded).__name__} reads {decoded.read_bytes()!r};",
          f"below it the {type(decoded.into_handle()).__name__} holds the gzip bytes")
    print('  "t.parquet" is a', type(native.LocalFolder(scratch) / "t.parquet").__name__,
          '- "t.parquet.gz" stays a', type(native.LocalFolder(scratch) / "t.parquet.gz").__name__)

section("a Hive tree written by pyarrow, read back as one table")
import pyarrow as _pa  # noqa: E402
import pyarrow.parquet as _pq_tree  # noqa: E402
with tempfile.TemporaryDirectory() as scratch:
    _pq_tree.write_to_dataset(_pa.table({"px": [101.5, 99.0, 100.25], "year": [2023, 2024, 2024]}), scratch,
                              partition_cols=["year"])
    hive_tree = native.LocalFolder(scratch)
    print("  read_arrow_field():", hive_tree.read_arrow_field(options="application/vnd.apache.parquet"))
    hive_rows = hive_tree.read_arrow_reader(options="application/vnd.apache.parquet").read_all().sort_by("px")
    print("  rows:", hive_rows.to_pylist())

section("objects on S3: written, read, listed and cleared on a local moto server")
import importlib.util  # noqa: E402
import socket  # noqa: E402
import subprocess  # noqa: E402
import sys  # noqa: E402
import time  # noqa: E402

if importlib.util.find_spec("moto") is None or importlib.util.find_spec("boto3") is None:
    print("  skipped: moto is not installed here")
else:
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        moto_port = probe.getsockname()[1]
    moto = subprocess.Popen([sys.executable, "-m", "moto.server", "-H", "127.0.0.1", "-p", str(moto_port)],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        for _ in range(300):
            try:
                socket.create_connection(("127.0.0.1", moto_port), timeout=0.2).close()
                break
            except OSError:
                time.sleep(0.1)
        store_options = {"endpoint": f"http://127.0.0.1:{moto_port}", "access_key_id": "demo",
                         "secret_access_key": "demo", "region": "us-east-1"}
        native.S3Folder("s3://tessmar-demo/", options=store_options).write_bytes(b"")  # makes the bucket
        desk_fills = native.S3File("s3://tessmar-demo/desk/fills.csv", options=store_options)
        desk_fills.write_bytes(b"id,px\n1,101.5\n2,99.0\n")
        print(" ", desk_fills, "holds", desk_fills.size, "bytes; bytes 6 to 13:", desk_fills.read_range_bytes(6, 8))
        native.S3File("s3://tessmar-demo/desk/.draft", options=store_options).write_bytes(b"x")
        desk = native.S3Folder("s3://tessmar-demo/desk", options=store_options)
        print("  listed:", [str(h) for h in desk.iterdir()])
        # A profile that assumes a role with the keys of another: the chain asks moto's STS (named in the
        # profile's services section) and files the answer under the AWS folder of a home of its own.
        with tempfile.TemporaryDirectory() as aws_home:
            os.makedirs(f"{aws_home}/.aws")
            with open(f"{aws_home}/.aws/config", "w") as config:
                config.write("[profile analyst]\nrole_arn = arn:aws:iam::123456789012:role/analyst\n"
                             "source_profile = keys\nservices = local\n"
                             "[profile keys]\naws_access_key_id = demo\naws_secret_access_key = demo\n"
                             f"[services local]\nsts =\n  endpoint_url = http://127.0.0.1:{moto_port}\n")
            own_home = os.environ.get("HOME")
            os.environ["HOME"] = aws_home
            try:
                analyst = native.S3File("s3://tessmar-demo/desk/fills.csv",
                                        options={"endpoint": store_options["endpoint"], "profile": "analyst"})
                print("  read as the role of profile analyst:", analyst.read_range_bytes(0, 5),
                      "| answers filed:", len(os.listdir(f"{aws_home}/.aws/cli/cache")))
            finally:
                if own_home is None:
                    del os.environ["HOME"]
                else:
                    os.environ["HOME"] = own_home
        desk.clear()
        print("  after clear:", list(desk.ls(recursive=True, include_private=True)))
    finally:
        moto.terminate()
        moto.wait()

section("structured documents: one value read or written whole through any handle")
import gzip as _gzip

gz_document = native.IOBase.from_bytes(_gzip.compress(b'{"venue": "XPAR", "lots": [100, 250]}'))
print("  a gzip JSON buffer (its coding and format sniffed):", gz_document.media_type, "->", gz_document.read_scalar())
with tempfile.TemporaryDirectory() as scratch:
    settings_file = native.LocalFile(f"{scratch}/feed.toml")
    settings_file.write_bytes(b'name = "feed"\nport = 9000\n')
    print("  a TOML file read with a field:", settings_file.read_scalar("settings: struct<name: utf8, port: uint16>"))
    yaml_file = native.LocalFile(f"{scratch}/venue.yaml")
    yaml_file.write_scalar({"venue": "XPAR", "open": True, "sizes": [1, 2]})
    print("  a value written into a .yaml file:", yaml_file.read_bytes())

section("stored records: Arrow IPC streams and files read back through any handle")
import pyarrow.ipc as _ipc

stored_rows = pa.table({"id": pa.array(range(8), pa.int64()), "px": [100.0 + i for i in range(8)]})
with tempfile.TemporaryDirectory() as scratch:
    with _gzip.open(f"{scratch}/fills.arrows.gz", "wb") as coded_out, _ipc.new_stream(coded_out, stored_rows.schema) as stream_out:
        stream_out.write_table(stored_rows, max_chunksize=3)
    with _ipc.new_file(f"{scratch}/fills.arrow", stored_rows.schema) as file_out:
        file_out.write_table(stored_rows, max_chunksize=3)
    for stored_name in ("fills.arrows.gz", "fills.arrow"):
        stored = native.LocalFile(f"{scratch}/{stored_name}")
        print(f"  {stored_name}: the first 5 rows", stored.read_arrow_reader(max_row_size=5).read_all().to_pydict())
        print(f"  {stored_name}: its root field", stored.read_arrow_field())

section("stored records: a Parquet file of several row groups, read from its footer and the chunks it needs")
import pyarrow.parquet as _pq

with tempfile.TemporaryDirectory() as scratch:
    _pq.write_table(stored_rows, f"{scratch}/fills.parquet", row_group_size=3)
    stored = native.LocalFile(f"{scratch}/fills.parquet")
    print("  fills.parquet: row groups", _pq.ParquetFile(f"{scratch}/fills.parquet").num_row_groups)
    print("  fills.parquet: the first 5 rows", stored.read_arrow_reader(max_row_size=5).read_all().to_pydict())
    print("  fills.parquet: its root field", stored.read_arrow_field())

section("what a stored container holds, without reading its rows")
with tempfile.TemporaryDirectory() as scratch:
    os.makedirs(f"{scratch}/parts/later")
    _pq.write_table(stored_rows.slice(0, 3), f"{scratch}/parts/part-0.parquet")
    _pq.write_table(stored_rows.slice(3), f"{scratch}/parts/later/part-1.parquet")
    with open(f"{scratch}/parts/notes.json", "w") as notes:
        notes.write('{"source": "demo"}')
    parts = native.LocalFolder(f"{scratch}/parts")
    print(f"  a folder of two Parquet parts beside notes.json: row_size {parts.row_size},"
          f" column_size {parts.column_size}")
    with _gzip.open(f"{scratch}/fills.arrows.gz", "wb") as coded_out, _ipc.new_stream(coded_out, stored_rows.schema) as stream_out:
        stream_out.write_table(stored_rows, max_chunksize=3)
    coded_stream = native.LocalFile(f"{scratch}/fills.arrows.gz")
    print(f"  a gzip Arrow IPC stream: row_size {coded_stream.row_size}, column_size {coded_stream.column_size}")

section("Parquet inspection: footer statistics as one record, a point column's bounds recomputed from its values")
import struct as _struct

with tempfile.TemporaryDirectory() as scratch:
    _pq.write_table(pa.table({"id": pa.array([1, None, 3], pa.int64())}), f"{scratch}/small.parquet")
    print("  small.parquet: read_parquet_statistics()", native.LocalFile(f"{scratch}/small.parquet").read_parquet_statistics())
    points = [_struct.pack("<BIdd", 1, 1, x, y) for x, y in ((1.5, 2.0), (-3.0, 4.25))] + [None]
    _pq.write_table(pa.table({"geom": pa.array(points, pa.binary())}), f"{scratch}/points.parquet")
    print("  points.parquet: read_parquet_geospatial_statistics('geom')",
          native.LocalFile(f"{scratch}/points.parquet").read_parquet_geospatial_statistics("geom"))

section("one container per write: a table overwritten into buffers as Avro and as Parquet, then read back")
for written_type, written_options in (("application/avro", native.RecordOptions("application/avro")),
                                      ("application/vnd.apache.parquet",
                                       native.RecordOptions("application/vnd.apache.parquet"))):
    if written_type == "application/avro":
        written_options.block_codec = "zstandard"
    else:
        written_options.max_row_group_size = 3
    written_buffer = native.Buffer.from_bytes(b"")
    setattr(written_buffer, "media_type", written_type)
    written_buffer.overwrite_arrow_table(stored_rows, options=written_options)
    print(f"  {written_type}: {written_buffer.size} bytes, read back",
          written_buffer.read_arrow_reader().read_all().to_pydict())

section("a Parquet medium overwritten with 5 rows in commits of 2, then appended to")
with tempfile.TemporaryDirectory() as scratch:
    medium = native.LocalFile(f"{scratch}/fills.parquet").into_media()
    committed = native.RecordOptions("application/vnd.apache.parquet")
    committed.commit_row_size = 2
    with medium:
        medium.overwrite_arrow_table(stored_rows.slice(0, 5), options=committed)
        print(f"  {medium!r}: row_size {medium.row_size} after the overwrite")
        medium.append_arrow_table(stored_rows.slice(5, 2))
        print(f"  row_size {medium.row_size} after appending 2 rows; column_size {medium.column_size}")
    try:
        medium.overwrite_arrow_table(stored_rows, options=native.RecordOptions("application/avro"))
    except ValueError as e:
        print("  Avro options given to it:", e)

section("writes that keep what is stored: a merge by id into Parquet, an append to Avro")
import io as _io  # noqa: E402

with tempfile.TemporaryDirectory() as scratch:
    keyed_prices = native.LocalFile(f"{scratch}/prices.parquet")
    keyed_prices.overwrite_arrow_table(pa.table({"id": [1, 2, 3], "price": [10.0, 20.0, 30.0]}))
    updates = pa.table({"id": [2, 4, 2], "price": [21.0, 40.0, 22.0]})
    try:
        # Two rows per commit: each commit rereads the stored rows and replaces the file whole.
        keyed_prices.merge_arrow_table(updates, merge_by=["id"], commit_row_size=2)
        print("  merged by id, commit_row_size=2; pyarrow reads", _pq.read_table(f"{scratch}/prices.parquet").to_pydict())
    except _io.UnsupportedOperation as not_yet:
        print("  merges are not built yet:", not_yet)
    avro_trades = native.Buffer.from_bytes(b"")
    setattr(avro_trades, "media_type", "application/avro")
    avro_trades.overwrite_records([{"id": 1, "side": "buy"}])
    avro_trades.append_records(({"id": n, "side": "sell"} for n in (2, 3)), commit_row_size=1)
    if importlib.util.find_spec("fastavro") is None:
        print("  appended; fastavro is not installed to read it")
    else:
        import fastavro  # noqa: E402

        print("  appended to Avro; fastavro reads", list(fastavro.reader(_io.BytesIO(avro_trades.read_bytes()))))

section("a partitioned folder: appended by year, overwritten with one year's rows, read back by pyarrow.dataset")
import pyarrow.dataset as _ds

fills_by_year = pa.table({"year": pa.array([2023, 2024, 2024], pa.int64()), "px": [10.5, 11.0, 11.25]})
by_year = native.RecordOptions("application/vnd.apache.parquet")
by_year.field = native.Field.from_arrow_schema(fills_by_year.schema).with_partition_fields(["year"])
with tempfile.TemporaryDirectory() as scratch:
    folder = native.LocalFolder(scratch)
    folder.append_arrow_table(fills_by_year, options=by_year)
    print("  leaves:", sorted(str(p.relative_to(scratch)) for p in pathlib.Path(scratch).rglob("*.parquet")))
    folder.overwrite_arrow_table(pa.table({"year": pa.array([2024], pa.int64()), "px": [12.0]}), options=by_year)
    # The leaf of 2023 stays, emptied: pyarrow.dataset passes over 0-byte files when told to.
    back = _ds.dataset(scratch, format="parquet", partitioning="hive", exclude_invalid_files=True).to_table()
    print("  after the overwrite:", back.to_pydict())

section("field paths on the expression grammar: a predicate step printed back, a refusal at its byte")
kept = tessmar.FieldPath("items[price > 10 AND qty < 5].name as kept")
print("  parsed:", kept, "| steps:", len(kept))
try:
    tessmar.FieldPath("items[price >].name")
except ValueError as refused:
    print("  ValueError:", refused)

section("record options: merge keys from a select text, a where text parsed at the setter")
keyed_options = native.RecordOptions("application/vnd.apache.parquet")
keyed_options.merge_by = "select id, region as area"
keyed_options.filter = ["qty>0", "region = 'eu'"]
print("  merge_by:", keyed_options.merge_by, "| names:", keyed_options.merge_by.names, "| filter:", keyed_options.filter)
keyed_options.filter = "year = 2024 and month = 5 and qty > 0"
print("  partition pairs of", repr(keyed_options.filter), ":", keyed_options.partition_pairs())
try:
    keyed_options.filter = "qty > 0 and region ="
except ValueError as refused:
    print("  ValueError:", refused)

section("terms: bound against a schema in its own spelling, typed, and the grammar's words")
term_schema = "row: struct<x: int64, a: int32>"
bound_term = native.Term("X + 1").bind(term_schema)
print("  Term(\"X + 1\").bind(schema):", bound_term, "| field:", bound_term.field)
try:
    native.Term("lower(a)").field(term_schema)
except ValueError as refused:
    print("  ValueError:", refused)
print("  built with methods and operators:", (native.Term.column("x") + 1).gt(5) & "a < 3")
print("  one row through eval:", bound_term.eval({"x": 41}), "| x > 40 and a is null matches it:",
      native.Term("x > 40 and a is null").bind(term_schema).matches({"x": 41}))
print("  vocabularies:", native.expression_vocabularies())
demo_batch = pa.record_batch([pa.array([1, 7, None, 12]), pa.array([3, 1, 2, None], pa.int32())], names=["x", "a"])
demo_predicate = native.Term("x > 5 and a < 3").bind(term_schema)
print("  x > 5 and a < 3 over a pyarrow batch:", demo_predicate.evaluate_arrow_batch(demo_batch).to_pylist(),
      "| kept x:", demo_predicate.filter_arrow_batch(demo_batch).column("x").to_pylist())
demo_bounds = native.Bounds(rows=4).with_column("x", minimum=1, maximum=12, nulls=1)
print("  statistics_prune of x > 20 over x in [1, 12]:", native.Term("x > 20").bind(term_schema).statistics_prune(demo_bounds),
      "(skipped unread) | of x > 5:", native.Term("x > 5").bind(term_schema).statistics_prune(demo_bounds),
      "| year=2024 certain for year = 2024:",
      native.Term("year = 2024").bind("row: struct<year: int32> not null").statistics_certainty(
          native.Bounds.from_partitions("row: struct<year: int32> not null", [("year", "2024")])))
# v is not nullable: a null row answers null without a call.
native.register_user_function("demo", "Clamp", [native.Field("v", "int64", False), "hi: int64"], "int64",
                              lambda v, hi: min(v, hi), defaults={"hi": 10})
print("  registered in Python:", native.user_functions(), "| demo.clamp(x) over the batch:",
      native.Term("demo.clamp(x)").bind(term_schema).evaluate_arrow_batch(demo_batch).to_pylist())

section("where and select clauses over pyarrow data, and native rows one at a time")
clause_table = pa.table({"a": [0, 2, 5], "b": ["x", "y", "z"]})
print("  Filter(\"a > 1\").apply_arrow_table(t):", tessmar.Filter("a > 1").apply_arrow_table(clause_table).to_pylist())
clause_reader = tessmar.Selector("a + 1 as c, b").apply_arrow_reader(clause_table.to_reader())
print("  Selector(\"a + 1 as c, b\").apply_arrow_reader(r):", clause_reader.read_all().to_pylist())
print("  Filter(\"a > 1\") & \"b <> 'z'\":", repr(tessmar.Filter("a > 1") & "b <> 'z'"), "| records kept:",
      tessmar.Filter("a > 1").apply_records([{"a": 1}, {"a": 3}]).collect())

section("the FIX dictionary: a fresh registry's SendingTime, found by tag and by a loose name")
fix_registry = tessmar.FixRegistry()
print("  ", repr(fix_registry), "| tag 52:", fix_registry.field_by_tag(52))
print("   'Sending-Time' finds", fix_registry.field_by_name("Sending-Time").name, "| 52 in it:", 52 in fix_registry)
try:
    fix_registry.field_by_tag(999999)
except KeyError as missing:
    print("   KeyError:", missing.args[0])

section("FIX code sets: MsgCat fixed, a set refused for two names alike")
print("   sets:", fix_registry.codeset_names(), "| MsgCat 8 is", fix_registry.codeset("msgcatcodeset")[7]["name"])
try:
    fix_registry.set_codeset("SideCodeSet", [{"value": "1", "name": "Buy"}, {"value": "2", "name": "buy"}])
except ValueError as refused:
    print("   ValueError:", refused)

section("a FIX message's identities: its own version-7 curruuid and the cross code a ClOrdID names")
order_root = native.Field("fixmsg", native.DataType.from_fields([
    native.Field("MsgType", "utf8", True, {"FIX:tag": "35"}),
    native.Field("ClOrdID", "utf8", True, {"FIX:tag": "11"}),
    native.Field("SendingTime", "datetime64[ns, UTC]", True, {"FIX:tag": "52"}),
]), False)
fix_order = native.FixMsg(order_root, {"MsgType": "D", "ClOrdID": "A1",
                                   "SendingTime": datetime.datetime(2024, 1, 2, 10, tzinfo=datetime.timezone.utc)})
print("   curruuid:", fix_order.curruuid.as_py(), "| crosscode:", fix_order.crosscode,
      "| crossuuid:", fix_order.crossuuid.as_py())

section("a FIX 4.2 execution report in its normal form: ExecTransType and CustomerOrFirm replaced")
latest_registry = tessmar.FixRegistry()
latest_registry.add_fields([native.Field(name, "utf8", True, {"FIX:tag": tag}) for name, tag in
                            [("ExecTransType", "20"), ("ExecType", "150"), ("CustomerOrFirm", "204"),
                             ("OrderCapacity", "528"), ("MsgType", "35")]])
report_root = native.Field("fixmsg", native.DataType.from_fields([
    native.Field(name, "utf8", True) for name in ("MsgType", "ExecTransType", "CustomerOrFirm")]), False)
report = native.FixMsg(report_root, {"MsgType": "8", "ExecTransType": "1", "CustomerOrFirm": "1"}, latest_registry)
print("  ", report.into_text("|"))

section("FIX dictionaries of a field: field.fix.add_branch, the sorted FIX:branches, a loose has_branch")
party = tessmar.Field("Side", "int8", True, {"FIX:tag": "54"})
for dialect in ["Venue-B", "acme", "ACME", "fix44"]:
    party.fix.add_branch(dialect)
print("   FIX:branches:", party.metadata["FIX:branches"], "| has_branch('VENUE_B'):", party.fix.has_branch("VENUE_B"))
try:
    party.fix.add_branch("a,b")
except ValueError as refused:
    print("   ValueError:", refused)

section("FIX registry folders: a commit writes each document once and reads back equal")
with tempfile.TemporaryDirectory() as registry_folder:
    commit_report = fix_registry.commit(tessmar.LocalFolder(registry_folder + "/"))
    print("   written:", commit_report["written"])
    print("   again: written", fix_registry.commit(registry_folder)["written"], "| skipped",
          fix_registry.commit(registry_folder)["skipped"])
    print("   read back equal:", tessmar.FixRegistry.from_handle(registry_folder) == fix_registry)

section("a ZIdudi dictionary folded into a registry: a field with its code set, a message type")
ZIDUDI = """<cplugin-configuration>
 <vocabulary><vocabulary-tag name="35" alt="MsgType"/><vocabulary-tag name="11" alt="ClOrdID"/>
  <vocabulary-tag name="54" alt="Side" type="char"/></vocabulary>
 <maps><map name="MsgType"><entry key="NewOrderSingle" value="D"/></map>
  <map name="Side"><entry key="Buy" value="1"/><entry key="Sell" value="2"/></map></maps>
 <grammar-binding type="D"><grammar><tag-constraint name="11" required="true"/><tag-constraint name="54"/>
 </grammar></grammar-binding>
</cplugin-configuration>"""
with tempfile.TemporaryDirectory() as zidudi_folder:
    zidudi_path = os.path.join(zidudi_folder, "venue.xml")
    with open(zidudi_path, "w") as zidudi_file:
        zidudi_file.write(ZIDUDI)
    cfb_registry, cfb_roots = tessmar.FixRegistry.from_cfb_file(zidudi_path, dialect="Venue")
cfb_side = cfb_registry.field_by_tag(54)
print("   roots:", [root.name for root in cfb_roots], "| tag 54:", cfb_side.name, cfb_side.metadata["FIX:codeset"],
      [(code["value"], code["name"]) for code in cfb_registry.codeset_of(cfb_side) or []])
cfb_order = cfb_registry.register_msgtype("D", description="an order")
print("   ", cfb_order, "| its members:", [member.name for member in cfb_order.field])
if hasattr(native, "fix_schema"):
    print("   fix_schema(registry) begins with:", [column.name for column in native.fix_schema(cfb_registry)][:5])
try:
    cfb_registry.register_msgtype("F")
except ValueError as refused:
    print("   while the MsgType view lives, register_msgtype:", refused)
print("   ", repr(cfb_order), "| str:", str(cfb_order), "| pickled back equal:",
      pickle.loads(pickle.dumps(cfb_order)) == cfb_order)
del cfb_order
cfb_registry.set_codeset("Colours", [{"value": "R", "name": "Red"}, {"value": "G", "name": "Green"}])
print("   once the view is gone, set_codeset then codeset('colours'):",
      [code["name"] for code in cfb_registry.codeset("colours")])
with tempfile.TemporaryDirectory() as cfb_folder:
    print("   commit written:", len(cfb_registry.commit(cfb_folder)["written"]), "documents | read back equal:",
          tessmar.FixRegistry.from_handle(cfb_folder) == cfb_registry)

section("the fixed FIX message row: its tags in column order")
print("   len(fix_schema_tags()):", len(native.fix_schema_tags()))

section("a typed FIX message from a dict: reads by tag and path, a write, a removal, the frame and its digest")
order_root = native.Field("fixmsg", native.DataType.from_fields([
    native.Field("MsgType", "utf8", True, {"FIX:tag": "35"}),
    native.Field("Symbol", "utf8", True, {"FIX:tag": "55"}),
    native.Field("Price", "decimal128(38, 18)", True, {"FIX:tag": "44"}),
    native.Field("Note", "utf8", True),
    native.Field("Parties", "list<struct<PartyID: utf8, PartyRole: utf8>>", True, {"FIX:counter": "453"}),
]), False)
order_msg = native.FixMsg(order_root, {"MsgType": "D", "Symbol": "IBM", "Price": "101.25", "Note": "first",
                                       "Parties": [{"PartyID": "P1", "PartyRole": "1"}]})
print("   tag 55:", order_msg.by_tag(55).as_py(), "| Parties[0].PartyID:", order_msg.by_path("Parties[0].PartyID").as_py())
order_msg.set(55, "MSFT")
removed_note = order_msg.remove("Note")
print("   after set(55, 'MSFT'), remove('Note') answers", removed_note.as_py() if removed_note is not None else None)
print("   into_text('|'):", order_msg.into_text("|"))
print("   digest:", order_msg.digest().hex(), "| curruuid:", order_msg.curruuid.as_py())
print("   event():", order_msg.event(), "| header():", order_msg.header())

section("a FIX message's facts and values, pickled back equal; a hashed message refuses set, its copy takes it")
order_msg.set(52, datetime.datetime(2024, 1, 2, 10, tzinfo=datetime.timezone.utc))  # a stated clock travels as stated
print("  ", repr(order_msg), "| len:", len(order_msg), "| price:", order_msg.by_tag(44).as_py(), "| currency:",
      order_msg.currency.as_py(), "| side:", order_msg.side.as_py())
print("   msg[55]:", order_msg[55].as_py(), "| msg['Parties[0].PartyID']:", order_msg["Parties[0].PartyID"].as_py(),
      "| pairs:", [name for name, _ in order_msg])
pickled_msg = pickle.loads(pickle.dumps(order_msg))
print("   pickled back equal:", pickled_msg == order_msg, "| own registry:", pickled_msg.registry is not order_msg.registry)
print("   hash == signed stable_hash:",
      hash(order_msg) == (order_msg.stable_hash() - (1 << 64) if order_msg.stable_hash() >= 1 << 63
                          else order_msg.stable_hash()))
try:
    order_msg.set(55, "AAPL")
except TypeError as frozen:
    print("   hashed, set(55, 'AAPL'):", frozen)
thawed_msg = copy.copy(order_msg)
thawed_msg.set(55, "AAPL")
print("   its copy takes it:", thawed_msg[55].as_py(), "| the hashed one keeps", order_msg[55].as_py())

section("a FIX message as a row of fix_schema(registry): its fixentries residue, read back by FixMsg.from_row")
row_registry = tessmar.FixRegistry()
fix_row_schema = native.fix_schema(row_registry)
row_msg = native.FixMsg(order_root, {"MsgType": "D", "Symbol": "IBM", "Price": "101.25", "Note": "first"}, row_registry)
fix_row = row_msg.into_row(fix_row_schema)
row_cells = {column.name: cell for column, cell in zip(fix_row_schema, fix_row)}
print("   columns:", len(row_cells), "| currunix:", row_cells["currunix"].as_py(),
      "| sendingtime (not stated):", row_cells["sendingtime"].as_py())
print("   fixentries:", [(entry[0].as_py(), entry[1].as_py(), entry[2].as_py()) for entry in row_cells["fixentries"]])
row_back = native.FixMsg.from_row(fix_row_schema, fix_row, row_registry)
print("   from_row: tag 55", row_back.by_tag(55).as_py(), "| Note:", row_back.by_name("Note").as_py(),
      "| the same row again:", row_back.into_row(fix_row_schema) == fix_row,
      "| currhashcode kept:", row_back.currhashcode == row_msg.currhashcode)

section("captured FIX frames: a row-header order frame, a bridge frame and a FIXML row through FixCodec")
capture_registry = tessmar.FixRegistry()
capture_registry.add_fields([native.Field(name, "utf8", True, {"FIX:tag": str(tag)})
                             for name, tag in [("MsgType", 35), ("ClOrdID", 11), ("Symbol", 55), ("Side", 54)]])
capture_codec = tessmar.FixCodec(capture_registry)
captured = [
    ("fix", capture_codec.parse_fix_line(
        b"2024-01-02 10:00:00.123 [7] [fixplugin] (INFO) Sending: 8=FIX.4.4\x019=40\x0135=D\x0111=ORD-1\x0155=IBM\x0110=000\x01")),
    ("ullink", capture_codec.parse_ullink_line(b"MsgType=8\x01ClOrdID=ORD-1\x01Symbol=IBM\x01")),
    ("fixml", capture_codec.parse_fixml_line(b'<FIXML><Order ClOrdID="ORD-2" Side="1"><Instrmt Sym="IBM"/></Order></FIXML>')),
]
for door, captured_msg in captured:
    msgtype_value = captured_msg.get_by_tag(35)
    direction_value = captured_msg.get_by_tag(385)
    clordid_value = captured_msg.get_by_tag(11)
    print(f"   {door}: MsgType", msgtype_value.as_py() if msgtype_value is not None else None,
          "| direction", direction_value.as_py() if direction_value is not None else None,
          "| ClOrdID", clordid_value.as_py() if clordid_value is not None else None)
print("   infer_text of a FIX line:", native.MimeType.infer_text("8=FIX.4.4\x0135=D\x0111=ORD-1\x01"))

section("captured FIX lines: three log lines read lazily through parse_lines, on the codec's worker threads")
log_lines = [
    b"2024-01-02 10:00:00.123 [7] [fixplugin] (INFO) 8=FIX.4.4\x0135=D\x0111=ORD-1\x0155=IBM\x0110=000\x01",
    b"Sending execution report: 8=FIX.4.4\x0135=8\x0111=ORD-1\x0155=IBM\x0110=000\x01",
    b"Received: 8=FIX.4.4|35=D|11=ORD-2|10=000|8=FIX.4.4|35=F|11=ORD-3|10=000|",
]
for line_msg in capture_codec.parse_lines(log_lines):
    line_values = [line_msg.get_by_tag(tag) for tag in (35, 385, 11)]
    line_type, line_direction, line_clordid = [value.as_py() if value is not None else None for value in line_values]
    print("   MsgType", line_type, "| direction", line_direction, "| ClOrdID", line_clordid)

section("FIX lifecycles: three execution reports of one order chained with lifecycle")
chain_frames = [
    b"8=FIX.4.4\x0135=8\x0152=20240102-10:00:01\x0111=ORD-9\x0155=IBM\x01",
    b"8=FIX.4.4\x0135=8\x0152=20240102-10:00:02\x0111=ORD-9\x0155=IBM\x01",
    b"8=FIX.4.4\x0135=8\x0152=20240102-10:00:03\x0111=ORD-9\x0155=IBM\x01",
]
chained = list(capture_codec.lifecycle([capture_codec.parse_fix_line(f) for f in chain_frames]))
for chain_at, chain_msg in enumerate(chained):
    follows = chain_at > 0 and chain_msg.prevuuid == chained[chain_at - 1].curruuid
    print("   seqnum", chain_msg.seqnum, "| follows the one before:", follows,
          "| one chain:", chain_msg.crossuuid == chained[0].crossuuid)

section("rows as Python values: dataclass records written and read back, frames and scans")


@dataclasses.dataclass
class Point:
    x: float
    y: float
    label: str


with tempfile.TemporaryDirectory() as scratch:
    points_file = native.LocalFile(f"{scratch}/points.parquet")
    points_file.overwrite_records([Point(0.5, 1.0, "a"), Point(2.0, -1.5, "b"), Point(3.25, 4.0, "c")])
    print("   read_records(Point):", list(points_file.read_records(Point)))
    print("   read_arrow_reader(filter='x > 1', select='label, x * 2 as x2'):",
          points_file.read_arrow_reader(filter="x > 1", select="label, x * 2 as x2").read_all().to_pylist())
    if importlib.util.find_spec("polars") is None:
        print("   read_polars_frame(): (polars is not installed here)")
    else:
        print("   read_polars_frame():\n" + textwrap.indent(str(points_file.read_polars_frame()), "     "))
    print("   type(scan_arrow()):", type(points_file.scan_arrow()).__name__, "| row_size:", points_file.row_size)

section("protocol views: typed FIX properties, a digest holder and declared columns filled in a batch")
party = native.Field("PartyID", "utf8", True)
party.fix.tag = 448
party.fix.names = ["PartyIdentifier"]
party.fix.idmap = [{"map": "altids", "key": "SEC", "follow": True, "role": "3"}]
print("   fix view:", party.fix)
print("   tag", party.fix.tag, "| names", party.fix.names, "| idmap", party.fix.idmap)
direction = native.Field("MsgDirection", "utf8", True, {"FIX:tag": "385"})
direction.fix.directions = [{"code": "S", "patterns": ["(?i)sent"]}, {"code": "R", "patterns": ["(?i)received"]}]
print("   FIX:directions:", direction.metadata["FIX:directions"])
try:
    direction.fix.directions = [{"code": "S", "patterns": ["("]}]
except ValueError as refused:
    print("   a pattern that does not compile:", refused, "| rules kept:", len(direction.fix.directions))
holder = native.Field("h", "int64", True)
holder.digest.set_holder()
holder.digest.algorithm = "XXH3"
print("   digest view:", repr(holder.digest))
view_root = native.Field("row", native.DataType.from_fields([
    native.Field("a", "int64", False), native.Field("b", "int64", True, {"TRANSFORM:expression": "a * 10"}), holder,
]), False)

small = pa.record_batch({"a": pa.array([1, 2], pa.int64()), "b": pa.nulls(2, pa.int64()), "h": pa.nulls(2, pa.int64())})
computed = view_root.transform.apply_arrow_batch(small)
print("   transform view fills b:", computed.column("b").to_pylist())
print("   digest view fills h:", view_root.digest.apply_arrow_batch(computed).column("h").to_pylist())

section("Iceberg tables: a partitioned table in a LocalFolder, its spec, schema ids and options")

with tempfile.TemporaryDirectory() as scratch:
    ice_columns: list[tuple[str, "pa.DataType"]] = [("id", pa.int64()), ("day", pa.string()), ("px", pa.float64())]
    ice_schema = pa.schema(ice_columns)
    ice_table = native.Table.create(native.LocalFolder(pathlib.Path(scratch, "trades").as_uri()), ice_schema, ["day"])
    print("  ", repr(ice_table).replace(scratch, "<scratch>"))
    print("   spec:", ice_table.spec.into_json())
    print("   schema ids:", [(c.name, c.metadata["PARQUET:field_id"]) for c in ice_table.schema.dtype])
    print("   options:", native.IcebergOptions(commit_retries=2, write_staging="off"))
    try:
        from pyiceberg.catalog.sql import SqlCatalog

        catalog = SqlCatalog("demo", uri=f"sqlite:///{scratch}/catalog.db", warehouse=pathlib.Path(scratch).as_uri())
        catalog.create_namespace("ns")
        peer_written = catalog.create_table("ns.peer", schema=ice_schema)
        peer_written.append(pa.table({"id": [1, 2], "day": ["mon", "tue"], "px": [1.5, 2.5]}, schema=ice_schema))
        peer = native.Table.open(native.LocalFolder(catalog.load_table("ns.peer").metadata.location))
        snapshot = peer.current_snapshot
        print("   a table pyiceberg wrote:", peer.format_version, snapshot.operation if snapshot else None,
              [m.added_rows_count for m in peer.manifests()])
    except ImportError:
        print("   a table pyiceberg wrote: (pyiceberg is not installed here)")

section("Iceberg appends: a day-partitioned table, two appends, their snapshot summaries, read back by pyiceberg")
daily_columns: list[tuple[str, "pa.DataType"]] = [("id", pa.int64()), ("day", pa.date32()), ("px", pa.float64())]
daily = native.Table.create(
    native.LocalFolder(pathlib.Path(scratch, "daily").as_uri()),
    pa.schema(daily_columns),
    native.PartitionSpec.from_json({"spec-id": 0, "fields": [
        {"name": "day_day", "transform": "day", "source-id": 2, "field-id": 1000}]}),
)
first_days = [datetime.date(2024, 1, 1), datetime.date(2024, 1, 1), datetime.date(2024, 1, 2)]
daily.append(pa.table({"id": [1, 2, 3], "day": pa.array(first_days, pa.date32()), "px": [1.0, 2.0, 3.0]}))
daily.append([{"id": 4, "day": datetime.date(2024, 1, 3), "px": 4.0}])
for snapshot in daily.snapshots:
    summary = snapshot.summary
    print("   snapshot:", summary["operation"], "added-records", summary["added-records"],
          "added-data-files", summary["added-data-files"], "total-records", summary.get("total-records"))
print("   data files, one per day:", len(daily.data_files()))
try:
    from pyiceberg.table import StaticTable

    read_back = StaticTable.from_metadata(daily.metadata_location).scan().to_arrow().sort_by("id")
    print("   pyiceberg reads:", read_back.column("id").to_pylist(), [str(d) for d in read_back.column("day").to_pylist()])
except ImportError:
    print("   pyiceberg reads: (pyiceberg is not installed here)")

section("Iceberg rewrites and reads: keys merged through the table's folder, a compaction, a plan, the history")
native.LocalFolder(daily.location).merge_arrow_table(
    pa.table({"id": [2, 5], "day": pa.array([datetime.date(2024, 1, 1), datetime.date(2024, 1, 3)], pa.date32()),
              "px": [20.0, 5.0]}), merge_by=["id"])
daily = native.Table.open(daily.root)
print("   after the merge:", daily.scan().read_all().sort_by("id").column("px").to_pylist())
print("  ", daily.compact())
print("  ", daily.plan({"day": "2024-01-03"}))
for entry in daily.inspect_history().read_all().to_pylist():
    print("   history:", entry["snapshot_id"], "parent", entry["parent_id"], "current ancestor",
          entry["is_current_ancestor"])

section("Iceberg metadata commits: a schema update in a with block, a tag, expiry, and the warehouse by name")
with daily.update_schema() as update:
    update.add_column("", pa.field("venue", pa.string())).update_doc("px", "price in quote currency")
print("   evolved columns:", [(c.name, c.metadata.get("PARQUET:field_id")) for c in daily.schema.dtype])
oldest, newest = daily.snapshots[0].snapshot_id, daily.snapshots[-1].snapshot_id
daily.create_tag("first-load", newest)
expired = daily.expire_snapshots(older_than_ms=2**62, retain_last=1)
print("   expired", len(expired), "snapshots, the oldest among them:", oldest in expired,
      "tag points at", daily.snapshot_by_ref("first-load").snapshot_id == newest)
warehouse = native.Catalog(native.LocalFolder(pathlib.Path(scratch).as_uri()))
warehouse.append("markets.quotes", pa.table({"sym": ["a", "b"], "px": [1.0, 2.0]}))
print("   tables at the root:", sorted(warehouse.tables.keys()), "namespaces:", list(warehouse.namespaces),
      "in markets:", list(warehouse.namespaces["markets"].tables))

section("Plans: a parsed plan applied to a pyarrow table")

plan_rows = pa.table({"sym": ["a", "b", "a", "c", "b"], "px": [3.5, 1.25, 2.0, 9.0, 4.75], "qty": [10, 5, 7, 1, 3]})
trade_plan = native.Plan.parse("select sym, px * qty as notional where qty > 2 order by notional desc limit 3")
print("  ", trade_plan)
print("   rows:", trade_plan.apply_arrow_table(plan_rows).to_pylist())
print("   document:", trade_plan.into_json())
print("   as a sequence:", native.Expression("where qty > 2; select sym").apply_arrow_table(plan_rows).to_pylist())

section("Plans executed: an `insert overwrite` from an IPC file into a Parquet file")

with tempfile.TemporaryDirectory() as scratch:
    trades_ipc = pathlib.Path(scratch, "trades.arrow")
    with pa.ipc.new_file(str(trades_ipc), plan_rows.schema) as ipc_writer:
        ipc_writer.write_table(plan_rows)
    trades_parquet = pathlib.Path(scratch, "trades.parquet")
    copy_plan = native.Plan.parse(f"insert overwrite '{trades_parquet.as_uri()}' "
                                  f"select sym, px * qty as notional from '{trades_ipc.as_uri()}' where qty > 2")
    print("   answers the schema written:", copy_plan.execute().schema.names)
    import pyarrow.parquet as demo_pq

    print("   pyarrow reads:", demo_pq.read_table(trades_parquet).to_pylist())

section("FIX enrichment: what an execution report and a security definition leave implicit")

import importlib.resources as demo_resources
import json as demo_json


def enrich_demo(enrich_document: dict[str, Any]) -> None:
    enrich_fields = [
        native.Field(f["name"], native.DataType.from_str(f["type"]), True,
                     {"FIX:tag": str(f["tag"]), **({"FIX:derivation": f["derivation"]} if "derivation" in f else {})})
        for f in enrich_document["fields"]
    ]
    for g in enrich_document["groups"]:
        enrich_item = native.Field(g["item"], native.DataType.from_fields(
            [native.Field(c["name"], native.DataType.from_str(c["type"]), True, {"FIX:tag": str(c["tag"])})
             for c in g["children"]]), False)
        enrich_fields.append(native.Field(g["name"], native.DataType._serie("serie", enrich_item), True,
                                          {"FIX:counter": str(g["counter"])}))
    enrich_codec = native.FixCodec(native.FixRegistry.from_fields(enrich_fields))
    report = enrich_codec.parse_fix_line(b"35=8\x0139=1\x0138=100\x0114=40\x01")
    print("   execution report OrdStatus 1, OrderQty 100, CumQty 40 -> LeavesQty", report.by_tag(151).as_py())
    definition = enrich_codec.parse_fix_line(b"35=d\x01167=CS\x0148=US0378331005\x01")
    print("   security definition SecurityType CS, SecurityID US0378331005 -> CFICode",
          definition.by_tag(461).as_py(), "| SecurityIDSource", definition.by_tag(22).as_py())


# The package ships the standard registry document: its 51 fields, the
# alternative-identifier group and the 29 derivation texts.
enrich_demo(demo_json.loads(demo_resources.files("tessmar").joinpath("fix_standard_registry.json").read_text()))

section("FIX capture rows in Arrow: a capture table parsed into FIX rows, then written back as wire lines")
import io as _capture_io  # noqa: E402

import pyarrow as _capture_pa  # noqa: E402

capture_registry = native.FixRegistry.from_fields([
    native.Field(name, native.DataType.from_str(kind), True, {"FIX:tag": str(tag)})
    for name, tag, kind in [("BeginString", 8, "utf8"), ("MsgType", 35, "utf8"), ("SenderCompID", 49, "utf8"),
                            ("TargetCompID", 56, "utf8"), ("MsgSeqNum", 34, "int64"), ("ClOrdID", 11, "utf8"),
                            ("Symbol", 55, "utf8"), ("CheckSum", 10, "utf8")]
])
capture_codec = native.FixCodec(capture_registry, threads=1)
capture_bodies = ["8=FIX.4.4\x0135=D\x0149=BUY\x0156=SELL\x0134=1\x0111=A1\x0155=IBM\x0110=000\x01",
                  "8=FIX.4.4\x0135=F\x0149=BUY\x0156=SELL\x0134=2\x0111=A2\x0155=IBM\x0110=000\x01"]
capture_table = _capture_pa.table({
    "sourceurl": ["file:///var/log/fix/session.log"] * 2,
    "row": _capture_pa.array([0, 1], _capture_pa.int64()),
    "body": capture_bodies,
})
fix_rows = capture_codec.parse_text_arrow_reader(capture_table).read_all()
print("   leading columns:", fix_rows.schema.names[:3], "then", fix_rows.num_columns - 3, "FIX columns")
print("   ClOrdID:", fix_rows.column("ClOrdID").to_pylist(), "| MsgSeqNum:", fix_rows.column("MsgSeqNum").to_pylist())
capture_wire = _capture_io.BytesIO()
print("   lines written back:", capture_codec.write_arrow_reader(fix_rows, capture_wire))
for wire_line in capture_wire.getvalue().splitlines():
    print("  ", wire_line.replace(b"\x01", b"|").decode())

section("order books from market data: W snapshots and X updates into nested book rows")
# A small dictionary that knows the market-data entry group, written where the demo runs.
BOOK_DICTIONARY = """<?xml version="1.0" encoding="UTF-8"?>
<cplugin-configuration>
<vocabulary>
<vocabulary-tag name="8" alt="BeginString" type="string"/>
<vocabulary-tag name="35" alt="MsgType" type="string"/>
<vocabulary-tag name="49" alt="SenderCompID" type="string"/>
<vocabulary-tag name="52" alt="SendingTime" type="utc-timestamp"/>
<vocabulary-tag name="55" alt="Symbol" type="string"/>
<vocabulary-tag name="56" alt="TargetCompID" type="string"/>
<vocabulary-tag name="268" alt="NoMDEntries" type="integer"/>
<vocabulary-tag name="269" alt="MDEntryType" type="char"/>
<vocabulary-tag name="270" alt="MDEntryPx" type="string"/>
<vocabulary-tag name="271" alt="MDEntrySize" type="string"/>
<vocabulary-tag name="278" alt="MDEntryID" type="string"/>
<vocabulary-tag name="279" alt="MDUpdateAction" type="char"/>
</vocabulary><maps>
<map name="MsgType">
<entry key="MARKET_DATA_SNAPSHOT_FULL_REFRESH" value="W"/>
<entry key="MARKET_DATA_INCREMENTAL_REFRESH" value="X"/>
</map>
<map name="MDEntryType">
<entry key="BID" value="0"/>
<entry key="OFFER" value="1"/>
</map>
<map name="MDUpdateAction">
<entry key="NEW" value="0"/>
<entry key="CHANGE" value="1"/>
<entry key="DELETE" value="2"/>
</map>
</maps><message-types>
<message-type value="W" description="MarketDataSnapshotFullRefresh"/>
<message-type value="X" description="MarketDataIncrementalRefresh"/>
</message-types>
<grammar-binding type="W"><grammar>
<tag-constraint name="55" required="true"/>
<grammar>
<tag-constraint name="268" required="true"/>
<tag-constraint name="269" required="true"/>
<tag-constraint name="270" required="false"/>
<tag-constraint name="271" required="false"/>
</grammar>
</grammar></grammar-binding>
<grammar-binding type="X"><grammar>
<grammar>
<tag-constraint name="268" required="true"/>
<tag-constraint name="279" required="true"/>
<tag-constraint name="269" required="false"/>
<tag-constraint name="278" required="false"/>
<tag-constraint name="55" required="false"/>
<tag-constraint name="270" required="false"/>
<tag-constraint name="271" required="false"/>
</grammar>
</grammar></grammar-binding>
</cplugin-configuration>
"""
book_path = pathlib.Path(tempfile.mkdtemp()) / "book_dictionary.xml"
book_path.write_text(BOOK_DICTIONARY)
book_registry, _book_notes = native.FixRegistry.from_cfb_file(book_path)
book_codec = native.FixCodec(book_registry)
book_lines = [
    "8=FIX.4.4|35=W|49=MD|56=US|52=20240102-10:00:00.000|55=EUR/USD|268=2|269=0|270=1.0850|271=1000000|269=1|270=1.0852|271=2000000|",
    "8=FIX.4.4|35=W|49=MD|56=US|52=20240102-10:00:00.000|55=GBP/USD|268=2|269=0|270=1.2701|271=500000|269=1|270=1.2703|271=750000|",
    "8=FIX.4.4|35=X|49=MD|56=US|52=20240102-10:00:00.250|268=1|279=0|269=0|278=B1|55=EUR/USD|270=1.0851|271=3000000|",
    "8=FIX.4.4|35=X|49=MD|56=US|52=20240102-10:00:00.500|268=1|279=2|269=0|278=B1|55=EUR/USD|",
]
book_messages = [book_codec.parse_fix_line(line.replace("|", "\x01").encode()) for line in book_lines]
book_table = book_codec.book_arrow_reader(book_messages).read_all()
print("  ", book_table.num_columns, "columns per book row")
for book_row in book_table.to_pylist():
    print("  ", book_row["currunix"].time(), book_row["ticker"], "best bid", book_row["bid"]["price"].normalize(),
          "best ask", book_row["ask"]["price"].normalize(), "| bid depth", len(book_row["bid"]["live"]))
