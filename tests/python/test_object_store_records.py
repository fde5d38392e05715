"""The record surface of object-store prefixes, paths and objects on moto (and
the other emulators where they exist): options found by what a prefix holds,
reads chained over its leaves, paths settled as a leaf or a folder by what is
stored, objects answering by their key, writes that pyarrow reads back, and
the requests each answer costs."""
import io

import pyarrow as pa
import pyarrow.parquet as pq
import pytest

from conftest import read_parquet
import tessmar._native as native
from object_stores import Counting, quiet_environment, store_of  # noqa: F401

PARQUET = "application/vnd.apache.parquet"
NO_ENCODING = "a record encoding this build implements"
# A current metadata document that opens.
TABLE = (b'{"format-version":2,"table-uuid":"9c12d441-03fe-4693-9a96-a0705ddf69c1","location":"s3://b/t",'
         b'"last-sequence-number":0,"last-updated-ms":1,"last-column-id":1,"schemas":[{"type":"struct",'
         b'"schema-id":0,"fields":[{"id":1,"name":"id","required":true,"type":"long"}]}],"current-schema-id":0,'
         b'"partition-specs":[{"spec-id":0,"fields":[]}],"default-spec-id":0,"last-partition-id":999,'
         b'"sort-orders":[{"order-id":0,"fields":[]}],"default-sort-order-id":0}')


def parquet(values=(1, 2, 3)):
    sink = io.BytesIO()
    pq.write_table(pa.table({"a": pa.array(values, pa.int64())}), sink)
    return sink.getvalue()


PQ = parquet()


@pytest.fixture(params=["s3", "gs", "az"])
def store(request):
    return store_of(request.param)


@pytest.fixture
def moto():
    return store_of("s3")


@pytest.fixture
def counting(moto):
    proxy = Counting(moto)
    yield proxy
    proxy.stop()


def answer(call):
    """What a record operation answers: the MIME name of options, or the error text."""
    try:
        got = call()
    except Exception as error:  # noqa: BLE001: the text is the answer
        return f"{type(error).__name__}: {error}"
    if isinstance(got, native.TextOptions):
        return "text/plain"
    return str(got.mime_type)


def column(reader):
    return reader.read_all().column("a").to_pylist()


def put_tree(store, tree):
    prefix = store.prefix()
    for key, data in tree.items():
        store.put(prefix + key, data)
    return prefix


KINDS = {
    "folder": lambda store, location: native.S3Folder(location + "/", options=store.options),
    "path": lambda store, location: native.S3Path(location, options=store.options),
}
# What a container of no record file answers: the error naming its own type,
# which for a path is that of its key ("inode/file" without an extension).
OWN_TYPE = {"folder": "inode/directory", "path": "inode/file"}

OPTIONS = {
    "text, then Parquet": ({"notes.txt": b"n", "year=2024/part-0.parquet": PQ}, "", PARQUET),
    "text only": ({"a.txt": b"a", "b.txt": b"b"}, "", "text/plain"),
    "csv only": ({"a.csv": b"x", "sub/b.csv": b"y"}, "", None),
    "a private Parquet file": ({".hidden.parquet": PQ, "readme.md": b"#"}, "", None),
    # A table reads through its scan: the options of its record reads are the defaults.
    "a table root": ({"t/metadata/v1.metadata.json": TABLE, "t/data/x.parquet": PQ}, "t", PARQUET),
    "a partition folder in a table":
        ({"t/metadata/v1.metadata.json": TABLE, "t/data/year=2024/x.parquet": PQ}, "t/data/year=2024", PARQUET),
    "notes/year=2024 stops at notes":
        ({"metadata/v1.metadata.json": TABLE, "notes/year=2024/x.parquet": PQ}, "notes/year=2024", PARQUET),
}


@pytest.mark.parametrize("kind", list(KINDS))
def test_prefix_options_come_from_the_first_record_file_beneath(store, kind):
    for what, (tree, at, expected) in OPTIONS.items():
        prefix = put_tree(store, tree)
        handle = KINDS[kind](store, store.location(prefix + at).rstrip("/"))
        got = answer(handle.record_options)
        assert (expected or NO_ENCODING) in got and (expected or OWN_TYPE[kind]) in got, (what, got)
    # Nothing stored: a folder names its own type; a path naming nothing is a leaf, of its key's type.
    empty = KINDS[kind](store, store.location(store.prefix() + "empty"))
    assert NO_ENCODING in answer(empty.record_options) and OWN_TYPE[kind] in answer(empty.record_options)
    named = KINDS[kind](store, store.location(store.prefix() + "rows.parquet"))
    assert answer(named.record_options) == (PARQUET if kind == "path" else answer(empty.record_options))


