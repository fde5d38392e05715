"""Stored Parquet files read through `read_arrow_reader` over every storage
handle: pyarrow writes each fixture and reads it as the peer; row limits
keep leading row groups; coded names and broken tails are refused with
their own texts."""
import fsspec
import pyarrow as pa
import pyarrow.fs as pafs
import pyarrow.parquet as pq
import pytest

import tessmar._native as native
from object_stores import quiet_environment, store_of  # noqa: F401

PARQUET = "application/vnd.apache.parquet"


def sample(rows=300):
    return pa.table({
        "a": pa.array(range(rows), pa.int64()),
        "Word": pa.array([f"w{i % 4}" for i in range(rows)]),
        "nested": pa.array([{"x": i, "ys": [i, None]} for i in range(rows)]),
        "maybe": pa.array([None if i % 5 == 0 else i / 3 for i in range(rows)]),
    })


def written(table, **options):
    sink = pa.BufferOutputStream()
    pq.write_table(table, sink, **options)
    return sink.getvalue().to_pybytes()


def buffer_of(data):
    handle = native.Buffer.from_bytes(data)
    handle.media_type = PARQUET
    return handle


def local(tmp_path, data, name="x.parquet"):
    (tmp_path / name).write_bytes(data)
    return native.LocalFile(tmp_path / name)


def fs_file(filesystem, path, data):
    with filesystem.open_output_stream(path) as out:
        out.write(data)
    return native.FsFile(filesystem, path)


def s3_object(tmp_path, data):
    store = store_of("s3")
    key = store.prefix() + "x.parquet"
    store.put(key, data)
    return native.S3File(store.location(key), options=store.options)


HANDLES = {
    "buffer": lambda tmp_path, data: buffer_of(data),
    "local file": local,
    "page cache": lambda tmp_path, data: local(tmp_path, data).buffered(),
    "fs file, local": lambda tmp_path, data: fs_file(pafs.LocalFileSystem(), str(tmp_path / "x.parquet"), data),
    "fs file, fsspec memory": lambda tmp_path, data: fs_file(
        pafs.PyFileSystem(pafs.FSSpecHandler(fsspec.filesystem("memory"))), f"/{tmp_path.name}/x.parquet", data),
    "object on moto": s3_object,
}

FILES = {
    "row groups": dict(row_group_size=64),
    "no dictionary, page v2": dict(use_dictionary=False, data_page_version="2.0", row_group_size=100),
    "no stored schema": dict(store_schema=False),
    **{codec: dict(compression=codec, row_group_size=128) for codec in
       ("snappy", "gzip", "brotli", "zstd", "lz4", "none")},
}


@pytest.mark.parametrize("case", list(FILES))
@pytest.mark.parametrize("kind", list(HANDLES))
def test_files_read_as_pyarrow_reads_them(tmp_path, case, kind):
    data = written(sample(), **FILES[case])
    handle = HANDLES[kind](tmp_path, data)
    expected = pq.read_table(pa.BufferReader(data))
    assert handle.read_arrow_reader().read_all().equals(expected)
    assert handle.read_arrow_field().field_at(1).name == "Word"


@pytest.mark.parametrize("kind", list(HANDLES))
def test_row_limits_and_batches(tmp_path, kind):
    handle = HANDLES[kind](tmp_path, written(sample(), row_group_size=100))
    for limit, rows in ((10, 10), (0, 0), (150, 150)):
        table = handle.read_arrow_reader(max_row_size=limit).read_all()
        assert table.num_rows == rows and table.equals(sample().slice(0, rows))
    sizes = [b.num_rows for b in handle.read_arrow_reader(batch_row_size=7)]
    assert max(sizes) == 7 and sum(sizes) == 300
    assert [b.num_rows for b in handle.read_arrow_reader(max_row_size=5)] == [5]


def test_large_footers_zero_rows_and_declared_roots(tmp_path):
    wide = pa.table({f"c{i}": pa.array([i], pa.int32()) for i in range(3000)})
    assert buffer_of(written(wide)).read_arrow_reader().read_all().equals(wide)
    empty = pa.table({"a": pa.array([], pa.int64())})
    assert buffer_of(written(empty)).read_arrow_reader().read_all().num_rows == 0
    no_groups = pa.BufferOutputStream()
    pq.ParquetWriter(no_groups, empty.schema).close()
    reader = buffer_of(no_groups.getvalue().to_pybytes()).read_arrow_reader()
    assert reader.schema.names == ["a"] and reader.read_all().num_rows == 0
    handle = buffer_of(written(sample(), row_group_size=50))
    root = native.Field("row", "struct(word: utf8, A: float64)", False)
    table = handle.read_arrow_reader(field=root, max_row_size=60).read_all()
    assert table.schema.names == ["word", "A"] and table.column("A").type == pa.float64()
    assert table.column("A").to_pylist() == [float(i) for i in range(60)]


def test_coded_names_and_broken_tails(tmp_path):
    data = written(sample())
    for suffix, coding in ((".gz", "gzip"), (".zz", "zlib"), (".zst", "zstd")):
        handle = local(tmp_path, data, "x.parquet" + suffix)
        with pytest.raises(Exception, match=f"got {coding} coding; parquet compresses internally, so set "
                                            f"ParquetOptions::compression instead of a {coding} suffix"):
            handle.read_arrow_reader()
    empty = local(tmp_path, b"", "e.parquet.gz")
    assert empty.read_arrow_reader().read_all().num_rows == 0
    for broken in (b"PAR", b"PAR1PAR", data[:-4] + b"NOPE"):
        with pytest.raises(Exception):
            buffer_of(broken).read_arrow_reader()


