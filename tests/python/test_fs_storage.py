"""Handles on pyarrow file systems: construction and locations, the bound
answers, credentials kept out of every text, and the adapter over a scripted
Python file system."""
import io
import logging
import pathlib
import subprocess
import sys
import uuid

import fsspec
import pyarrow as pa
import pyarrow.fs as pafs
import pytest

import tessmar._native as native


@pytest.fixture
def memory():
    return pafs.PyFileSystem(pafs.FSSpecHandler(fsspec.filesystem("memory")))


@pytest.fixture
def base():
    return f"/w49-{uuid.uuid4().hex}"


def test_constructor_reads_each_kind_of_value(tmp_path, memory, base):
    assert type(native.IOBase(memory, base + "/x")) is native.FsPath
    assert type(native.IOBase(tmp_path)) is native.LocalPath
    assert type(native.IOBase(str(tmp_path / "a.bin"))) is native.LocalPath
    assert native.IOBase(io.BytesIO(b"abc")).read_bytes() == b"abc"
    assert native.IOBase(io.StringIO("hé")).read_bytes() == "hé".encode()
    (tmp_path / "data.csv").write_bytes(b"a\n1\n")
    with open(tmp_path / "data.csv") as named:
        handle = native.IOBase(named)
        assert type(handle) is native.LocalPath and named.tell() == 0
    buffer = native.IOBase.from_bytes(b"xyz")
    copy = native.IOBase(buffer)
    copy.write_bytes(b"changed")
    assert buffer.read_bytes() == b"xyz"
    file = native.LocalFile(tmp_path / "data.csv")
    fresh = native.IOBase(file)
    assert fresh is not file and type(fresh) is native.LocalPath and fresh.url == file.url


def test_a_local_location_loads_no_pyarrow_file_system(tmp_path):
    # Only an object of pyarrow's file system classes binds a path, and none
    # exists before their module is loaded: asking must not load it.
    script = (
        "import sys, tessmar._native as native\n"
        f"native.IOBase({str(tmp_path)!r})\n"
        "print('pyarrow._fs' in sys.modules)\n"
    )
    run = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, check=True)
    assert run.stdout.strip() == "False"


@pytest.mark.parametrize(
    "args, error, text",
    [
        (("FS", None), ValueError, "expected a path on the filesystem as the second argument, got none"),
        (("x", "y"), ValueError, "expected a pyarrow.fs.FileSystem to resolve 'y' against, got str"),
        ((b"bytes",), TypeError, "expected a tessmar.Url"),
        (("https://example.com/a",), ValueError, 'filesystem "https" does not support holding a location of this scheme'),
        ((io.BytesIO(),), None, None),
    ],
)
def test_constructor_refusals(memory, args, error, text):
    args = tuple(memory if a == "FS" else a for a in args)
    if error is None:
        assert native.IOBase(*args).read_bytes() == b""
        return
    with pytest.raises(error, match=text):
        native.IOBase(*args)


def test_class_constructors_and_role_views(tmp_path, memory, base):
    with pytest.raises(ValueError, match="expected a pyarrow.fs.FileSystem, got str"):
        native.FsFile("memory", "x")
    with pytest.raises(ValueError, match="expected a pyarrow.fs.FileSystem, got str"):
        native.IOBase.from_fs("memory", "x")
    with pytest.raises(ValueError, match="only a file URI can be converted to a platform path"):
        native.LocalFile("s3://bucket/key")

    class Mine(native.LocalFile):
        pass

    assert type(Mine(tmp_path / "m")) is Mine
    path = native.FsPath(memory, base + "/p")
    assert type(path.as_file()) is native.FsFile and type(path.as_directory()) is native.FsFolder
    assert path.as_directory().path == base + "/p"
    local = native.LocalPath(tmp_path)
    local.media_type = "text/csv"
    as_file = local.as_file()
    assert type(as_file) is native.LocalFile and str(as_file.media_type) == "text/csv"
    assert type(local.as_directory()) is native.LocalFolder
    assert type(native.LocalFolder.temporary()) is native.LocalFolder
    assert native.LocalFolder.config().url.path.endswith("/.config")


