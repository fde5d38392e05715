"""Local files, memory buffers and bound locations against their peers:
what Python's own files and io.BytesIO hold after the same writes, pyarrow's
file systems, and the environment the home folder is read from."""
import io
import os
import random

import pyarrow.fs as pafs
import pytest

import tessmar._native as native


def writes(seed):
    rng = random.Random(seed)
    return [(rng.randrange(0, 200_000), rng.randbytes(rng.randrange(0, 5000))) for _ in range(60)]


def reference(steps):
    out = bytearray()
    for offset, data in steps:
        if offset > len(out):
            out.extend(bytes(offset - len(out)))  # gaps read as zeros
        out[offset:offset + len(data)] = data
    return bytes(out)


@pytest.mark.parametrize("seed", [1, 2])
def test_scattered_writes_match_python_files_and_bytesio(tmp_path, seed):
    steps = writes(seed)
    target = tmp_path / "sub" / "scattered.bin"
    handle = native.LocalFile(target)
    buffer = native.IOBase.from_bytes()
    peer = io.BytesIO()
    for offset, data in steps:
        handle.pwrite(offset, data)
        buffer.pwrite(offset, data)
        peer.seek(offset)
        peer.write(data)
    expected = reference(steps)
    assert peer.getvalue() == expected
    assert buffer.read_bytes() == expected
    assert handle.read_bytes() == expected and handle.size == len(expected)
    handle.close()
    with open(target, "rb") as raw:
        assert raw.read() == expected  # on disk exactly the content, no growth room