def _dictionary_of_words(n):
    return pa.array([["x", "y", "z"][i % 3] for i in range(n)]).cast(pa.dictionary(pa.int16(), pa.string()))


NESTED_DICTIONARIES = {
    "struct of dictionary": lambda n: pa.StructArray.from_arrays([_dictionary_of_words(n)], names=["b"]),
    "list of dictionary": lambda n: pa.ListArray.from_arrays(pa.array(range(0, n + 1), pa.int32()),
                                                             _dictionary_of_words(n)),
    "struct of list of dictionary": lambda n: pa.StructArray.from_arrays(
        [pa.ListArray.from_arrays(pa.array(range(0, n + 1), pa.int32()), _dictionary_of_words(n))], names=["l"]),
}


@pytest.mark.parametrize("column", list(NESTED_DICTIONARIES))
@pytest.mark.parametrize("kind", ["buffer", "local file"])
def test_nested_dictionaries_over_several_row_groups_read_as_pyarrow_reads_them(tmp_path, column, kind):
    table = pa.table({"n": pa.array(range(600), pa.int64()), "a": NESTED_DICTIONARIES[column](600)})
    data = written(table, row_group_size=250)
    handle = HANDLES[kind](tmp_path, data)
    expected = pq.read_table(pa.BufferReader(data))
    got = handle.read_arrow_reader().read_all()
    assert got.schema == expected.schema and got.to_pylist() == expected.to_pylist()
    limited = handle.read_arrow_reader(max_row_size=260, batch_row_size=100).read_all()
    assert limited.to_pylist() == expected.slice(0, 260).to_pylist()


@pytest.mark.parametrize("rows", [3, 200_000])  # one small group read in order; many groups read side by side
def test_our_files_keep_the_schema_metadata_they_store(tmp_path, rows):
    import pandas as pd

    frame = pd.DataFrame({"v": range(rows), "w": [i * 0.5 for i in range(rows)]},
                         index=pd.MultiIndex.from_arrays([range(rows), [f"k{i % 3}" for i in range(rows)]],
                                                         names=["i", "j"]))
    handle = native.LocalFile(tmp_path / "x.parquet")
    options = native.RecordOptions(PARQUET)
    options.max_row_group_size = 10_000
    handle.overwrite_pandas_frame(frame, options=options)
    peer = pq.read_table(tmp_path / "x.parquet")
    assert b"pandas" in peer.schema.metadata
    assert handle.read_arrow_reader().read_all().schema.metadata == peer.schema.metadata
    pd.testing.assert_frame_equal(handle.read_pandas_frame(), frame)
    options.select = "w"
    assert handle.read_arrow_reader(options=options).schema.metadata == peer.schema.metadata
    # Footer pairs the options ask for stay beside the stored schema's own.
    other = native.LocalFile(tmp_path / "y.parquet")
    other.overwrite_arrow_table(pa.table({"v": [1]}).replace_schema_metadata({"from": "schema", "kept": "too"}),
                                key_value_metadata={"from": "footer", "asked": "yes"})
    assert other.read_arrow_reader().schema.metadata == {b"from": b"footer", b"asked": b"yes", b"kept": b"too"}
    # Readers of the footer alone (polars, duckdb, Spark) find the schema's entries there too, as Arrow's
    # writer puts them, and an append keeps the pairs the stored footer held.
    footer = {k: v for k, v in pq.read_metadata(tmp_path / "x.parquet").metadata.items() if k != b"ARROW:schema"}
    assert footer == {b"pandas": peer.schema.metadata[b"pandas"]}
    other.append_arrow_table(pa.table({"v": [2]}))
    footer = {k: v for k, v in pq.read_metadata(tmp_path / "y.parquet").metadata.items() if k != b"ARROW:schema"}
    assert footer == {b"from": b"footer", b"asked": b"yes", b"kept": b"too"}


def test_uuid_and_json_columns_keep_their_parquet_annotations_for_other_readers(tmp_path):
    import uuid

    duckdb = pytest.importorskip("duckdb")
    keys = [uuid.UUID(int=1), None, uuid.UUID(int=3)]
    rows = pa.table({"id": [1, 2, 3], "key": pa.array([k and k.bytes for k in keys], pa.uuid()),
                     "doc": pa.array(['{"a": 1}', None, "[]"], pa.json_())})
    ours = tmp_path / "ours.parquet"
    native.LocalFile(ours).overwrite_arrow_table(rows)
    described = dict((name, kind) for name, kind, *_ in duckdb.sql(f"DESCRIBE SELECT * FROM '{ours}'").fetchall())
    assert described == {"id": "BIGINT", "key": "UUID", "doc": "JSON"}
    assert pq.read_table(ours).equals(rows)
    # A file DuckDB writes states its columns by annotation alone: read as pyarrow reads it,
    # and an append rewrites it with the annotations it had.
    theirs = tmp_path / "theirs.parquet"
    duckdb.sql(f"COPY (SELECT * FROM '{ours}') TO '{theirs}' (FORMAT PARQUET)")
    handle = native.LocalFile(theirs)
    assert handle.read_arrow_reader().read_all().equals(pq.read_table(theirs))
    handle.append_arrow_table(rows.slice(0, 1))
    assert duckdb.sql(f"SELECT key, doc FROM '{theirs}' ORDER BY id, key NULLS LAST").fetchall() == [
        (keys[0], '{"a": 1}'), (keys[0], '{"a": 1}'), (None, None), (keys[2], "[]")]
    assert dict((n, k) for n, k, *_ in duckdb.sql(f"DESCRIBE SELECT * FROM '{theirs}'").fetchall())["key"] == "UUID"
