"""IOCursor, the raw file object over a handle, and the handles handed to
PyArrow as files and streams."""
import array
import gzip
import io
import shutil
import uuid

import fsspec
import pyarrow as pa
import pyarrow.fs as pafs
import pyarrow.parquet as pq
import pytest

import tessmar._native as native

CLOSED = "I/O operation on closed file"


@pytest.fixture
def memory():
    return pafs.PyFileSystem(pafs.FSSpecHandler(fsspec.filesystem("memory")))


@pytest.fixture
def base():
    return f"/cur-{uuid.uuid4().hex}"


def buffer(data=b"0123456789"):
    return native.IOBase.from_bytes(data)


@pytest.mark.parametrize(
    "offset, whence, answer",
    [(5, 0, 5), (0, 0, 0), (2, 1, 6), (-4, 1, 0), (-3, 2, 7), (10, 2, 20), (0, 2, 10), (100, 0, 100)],
)
def test_seek_table(offset, whence, answer):
    cursor = buffer().cursor(4)
    assert cursor.seek(offset, whence) == answer
    assert cursor.tell() == answer == cursor.position


@pytest.mark.parametrize(
    "offset, whence, text",
    [(-1, 0, "a seek cannot land before the start"), (-11, 2, "a seek cannot land before the start"),
     (-5, 1, "a seek cannot land before the start"), (0, 3, "whence must be 0 (start), 1 (current), or 2 (end)")],
)
def test_seek_refusals_keep_the_position(offset, whence, text):
    cursor = buffer().cursor(4)
    with pytest.raises(ValueError, match=text.replace("(", r"\(").replace(")", r"\)")):
        cursor.seek(offset, whence)
    assert cursor.tell() == 4
    with pytest.raises(OverflowError):
        cursor.seek(0, 256)


def test_reads():
    handle = buffer()
    cursor = handle.cursor()
    assert cursor.read(0) == b"" and cursor.read(3) == b"012"
    assert cursor.read() == b"3456789" and cursor.read() == b"" and cursor.tell() == 10
    cursor.seek(7)
    assert cursor.read(100) == b"789" and cursor.tell() == 10
    assert handle.cursor(2).read(-1) == b"23456789"
    with pytest.raises(TypeError, match="size"):
        cursor.read(None)
    # Two cursors over one handle keep positions of their own.
    first, second = handle.cursor(), handle.cursor(5)
    assert first.read(2) == b"01" and second.read(2) == b"56" and first.read(1) == b"2"


def test_a_whole_read_spans_many_blocks():
    data = bytes(range(256)) * 1000
    assert buffer(data).cursor(1).read() == data[1:]


def test_a_huge_read_is_refused_before_any_input():
    cursor = buffer().cursor(3)
    with pytest.raises(ValueError, match="cannot allocate a 4611686018427387904-byte cursor read: "):
        cursor.read(2**62)
    assert cursor.tell() == 3
    # A large request over a short resource answers what is there.
    assert cursor.read(2**27) == b"3456789"


def test_readinto():
    cursor = buffer().cursor(6)
    target = bytearray(b"x" * 10)
    assert cursor.readinto(target) == 4 and target == bytearray(b"6789xxxxxx") and cursor.tell() == 10
    assert cursor.readinto(bytearray(3)) == 0
    view = memoryview(bytearray(4))
    cursor.seek(0)
    assert cursor.readinto(view) == 4 and bytes(view) == b"0123"
    for bad in (b"abcd", memoryview(bytearray(8))[::2], array.array("i", [0, 0]), "text", 5):
        with pytest.raises(TypeError, match="readinto\\(\\) argument must be a writable contiguous byte buffer"):
            cursor.readinto(bad)
    assert cursor.tell() == 4


def test_writes():
    handle = buffer(b"")
    cursor = handle.cursor(2)
    assert cursor.write(b"abc") == 3 and cursor.tell() == 5
    assert handle.read_bytes() == b"\0\0abc"
    assert cursor.write(bytearray()) == 0 and cursor.tell() == 5
    assert cursor.write(array.array("i", [1, 2])) == 8
    assert handle.read_bytes()[5:] == array.array("i", [1, 2]).tobytes()
    assert cursor.write(memoryview(b"xyz")[1:]) == 2
    for bad in (memoryview(bytearray(8))[::2], "text", 5):
        with pytest.raises(TypeError, match="write\\(\\) argument must support the contiguous byte buffer protocol"):
            cursor.write(bad)
    assert cursor.tell() == 15


class ChunkRecorder(pafs.FSSpecHandler):
    """Records the length of every write that reaches a stream of the file system."""

    def __init__(self, fs):
        super().__init__(fs)
        self.writes = []

    def _recording(self, stream):
        recorder = self

        class Recording:
            def write(self, data):
                recorder.writes.append(len(data))
                return stream.write(data)

            def __getattr__(self, name):
                return getattr(stream, name)

        return pa.PythonFile(Recording(), mode="w")

    def open_output_stream(self, path, metadata=None):
        return self._recording(super().open_output_stream(path, metadata))

    def open_append_stream(self, path, metadata=None):
        return self._recording(super().open_append_stream(path, metadata))