def test_bound_locations(memory, base):
    handle = native.IOBase.from_fs(memory, base + "/dir/")
    assert handle.filesystem is memory and handle.path == base + "/dir/"
    assert handle.name == "dir" and handle.kind == "unknown" and handle.size == 0
    assert not handle.exists() and not handle.is_dir() and not handle.is_file()
    assert handle.bound_uri is None and handle.masked_uri is None
    assert handle.__fspath__() == base + "/dir/"
    assert handle.normalize_path("a//b") == memory.normalize_path("a//b")
    with pytest.raises(ValueError, match="this handle has no bound filesystem location"):
        native.IOBase.from_bytes(b"").normalize_path("x")
    with pytest.raises(ValueError, match="this resource has no file system path"):
        native.IOBase.from_bytes(b"").__fspath__()
    twin = native.FsFile(memory, base + "/dir/")
    assert handle.same_location(twin)
    assert not handle.same_location(native.FsFile(memory, base + "/dir"))
    assert not handle.same_location(native.IOBase.from_bytes(b""))
    made = handle.mkdir()
    assert type(made) is native.FsFolder and handle.kind == "directory" and handle.is_dir()
    leaf = handle / "leaf.txt"
    leaf.touch()
    assert leaf.is_file() and leaf.size == 0
    leaf.write_bytes(b"12345")
    leaf.touch()
    assert leaf.read_bytes() == b"12345"
    leaf.unlink()
    assert not leaf.exists()
    with pytest.raises(IsADirectoryError):
        native.FsFolder(memory, base + "/dir").touch()


def test_credentials_never_show(memory, base, caplog):
    secret = "s3://user:hunter2@bucket/key.json?X-Amz-Signature=sig0123"
    caplog.set_level(logging.DEBUG)
    handle = native.FsFile(memory, base + "/key.json", uri=secret)
    assert handle.bound_uri == secret
    shown = [str(handle), repr(handle), handle.masked_uri]
    memory.create_dir(base + "/key.json")  # a directory where the file should be
    with pytest.raises(IsADirectoryError) as refused:
        handle.clear()
    shown.append(str(refused.value))
    for text in shown + [record.getMessage() for record in caplog.records]:
        assert "hunter2" not in text and "sig0123" not in text
    assert "***" in str(handle)
    bare = native.FsFile(memory, "s3://user:hunter2@bucket/raw")
    assert "hunter2" not in repr(bare) and "hunter2" not in str(bare.uri)


class Scripted(pafs.FSSpecHandler):
    """A memory file system with one scripted fault."""

    def __init__(self, fault=None):
        super().__init__(fsspec.filesystem("memory"))
        self.fault = fault

    def get_file_info(self, paths):
        if self.fault == "info":
            raise RuntimeError("info is down")
        return super().get_file_info(paths)

    def open_output_stream(self, path, metadata):
        stream = super().open_output_stream(path, metadata)
        if self.fault == "write" and ".tessmar-write-" in path:
            return pa.PythonFile(Failing(stream), mode="w")
        return stream


class Failing(io.RawIOBase):
    """A stream that takes the file it was opened on and refuses every byte."""

    def __init__(self, inner):
        self.inner = inner

    def writable(self):
        return True

    def write(self, data):
        raise OSError("disk full")

    def close(self):
        self.inner.close()
        super().close()


def test_adapter_faults_reach_the_caller(base):
    failing = pafs.PyFileSystem(Scripted("info"))
    handle = native.FsFile(failing, base + "/f")
    with pytest.raises(OSError, match="RuntimeError: info is down"):
        handle.exists()
    with pytest.raises(OSError, match="info is down"):
        handle.write_bytes(b"x")
    assert len(handle) == 0  # the handle's own size reads a failure as 0


def test_a_failed_whole_write_leaves_the_stored_file(base):
    handler = Scripted()
    filesystem = pafs.PyFileSystem(handler)
    handle = native.FsFile(filesystem, base + "/v.txt")
    handle.write_bytes(b"stored")
    handler.fault = "write"
    with pytest.raises(OSError):
        handle.write_bytes(b"never")
    assert handle.read_bytes() == b"stored"
    names = [info.path for info in filesystem.get_file_info(pafs.FileSelector(base, recursive=True))]
    assert names == [base + "/v.txt"]


