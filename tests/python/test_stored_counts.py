"""What a stored container holds without a row read: `row_size` and
`column_size` of files, buffers, coded files and folders, checked against
pyarrow (`ParquetFile.metadata.num_rows`, summed batch rows) and fastavro
(`block_reader` row sums)."""
import gzip
import io
import os
import re

import fastavro
import pyarrow as pa
import pyarrow.ipc as ipc
import pyarrow.parquet as pq
import pytest

import tessmar._native as native
from test_parquet_footer import _varint, _zigzag

SCHEMA = {"type": "record", "name": "Trade", "namespace": "trades",
          "fields": [{"name": "id", "type": "long"}, {"name": "px", "type": "double"}]}


def table_of(rows, columns=("a", "b", "c")):
    return pa.table({name: pa.array(range(rows), pa.int64()) for name in columns})


def stream_bytes(table, sizes):
    sink = pa.BufferOutputStream()
    with ipc.new_stream(sink, table.schema) as writer:
        start = 0
        for size in sizes:
            writer.write_table(table.slice(start, size))
            start += size
    return sink.getvalue().to_pybytes()


def file_bytes(table):
    sink = pa.BufferOutputStream()
    with ipc.new_file(sink, table.schema) as writer:
        writer.write_table(table, max_chunksize=2)
    return sink.getvalue().to_pybytes()


def parquet_bytes(table, row_group_size=None):
    sink = io.BytesIO()
    pq.write_table(table, sink, row_group_size=row_group_size)
    return sink.getvalue()


def avro_bytes(rows, block_size=2, codec="null", schema=SCHEMA):
    sink = io.BytesIO()
    records = [{"id": i, "px": i / 2} for i in range(rows)] if schema is SCHEMA else list(range(rows))
    fastavro.writer(sink, schema, records, codec=codec, sync_interval=1)
    data = sink.getvalue()
    return data


def peer_rows(name, data):
    if name.endswith(".parquet"):
        return pq.ParquetFile(io.BytesIO(data)).metadata.num_rows
    if name.endswith(".avro"):
        return sum(block.num_records for block in fastavro.block_reader(io.BytesIO(data)))
    reader = ipc.open_file(data) if data.startswith(b"ARROW1") else ipc.open_stream(data)
    if data.startswith(b"ARROW1"):
        return sum(reader.get_batch(i).num_rows for i in range(reader.num_record_batches))
    return sum(batch.num_rows for batch in reader)


FILES = {
    "ipc stream": ("x.arrows", stream_bytes(table_of(8), (3, 0, 5)), 3),
    "ipc file": ("x.arrow", file_bytes(table_of(7, ("a", "b"))), 2),
    "parquet": ("x.parquet", parquet_bytes(table_of(9), row_group_size=4), 3),
    "avro": ("x.avro", avro_bytes(5), 2),
    "avro deflate": ("x.avro", avro_bytes(6, codec="deflate"), 2),
    "empty parquet": ("x.parquet", b"", 0),
    "empty avro": ("x.avro", b"", 0),
    "empty ipc": ("x.arrows", b"", 0),
}


@pytest.mark.parametrize("case", list(FILES))
@pytest.mark.parametrize("kind", ["local file", "buffer", "fs file"])
def test_counts_match_the_peers(tmp_path, case, kind):
    name, data, columns = FILES[case]
    (tmp_path / name).write_bytes(data)
    if kind == "local file":
        handle = native.LocalFile(tmp_path / name)
    elif kind == "fs file":
        from pyarrow import fs
        handle = native.FsFile(fs.LocalFileSystem(), str(tmp_path / name))
    else:
        handle = native.Buffer.from_bytes(data)
        handle.media_type = native.LocalFile(tmp_path / name).media_type
    expected = peer_rows(name, data) if data else 0
    assert handle.row_size == expected
    assert handle.column_size == columns


def test_avro_and_gzip_coded_files(tmp_path):
    (tmp_path / "x.avro.gz").write_bytes(gzip.compress(avro_bytes(3)))
    coded = native.LocalFile(tmp_path / "x.avro.gz")
    with pytest.raises(ValueError, match="expected an Avro container without an outer content coding, got "
                                         "application/gzip"):
        coded.row_size
    data = stream_bytes(table_of(8), (3, 5))
    (tmp_path / "x.arrows.gz").write_bytes(gzip.compress(data))
    handle = native.LocalFile(tmp_path / "x.arrows.gz")
    assert (handle.row_size, handle.column_size) == (8, 3)
    # A payload that decodes to nothing counts 0 rows but declares no schema.
    (tmp_path / "empty.arrows.gz").write_bytes(gzip.compress(b""))
    empty = native.LocalFile(tmp_path / "empty.arrows.gz")
    assert empty.row_size == 0
    with pytest.raises(ValueError, match="an IPC stream has no schema message"):
        empty.column_size


