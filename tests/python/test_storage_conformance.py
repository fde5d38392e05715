"""The contracts every storage handle kind keeps, over one factory per kind.

A factory is given a fresh directory and answers a maker: given bytes, a
handle holding them; given None, a handle of a resource that holds nothing
yet. Every later kind adds its factory to FACTORIES and passes the same table
unchanged; what a kind cannot offer (writes at any offset, cuts to any
length, room reserved ahead) its traits say.
"""
import array
import os
import threading
import uuid
import zipfile
from dataclasses import dataclass
from typing import Callable

import gzip

import fsspec
import pytest
import xxhash
import zstandard
from pyarrow import fs as pafs

import object_stores
import tessmar._native as native

U64_MAX = 2**64 - 1


@dataclass(frozen=True)
class Kind:
    build: Callable
    # Writes land anywhere (gaps fill with zeros) and cuts go to any length.
    positional: bool = True
    # `reserve` makes room in memory (a file system offers none).
    reserves: bool = True
    memory: bool = False
    # What `codec` answers: a coded handle names the coding it decodes.
    codec: str | None = None
    # The refusal of a write whose end passes the largest offset.
    too_far: str = "expected a value addressable by usize"
    # A location that joins whatever is there (the role is asked when used).
    joins: bool = False
    # The object store the kind lives on (tests/python/object_stores.py), started on first use.
    server: str = None
    # A member of a zip archive on disk, named by a `file:` location with a fragment.
    zip: bool = False


def buffer(tmp):
    return lambda content: native.IOBase.from_bytes(content)


def buffered(page_size=None, inner=buffer, **options):
    def build(tmp):
        def make(content):
            handle = inner(tmp)(content)
            return handle.buffered(**options) if page_size is None else handle.buffered(page_size=page_size, **options)

        return make

    return build


def local(cls):
    def build(tmp):
        def make(content):
            path = tmp / f"{uuid.uuid4().hex}.bin"
            if content is not None:
                path.write_bytes(content)
            return cls(path)

        return make

    return build


def memory_filesystem():
    return pafs.PyFileSystem(pafs.FSSpecHandler(fsspec.filesystem("memory")))


def bound(cls, filesystem, place):
    """A handle of `cls` on a pyarrow file system; `place` names where a
    fresh file goes on it, given the test's directory."""

    def build(tmp):
        filesystem_object = filesystem(tmp)

        def make(content):
            path = place(tmp) + f"/{uuid.uuid4().hex}.bin"
            if content is not None:
                filesystem_object.create_dir(path.rsplit("/", 1)[0], recursive=True)
                with filesystem_object.open_output_stream(path) as out:
                    out.write(content)
            return cls(filesystem_object, path)

        return make

    return build


def on_disk(tmp):
    return pafs.LocalFileSystem()


def subtree(tmp):
    return pafs.SubTreeFileSystem(str(tmp), pafs.LocalFileSystem())


def object_store(cls, server):
    """A handle of `cls` on a fresh key of the server's store (started on first
    use); the store's own SDK puts the content."""

    def build(tmp):
        store = object_stores.store_of(server)
        prefix = store.prefix()

        def make(content):
            key = f"{prefix}{uuid.uuid4().hex}.bin"
            if content is not None:
                store.put(key, content)
            return cls(store.location(key), options=store.options)

        return make

    return build


def coded(codec, inner):
    """A coded handle over a handle of `inner` holding the encoded bytes."""
    encode = {"gzip": gzip.compress, "zstd": lambda data: zstandard.ZstdCompressor().compress(data)}[codec]

    def build(tmp):
        def make(content):
            stored = None if content is None else encode(content) if content else b""
            return inner(tmp)(stored).into_coded(codec)

        return make

    return build


def zip_member(compression):
    """A member of a zip archive on disk, named by a `file:` location with a
    fragment; another member beside it stays as it was."""

    def build(tmp):
        def make(content):
            archive = tmp / f"{uuid.uuid4().hex}.zip"
            name = "d/member.bin"
            with zipfile.ZipFile(archive, "w", compression=compression) as out:
                out.writestr("beside.txt", b"beside")
                if content is not None:
                    out.writestr(name, content)
            return native.IOBase(f"{archive.as_uri()}#{name}")

        return make

    return build