def test_missing_parents_are_made_once_for_writes(memory, base):
    handle = native.FsFile(memory, base + "/a/b/c.txt")
    assert handle.pwrite(0, b"abc") == 3
    assert memory.get_file_info(base + "/a/b").type == pafs.FileType.Directory
    assert handle.append_bytes(b"de") == 3
    assert handle.read_bytes() == b"abcde"
    with pytest.raises(OSError, match="does not support positional writes that are not a sequential append"):
        handle.pwrite(1, b"x")
    with pytest.raises(OSError, match="does not support reserve"):
        handle.reserve(6)
    assert pathlib.PurePosixPath(handle.parent.path) == pathlib.PurePosixPath(base + "/a/b")


class Boastful(io.RawIOBase):
    """A file that answers more bytes than it was asked for."""

    def readable(self):
        return True

    def seekable(self):
        return True

    def seek(self, offset, whence=0):
        return 0

    def tell(self):
        return 0

    def read(self, size=-1):
        return b"x" * (max(size, 0) + 10)


class OverReporting(pafs.FSSpecHandler):
    def open_input_file(self, path):
        return pa.PythonFile(Boastful(), mode="r")


def test_a_read_answering_more_than_asked_is_never_copied_past_the_buffer(base):
    memory = fsspec.filesystem("memory")
    memory.pipe(base + "/f", b"abc")
    handle = native.FsFile(pafs.PyFileSystem(OverReporting(memory)), base + "/f")
    assert handle.read_bytes() == b"xxx"
    assert handle.read_range_bytes(1, 1) == b"x"


class Counted(pafs.FSSpecHandler):
    """Counts the calls that reach the file system, by name."""

    def __init__(self, fs):
        super().__init__(fs)
        self.calls = []

    def get_file_info(self, paths):
        self.calls.append("get_file_info")
        return super().get_file_info(paths)

    def open_input_file(self, path):
        self.calls.append("open_input_file")
        return super().open_input_file(path)


@pytest.mark.parametrize("cls", [native.FsFile, native.FsPath])
@pytest.mark.parametrize(
    "read, expected, calls",
    [(lambda h: h.read_bytes(), b"0123456789", ["get_file_info", "open_input_file"]),
     (lambda h: h.read_range_bytes(4, 3), b"456", ["open_input_file"]),
     (lambda h: h.read_range_bytes(8, 2**64 - 1), b"89", ["open_input_file"])],
)
def test_a_bound_read_opens_the_file_once(base, cls, read, expected, calls):
    memory = fsspec.filesystem("memory")
    memory.pipe(base + "/f", b"0123456789")
    counted = Counted(memory)
    handle = cls(pafs.PyFileSystem(counted), base + "/f")
    assert read(handle) == expected
    assert counted.calls == calls


def test_a_folder_handle_answers_the_kind_its_file_system_reports(tmp_path):
    local = pafs.LocalFileSystem()
    (tmp_path / "f").write_bytes(b"x")
    kinds = {name: native.FsFolder(local, str(tmp_path / name)) for name in ("", "f", "none")}
    assert {name: h.kind for name, h in kinds.items()} == {"": "directory", "f": "file", "none": "unknown"}
    assert [h.exists() for h in kinds.values()] == [True, True, False]


class BrokenRead(io.RawIOBase):
    """A file whose second read fails."""

    def __init__(self):
        self.reads = 0

    def readable(self):
        return True

    def seekable(self):
        return True

    def seek(self, offset, whence=0):
        return offset

    def tell(self):
        return 0

    def readinto(self, buffer):
        self.reads += 1
        if self.reads > 1:
            raise OSError("the disk went away")
        buffer[:2] = b"ab"
        return 2


class Streams(pafs.FSSpecHandler):
    def __init__(self, fault):
        super().__init__(fsspec.filesystem("memory"))
        self.fault = fault

    def open_input_file(self, path):
        if self.fault == "open":
            raise PermissionError("no entry")
        if self.fault == "read":
            return pa.PythonFile(BrokenRead(), mode="r")
        return super().open_input_file(path)


def test_bound_handles_stream_one_input_file(memory, base):
    handle = native.FsFile(memory, base + "/s.bin")
    handle.write_bytes(b"0123456789")
    assert list(handle.pstream_bytes(3, 4)) == [b"3456", b"789"]
    assert list(handle.pstream_bytes(10)) == []
    # An absent file streams nothing, and the iterator stays ended.
    absent = native.FsFile(memory, base + "/absent.bin").pstream_bytes()
    assert list(absent) == [] and list(absent) == []
    with pytest.raises(PermissionError, match="no entry"):
        native.FsFile(pafs.PyFileSystem(Streams("open")), base + "/f").pstream_bytes()
    broken = native.FsFile(pafs.PyFileSystem(Streams("read")), base + "/f").pstream_bytes(batch_size=2)
    assert next(broken) == b"ab"
    with pytest.raises(OSError, match="the disk went away"):
        next(broken)
    assert list(broken) == []


