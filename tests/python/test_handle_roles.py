"""The class of every handle kind, the roles handles take from their names,
descending from a wrapper with `into_handle`, the conversions between roles,
and the constructor branches for object-store locations and `from_uri`."""
import gzip
import io
import zipfile

import pyarrow as pa
import pyarrow.fs as pafs
import pyarrow.parquet as pq
import pytest

import tessmar._native as native

CONSUMED = "this handle was consumed by a conversion; use the handle it returned instead"
WRAPS_NONE = "this handle wraps no other handle to descend to"
PARQUET = "application/vnd.apache.parquet"


def buffer(data=b"", media=None):
    handle = native.IOBase.from_bytes(data)
    if media is not None:
        handle.media_type = media
    return handle


def zip_member(tmp_path):
    archive = tmp_path / "bundle.zip"
    with zipfile.ZipFile(archive, "w") as out:
        out.writestr("data.bin", b"\x00\x01")
    return native.IOBase(f"{archive.as_uri()}#data.bin")


# ----- classes --------------------------------------------------------------


@pytest.mark.parametrize(
    "make, cls, base",
    [
        (lambda d: buffer(b"x"), native.Buffer, native.IOBase),
        (lambda d: native.LocalFolder(d), native.LocalFolder, native.IOBase),
        (lambda d: native.LocalPath(d / "a.bin"), native.LocalPath, native.IOBase),
        (lambda d: native.LocalFile(d / "a.bin"), native.LocalFile, native.IOBase),
        (lambda d: native.FsFolder(pafs.LocalFileSystem(), str(d)), native.FsFolder, native.IOBase),
        (lambda d: native.FsPath(pafs.LocalFileSystem(), str(d / "a.bin")), native.FsPath, native.IOBase),
        (lambda d: native.FsFile(pafs.LocalFileSystem(), str(d / "a.bin")), native.FsFile, native.IOBase),
        (lambda d: native.S3Folder("s3://bucket/prefix/"), native.S3Folder, native.IOBase),
        (lambda d: native.S3Path("s3://bucket/key"), native.S3Path, native.IOBase),
        (lambda d: native.S3File("s3://bucket/key"), native.S3File, native.IOBase),
        (lambda d: buffer().buffered(), native.Buffered, native.IOBase),
        (lambda d: buffer().into_coded("identity"), native.Identity, native.Coded),
        (lambda d: buffer().into_coded("gzip"), native.Gzip, native.Coded),
        (lambda d: buffer().into_coded("zlib"), native.Zlib, native.Coded),
        (lambda d: buffer().into_coded("deflate"), native.Zlib, native.Coded),
        (lambda d: buffer().into_coded("zstd"), native.Zstd, native.Coded),
        (lambda d: buffer().into_text(), native.Text, native.IOBase),
        (lambda d: buffer(media="text/plain").into_media(), native.Text, native.IOBase),
        (lambda d: buffer(media="application/vnd.apache.arrow.stream").into_media(), native.Ipc, native.Media),
        (lambda d: buffer(media=PARQUET).into_media(), native.Parquet, native.Media),
        (lambda d: buffer(media="application/avro").into_media(), native.Avro, native.Media),
    ],
)
def test_every_kind_has_its_class(tmp_path, make, cls, base):
    handle = make(tmp_path)
    assert type(handle) is cls and issubclass(cls, base) and isinstance(handle, native.IOBase)


def test_zip_kinds_stay_plain_and_the_wrapper_families_stay_apart(tmp_path):
    assert type(zip_member(tmp_path)) is native.IOBase
    assert not issubclass(native.Coded, native.Media) and not issubclass(native.Media, native.Coded)
    # The consumed marker shows as the base class.
    handle = buffer()
    handle.into_text()
    assert type(handle) is native.Buffer
    with pytest.raises(ValueError, match=CONSUMED):
        repr(handle)


# ----- roles declared by names ----------------------------------------------