FS = {"positional": False, "reserves": False}
CODED = {"too_far": "decoded write range exceeds addressable memory"}
ZIP = {"reserves": False, "too_far": "the written member range exceeds addressable memory", "joins": True, "zip": True}

FACTORIES = {
    "buffer": Kind(buffer, memory=True),
    "buffered-64": Kind(buffered(64), memory=True),
    "buffered-default": Kind(buffered(), memory=True),
    "local-file": Kind(local(native.LocalFile)),
    "local-path": Kind(local(native.LocalPath)),
    "buffered-local-file": Kind(buffered(64, local(native.LocalFile))),
    # Two pages of budget: evictions run under every contract.
    "buffered-evicting-local-file": Kind(buffered(64, local(native.LocalFile), max_bytes=128)),
    "fs-file-local": Kind(bound(native.FsFile, on_disk, lambda tmp: str(tmp)), **FS),
    "fs-path-subtree": Kind(bound(native.FsPath, subtree, lambda tmp: "sub"), **FS),
    "fs-file-fsspec": Kind(bound(native.FsFile, lambda tmp: memory_filesystem(), lambda tmp: f"/{tmp.name}"), **FS),
    "fs-path-fsspec": Kind(bound(native.FsPath, lambda tmp: memory_filesystem(), lambda tmp: f"/{tmp.name}"), **FS),
    "gzip-buffer": Kind(coded("gzip", buffer), memory=True, codec="gzip", **CODED),
    "zstd-local-file": Kind(coded("zstd", local(native.LocalFile)), codec="zstd", **CODED),
    "gzip-fs-path-subtree": Kind(coded("gzip", bound(native.FsPath, subtree, lambda tmp: "sub")), codec="gzip",
                                 joins=True, **CODED),
    "gzip-local-path": Kind(coded("gzip", local(native.LocalPath)), codec="gzip", **CODED),
    "zstd-fs-file-fsspec": Kind(coded("zstd", bound(native.FsFile, lambda tmp: memory_filesystem(),
                                                    lambda tmp: f"/{tmp.name}")), codec="zstd", **CODED),
    **{f"{cls.__name__.lower()}-{server}": Kind(object_store(cls, server), server=server)
       for cls in (native.S3File, native.S3Path) for server in ("s3", "gs", "az")},
    **{f"gzip-s3file-{server}": Kind(coded("gzip", object_store(native.S3File, server)), server=server,
                                     codec="gzip", **CODED) for server in ("s3", "gs", "az")},
    "zip-member-stored": Kind(zip_member(zipfile.ZIP_STORED), **ZIP),
    "zip-member-deflated": Kind(zip_member(zipfile.ZIP_DEFLATED), **ZIP),
    "gzip-zip-member": Kind(coded("gzip", zip_member(zipfile.ZIP_DEFLATED)), codec="gzip", **CODED,
                            joins=True, zip=True),
}


@pytest.fixture(params=list(FACTORIES))
def kind(request):
    return FACTORIES[request.param]


@pytest.fixture
def make(kind, tmp_path, monkeypatch):
    if kind.server:
        object_stores.quiet(monkeypatch, tmp_path)
    return kind.build(tmp_path)


CONTENT = bytes(range(256)) * 5 + b"tail"


def test_missing_resources_read_empty(make):
    handle = make(None)
    assert handle.read_bytes() == b""
    assert handle.read_range_bytes(0, 10) == b""
    assert handle.size == 0 and len(handle) == 0
    assert list(handle.pstream_bytes()) == []


def test_positional_reads_and_their_shortfall(make):
    handle = make(CONTENT)
    assert handle.read_bytes() == CONTENT
    assert handle.read_range_bytes(100, 50) == CONTENT[100:150]
    assert handle.read_range_bytes(len(CONTENT), 5) == b""
    assert handle.read_range_bytes(len(CONTENT) - 3, U64_MAX) == CONTENT[-3:]
    assert handle.read_range_bytes(U64_MAX, U64_MAX) == b""
    assert handle.pread_exact(7, 60) == CONTENT[7:67]
    start = len(CONTENT) - 4
    with pytest.raises(OSError, match=f"expected 10 bytes at offset {start}, got 4"):
        handle.pread_exact(start, 10)
    assert handle.pread_exact(len(CONTENT) + 100, 0) == b""
    assert handle.read_range(1, 3, cls=str) == CONTENT[1:4].decode()