def test_prefixes_read_their_leaves_and_take_partitioned_writes(store):
    prefix = put_tree(store, {"rows.parquet/a/part-0.parquet": PQ, "rows.parquet/b/part-1.parquet": parquet([7]),
                              "rows.parquet/notes.txt": b"not rows"})
    location = store.location(prefix + "rows.parquet")
    folder = native.S3Folder(location + "/", options=store.options)
    path = native.S3Path(location, options=store.options)
    for handle in (folder, path):
        assert column(handle.read_arrow_reader()) == [1, 2, 3, 7]
        assert column(handle.read_arrow_reader(max_row_size=2)) == [1, 2]
        assert handle.read_arrow_field().field_at(0).name == "a"
        with pytest.raises(Exception, match="expected one Parquet leaf for file statistics, got a container"):
            handle.read_parquet_statistics()
    with pytest.raises(Exception, match="inode/directory"):
        folder.read_arrow()
    # The path is named like a Parquet file but holds a folder: its writes are those of a tree
    # without partition columns, whose first leaf takes the rows; it is never written as one file.
    keys = sorted(store.keys(prefix))
    path.append_arrow_table(pa.table({"a": pa.array([9], pa.int64())}))
    assert column(path.read_arrow_reader()) == [1, 2, 3, 9, 7]
    path.overwrite_arrow_table(pa.table({"a": pa.array([5], pa.int64())}))
    assert column(path.read_arrow_reader()) == [5]
    # The other leaf stays, emptied; no stage is left behind.
    assert sorted(store.keys(prefix)) == keys


def test_trees_read_with_their_partition_columns_and_tables_through_their_scan(moto):
    prefix = put_tree(moto, {"x/year=2024/k=a b/part.parquet": PQ})
    folder = native.S3Folder(moto.location(prefix + "x/"), options=moto.options)
    read = folder.read_arrow_reader(options=PARQUET).read_all()
    assert column(folder.read_arrow_reader(options=PARQUET)) == [1, 2, 3]
    assert read.column("year").to_pylist() == ["2024"] * 3
    assert read.column("k").to_pylist() == ["a b"] * 3
    prefix = put_tree(moto, {"x/metadata/v1.metadata.json": TABLE, "x/data/part.parquet": PQ})
    folder = native.S3Folder(moto.location(prefix + "x/"), options=moto.options)
    # The table has no snapshot: its scan reads no row, whatever files lie in its folder.
    assert folder.read_arrow_reader(options=PARQUET).read_all().num_rows == 0
    assert folder.row_size == 0


def test_paths_settle_as_a_leaf_or_a_folder_by_what_is_stored(moto, counting):
    prefix = put_tree(moto, {"data.parquet": PQ, "rows.yaml": b"a: 1\n"})
    options = counting.options
    # A trailing "/" is a folder, and a Parquet name Parquet, before anything is asked.
    assert str(native.S3Path(moto.location(prefix + "sub/"), options=options).media_type) == "inode/directory"
    leaf = native.S3Path(moto.location(prefix + "data.parquet"), options=options)
    assert str(leaf.media_type) == PARQUET
    assert counting.take() == []
    # Options settle the role first: one listing, kept for what follows.
    assert str(leaf.record_options().mime_type) == PARQUET
    assert [method for method, _, _ in counting.take()] == ["GET"]
    assert leaf.read_parquet_statistics()["num_rows"] == 3
    assert column(leaf.read_arrow_reader(max_row_size=10)) == [1, 2, 3]
    # A path naming nothing is a leaf: options by its name, a read failing as the object read does.
    missing = native.S3Path(moto.location(prefix + "missing.parquet"), options=options)
    assert str(missing.record_options().mime_type) == PARQUET
    with pytest.raises(FileNotFoundError, match="missing.parquet\", got nothing"):
        missing.read_arrow_reader()
    # A document refuses an append before any request.
    counting.take()
    yaml = native.S3Path(moto.location(prefix + "rows.yaml"), options=options)
    with pytest.raises(ValueError, match="got application/yaml"):
        yaml.append_arrow_table(pa.table({"a": [1]}))
    assert counting.take() == []
    assert moto.get(prefix + "rows.yaml") == b"a: 1\n"