@pytest.mark.parametrize(
    "name, layers",
    [
        ("t.parquet", "Parquet({})"),
        ("log.txt.gz", "Text(Gzip({}))"),
        ("notes.txt", "Text({})"),
        ("t.arrow", "Ipc({})"),
        ("t.avro", "Avro({})"),
        ("rows.json.zst", "Zstd({})"),
        ("rows.csv", "{}"),
        # Coded Parquet is refused where it is read: the name takes no layer.
        ("t.parquet.gz", "{}"),
        ("plain", "{}"),
    ],
)
def test_a_child_takes_the_role_its_name_declares(tmp_path, name, layers):
    folder = native.LocalFolder(tmp_path)
    url = (tmp_path / name).as_uri()
    assert repr(folder / name) == layers.format(f'LocalFile("{url}")')
    assert repr(folder.joinpath(name)) == repr(folder / name)
    # An unresolved path declares its role from its text, never asking the disk.
    assert repr(native.IOBase(str(tmp_path / name))) == layers.format(f'LocalPath("{url}")')
    fs_path = native.IOBase.from_fs(pafs.LocalFileSystem(), str(tmp_path / name))
    assert repr(fs_path).startswith(layers.format("FsPath(").rstrip(")"))
    assert not (tmp_path / name).exists()


def test_joinpath_without_parts_is_a_fresh_handle_at_the_location(tmp_path):
    fresh = native.LocalFile(tmp_path / "t.parquet").joinpath()
    assert repr(fresh) == f'Parquet(LocalPath("{(tmp_path / "t.parquet").as_uri()}"))'
    bound = native.FsFile(pafs.LocalFileSystem(), str(tmp_path / "log.txt.gz")).joinpath()
    assert repr(bound).startswith("Text(Gzip(FsPath(")
    with pytest.raises(ValueError, match="^an in-memory resource has no location to rebuild from$"):
        buffer().joinpath()


def test_a_path_ending_in_a_slash_takes_no_role(tmp_path):
    assert type(native.LocalFolder(tmp_path) / "sub.parquet/") is native.LocalFolder
    assert type(native.IOBase.from_fs(pafs.LocalFileSystem(), f"{tmp_path}/sub.parquet/")) is native.FsPath
    assert type(native.IOBase(f"{tmp_path.as_uri()}/sub.parquet/")) is native.LocalPath


def test_roles_through_file_systems_listings_and_parents(tmp_path):
    fs = pafs.LocalFileSystem()
    assert type(native.IOBase.from_fs(fs, str(tmp_path / "t.parquet"))) is native.Parquet
    assert type(native.IOBase(fs, str(tmp_path / "log.txt.gz"))) is native.Text
    assert type(native.IOBase.from_uri((tmp_path / "t.arrow").as_uri())) is native.Ipc
    pq.write_table(pa.table({"a": [1, 2]}), tmp_path / "t.parquet")
    (tmp_path / "log.txt.gz").write_bytes(gzip.compress(b"one\ntwo\n"))
    (tmp_path / "rows.csv").write_bytes(b"a\n1\n")
    listed = {h.name: h for h in native.LocalFolder(tmp_path)}
    assert {name: type(h) for name, h in listed.items()} == {
        "t.parquet": native.Parquet,
        "log.txt.gz": native.Text,
        "rows.csv": native.LocalFile,
    }
    assert listed["t.parquet"].read_arrow().into_arrow_reader().read_all().to_pylist() == [{"a": 1}, {"a": 2}]
    assert listed["log.txt.gz"].into_handle().read_bytes() == b"one\ntwo\n"
    parent = native.IOBase.from_fs(fs, str(tmp_path / "logs" / "t.txt.gz")).parent
    assert type(parent) is native.FsPath and type(parent / "app.log.gz") is native.Text


def test_division_refusals(tmp_path):
    folder = native.LocalFolder(tmp_path)
    with pytest.raises(TypeError, match=r"expected str or os.PathLike\[str\]"):
        folder / 1
    with pytest.raises(TypeError, match="unsupported operand"):
        "x" / folder
    with pytest.raises(ValueError, match="expected a container to resolve x against"):
        native.LocalFile(tmp_path / "f") / "x"
    folder.into_coded("gzip")
    with pytest.raises(ValueError, match=CONSUMED):
        folder / "x"