def test_writes_round_trip_fill_gaps_and_append(make, kind):
    handle = make(b"")
    assert handle.write_bytes(b"hello") == 5
    assert handle.read_bytes() == b"hello"
    if not kind.positional:
        # Writes land only at the end; any other offset is refused.
        with pytest.raises(OSError, match="does not support positional writes that are not a sequential append"):
            handle.pwrite(8, b"!")
        assert handle.pwrite(5, b"!") == 1
        assert handle.append_bytes(b"xy") == 6
        assert handle.read_bytes() == b"hello!xy"
        assert handle.write_text("héllo") == 6
        assert handle.read_text() == "héllo"
        return
    assert handle.pwrite(8, b"!") == 1
    assert handle.read_bytes() == b"hello\0\0\0!"
    assert handle.append_bytes(b"xy") == 9
    assert handle.append(b"z") == 11
    assert handle.read_bytes() == b"hello\0\0\0!xyz"
    handle.pwrite_all(1, b"EL")
    assert handle.read_range_bytes(0, 5) == b"hELlo"
    assert handle.write_text("héllo") == 6
    assert handle.read_text() == "héllo"
    with pytest.raises(OSError, match=kind.too_far):
        handle.pwrite(U64_MAX, b"x")
    assert handle.read_text() == "héllo"


def test_append_takes_text_and_byte_views(make):
    handle = make(b"ab")
    assert handle.append("cé") == 2
    assert handle.append(bytearray(b"x")) == 5
    assert handle.append(memoryview(b"yz")) == 6
    for refused in (5, ["a"], None, array.array("b", b"q")):
        with pytest.raises(TypeError, match="^appended data must be bytes, bytearray, memoryview, or str$"):
            handle.append(refused)
    with pytest.raises(UnicodeEncodeError):
        handle.append("\ud800")
    assert handle.read_bytes() == "abcéxyz".encode()


def test_truncate_both_ways_and_reserve(make, kind):
    handle = make(b"abcdef")
    handle.reserve(3)  # below the size: nothing to do anywhere
    if not kind.positional:
        handle.truncate(6)  # its own length: nothing to do
        for length in (3, 8):  # a file system replaces files, never cuts or pads them
            with pytest.raises(OSError, match="does not support non-zero truncation"):
                handle.truncate(length)
        assert handle.read_bytes() == b"abcdef"
        with pytest.raises(OSError, match="does not support reserve"):
            handle.reserve(4096)
        handle.truncate(0)
        assert handle.read_bytes() == b"" and handle.size == 0
        return
    handle.truncate(3)
    assert handle.read_bytes() == b"abc"
    handle.truncate(5)
    assert handle.read_bytes() == b"abc\0\0"
    handle.reserve(4096)
    # A zip member is rewritten whole at its commit: room ahead is not kept.
    assert handle.size == 5 and (handle.capacity >= 4096 or not kind.reserves)
    if kind.memory:
        with pytest.raises(OSError, match="unable to reserve 9223372036854775808 (buffer|decoded) bytes"):
            handle.reserve(2**63)
    assert handle.read_bytes() == b"abc\0\0"


def test_deleting_nothing_creates_nothing(make):
    handle = make(None)
    handle.clear()
    handle.remove()
    handle.remove(recursive=True)
    assert handle.size == 0 and handle.read_bytes() == b""
    full = make(b"data")
    full.clear()
    assert full.read_bytes() == b""


def test_locations_roles_and_lifecycle(make, kind):
    handle = make(b'{"a": 1}')
    assert str(handle.uri) == str(handle.url)
    if kind.memory:
        assert str(handle.uri).startswith("mem://")
        assert handle.kind == "memory" and handle.parent is None
        assert str(handle.media_type) == "application/json"
        assert handle.is_atomic() and handle.is_io() and not handle.is_tabular()
    else:
        assert handle.kind == "file" and handle.is_file() and handle.parent is not None
        assert str(handle.media_type) == "application/octet-stream"
    assert handle.exists() and not handle.is_dir()
    assert handle.partitions == ()
    assert handle.codec == kind.codec
    assert handle.closed and not handle.opened
    with handle as same:
        assert same is handle
    handle.flush()
    handle.close()
    assert handle.read_bytes() == b'{"a": 1}'  # usable after close
    if isinstance(handle, native.FsPath) or kind.joins:
        return  # it joins whatever is there: the role is asked when used
    with pytest.raises(ValueError, match="expected a container to resolve"):
        handle / "child"
    with pytest.raises(ValueError, match="expected a container to resolve"):
        handle.joinpath("a", "b")