def test_objects_answer_by_their_key_and_write_what_pyarrow_reads(moto, counting):
    prefix = moto.prefix()
    location = moto.location(prefix + "logs/2024/rows.parquet")
    rows = native.S3File(location, options=counting.options)
    assert str(rows.record_options().mime_type) == PARQUET
    bare = native.S3File(moto.location(prefix + "blob"), options=counting.options)
    assert "inode/file" in answer(bare.record_options)
    bare.media_type = "application/avro"
    assert str(bare.record_options().mime_type) == "application/avro"
    assert counting.take() == []

    rows.overwrite_arrow_table(pa.table({"a": pa.array(range(40), pa.int64())}))
    rows.append_arrow_table(pa.table({"a": pa.array([100, 101], pa.int64())}))
    stored = moto.get(prefix + "logs/2024/rows.parquet")
    assert read_parquet(io.BytesIO(stored)).column("a").to_pylist() == list(range(40)) + [100, 101]
    assert column(native.S3File(location, options=moto.options).read_arrow_reader(max_row_size=10)) == list(range(10))

    # A stored object that does not read back fails the append and stays as it was.
    moto.put(prefix + "broken.parquet", b"PAR1 not a footer PAR1")
    broken = native.S3File(moto.location(prefix + "broken.parquet"), options=moto.options)
    with pytest.raises(Exception):
        broken.append_arrow_table(pa.table({"a": pa.array([1], pa.int64())}))
    assert moto.get(prefix + "broken.parquet") == b"PAR1 not a footer PAR1"


def test_statistics_and_reads_of_one_object_fetch_ranges_only(moto, counting):
    prefix = moto.prefix()
    data = parquet(range(100_000))
    moto.put(prefix + "big.parquet", data)
    handle = native.S3File(moto.location(prefix + "big.parquet"), options=counting.options)
    counting.take()
    assert handle.read_parquet_statistics()["num_rows"] == 100_000
    sent = counting.take()
    # One suffix range answers the size and the footer: never the object.
    assert [(method, r) for method, _, r in sent] == [("GET", "bytes=-65536")]
    # A read that pushes its limit down fetches the tail and the leading chunks, never the object.
    assert column(handle.read_arrow_reader(max_row_size=10)) == list(range(10))
    sent = counting.take()
    assert sent and all(method == "HEAD" or r is not None for method, _, r in sent), sent


def wide_parquet(columns):
    """A file whose footer grows with its columns and row groups."""
    sink = io.BytesIO()
    table = pa.table({f"column_{i}": pa.array(range(40), pa.int64()) for i in range(columns)})
    pq.write_table(table, sink, row_group_size=10)
    return sink.getvalue()


@pytest.mark.parametrize("data, tail_holds_footer", [
    (PQ, True),  # smaller than the end read
    (parquet(range(200_000)), True),
    (wide_parquet(300), False),
])
def test_footer_statistics_of_an_object_take_one_request_when_the_end_holds_the_footer(
        store, data, tail_holds_footer):
    footer = int.from_bytes(data[-8:-4], "little")
    assert (footer + 8 <= 65536) == tail_holds_footer
    key = store.prefix() + "stats.parquet"
    store.put(key, data)
    proxy = Counting(store)
    try:
        handle = native.S3File(store.location(key), options=proxy.options)
        stats = handle.read_parquet_statistics()
        sent = [(method, r) for method, _, r in proxy.take()]
    finally:
        proxy.stop()
    assert stats == native.IOBase.from_bytes(data).read_parquet_statistics()
    meta = pq.read_metadata(io.BytesIO(data))
    assert (stats["num_rows"], len(stats["row_groups"])) == (meta.num_rows, meta.num_row_groups)
    size = len(data)
    rest = [] if tail_holds_footer else [("GET", f"bytes={size - 8 - footer}-{size - 9}")]
    if store.provider == "az":
        # Azure takes no suffix range: the size first, then the end read.
        start = max(size - 65536, 0)
        assert sent == [("HEAD", None), ("GET", f"bytes={start}-{size - 1}")] + rest
    else:
        assert sent == [("GET", "bytes=-65536")] + rest