def watched_fs(**overrides):
    """A Python file system over the local one, with some calls replaced."""
    local = pafs.LocalFileSystem()

    def delegate(name):
        return lambda self, *args: getattr(local, name)(*args)

    methods = {name: delegate(name) for name in pafs.FileSystemHandler.__abstractmethods__}
    methods.update(get_type_name=lambda self: "watched", normalize_path=lambda self, path: path)
    methods.update(overrides)
    return pafs.PyFileSystem(type("Watched", (pafs.FileSystemHandler,), methods)())


def test_division_of_a_handle_held_by_a_running_call_is_not_ours(tmp_path):
    seen, held = [], []

    def create_dir(self, path, recursive):
        try:
            held[0] / "child"
        except TypeError as error:
            seen.append(str(error))

    held.append(native.FsPath(watched_fs(create_dir=create_dir), str(tmp_path / "d")))
    held[0].mkdir()
    held.clear()  # the handle holds the file system that would hold it
    assert seen == ["unsupported operand type(s) for /: 'FsPath' and 'str'"]


# ----- descending -----------------------------------------------------------


def test_into_handle_descends_one_layer_at_a_time(tmp_path):
    path = tmp_path / "app.log.gz"
    path.write_bytes(gzip.compress(b"a\nb\n"))
    top = native.LocalFile(path).into_coded().into_text().buffered()
    where = repr(str(native.LocalFile(path))).replace("'", '"')
    assert repr(top) == f"Buffered(Text(Gzip(LocalFile({where}))))"
    chain = [top]
    for cls in (native.Text, native.Gzip, native.LocalFile):
        below = chain[-1].into_handle()
        assert type(below) is cls
        with pytest.raises(ValueError, match=CONSUMED):
            chain[-1].into_handle()
        chain.append(below)
    assert repr(chain[-1]) == f"LocalFile({where})"
    with pytest.raises(ValueError, match=WRAPS_NONE):
        chain[-1].into_handle()
    # A refusal leaves the handle usable.
    assert gzip.decompress(chain[-1].read_bytes()) == b"a\nb\n"


@pytest.mark.parametrize(
    "make",
    [
        lambda: buffer(b"x"),
        lambda: native.LocalFolder("."),
        lambda: native.S3Path("s3://bucket/key"),
    ],
)
def test_handles_that_wrap_nothing_refuse_to_descend(make):
    handle = make()
    with pytest.raises(ValueError, match=WRAPS_NONE):
        handle.into_handle()
    repr(handle)


def test_media_give_back_their_handle():
    media = buffer(b"PAR1", PARQUET).into_media()
    inner = media.into_handle()
    assert type(inner) is native.Buffer and inner.read_bytes() == b"PAR1"
    assert str(inner.media_type) == PARQUET


@pytest.mark.parametrize("coding, loads", [("gzip", gzip.decompress), ("zstd", None), ("zlib", None)])
def test_a_coding_publishes_pending_writes_on_the_way_out(coding, loads):
    import zlib

    import zstandard

    loads = loads or {"zstd": zstandard.ZstdDecompressor().decompress, "zlib": zlib.decompress}[coding]
    coded = buffer().into_coded(coding)
    coded.pwrite(0, b"not yet flushed")
    inner = coded.into_handle()
    assert loads(inner.read_bytes()) == b"not yet flushed"


def test_a_failing_publish_keeps_the_coding_and_its_bytes(tmp_path):
    failing = [True]

    def open_output_stream(self, path, metadata):
        if failing[0]:
            raise OSError("the disk is away")
        return pafs.LocalFileSystem().open_output_stream(path, metadata=metadata)

    target = tmp_path / "a.gz"
    coded = native.FsFile(watched_fs(open_output_stream=open_output_stream), str(target)).into_coded("gzip")
    coded.pwrite(0, b"pending")
    with pytest.raises(ValueError, match="the disk is away"):
        coded.into_handle()
    assert type(coded) is native.Gzip and coded.read_bytes() == b"pending"
    failing[0] = False
    inner = coded.into_handle()
    assert type(inner) is native.FsFile
    assert gzip.decompress(target.read_bytes()) == b"pending"
    with pytest.raises(ValueError, match=CONSUMED):
        coded.read_bytes()