def test_role_and_presence_agree_with_the_storage(make, kind):
    """What `kind` and `exists` say is what the storage itself reports."""
    if kind.memory:
        pytest.skip("a memory resource has no storage to ask")
    if kind.server:
        pytest.skip("an object's role is what its handle names (tests/python/test_object_store.py)")
    for content in (None, b"x"):
        handle = make(content)
        if handle.filesystem is not None:
            info = handle.filesystem.get_file_info(handle.path)
            present = info.type != pafs.FileType.NotFound
        elif kind.zip:
            archive, name = str(handle.url).split("#", 1)
            with zipfile.ZipFile(native.Uri(archive).into_path()) as stored:
                present = name in stored.namelist()
        else:
            present = os.path.exists(os.fspath(handle))
        assert handle.exists() is present
        assert handle.kind == ("file" if present else "unknown")


@pytest.mark.parametrize("batch_size", [1, 7, 65536])
def test_pstream_bytes_joins_to_the_content(make, batch_size):
    handle = make(CONTENT)
    batches = list(handle.pstream_bytes(0, batch_size))
    assert b"".join(batches) == CONTENT
    assert all(len(b) == batch_size for b in batches[:-1])
    assert b"".join(handle.pstream_bytes(1000, batch_size)) == CONTENT[1000:]
    assert list(handle.pstream_bytes(len(CONTENT) + 1, batch_size)) == []


def test_pstream_bytes_refuses_a_zero_batch(make):
    handle = make(b"x")
    with pytest.raises(ValueError, match="^batch_size must be greater than zero$"):
        handle.pstream_bytes(0, 0)


ALGORITHMS = {
    "xxh32": lambda data: xxhash.xxh32_intdigest(data),
    "xxh64": lambda data: xxhash.xxh64_intdigest(data),
    "xxh3-64": lambda data: xxhash.xxh3_64_intdigest(data),
    "xxh3-128": lambda data: xxhash.xxh3_128_intdigest(data),
}


@pytest.mark.parametrize("algorithm", list(ALGORITHMS))
def test_digests_equal_python_xxhash(make, algorithm):
    data = bytes(range(256)) * 300  # more than one 64 KiB batch
    handle = make(data)
    expected = ALGORITHMS[algorithm]
    assert int(handle.read_digest(algorithm)) == expected(data)
    for offset, length in [(0, 10), (65530, 100), (len(data) - 5, 100), (len(data) + 1, 10), (3, 0)]:
        got = handle.read_range_digest(offset, length, algorithm)
        assert int(got) == expected(data[offset : offset + length])


def test_a_stream_outlives_a_conversion_of_its_handle():
    handle = native.IOBase.from_bytes(CONTENT)
    stream = handle.pstream_bytes(0, 100)
    assert len(next(stream)) == 100
    handle.buffered()
    with pytest.raises(ValueError, match="consumed by a conversion"):
        next(stream)


def test_consumed_handles_refuse_every_member():
    handle = native.IOBase.from_bytes(b"abc")
    cache = handle.buffered(page_size=100)
    assert type(cache) is native.Buffered and cache.page_size == 128
    for use in (str, repr, len, lambda h: h.size, lambda h: h.read_bytes(), lambda h: h.buffered()):
        with pytest.raises(ValueError, match="consumed by a conversion"):
            use(handle)
    inner = cache.into_handle()
    assert type(inner) is native.Buffer and inner.read_bytes() == b"abc"
    with pytest.raises(ValueError, match="consumed by a conversion"):
        cache.into_handle()


def test_from_bytes_arguments(native):
    assert native.IOBase.from_bytes().read_bytes() == b""
    assert native.IOBase.from_bytes([1, 2, 3]).read_bytes() == b"\x01\x02\x03"
    assert native.IOBase.from_bytes(bytearray(b"ab"), capacity=64).capacity == 64
    with pytest.raises(TypeError, match="data"):
        native.IOBase.from_bytes("text")
    with pytest.raises(TypeError):
        native.IOBase.from_bytes(b"x", 5)
    with pytest.raises(OverflowError, match="capacity"):
        native.IOBase.from_bytes(b"x", capacity=-1)