@pytest.mark.parametrize("cls", [native.FsPath, native.FsFile, native.FsFolder])
def test_parents_stop_at_a_single_relative_name(memory, cls):
    assert cls(memory, "a").parent is None and cls(memory, "a/").parent is None
    assert cls(memory, "").parent is None
    up = cls(memory, "a/b").parent
    assert up.path == "a" and up.parent is None
    assert cls(memory, "/a").parent.path == "/"
    assert cls(memory, "C:/x").parent.path == "C:/"


@pytest.mark.parametrize("filesystem", ["memory", "local"])
def test_appends_answer_the_stored_size_and_create_the_file(memory, tmp_path, base, filesystem):
    if filesystem == "memory":
        fs, root = memory, base
    else:
        fs, root = pafs.LocalFileSystem(), str(tmp_path)
    for cls in (native.FsFile, native.FsPath):
        path = f"{root}/{cls.__name__}/new.bin"
        handle = cls(fs, path)
        # No bytes onto a missing path still creates the file (and its parent).
        assert handle.append_bytes(b"") == 0
        assert fs.get_file_info(path).type == pafs.FileType.File and handle.read_bytes() == b""
        assert handle.append_bytes(b"abc") == 0
        assert handle.append("dé") == 3
        assert handle.append_bytes(b"") == 6
        assert handle.read_bytes() == "abcdé".encode()
    folder = native.FsPath(fs, root)
    with pytest.raises(IsADirectoryError, match="expected a file to write 1 bytes into, got the directory"):
        folder.append_bytes(b"x")


# ----- file information and the operations of a bound file system ------------


def local_bindings(tmp_path):
    """The same folder bound through the local file system and a subtree of it."""
    return [(pafs.LocalFileSystem(), str(tmp_path)), (pafs.SubTreeFileSystem(str(tmp_path), pafs.LocalFileSystem()), "")]


@pytest.mark.parametrize("which", [0, 1])
def test_info_answers_what_pyarrow_reports(tmp_path, which):
    filesystem, root = local_bindings(tmp_path)[which]
    (tmp_path / "f.bin").write_bytes(b"12345")
    (tmp_path / "d").mkdir()
    join = lambda name: f"{root}/{name}" if root else name
    for name in ("f.bin", "d", "none"):
        ours = native.FsPath(filesystem, join(name)).info()
        theirs = filesystem.get_file_info(join(name))
        assert (ours.path, ours.type, ours.size, ours.mtime_ns) == (theirs.path, theirs.type, theirs.size, theirs.mtime_ns)
    assert native.FsPath(filesystem, join("none")).info().type == pafs.FileType.NotFound


@pytest.mark.parametrize("which", [0, 1])
def test_directory_operations_over_a_bound_file_system(tmp_path, which):
    filesystem, root = local_bindings(tmp_path)[which]
    join = lambda name: f"{root}/{name}" if root else name
    made = native.FsPath(filesystem, join("a/b")).create_dir(recursive=True)
    assert type(made) is native.FsFolder and (tmp_path / "a" / "b").is_dir()
    with pytest.raises(FileNotFoundError):
        native.FsPath(filesystem, join("x/y")).create_dir()
    (tmp_path / "a" / "b" / "f.txt").write_bytes(b"x")
    (tmp_path / "a" / "g.txt").write_bytes(b"y")
    native.FsPath(filesystem, join("a/b/f.txt")).delete_file()
    assert not (tmp_path / "a" / "b" / "f.txt").exists()
    native.FsPath(filesystem, join("a")).delete_dir_contents()
    assert (tmp_path / "a").is_dir() and list((tmp_path / "a").iterdir()) == []
    native.FsPath(filesystem, join("gone")).delete_dir_contents(missing_dir_ok=True)
    with pytest.raises(FileNotFoundError):
        native.FsPath(filesystem, join("gone")).delete_dir_contents()
    native.FsPath(filesystem, join("a")).delete_dir()
    assert not (tmp_path / "a").exists()
    with pytest.raises(TypeError, match="recursive"):
        native.FsPath(filesystem, join("a")).create_dir(1)
    with pytest.raises(TypeError, match="missing_dir_ok"):
        native.FsPath(filesystem, join("a")).delete_dir_contents(1)