# ----- conversions ----------------------------------------------------------


def test_conversions_keep_one_cache_outermost_and_empty(tmp_path):
    (tmp_path / "a.bin").write_bytes(gzip.compress(b"abcdef"))
    cache = native.LocalPath(tmp_path / "a.bin").buffered(page_size=4096)
    cache.read_bytes()
    assert cache.cached_pages == 1
    for convert, shown in [
        (lambda h: h.into_coded("gzip"), "Buffered(Gzip(LocalPath({})))"),
        (lambda h: h.into_text(), "Buffered(Text(Gzip(LocalPath({}))))"),
        (lambda h: h.into_text(native.TextOptions()), "Buffered(Text(Gzip(LocalPath({}))))"),
        (lambda h: h.buffered(page_size=8192), "Buffered(Text(Gzip(LocalPath({}))))"),
    ]:
        cache = convert(cache)
        assert repr(cache) == shown.format(repr(str(native.LocalPath(tmp_path / "a.bin"))).replace("'", '"'))
        assert cache.cached_pages == 0
    assert cache.page_size == 8192
    medium = buffer(b"x", PARQUET).buffered(page_size=4096).into_media()
    assert repr(medium) == 'Buffered(Parquet(Buffer("<memory>")))' and medium.page_size == 4096


def test_into_coded_on_a_text_handle_codes_below_the_text():
    options = native.TextOptions()
    text = buffer(gzip.compress(b"a\n")).into_text(options).into_coded("gzip")
    assert repr(text) == 'Text(Gzip(Buffer("<memory>")))'
    assert text.into_handle().read_bytes() == b"a\n"
    # A coded handle is never coded twice, whatever is asked.
    assert type(buffer().into_coded("zstd").into_coded("gzip")) is native.Zstd


@pytest.mark.parametrize(
    "media, shown",
    [
        ("text/csv", 'Buffer("<memory>")'),
        ("application/vnd.apache.arrow.file", 'Ipc(Buffer("<memory>"))'),
        ("text/plain;charset=utf-8", 'Text(Buffer("<memory>"))'),
        # Only the base type is read: encodings play no part.
        (PARQUET + ";encodings=application/gzip", 'Parquet(Buffer("<memory>"))'),
    ],
)
def test_into_media_reads_the_base_type(media, shown):
    assert repr(buffer(b"", media).into_media()) == shown


# ----- construction ---------------------------------------------------------


@pytest.mark.parametrize("location", ["ftp://host/a.txt", "s3tables://bucket/table", "http://host/a"])
def test_locations_of_schemes_that_hold_no_storage_are_refused(location):
    scheme = location.split(":")[0]
    with pytest.raises(ValueError, match=f'^filesystem "{scheme}" does not support holding a location of this scheme$'):
        native.IOBase(location)


@pytest.mark.parametrize(
    "location, shown",
    [
        ("s3://bucket/key.bin", 'S3Path("s3://bucket/key.bin")'),
        ("s3a://bucket/t.parquet", 'Parquet(S3Path("s3a://bucket/t.parquet"))'),
        ("gcs://bucket/log.txt.gz", 'Text(Gzip(S3Path("gcs://bucket/log.txt.gz")))'),
        # The container sits where credentials would: the display masks it.
        ("wasbs://container@account.blob.core.windows.net/dir/", 'S3Path("wasbs://***@account.blob.core.windows.net/dir/")'),
    ],
)
def test_object_store_locations_give_store_paths(location, shown):
    assert repr(native.IOBase(location)) == shown