def test_partitioned_prefixes_take_appends_and_overwrites_leaf_by_leaf(moto):
    prefix = moto.prefix()
    folder = native.S3Folder(moto.location(prefix + "t/"), options=moto.options)
    rows = pa.table({"year": pa.array([2023, 2024, 2024], pa.int64()), "a": pa.array([1, 2, 3], pa.int64())})
    declared = native.RecordOptions(PARQUET)
    declared.field = native.Field.from_arrow_schema(rows.schema).with_partition_fields(["year"])
    folder.append_arrow_table(rows, options=declared)
    leaves = [prefix + "t/year=2023/part-0.parquet", prefix + "t/year=2024/part-0.parquet"]
    assert sorted(moto.keys(prefix)) == leaves
    assert read_parquet(io.BytesIO(moto.get(leaves[1]))).column("a").to_pylist() == [2, 3]
    folder.append_arrow_table(pa.table({"year": pa.array([2024], pa.int64()), "a": pa.array([4], pa.int64())}),
                              options=native.RecordOptions(PARQUET))
    assert read_parquet(io.BytesIO(moto.get(leaves[1]))).column("a").to_pylist() == [2, 3, 4]
    # The overwrite's stage is copied over its leaf and deleted: no private key stays.
    folder.overwrite_arrow_table(pa.table({"year": pa.array([2024], pa.int64()), "a": pa.array([9], pa.int64())}),
                                 options=native.RecordOptions(PARQUET))
    assert sorted(moto.keys(prefix)) == leaves
    assert moto.get(leaves[0]) == b""
    assert read_parquet(io.BytesIO(moto.get(leaves[1]))).column("a").to_pylist() == [9]


def test_an_ipc_file_polars_wrote_reads_and_takes_appends_in_an_object(moto):
    pl = pytest.importorskip("polars")
    sink = io.BytesIO()
    pl.DataFrame({"a": [1, 2, 3]}).write_ipc(sink)
    key = moto.prefix() + "rows.arrow"
    moto.put(key, sink.getvalue())
    handle = native.S3File(moto.location(key), options=moto.options)
    assert column(handle.read_arrow_reader()) == [1, 2, 3]
    handle.append_polars_frame(pl.DataFrame({"a": [4]}))
    assert pa.ipc.open_file(handle.read_bytes()).read_all().column("a").to_pylist() == [1, 2, 3, 4]


# The stores that hold an upload to the version it names (the Google Cloud
# Storage emulator takes no generation precondition on uploads).
@pytest.fixture(params=["s3", "az"])
def versioned(request):
    return store_of(request.param)


def one_row(value):
    return pa.table({"a": pa.array([value], pa.int64())})


def stored_ids(store, key):
    """The ids the peers read from the stored object, validated in full."""
    data = store.get(key)
    if key.endswith(".avro"):
        import fastavro

        return sorted(record["a"] for record in fastavro.reader(io.BytesIO(data)))
    if key.endswith(".arrow"):
        table = pa.ipc.open_file(pa.BufferReader(data)).read_all()
        table.validate(full=True)
        return sorted(table.column("a").to_pylist())
    return sorted(read_parquet(io.BytesIO(data)).column("a").to_pylist())


@pytest.mark.parametrize("ext", ["parquet", "avro", "arrow"])
@pytest.mark.parametrize("kind", ["object", "path"])
def test_a_commit_onto_an_object_another_writer_stored_meanwhile_is_refused_and_never_published(versioned, ext, kind):
    key = versioned.prefix() + "rows." + ext
    location = versioned.location(key)
    native.S3File(location, options=versioned.options).append_arrow_table(one_row(0))

    def batches():
        yield one_row(1).to_batches()[0]
        # Another writer appends while this commit holds the rows it read.
        native.S3File(location, options=versioned.options).append_arrow_table(one_row(2))
        yield one_row(3).to_batches()[0]

    make = native.S3File if kind == "object" else native.S3Path
    handle = make(location, options=versioned.options)
    with pytest.raises(OSError, match="to stay the version this call read, got one another writer stored since"):
        handle.append_arrow_reader(pa.RecordBatchReader.from_batches(one_row(0).schema, batches()))
    # What the refused commit built is gone: neither a flush nor the handle's end stores it.
    handle.flush()
    del handle
    assert stored_ids(versioned, key) == [0, 2]
    # The handle's next commit starts from what is stored now.
    again = make(location, options=versioned.options)
    again.append_arrow_table(one_row(4))
    assert stored_ids(versioned, key) == [0, 2, 4]