def test_a_large_write_reaches_a_bound_file_in_chunks(base):
    handler = ChunkRecorder(fsspec.filesystem("memory"))
    handle = native.FsFile(pafs.PyFileSystem(handler), base + "/big.bin")
    data = (bytearray(range(256)) * 800)[:200000]
    assert handle.cursor().write(data) == 200000
    assert handler.writes == [65536, 65536, 65536, 3392]
    assert handle.read_bytes() == bytes(data)


def test_stream_bytes():
    cursor = buffer().cursor()
    assert list(cursor.stream_bytes(4)) == [b"0123", b"4567", b"89"] and cursor.tell() == 10
    cursor.seek(8)
    assert list(cursor.stream_bytes()) == [b"89"]
    with pytest.raises(ValueError, match="batch_size must be greater than zero"):
        cursor.stream_bytes(0)


def test_a_closed_cursor_refuses_all_but_its_answers():
    handle = buffer()
    cursor = handle.cursor(3)
    assert cursor.close() is None and cursor.close() is None
    for call in (lambda c: c.read(1), lambda c: c.write(b"x"), lambda c: c.seek(0), lambda c: c.tell(),
                 lambda c: c.flush(), lambda c: c.readable(), lambda c: c.__enter__(), lambda c: c.stream_bytes(),
                 lambda c: c.readinto(bytearray(1))):
        with pytest.raises(ValueError, match=CLOSED):
            call(cursor)
    with pytest.raises(ValueError, match=CLOSED):
        cursor.position = 1
    assert cursor.closed and cursor.position == 3 and cursor.handle is handle
    assert handle.read_bytes() == b"0123456789"
    with handle.cursor() as again:
        assert again.read(1) == b"0" and again.readable() and again.seekable() and again.writable()
    assert again.closed
    with pytest.raises(KeyError):
        with handle.cursor():
            raise KeyError("propagates")


def test_zero_byte_reads_and_cursors_over_a_consumed_handle():
    handle = buffer()
    cursor = handle.cursor()
    handle.buffered()
    assert cursor.read(0) == b""
    with pytest.raises(ValueError, match="this handle was consumed by a conversion"):
        cursor.read(1)
    # A consumed handle still hands out a cursor.
    assert handle.cursor(10).position == 10
    with pytest.raises(OverflowError):
        handle.cursor(-1)


class RefusedWrites(pafs.FSSpecHandler):
    def open_output_stream(self, path, metadata=None):
        stream = super().open_output_stream(path, metadata)

        class Refusing:
            def write(self, data):
                raise PermissionError("write refused")

            def __getattr__(self, name):
                return getattr(stream, name)

        return pa.PythonFile(Refusing(), mode="w")


def test_a_failing_flush_is_replayed_by_both_closes(base):
    # A coded handle encodes what it holds when flushed: the flush writes.
    stored = native.FsFile(pafs.PyFileSystem(RefusedWrites(fsspec.filesystem("memory"))), base + "/f.gz")
    cursor = stored.into_coded("gzip").cursor()
    assert cursor.write(b"abc") == 3
    raised = []
    for _ in range(2):
        with pytest.raises(OSError) as failure:
            cursor.close()
        raised.append((type(failure.value), str(failure.value)))
    assert raised[0] == raised[1] and "write refused" in raised[0][1]
    assert cursor.closed


def test_a_bound_cursor_reads_through_one_stream(memory, base):
    handle = native.FsFile(memory, base + "/f")
    handle.write_bytes(b"0123456789")
    cursor = handle.cursor(2)
    assert cursor.read(3) == b"234" and cursor.seek(-2, 2) == 8 and cursor.read() == b"89"
    # A write closes the read stream; the next read opens one at the new position.
    assert cursor.write(b"AB") == 2 and cursor.read() == b""
    cursor.position = 1
    assert cursor.read() == b"123456789AB"
    # A coded layer answers the bound file's binding: its cursor reads the stored bytes.
    stored = native.FsFile(memory, base + "/g.gz")
    stored.write_bytes(gzip.compress(b"plain"))
    assert stored.into_coded("gzip").cursor().read(2) == b"\x1f\x8b"


@pytest.mark.parametrize(
    "peer",
    [lambda c: io.BufferedReader(c).read(), lambda c: io.TextIOWrapper(io.BufferedReader(c)).read().encode()],
)
def test_python_peers_read_through_a_cursor(peer):
    assert peer(buffer(b"line one\nline two\n").cursor()) == b"line one\nline two\n"


def test_shutil_copies_through_cursors(tmp_path):
    source = native.LocalFile(tmp_path / "in.bin")
    source.write_bytes(bytes(range(256)) * 400)
    target = native.LocalFile(tmp_path / "out.bin")
    with source.cursor() as reader, target.cursor() as writer:
        shutil.copyfileobj(reader, writer)
    assert (tmp_path / "out.bin").read_bytes() == bytes(range(256)) * 400