@pytest.mark.parametrize("data, message", [
    (b"PAR1x", "expected an eight-byte Parquet footer tail, got 5 bytes"),
    (b"x" * 42 + (100).to_bytes(4, "little") + b"PAR1", "footer declares 100 metadata bytes in a 50-byte file"),
])
def test_parquet_footer_faults(data, message):
    handle = native.Buffer.from_bytes(data)
    handle.media_type = "application/vnd.apache.parquet"
    with pytest.raises(ValueError, match=message):
        handle.row_size


def test_a_missing_file_fails_as_a_read_does(tmp_path):
    handle = native.LocalFile(tmp_path / "gone.parquet")
    with pytest.raises(FileNotFoundError):
        handle.read_arrow_reader()
    # A count answers the same failure as `ValueError`, with its text.
    with pytest.raises(ValueError, match="^expected a file at .*, got nothing$"):
        handle.row_size


def write(path, data):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(data)


def test_folder_sums_the_files_of_its_encoding(tmp_path):
    write(tmp_path / "a.parquet", parquet_bytes(table_of(3)))
    write(tmp_path / "sub" / "b.parquet", parquet_bytes(table_of(4)))
    write(tmp_path / "x.parquet" / "part-0.parquet", parquet_bytes(table_of(5)))
    write(tmp_path / ".hidden.parquet", parquet_bytes(table_of(100)))
    write(tmp_path / "c.avro", avro_bytes(50))
    write(tmp_path / "notes.json", b"{}")
    folder = native.LocalFolder(tmp_path)
    assert folder.row_size == 12
    assert folder.column_size == 3


def test_folder_kinds_follow_the_first_record_file(tmp_path):
    write(tmp_path / "a" / "a.txt", b"one\ntwo\n")
    write(tmp_path / "a" / "b.avro", avro_bytes(4))
    assert native.LocalFolder(tmp_path / "a").row_size == 4
    write(tmp_path / "t" / "a.txt", b"one\ntwo\n")
    write(tmp_path / "t" / "b.txt", b"three\n")
    assert native.LocalFolder(tmp_path / "t").row_size == 3
    # Arrow IPC files count beside streams under Arrow IPC options.
    write(tmp_path / "i" / "a.arrows", stream_bytes(table_of(4), (4,)))
    write(tmp_path / "i" / "b.arrow", file_bytes(table_of(6)))
    assert native.LocalFolder(tmp_path / "i").row_size == 10
    for name in ("n", "e"):
        (tmp_path / name).mkdir()
    write(tmp_path / "n" / "notes.json", b"{}")
    for name in ("n", "e"):
        with pytest.raises(ValueError, match="invalid record value at \\$: .*, got inode/directory"):
            native.LocalFolder(tmp_path / name).row_size


def test_folder_sums_never_wrap_and_stop_at_the_first_error(tmp_path):
    big = bytearray(parquet_bytes(table_of(1)))
    # Patch the footer's num_rows: an i64 close to the top, twice past u64::MAX.
    meta = pq.read_metadata(io.BytesIO(bytes(big)))
    assert meta.num_rows == 1
    near = (1 << 63) - 1
    patched = patch_num_rows(bytes(big), near)
    assert pq.read_metadata(io.BytesIO(patched)).num_rows == near
    for i in range(3):
        write(tmp_path / "big" / f"{i}.parquet", patched)
    with pytest.raises(ValueError, match=r"logical row count exceeds u64::MAX"):
        native.LocalFolder(tmp_path / "big").row_size
    write(tmp_path / "bad" / "a.parquet", parquet_bytes(table_of(1)))
    write(tmp_path / "bad" / "b.parquet", b"broken")
    with pytest.raises(ValueError, match="Parquet"):
        native.LocalFolder(tmp_path / "bad").row_size
    negative = patch_num_rows(bytes(big), -1)
    assert pq.read_metadata(io.BytesIO(negative)).num_rows == -1
    handle = native.Buffer.from_bytes(negative)
    handle.media_type = "application/vnd.apache.parquet"
    with pytest.raises(ValueError, match="Parquet footer contains a negative logical row count"):
        handle.row_size


