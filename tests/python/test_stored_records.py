"""Stored records read through `read_arrow_reader`, `read_arrow` and
`read_arrow_field`: pyarrow writes every fixture and reads it as the peer;
the handle's reader owns its bytes; declared roots project and cast; plans
are applied and unknown properties refused, never ignored."""
import gzip
import re

import pyarrow as pa
import pyarrow.ipc as ipc
import pytest

import tessmar._native as native

STREAM = "application/vnd.apache.arrow.stream"


def table_of(rows=8):
    words = pa.array([f"w{i % 3}" for i in range(rows)]).dictionary_encode()
    return pa.table({"a": pa.array(range(rows), pa.int64()), "B": pa.array([i / 2 for i in range(rows)]), "d": words},
                    metadata={"note": "kept"})


def stream_bytes(table, sizes=(3, 5), **options):
    sink = pa.BufferOutputStream()
    with ipc.new_stream(sink, table.schema, options=ipc.IpcWriteOptions(**options)) as writer:
        start = 0
        for size in sizes:
            writer.write_batch(table.slice(start, size).to_batches()[0])
            start += size
    return sink.getvalue().to_pybytes()


def file_bytes(table):
    sink = pa.BufferOutputStream()
    with ipc.new_file(sink, table.schema) as writer:
        writer.write_table(table, max_chunksize=3)
    return sink.getvalue().to_pybytes()


def deltas_bytes():
    schema = pa.schema([("d", pa.dictionary(pa.int32(), pa.utf8()))])
    first = pa.record_batch([pa.DictionaryArray.from_arrays([0, 1], ["x", "y"])], schema=schema)
    second = pa.record_batch([pa.DictionaryArray.from_arrays([2, 0], ["x", "y", "z"])], schema=schema)
    sink = pa.BufferOutputStream()
    with ipc.new_stream(sink, schema, options=ipc.IpcWriteOptions(emit_dictionary_deltas=True)) as writer:
        writer.write_batch(first)
        writer.write_batch(second)
    return sink.getvalue().to_pybytes()


def peer(data):
    return ipc.open_stream(data) if not data.startswith(b"ARROW1") else ipc.open_file(data)


def batches_of(reader):
    return [batch for batch in reader]


def buffer_of(data, media=STREAM):
    handle = native.Buffer.from_bytes(data)
    handle.media_type = media
    return handle


def local_file(tmp_path, name, data):
    (tmp_path / name).write_bytes(data)
    return native.LocalFile(tmp_path / name)


CONTENTS = {
    "batches as stored": (stream_bytes(table_of()), "x.arrows"),
    "legacy framing": (stream_bytes(table_of(), use_legacy_format=True), "x.arrows"),
    "lz4 bodies": (stream_bytes(table_of(), compression="lz4"), "x.arrows"),
    "zstd bodies": (stream_bytes(table_of(), compression="zstd"), "x.arrows"),
    "dictionary deltas": (deltas_bytes(), "x.arrows"),
    "an IPC file": (file_bytes(table_of()), "x.arrow"),
}


@pytest.mark.parametrize("case", list(CONTENTS))
@pytest.mark.parametrize("kind", ["buffer", "local file"])
def test_streams_read_as_pyarrow_reads_them(tmp_path, case, kind):
    data, name = CONTENTS[case]
    expected = peer(data)
    wanted = [expected.get_batch(i) for i in range(expected.num_record_batches)] if hasattr(
        expected, "num_record_batches") else batches_of(expected)
    handle = buffer_of(data) if kind == "buffer" else local_file(tmp_path, name, data)
    reader = handle.read_arrow_reader()
    assert reader.schema.equals(wanted[0].schema, check_metadata=True)
    got = batches_of(reader)
    assert [b.num_rows for b in got] == [b.num_rows for b in wanted]
    assert all(g.equals(w) for g, w in zip(got, wanted))


def test_coded_names_decode_and_readers_outlive_their_handle(tmp_path):
    data = stream_bytes(table_of())
    handle = local_file(tmp_path, "x.arrows.gz", gzip.compress(data))
    reader = handle.read_arrow_reader(max_row_size=5)
    del handle
    assert reader.read_all().equals(table_of().slice(0, 5).replace_schema_metadata({"note": "kept"}))
    plain = local_file(tmp_path, "y.arrows.gz", data)
    plain.media_type = STREAM
    assert plain.read_arrow_reader().read_all().num_rows == 8


@pytest.mark.parametrize("name", ["my data.arrows", "a%2Fb.arrows", "über.arrows"])
def test_names_that_need_escapes_read_their_own_bytes(tmp_path, name):
    (tmp_path / "a").mkdir()
    (tmp_path / "a" / "b.arrows").write_bytes(stream_bytes(table_of(2), sizes=(2,)))
    handle = local_file(tmp_path, name, stream_bytes(table_of()))
    assert handle.read_arrow_reader().read_all().num_rows == 8