def test_buffer_identities_are_distinct_and_stable(native):
    handles = [native.IOBase.from_bytes(b"x" * (i % 2)) for i in range(200)]
    texts = {str(h.uri) for h in handles}
    assert len(texts) == len(handles)
    grown = handles[0]
    before = str(grown.uri)
    grown.pwrite(1 << 16, b"y")
    assert str(grown.uri) == before
    assert repr(grown) == 'Buffer("<memory>")' and str(grown) == "<memory>"


def test_inferred_media_types_follow_the_bytes(native):
    handle = native.IOBase.from_bytes(b"PAR1....PAR1")
    assert handle.is_tabular() and not handle.is_atomic()
    handle.write_bytes(b"[1, 2]")
    assert handle.is_atomic() and str(handle.media_type) == "application/json"
    handle.media_type = "text/csv"
    handle.write_bytes(b"{}")
    assert str(handle.media_type) == "text/csv" and handle.is_tabular()
    import gzip

    coded = native.IOBase.from_bytes(gzip.compress(b'{"a": 1}'))
    assert coded.codec == "gzip"
    assert coded.buffered().codec == "gzip"


def test_page_cache_views(native):
    cache = native.IOBase.from_bytes(bytes(1000)).buffered(page_size=64, max_bytes=10, ttl=1.5)
    assert (cache.page_size, cache.max_bytes, cache.ttl) == (64, 128, 1.5)
    assert cache.cached_pages == 0
    cache.pread_exact(100, 10)
    assert cache.has_cached_page(1) and cache.cached_bytes >= 64
    assert cache.page_index(130) == 2 and cache.page_start(2) == 128
    assert cache.page_start(U64_MAX) == U64_MAX
    cache.clear_cache()
    assert cache.cached_pages == 0 and cache.cached_bytes == 0
    with pytest.raises(ValueError, match="ttl must be a finite non-negative number of seconds"):
        native.IOBase.from_bytes(b"").buffered(ttl=-1.0)
    # Wrapping a cache again replaces its options around the same buffer.
    again = cache.buffered(page_size=4096)
    assert again.page_size == 4096 and repr(again) == 'Buffered(Buffer("<memory>"))'


def test_borrows_conflict_instead_of_waiting(native):
    handle = native.IOBase.from_bytes(b"abc")
    stream = handle.pstream_bytes(0, 1)
    assert next(stream) == b"a"
    errors = []

    def step():
        try:
            next(stream)
        except RuntimeError as error:
            errors.append(str(error))

    thread = threading.Thread(target=step)
    thread.start()
    thread.join()
    assert errors and "another thread" in errors[0]