def patch_num_rows(data, rows):
    """The file with its footer's num_rows (Thrift field 3, an i64) set to `rows`."""
    length = int.from_bytes(data[-8:-4], "little")
    start = len(data) - 8 - length
    footer = data[start:-8]
    old = _varint(_zigzag(1))
    # FileMetaData: version (1, i32), schema (2, list), num_rows (3, i64): the
    # field header 0x16 (delta 1, type i64) follows the schema list.
    at = footer.find(b"\x16" + old)
    assert at > 0
    new_footer = footer[:at + 1] + _varint(_zigzag(rows) & ((1 << 64) - 1)) + footer[at + 1 + len(old):]
    return data[:start] + new_footer + len(new_footer).to_bytes(4, "little") + b"PAR1"


@pytest.mark.parametrize("data, rows", [(parquet_bytes(table_of(6)), 6), (avro_bytes(7), 7)])
def test_a_buffer_without_a_media_type_counts_what_its_content_is(data, rows):
    handle = native.Buffer.from_bytes(data)
    assert (handle.row_size, handle.column_size) == (rows, 3 if rows == 6 else 2)


def test_a_file_handle_over_a_directory_fails_as_one(tmp_path):
    from pyarrow import fs
    write(tmp_path / "d.parquet" / "part.parquet", parquet_bytes(table_of(2)))
    handle = native.FsFile(fs.LocalFileSystem(), str(tmp_path / "d.parquet"))
    with pytest.raises(IsADirectoryError, match="got a directory"):
        handle.read_arrow_reader()
    for count in (lambda: handle.row_size, lambda: handle.column_size):
        with pytest.raises(ValueError, match="got a directory"):
            count()


def test_objects_and_prefixes_on_moto():
    from object_stores import store_of

    store = store_of("s3")
    prefix = store.prefix()
    store.put(prefix + "a.parquet", parquet_bytes(table_of(3)))
    store.put(prefix + "sub/b.parquet", parquet_bytes(table_of(4)))
    store.put(prefix + "notes.json", b"{}")
    store.put(prefix + "c.avro", avro_bytes(5))
    leaf = native.S3File(store.location(prefix + "c.avro"), options=store.options)
    assert (leaf.row_size, leaf.column_size) == (5, 2)
    folder = native.S3Folder(store.location(prefix.rstrip("/")), options=store.options)
    assert (folder.row_size, folder.column_size) == (7, 3)
    path = native.S3Path(store.location(prefix + "sub"), options=store.options)
    assert path.row_size == 4
    # A missing object counts as the reader reads it: as an object of no byte.
    assert native.S3File(store.location(prefix + "gone.parquet"), options=store.options).row_size == 0


def test_the_stored_stream_table_counts_as_pyarrow_reads_it():
    from test_stored_records import CONTENTS, buffer_of, peer

    for case, (data, _) in CONTENTS.items():
        expected = peer(data)
        rows = (sum(expected.get_batch(i).num_rows for i in range(expected.num_record_batches))
                if hasattr(expected, "num_record_batches") else sum(b.num_rows for b in expected))
        handle = buffer_of(data)
        assert (handle.row_size, handle.column_size) == (rows, len(peer(data).schema)), case


@pytest.mark.parametrize("entry, message", [
    ("v1;1=7", None),
    ("v1;01=5", "expected a canonical unsigned positional path, got 01"),
    ("v1;1=0", "expected a canonical non-zero dictionary ID, got 0 at path 1"),
    ("v1;0=5", "positional path 0 names a int64 field, not a dictionary field"),
])
def test_dictionary_id_sidecars_through_column_size(entry, message):
    schema = pa.schema([("a", pa.int64()), ("d", pa.dictionary(pa.int32(), pa.utf8()))],
                       metadata={"TESSMAR:ipc:dictionary-ids": entry})
    table = pa.table({"a": [1], "d": pa.array(["x"]).dictionary_encode()}, schema=schema)
    handle = native.Buffer.from_bytes(stream_bytes(table, (1,)))
    handle.media_type = "application/vnd.apache.arrow.stream"
    if message is None:
        assert handle.column_size == 2
    else:
        with pytest.raises(ValueError, match=re.escape(message)):
            handle.column_size