@pytest.mark.parametrize(
    "options, error, message",
    [
        ([("region", "x")], AttributeError, "items"),
        ({"region": 5}, TypeError, "^filesystem option region must be a string or boolean$"),
        ({1: "x"}, TypeError, "cannot be converted"),
    ],
)
def test_from_uri_options_are_a_mapping_of_texts_and_flags(options, error, message):
    with pytest.raises(error, match=message):
        native.IOBase.from_uri("s3://bucket/key", options=options)


def test_from_uri_options_come_through_items_and_odd_items_are_refused():
    class Pairs:
        def __init__(self, items):
            self._items = items

        def items(self):
            return self._items

    handle = native.IOBase.from_uri("s3://bucket/key", options=Pairs([("region", "eu-west-1"), ("anonymous", True)]))
    assert handle.filesystem.region == "eu-west-1"
    with pytest.raises(TypeError, match="^filesystem options must be a mapping$"):
        native.IOBase.from_uri("s3://bucket/key", options=Pairs([("region", "a", "b")]))
    with pytest.raises(TypeError, match="cannot be converted"):
        native.IOBase.from_uri("s3://bucket/key", options=Pairs([["region", "a"]]))


def test_from_uri_refuses_other_schemes():
    import io as stdio

    with pytest.raises(stdio.UnsupportedOperation, match='^filesystem "gs" does not support filesystem URI scheme$'):
        native.IOBase.from_uri("gs://bucket/key")


def test_construction_from_values_and_file_objects(tmp_path):
    assert type(native.IOBase(io.BytesIO(b"abc"))) is native.Buffer
    assert native.IOBase(io.StringIO("é")).read_bytes() == "é".encode()
    named = tmp_path / "a.txt"
    named.write_text("one\n")
    with open(named, "rb") as f:
        f.seek(2)
        assert repr(native.IOBase(f)) == repr(native.IOBase(str(named))) == f'Text(LocalPath("{named.as_uri()}"))'
        assert f.tell() == 2

    class Reader:
        def read(self):
            return 5

    with pytest.raises(ValueError, match="^a file-like resource must read bytes or text$"):
        native.IOBase(Reader())
    source = buffer(b"rows", "text/plain")
    copy = native.IOBase(source)
    assert type(copy) is native.Text and copy.read_bytes() == b"rows"
    with pytest.raises(ValueError, match="^expected a path on the filesystem as the second argument, got none$"):
        native.IOBase(pafs.LocalFileSystem())
    with pytest.raises(ValueError, match="^expected a pyarrow.fs.FileSystem to resolve 'y' against, got str$"):
        native.IOBase("x", "y")


def test_a_coded_view_under_a_text_or_cache_is_no_place_for_stored_bytes(tmp_path):
    (tmp_path / "log.txt.gz").write_bytes(gzip.compress(b"old"))
    target = (native.LocalFolder(tmp_path) / "log.txt.gz").buffered()
    assert repr(target).startswith("Buffered(Text(Gzip(")
    with pytest.raises(ValueError, match=f"^expected a target presenting its stored bytes, got a gzip view of {target.url}"):
        buffer(b"new").compress_into(target)
    with pytest.raises(ValueError, match="^expected a source presenting its stored bytes, got a gzip view of"):
        target.decompress_into(buffer())
    assert gzip.decompress((tmp_path / "log.txt.gz").read_bytes()) == b"old"


def test_the_temporary_folder_and_the_file_role_of_a_path(monkeypatch, tmp_path):
    class Mine(native.LocalFolder):
        pass

    monkeypatch.setenv("TMPDIR", str(tmp_path))
    assert type(Mine.temporary()) is native.LocalFolder
    assert str(Mine.temporary()) == tmp_path.as_uri() + "/"
    monkeypatch.delenv("TMPDIR")
    monkeypatch.setenv("TEMP", str(tmp_path))
    assert str(native.LocalFolder.temporary()) == "file:///tmp/"
    for path in (native.LocalPath(tmp_path / "a.bin"), native.FsPath(pafs.LocalFileSystem(), str(tmp_path / "a.bin"))):
        path.media_type = "text/csv"
        assert str(path.as_file().media_type) == "text/csv"