def test_declared_roots_project_case_folded_and_cast():
    handle = buffer_of(stream_bytes(table_of()))
    root = native.Field("row", "struct(A: int32, b: float64)", False)
    reader = handle.read_arrow_reader(field=root)
    assert reader.schema.names == ["A", "b"] and reader.schema.field("A").type == pa.int32()
    table = reader.read_all()
    assert table.column("A").to_pylist() == list(range(8)) and table.num_rows == 8
    assert handle.read_arrow_field(field=root) == root
    field = handle.read_arrow_field(name="rows")
    assert field.name == "rows" and [field.field_at(i).name for i in range(3)] == ["a", "B", "d"]


def test_empty_and_missing_resources(tmp_path):
    root = native.Field("row", "struct(a: int64)", False)
    empty = buffer_of(b"")
    assert batches_of(empty.read_arrow_reader()) == [] and empty.read_arrow_reader().schema.names == []
    assert empty.read_arrow_reader(field=root).schema.names == ["a"]
    missing = native.LocalFile(tmp_path / "missing.arrows")
    with pytest.raises(FileNotFoundError):
        missing.read_arrow_reader()
    with pytest.raises(ValueError):
        missing.read_arrow_field()


def test_limits_and_options():
    handle = buffer_of(stream_bytes(table_of()))
    assert [b.num_rows for b in handle.read_arrow_reader(max_row_size=4)] == [3, 1]
    assert handle.read_arrow_reader(max_byte_size=2**64 - 1).read_all().num_rows == 8
    assert handle.read_arrow_reader(batch_row_size=None, max_row_size=...).read_all().num_rows == 8
    assert handle.read_arrow_reader(options="application/vnd.apache.arrow.stream").read_all().num_rows == 8
    assert native.DEFAULT_RECORD_BATCH_ROW_SIZE == 65536
    serie = handle.read_arrow(max_row_size=3)
    assert isinstance(serie, native.SerieReader)
    with pytest.raises(TypeError, match="expected a tessmar.MediaType"):
        handle.read_arrow_reader(options=5)
    with pytest.raises(ValueError):
        handle.read_arrow_reader(options="text/csv")
    with pytest.raises(AttributeError, match="no attribute 'colour'"):
        handle.read_arrow_reader(colour="red")


def options_with(**settings):
    options = native.RecordOptions(STREAM)
    for key, value in settings.items():
        setattr(options, key, value)
    return options


@pytest.mark.parametrize("settings", [{"batch_row_size": 0}, {"max_row_size": -1}, {"select": 5}, {"field": 5},
                                      {"filter": 5}, {"safe": "yes"}])
def test_properties_refuse_what_the_options_class_refuses(settings):
    with pytest.raises(Exception) as expected:
        options_with(**settings)
    with pytest.raises(type(expected.value), match=f"^{re.escape(str(expected.value))}$"):
        buffer_of(stream_bytes(table_of())).read_arrow_reader(**settings)


@pytest.mark.parametrize("root", [native.Field("row", "struct(a: int64)", False),
                                  pa.field("row", pa.struct([("a", pa.int64())]), nullable=False)])
def test_properties_are_stored_as_the_options_class_stores_them(root):
    handle = buffer_of(stream_bytes(table_of()))
    declared = handle.read_arrow_field(field=root)
    assert declared == options_with(field=root).field and not declared.nullable
    # A selection of every column is no read plan, so nothing is refused.
    assert handle.read_arrow_reader(select="*", filter=True).read_all().num_rows == 8


@pytest.mark.parametrize(("plan", "want"), [({"select": ["a"]}, table_of().select(["a"])),
                                            ({"filter": "a > 5"}, table_of().slice(6)),
                                            ({"filter": "a > 5", "select": "B"}, table_of().slice(6).select(["B"]))])
def test_plans_are_applied(plan, want):
    handle = buffer_of(stream_bytes(table_of()))
    got = handle.read_arrow_reader(**plan).read_all()
    assert got.equals(want.replace_schema_metadata(got.schema.metadata))


def test_stored_stream_failures_reach_python():
    with pytest.raises(ValueError, match="Expected schema message, found empty stream."):
        buffer_of(b"\xff\xff\xff\xff\x00\x00\x00\x00").read_arrow_reader()
    data = stream_bytes(table_of())
    reader = buffer_of(data[:-60]).read_arrow_reader()
    with pytest.raises(pa.ArrowException):
        reader.read_all()


ADDRESS_LIMITED = r"""
import gzip, resource, struct, sys
import tessmar._native as native
with open("/proc/self/status") as status:
    used = next(int(line.split()[1]) * 1024 for line in status if line.startswith("VmSize:"))
resource.setrlimit(resource.RLIMIT_AS, (used + (256 << 20), used + (256 << 20)))
handle = native.Buffer.from_bytes(bytes.fromhex(sys.argv[1]))
handle.media_type = sys.argv[2]
try:
    handle.read_arrow_reader().read_all()
except Exception as error:
    print(type(error).__name__, error)
else:
    print("read")
"""