def test_the_bound_operations_refuse_an_unbound_handle(tmp_path):
    (tmp_path / "kept").mkdir()
    for handle in (native.LocalPath(tmp_path / "kept"), native.IOBase.from_bytes(b"x")):
        for call in (lambda h: h.info(), lambda h: h.create_dir(), lambda h: h.delete_dir(), lambda h: h.delete_file(),
                     lambda h: h.delete_dir_contents()):
            with pytest.raises(ValueError, match="this handle has no bound filesystem location"):
                call(handle)
    assert (tmp_path / "kept").is_dir()


# ----- the streams of a Python file system -------------------------------------


class Watched(pafs.FSSpecHandler):
    """Streams whose calls are counted and whose faults are chosen."""

    def __init__(self, fault=None):
        super().__init__(fsspec.filesystem("memory"))
        self.fault = fault
        self.calls = []
        self.kept = []

    def open_input_file(self, path):
        inner = super().open_input_file(path)
        handler = self

        class File:
            def read(self, n=-1):
                handler.calls.append("read")
                if handler.fault == "read":
                    raise PermissionError("read refused")
                return inner.read(n)

            def close(self):
                handler.calls.append("close")
                inner.close()

            def __getattr__(self, name):
                return getattr(inner, name)

        return pa.PythonFile(File(), mode="r")

    def open_output_stream(self, path, metadata=None):
        inner = super().open_output_stream(path, metadata)
        handler = self

        class Stream:
            def write(self, data):
                handler.kept.append(data)
                return inner.write(data)

            def __getattr__(self, name):
                return getattr(inner, name)

        return pa.PythonFile(Stream(), mode="w")


def test_a_failed_stream_read_is_replayed_and_close_called_once(base):
    handler = Watched()
    handle = native.FsFile(pafs.PyFileSystem(handler), base + "/f")
    handle.write_bytes(b"0123456789")
    cursor = handle.cursor()
    assert cursor.read(2) == b"01"
    handler.fault = "read"
    for _ in range(2):
        with pytest.raises(PermissionError, match="read refused"):
            cursor.read(2)
    assert handler.calls == ["read", "read"] and cursor.tell() == 2
    # The close reports the recorded failure; the Python close runs once.
    with pytest.raises(PermissionError, match="read refused"):
        cursor.close()
    with pytest.raises(PermissionError, match="read refused"):
        cursor.close()
    assert handler.calls == ["read", "read", "close"]


def test_stream_writes_hand_python_what_it_may_keep(base):
    handler = Watched()
    handle = native.FsFile(pafs.PyFileSystem(handler), base + "/f")
    handle.write_bytes(bytes(range(256)) * 64)  # freed once the call returns
    clutter = [bytes([n % 256]) * 16384 for n in range(64)]
    # What the stream kept stays the bytes it was given, never a view of freed memory.
    assert [bytes(kept) for kept in handler.kept] == [bytes(range(256)) * 64] and len(clutter) == 64


class Keeping(pafs.SubTreeFileSystem):
    """A subtree whose files are Python objects that keep every buffer they are handed."""

    kept = []

    def open_input_file(self, path):
        data = super().open_input_file(path).readall()
        kept = self.kept

        class File:
            def seek(self, offset, whence=0):
                return offset

            def readinto(self, view):
                kept.append(view)
                return 0

            def read_at(self, n, offset):
                kept.append(data[offset:offset + n])
                return kept[-1]

            def size(self):
                return len(data)

            def close(self):
                pass

        return File()


def test_a_python_file_is_never_handed_a_view_of_native_memory(tmp_path):
    (tmp_path / "f.bin").write_bytes(b"0123456789")
    handle = native.FsFile(Keeping(str(tmp_path), pafs.LocalFileSystem()), "f.bin")
    assert handle.read_bytes() == b"0123456789" and handle.cursor(4).read(3) == b"456"
    assert Keeping.kept and not any(isinstance(kept, memoryview) for kept in Keeping.kept)