def test_concurrent_readers_of_one_cache(native):
    data = bytes(range(256)) * 64
    cache = native.IOBase.from_bytes(data).buffered(page_size=64, max_bytes=1024)
    wrong = []

    def read(seed):
        for i in range(200):
            offset = (i * 131 + seed * 977) % (len(data) - 100)
            if cache.read_range_bytes(offset, 100) != data[offset : offset + 100]:
                wrong.append(offset)

    threads = [threading.Thread(target=read, args=(t,)) for t in range(6)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert wrong == []


def test_copy_into_a_buffer_and_back(make):
    handle = make(CONTENT)
    staged = native.IOBase.from_bytes(b"old bytes")
    assert handle.copy_into(staged) == len(CONTENT)
    assert staged.read_bytes() == CONTENT
    back = make(b"")
    assert staged.copy_into(back) == len(CONTENT)
    assert back.read_bytes() == CONTENT


def test_lengths_a_caller_passes_bound_no_allocation(make):
    # Lengths far beyond the content are met by what exists, never by an
    # allocation of the asked size.
    handle = make(b"abc")
    assert list(handle.pstream_bytes(0, 2**40)) == [b"abc"]
    with pytest.raises(OSError, match="expected 1099511627776 bytes at offset 0, got 3"):
        handle.pread_exact(0, 2**40)
    assert handle.read_range_bytes(1, 2**63) == b"bc"


# ----- folders ------------------------------------------------------------


def local_folder(tmp):
    return lambda where: native.LocalFolder(tmp / where)


def local_path_on_dir(tmp):
    return lambda where: native.LocalPath(tmp / where)


def bound_folder(cls, filesystem, place):
    def build(tmp):
        filesystem_object = filesystem(tmp)
        return lambda where: cls(filesystem_object, f"{place(tmp)}/{where}")

    return build


def store_folder(server):
    """A folder below a fresh key prefix of the server's store."""

    def build(tmp):
        store = object_stores.store_of(server)
        prefix = store.prefix()
        return lambda where: native.S3Folder(store.location(prefix + where), options=store.options)

    return build


FOLDERS = {
    "local-folder": local_folder,
    "local-path": local_path_on_dir,
    "fs-folder-local": bound_folder(native.FsFolder, on_disk, lambda tmp: str(tmp)),
    "fs-path-subtree": bound_folder(native.FsPath, subtree, lambda tmp: "sub"),
    "fs-folder-fsspec": bound_folder(native.FsFolder, lambda tmp: memory_filesystem(), lambda tmp: f"/{tmp.name}"),
    **{f"s3folder-{server}": store_folder(server) for server in ("s3", "gs", "az")},
}


@pytest.fixture(params=list(FOLDERS))
def folder_at(request, tmp_path, monkeypatch):
    if request.param.startswith("s3folder-"):
        object_stores.quiet(monkeypatch, tmp_path)
    return FOLDERS[request.param](tmp_path)


def stored_keys(handle):
    """The keys the handle's store holds at or below the handle's key, as the
    store's own SDK lists them."""
    scheme, rest = str(handle.url).split("://", 1)
    key = rest.split("/", 1)[1]
    folder = key.rstrip("/") + "/"
    return [k for k in object_stores.store_of(scheme).keys(key.rstrip("/")) if k == key or k.startswith(folder)]


def present(handle):
    if isinstance(handle, (native.S3Folder, native.S3Path, native.S3File)):
        return bool(stored_keys(handle))
    if handle.filesystem is not None:
        return handle.filesystem.get_file_info(handle.path).type != pafs.FileType.NotFound
    return os.path.exists(os.fspath(handle))


def test_folders_write_list_and_delete_alike(folder_at):
    folder = folder_at("d/e")
    assert not present(folder)
    made = folder.mkdir()  # parents too
    assert type(made) in (native.LocalFolder, native.FsFolder, native.S3Folder) and made.path == folder.path
    # An object store keeps no folders: a prefix is there while a key is below it.
    on_store = isinstance(folder, native.S3Folder)
    assert present(folder) is not on_store and folder.exists()
    folder.write_bytes(b"")  # an existing directory is left as it is
    assert folder.kind == "directory" and folder.is_dir() and not folder.is_file()
    assert str(folder.media_type) == "inode/directory" and not folder.is_atomic()
    assert folder.size == 0 and folder.is_empty() and folder.read_bytes() == b""
    with pytest.raises(IsADirectoryError, match=f"expected a file to write 3 bytes into, got the directory {folder.url}"):
        folder.write_bytes(b"abc")
    child = folder / "inner/leaf.bin"
    child.write_bytes(b"leaf")
    assert child.read_bytes() == b"leaf"
    # Not recursive: a folder with children stays, whatever the refusal says.
    with pytest.raises(OSError):
        folder.remove()
    assert present(child)
    folder.clear()
    assert present(folder) is not on_store and not present(child)
    (folder / "again.txt").write_bytes(b"x")
    folder.remove(recursive=True)
    assert not present(folder)
    folder.remove(recursive=True)
    folder.clear()
    assert not present(folder)  # deleting nothing creates nothing


def test_folders_list_glob_and_filter_alike(folder_at):
    folder = folder_at("d")
    folder.mkdir()
    for name in ("a/b.txt", "c.csv", ".hidden", "year=2024/r.csv"):
        (folder / name).write_bytes(b"id\n1\n")

    def below(listing):
        base = str(folder.url).rstrip("/") + "/"
        return sorted(str(h.url)[len(base):].rstrip("/") for h in listing)

    assert below(folder.iterdir()) == ["a", "c.csv", "year=2024"]
    assert below(folder.iterdir(include_private=True)) == [".hidden", "a", "c.csv", "year=2024"]
    assert below(folder.ls(recursive=True)) == ["a", "a/b.txt", "c.csv", "year=2024", "year=2024/r.csv"]
    assert below(folder.glob("*.csv")) == ["c.csv"]
    assert below(folder.rglob("*.csv")) == ["c.csv", "year=2024/r.csv"]
    assert below(folder.glob("a/*")) == ["a/b.txt"]
    assert below(folder.children_where({"year": "2024"})) == ["year=2024/r.csv"]
    assert below(folder.children_where([])) == ["a/b.txt", "c.csv", "year=2024/r.csv"]
    assert folder.is_tabular() and not (folder / "a").is_tabular()


def test_concurrent_readers_of_one_handle(make):
    """Readers on several threads see the bytes: kinds that release the
    interpreter and attach again for a Python file system do not deadlock."""
    data = bytes(range(256)) * 64
    handle = make(data)
    wrong = []

    def read(seed):
        for i in range(50):
            offset = (i * 131 + seed * 977) % (len(data) - 100)
            if handle.read_range_bytes(offset, 100) != data[offset : offset + 100]:
                wrong.append(offset)

    threads = [threading.Thread(target=read, args=(t,)) for t in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(timeout=60)
    assert not any(t.is_alive() for t in threads) and wrong == []


def test_composite_writes_of_nothing_and_after_the_end(make):
    handle = make(b"1234567")
    handle.pwrite_all(3, b"")
    assert handle.append_bytes(b"") == 7
    assert handle.append_bytes(b"89") == 7
    assert handle.read_bytes() == b"123456789"
    handle.write_bytes(b"")
    assert handle.size == 0 and handle.read_bytes() == b""
    assert make(None).append_bytes(b"ab") == 0


def test_record_containers_are_stored_whole_as_on_a_buffer(make, kind):
    """An overwrite stores one whole container: the same bytes on every kind
    as in a plain buffer (a coded kind's decoded bytes: its sink codes them
    once), and a refused write keeps what was stored."""
    import pyarrow as pa

    table = pa.table({"a": [1, 2, 3], "s": ["x", None, "zz"]})
    avro = native.RecordOptions("application/avro")
    avro.sync_marker = bytes(range(16))
    media = {"application/avro": avro,
             "application/vnd.apache.parquet": native.RecordOptions("application/vnd.apache.parquet"),
             "application/vnd.apache.arrow.stream": native.RecordOptions("application/vnd.apache.arrow.stream")}
    for media_type, options in media.items():
        plain = native.IOBase.from_bytes(b"")
        plain.media_type = media_type
        plain.overwrite_arrow_table(table, options=options)
        handle = make(b"old")
        handle.media_type = media_type
        handle.overwrite_arrow_table(table, options=options)
        assert handle.read_bytes() == plain.read_bytes(), media_type
        with pytest.raises(ValueError, match="expected an Avro block codec"):
            bad = native.RecordOptions("application/avro")
            bad.block_codec = "Deflate"
            handle.overwrite_arrow_table(table, options=bad)
        assert handle.read_bytes() == plain.read_bytes(), media_type


def test_plain_text_records_follow_the_stored_text(make, kind):
    """Lines are appended after stored text missing its final line feed,
    commit by commit, and an overwrite replaces the text: on every kind
    through its own byte writes (a coded kind's lines are its decoded bytes)."""
    import pyarrow as pa

    handle = make(b"a")
    handle.media_type = "text/plain"
    handle.append_arrow_table(pa.table({"n": [1, 2], "body": ["b", "c"]}))
    assert handle.read_bytes() == b"a\nb\nc\n"
    handle.overwrite_arrow_table(pa.table({"body": ["x", "y", "z"]}))
    assert handle.read_bytes() == b"x\ny\nz\n"
    with pytest.raises(ValueError, match=r"\$\[1\]\.body: expected a non-null line body"):
        handle.append_arrow_table(pa.table({"body": ["w", None]}))
    assert handle.read_bytes() == b"x\ny\nz\n"
    fresh = make(None)
    fresh.media_type = "text/plain"
    fresh.append_arrow_table(pa.table({"body": ["only"]}))
    assert fresh.read_bytes() == b"only\n"