# ----- PyArrow streams --------------------------------------------------------

TABLE = pa.table({"a": [1, 2, 3], "b": ["x", "y", "z"]})


def test_parquet_through_a_buffer_and_a_local_file(tmp_path):
    memory = buffer(b"old bytes")
    stream = memory.open_output_stream()
    assert memory.read_bytes() == b""
    pq.write_table(TABLE, stream)
    stream.close()
    assert pq.read_table(memory.open_input_file()).equals(TABLE)
    local = native.LocalFile(tmp_path / "t.parquet")
    local.write_bytes(b"old")
    with local.open_output_stream() as out:
        pq.write_table(TABLE, out)
    assert pq.read_table(local.open_input_file()).equals(TABLE)
    assert pq.read_table(tmp_path / "t.parquet").equals(TABLE)
    first, second = local.open_input_file(), local.open_input_file()
    assert first.read(4) == b"PAR1" and second.read(4) == b"PAR1"
    # A path that resolves when used is written in place.
    path = native.IOBase(tmp_path / "p.parquet")
    with path.open_output_stream() as out:
        pq.write_table(TABLE, out)
    assert type(path) is native.LocalPath and pq.read_table(tmp_path / "p.parquet").equals(TABLE)


def test_an_abandoned_stream_leaves_the_stored_file(tmp_path):
    local = native.LocalFile(tmp_path / "kept.bin")
    local.write_bytes(b"stored")
    stream = local.open_output_stream()
    stream.write(b"partial")
    stream.flush()
    assert (tmp_path / "kept.bin").read_bytes() == b"stored" and local.read_bytes() == b"stored"
    del stream
    assert (tmp_path / "kept.bin").read_bytes() == b"stored"
    assert [p.name for p in tmp_path.iterdir()] == ["kept.bin"]
    # Converted meanwhile, the handle publishes nothing: the close is refused.
    stream = local.open_output_stream()
    stream.write(b"lost")
    local.buffered()
    with pytest.raises(ValueError, match="this handle was consumed by a conversion"):
        stream.close()
    assert (tmp_path / "kept.bin").read_bytes() == b"stored"


def test_gzip_and_append_streams():
    handle = buffer(b"")
    with handle.open_output_stream(compression="gzip") as out:
        out.write(b"coded text")
    assert gzip.decompress(handle.read_bytes()) == b"coded text"
    assert handle.open_input_stream(compression="gzip").read() == b"coded text"
    ten = buffer(b"0123456789")
    with ten.open_append_stream() as out:
        out.write(b"!")
    assert ten.read_bytes() == b"0123456789!"


def test_stream_argument_refusals_leave_the_bytes(tmp_path):
    handle = buffer(b"kept")
    with pytest.raises(ValueError):
        handle.open_output_stream(compression="no-such-codec")
    assert handle.read_bytes() == b"kept"
    with pytest.raises(TypeError, match="buffer_size"):
        handle.open_input_stream(buffer_size="x")
    with pytest.raises(TypeError, match="compression"):
        handle.open_input_stream(compression=5)
    local = native.LocalFile(tmp_path / "m.bin")
    local.write_bytes(b"kept")
    for member, text in (("open_output_stream", "output"), ("open_append_stream", "append")):
        with pytest.raises(io.UnsupportedOperation, match=f"filesystem native IOBase does not support {text} metadata"):
            getattr(local, member)(metadata={})
    assert local.read_bytes() == b"kept"


class Recorded(pafs.FSSpecHandler):
    """Records what the four opens are handed."""

    def __init__(self, fs):
        super().__init__(fs)
        self.calls = []

    def open_output_stream(self, path, metadata=None):
        self.calls.append(("open_output_stream", path, metadata))
        return super().open_output_stream(path, metadata)

    def open_input_file(self, path):
        # Some file systems refuse a directory as a plain permission failure.
        if self.fs.isdir(path):
            raise PermissionError("refused")
        return super().open_input_file(path)


def test_a_python_file_system_is_handed_the_call(base):
    handler = Recorded(fsspec.filesystem("memory"))
    filesystem = pafs.PyFileSystem(handler)
    handle = native.FsFile(filesystem, base + "/f.bin")
    with handle.open_output_stream(metadata={}) as out:
        out.write(b"bytes")
    assert handler.calls == [("open_output_stream", base + "/f.bin", {})]
    theirs = filesystem.open_input_file(base + "/f.bin")
    ours = handle.open_input_file()
    assert type(ours) is type(theirs) and ours.read() == b"bytes"
    assert handle.open_input_stream(compression=None).read() == b"bytes"
    folder = native.FsFolder(filesystem, base)
    with pytest.raises(IsADirectoryError, match=f"expected a file at {base}$"):
        folder.open_input_file()