def test_commits_from_threads_into_one_object_store_their_rows_or_are_refused(versioned):
    import threading

    key = versioned.prefix() + "many.parquet"
    location = versioned.location(key)
    native.S3File(location, options=versioned.options).append_arrow_table(one_row(0))
    refused, failures = [], []

    def append(k):
        handle = native.S3File(location, options=versioned.options)
        for i in range(1, 6):
            try:
                handle.append_arrow_table(one_row(k * 100 + i))
            except OSError as error:
                refused.append(k * 100 + i)
                if "another writer stored since" not in str(error):
                    failures.append(error)

    threads = [threading.Thread(target=append, args=(k,)) for k in range(4)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert failures == []
    tried = [k * 100 + i for k in range(4) for i in range(1, 6)]
    # Every row of a call that succeeded, none of one refused.
    assert stored_ids(versioned, key) == sorted([0] + [v for v in tried if v not in refused])


def test_writers_racing_to_create_one_object_store_their_rows_or_are_refused(versioned):
    import threading

    for trial in range(3):
        key = versioned.prefix() + "new.parquet"
        start = threading.Barrier(4)
        stored, refused = [], []

        def create(value):
            handle = native.S3File(versioned.location(key), options=versioned.options)
            start.wait()
            try:
                handle.append_arrow_table(one_row(value))
                stored.append(value)
            except FileExistsError:
                refused.append(value)
            except OSError as error:
                # The object was created, then replaced, while this commit ran.
                assert "another writer stored since" in str(error)
                refused.append(value)

        threads = [threading.Thread(target=create, args=(v,)) for v in range(4)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        assert len(stored) >= 1 and len(stored) + len(refused) == 4
        assert stored_ids(versioned, key) == sorted(stored)


def test_byte_appends_through_two_handles_keep_what_the_other_stored(versioned):
    import threading

    key = versioned.prefix() + "log.bin"
    location = versioned.location(key)
    first = native.S3File(location, options=versioned.options)
    first.open()  # an open handle keeps the bytes it staged
    first.append_bytes(b"A")
    native.S3File(location, options=versioned.options).append_bytes(b"B")
    # Its staged bytes are of a version since replaced: refused, then read afresh.
    with pytest.raises(OSError, match="to stay the version this call read, got one another writer stored since"):
        first.append_bytes(b"C")
    first.close()
    assert versioned.get(key) == b"AB"
    first.append_bytes(b"C")
    assert versioned.get(key) == b"ABC"

    stored = []

    def append(k):
        handle = native.S3File(location, options=versioned.options)
        for i in range(5):
            tag = f"<{k}.{i}>".encode()
            try:
                handle.append_bytes(tag)
                stored.append(tag)
            except OSError:
                pass

    threads = [threading.Thread(target=append, args=(k,)) for k in range(4)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    data = versioned.get(key)
    # Every append that succeeded is there once, and nothing else.
    assert data.startswith(b"ABC") and all(data.count(tag) == 1 for tag in stored)
    assert len(data) == 3 + sum(len(tag) for tag in stored)


def test_google_commits_name_the_generation_they_read():
    # The emulator takes the preconditions without checking them: what is
    # checked here is that every request of a commit names the generation.
    google = store_of("gs")
    proxy = Counting(google)
    try:
        options = dict(google.options, endpoint=proxy.options["endpoint"])
        key = google.prefix() + "rows.parquet"
        native.S3File(google.location(key), options=options).append_arrow_table(one_row(0))
        created = [path for method, path, _ in proxy.take() if method == "POST"]
        assert len(created) == 1 and "ifGenerationMatch=0&" in created[0]
        generation = google.peer.bucket(google.bucket).get_blob(key).generation
        native.S3File(google.location(key), options=options).append_arrow_table(one_row(1))
        sent = proxy.take()
        reads = [path for method, path, _ in sent if method == "GET" and "alt=media" in path]
        uploads = [path for method, path, _ in sent if method == "POST"]
        assert reads and all(f"ifGenerationMatch={generation}" in path for path in reads)
        assert len(uploads) == 1 and f"ifGenerationMatch={generation}&" in uploads[0]
        assert stored_ids(google, key) == [0, 1]
    finally:
        proxy.stop()