def test_lengths_off_the_stream_fit_an_address_limit():
    import subprocess
    import sys
    schema_message = stream_bytes(pa.table({"a": pa.array([], pa.int64())}), sizes=())[:-8]
    # A record-batch message of one row whose body claims 2^40 bytes.
    batch = bytearray(stream_bytes(pa.table({"a": [1]}), sizes=(1,))[len(schema_message):-8])
    length = int.from_bytes(batch[4:8], "little")
    metadata = bytes(batch[8:8 + length])
    body_at = metadata.find((8).to_bytes(8, "little"))
    huge = b"\xff\xff\xff\xff" + length.to_bytes(4, "little") + metadata[:body_at] + (1 << 40).to_bytes(
        8, "little") + metadata[body_at + 8:]
    cases = [
        (b"\xff\xff\xff\xff\xf0\xff\xff\x7fabcd", STREAM),
        (gzip.compress(schema_message + huge + bytes(4096)), STREAM + ";encodings=application/gzip"),
    ]
    for data, media in cases:
        run = subprocess.run([sys.executable, "-c", ADDRESS_LIMITED, data.hex(), media], capture_output=True,
                             text=True, timeout=120)
        assert run.returncode == 0, run.stderr
        assert run.stdout.startswith(("ArrowInvalid", "ArrowIOError", "ValueError", "OSError")), run.stdout
        assert "MemoryError" not in run.stdout and "fill whole buffer" in run.stdout, run.stdout


@pytest.mark.parametrize("kind", ["buffer", "local file"])
def test_parquet_files_read_with_their_media_defaults(tmp_path, kind):
    import pyarrow.parquet as pq
    table = pa.table({"a": pa.array(range(10), pa.int64()), "s": [str(i) for i in range(10)]})
    pq.write_table(table, tmp_path / "x.parquet", row_group_size=4)
    data = (tmp_path / "x.parquet").read_bytes()
    handle = (buffer_of(data, "application/vnd.apache.parquet") if kind == "buffer"
              else native.LocalFile(tmp_path / "x.parquet"))
    assert handle.read_arrow_reader().read_all().equals(pq.read_table(tmp_path / "x.parquet"))
    assert handle.read_arrow_reader(batch_row_size=3, max_row_size=7).read_all().num_rows == 7
    assert handle.read_arrow_field().field_at(1).name == "s"


def test_buffers_past_their_body_fail_the_pull():
    table = pa.table({"a": pa.array([1, 2, 3], pa.int64())})
    data = stream_bytes(table, sizes=(3,))
    schema_length = len(stream_bytes(pa.table({"a": pa.array([], pa.int64())}), sizes=()))- 8
    head, batch = data[:schema_length], bytearray(data[schema_length:])
    # The message's body length comes first, the data buffer's length in the
    # batch header last.
    at = batch.rfind((24).to_bytes(8, "little"), 0, 8 + int.from_bytes(batch[4:8], "little"))
    assert at > batch.find((24).to_bytes(8, "little"))
    batch[at:at + 8] = (1 << 40).to_bytes(8, "little")
    reader = buffer_of(head + bytes(batch)).read_arrow_reader()
    with pytest.raises((pa.ArrowException, OSError)) as raised:
        reader.read_all()
    assert "past the stream" not in str(raised.value)


@pytest.mark.parametrize("name", ["e.arrows.gz", "e.arrows.zst", "e.arrows.zz", "e.arrow.gz"])
def test_an_empty_coded_local_container_reads_empty(tmp_path, name):
    path = tmp_path / name
    path.write_bytes(b"")
    handle = native.LocalFile(path)
    assert handle.row_size == 0
    reader = handle.read_arrow_reader()
    assert batches_of(reader) == [] and reader.schema.names == []
    # A coded payload that has begun and is cut off still fails.
    path.write_bytes(gzip.compress(stream_bytes(table_of()))[:12])
    if name.endswith(".gz"):
        with pytest.raises(OSError):
            native.LocalFile(path).read_arrow_reader().read_all()


@pytest.mark.parametrize("name", ["v1.feather", "v1.arrows", "v1.feather.gz"])
def test_a_feather_version_1_file_is_refused_by_name_and_kept(tmp_path, name):
    import warnings

    import pyarrow.feather as feather

    plain = tmp_path / "plain.feather"
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        feather.write_feather(pa.table({"a": [1, 2]}), plain, version=1)
    stored = plain.read_bytes()
    path = tmp_path / name
    path.write_bytes(gzip.compress(stored) if name.endswith(".gz") else stored)
    before = path.read_bytes()
    handle = native.LocalFile(path)
    refusal = "expected an Arrow IPC stream or file, got a Feather version 1 file"
    for attempt in (lambda: handle.read_arrow_reader().read_all(), lambda: handle.row_size,
                    lambda: handle.append_arrow_table(pa.table({"a": [3]}))):
        with pytest.raises(ValueError, match=refusal):
            attempt()
    assert path.read_bytes() == before