def test_a_buffered_cache_over_a_local_file_stays_coherent(tmp_path):
    target = tmp_path / "paged.bin"
    target.write_bytes(bytes(range(256)) * 64)
    cache = native.LocalFile(target).buffered(page_size=64, max_bytes=256)
    assert cache.page_size == 64 and cache.max_bytes == 256
    for offset in range(0, 16384 - 90, 100):
        assert cache.pread_exact(offset, 90) == target.read_bytes()[offset:offset + 90]
    assert cache.pread_exact(16374, 10) == target.read_bytes()[-10:]
    assert cache.cached_bytes <= 256 + 2 * 64  # the two pinned pages may go over
    assert cache.has_cached_page(0) and cache.has_cached_page(16383 // 64)
    cache.pwrite(130, b"XYZ")
    cache.truncate(1000)
    assert cache.read_bytes() == (bytes(range(256)) * 64)[:130] + b"XYZ" + (bytes(range(256)) * 64)[133:1000]
    cache.close()
    assert target.stat().st_size == 1000


@pytest.mark.parametrize(
    "home, profile, expected",
    [("/home/u", None, "/home/u"), ("/home/u/", None, "/home/u/"), ("", "/home/v", "/home/v"), (None, "/home/w", "/home/w")],
)
def test_home_and_config_folders_follow_the_environment(monkeypatch, home, profile, expected):
    for name, value in (("HOME", home), ("USERPROFILE", profile)):
        if value is None:
            monkeypatch.delenv(name, raising=False)
        else:
            monkeypatch.setenv(name, value)
    assert native.LocalFolder.home().url.path.rstrip("/") == expected.rstrip("/")
    assert native.LocalFolder.config().url.path.rstrip("/") == expected.rstrip("/") + "/.config"


def test_without_a_home_variable_both_folders_are_refused(monkeypatch):
    monkeypatch.delenv("HOME", raising=False)
    monkeypatch.delenv("USERPROFILE", raising=False)
    for folder in (native.LocalFolder.home, native.LocalFolder.config):
        with pytest.raises(ValueError, match='expected a home directory at "HOME or USERPROFILE", got nothing'):
            folder()


def test_only_a_root_binding_empties_the_file_system(tmp_path):
    (tmp_path / "keep").mkdir()
    (tmp_path / "keep" / "x.txt").write_bytes(b"x")
    tree = pafs.SubTreeFileSystem(str(tmp_path), pafs.LocalFileSystem())
    with pytest.raises(Exception, match="delete_root_dir_contents from a non-root bound location"):
        native.IOBase.from_fs(tree, "keep").delete_root_dir_contents()
    assert (tmp_path / "keep" / "x.txt").exists()
    native.IOBase.from_fs(tree, "").delete_root_dir_contents()
    assert list(tmp_path.iterdir()) == []


def test_bound_parents_cut_their_uri_too():
    tree = pafs.LocalFileSystem()
    child = native.IOBase.from_fs(tree, "/data/a/b.csv", uri="s3://user:pw@bucket/a/b.csv?versionId=1")
    parent = child.parent
    assert parent.path == "/data/a"
    assert parent.masked_uri == "s3://***@bucket/a?versionId=1"
    assert parent.parent.masked_uri == "s3://***@bucket?versionId=1"
    assert parent.parent.parent.masked_uri is None  # the bucket has no parent URI, the path still does


def test_local_paths_resolve_both_ways_and_refuse_as_folders(tmp_path):
    (tmp_path / "dir" / "inner").mkdir(parents=True)
    folder = native.LocalPath(tmp_path / "dir")
    assert type(folder.parent) is native.LocalPath
    with pytest.raises(IsADirectoryError, match=f"expected a file to write 3 bytes into, got the directory {folder.url}"):
        folder.pwrite(0, b"abc")
    with pytest.raises(IsADirectoryError, match=f"expected a truncation to 0 for the directory {folder.url}, got 5"):
        folder.truncate(5)
    with pytest.raises(OSError, match="which still has children; pass recursive to delete them too"):
        folder.remove()
    assert (tmp_path / "dir" / "inner").is_dir()
    folder.clear()
    assert list((tmp_path / "dir").iterdir()) == []
    file = native.LocalPath(tmp_path / "new" / "f.bin")
    assert file.size == 0 and not (tmp_path / "new").exists()
    file.pwrite(0, b"abc")
    assert file.size == 3 and (tmp_path / "new" / "f.bin").read_bytes() == b"abc"
    file.clear()
    assert (tmp_path / "new" / "f.bin").read_bytes() == b""
    file.remove()
    file.pwrite(0, b"again")
    assert (tmp_path / "new" / "f.bin").read_bytes() == b"again"
    trailing = native.LocalPath(f"{(tmp_path / 'made').as_uri()}/")
    trailing.truncate(0)
    assert (tmp_path / "made").is_dir()


def answer(call):
    try:
        return call()
    except Exception as error:  # noqa: BLE001 - both paths must raise alike
        return type(error), str(error)


def test_buffer_pwrite_of_exact_bytes_matches_every_other_argument_form():
    # `pwrite(int, bytes)` by position on a memory buffer takes a short path;
    # keywords, int and bytes subclasses and other bytes-like data take the
    # general one. All must leave the same bytes and answer the same counts.
    class Offset(int):
        pass

    class Data(bytes):
        pass

    steps = writes(3) + [(0, b""), (2**20, b""), (7, b"tail")]
    forms = [
        lambda write, offset, data: write(offset, data),
        lambda write, offset, data: write(offset, data=data),
        lambda write, offset, data: write(offset=offset, data=data),
        lambda write, offset, data: write(Offset(offset), data),
        lambda write, offset, data: write(offset, Data(data)),
        lambda write, offset, data: write(offset, bytearray(data)),
        lambda write, offset, data: write(offset, memoryview(data)),
    ]
    expected = reference(steps)
    for form in forms:
        buffer = native.IOBase.from_bytes()
        counts = [form(buffer.pwrite, offset, data) for offset, data in steps]
        assert counts == [len(data) for _, data in steps]
        assert buffer.read_bytes() == expected
    buffer = native.IOBase.from_bytes(b"abc")
    for offset, error in [(-1, OverflowError), (2**64, OverflowError), ("0", TypeError)]:
        with pytest.raises(error, match="offset"):
            buffer.pwrite(offset, b"x")
    with pytest.raises(TypeError, match="data"):
        buffer.pwrite(0, "text")
    with pytest.raises(TypeError):
        buffer.pwrite(0, b"x", b"y")
    # Writes no buffer can hold fail alike on both paths, changing nothing.
    for offset in [2**63 - 1, 2**64 - 1]:
        errors = []
        for data in [b"xy", bytearray(b"xy")]:
            with pytest.raises(Exception) as caught:
                buffer.pwrite(offset, data)
            errors.append((type(caught.value), str(caught.value)))
        assert errors[0] == errors[1]
    assert buffer.read_bytes() == b"abc"
    # A write inside the buffer's own write is refused on both paths.
    busy = native.IOBase.from_bytes()
    busy.media_type = "application/vnd.apache.arrow.stream"
    refusals = []

    def records():
        refusals.extend(answer(lambda: form(busy.pwrite, 0, b"x")) for form in forms[:2])
        yield {"a": 1}

    busy.write_records(records(), "overwrite")
    assert refusals == [(RuntimeError, "Already borrowed")] * 2


def test_large_buffer_writes_match_bytesio_on_both_paths_after_a_dropped_buffer():
    # Past a few MiB a buffer's storage is mapped, and a dropped buffer's
    # mapping is reused with its old bytes still in it: gaps must read as
    # zeros on the short path and the general one alike.
    mib = 1 << 20
    rng = random.Random(5)
    steps = [
        (0, rng.randbytes(1500 * 1024)),
        (1500 * 1024, rng.randbytes(mib)),  # an append crossing into mapped storage
        (5 * mib, rng.randbytes(4096)),  # a gap past the end
        (mib // 2, rng.randbytes(2 * mib)),  # an overlapping rewrite
        (7 * mib, b""),  # zero-length beyond the end
        (7 * mib - 1, b"z"),
        (3, b""),
    ]
    peer = io.BytesIO()
    for offset, data in steps:
        peer.seek(offset)
        peer.write(data)
    for convert in (bytes, bytearray):
        dropped = native.IOBase.from_bytes(b"\xff" * (16 * mib))
        del dropped
        buffer = native.IOBase.from_bytes()
        counts = [buffer.pwrite(offset, convert(data)) for offset, data in steps]
        assert counts == [len(data) for _, data in steps]
        assert buffer.size == len(peer.getvalue())
        assert buffer.read_bytes() == peer.getvalue() == reference(steps)


def test_ranged_reads_of_local_files_and_buffers_match_every_other_argument_form(tmp_path):
    # `read_range_bytes` of exact ints by position reads a buffer straight
    # from its bytes, and (like `pread_exact`) up to 16 KiB of a local file
    # with the interpreter held; keywords and int subclasses take the general
    # path. Both must answer or raise alike, before the file is open, at its
    # end, and after it is cut elsewhere.
    class Offset(int):
        pass

    data = random.Random(4).randbytes(40_000)
    path = tmp_path / "small.bin"
    path.write_bytes(data)
    forms = [
        lambda read, offset, length: read(offset, length),
        lambda read, offset, length: read(offset, length=length),
        lambda read, offset, length: read(Offset(offset), length),
    ]
    cases = [(0, 1), (100, 4096), (4095, 16384), (0, 16385), (39_990, 4096), (39_999, 1), (40_000, 10),
             (2**63, 8), (2**63 - 1, 8), (5, 2**63 - 1), (5, 2**64 - 1), (7, 0), (-1, 4), (3, -1)]

    def local(cut):
        handle = native.LocalFile(path)
        handle.open()
        if cut:
            os.truncate(path, 30_000)
        return handle

    makers = [("local", local, [False, True]), ("buffer", lambda cut: native.IOBase.from_bytes(data), [False])]
    for kind, make, cuts in makers:
        for cut in cuts:
            for offset, length in cases:
                for name in ["read_range_bytes", "pread_exact"]:
                    answers = []
                    for form in forms:
                        handle = make(cut)
                        answers.append(answer(lambda: form(getattr(handle, name), offset, length)))
                        # Read again once open, its bytes in the page cache.
                        answers.append(answer(lambda: form(getattr(handle, name), offset, length)))
                        if cut:
                            path.write_bytes(data)
                    assert all(a == answers[0] for a in answers), (kind, cut, name, offset, length, answers)
                    if not cut and name == "read_range_bytes" and offset >= 0 and length >= 0:
                        assert answers[0] == data[offset:offset + length]
    # A read inside the handle's own write is refused on every form.
    for handle in [native.LocalFile(tmp_path / "busy.arrows"), native.IOBase.from_bytes()]:
        handle.media_type = "application/vnd.apache.arrow.stream"
        refusals = []

        def records():
            refusals.extend(answer(lambda: form(handle.read_range_bytes, 0, 1)) for form in forms)
            refusals.append(answer(lambda: handle.pread_exact(0, 1)))
            yield {"a": 1}

        handle.write_records(records(), "overwrite")
        assert refusals == [(RuntimeError, "Already mutably borrowed")] * (len(forms) + 1)
