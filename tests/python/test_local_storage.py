"""The local kinds: roles and media types by location, joins, deletions that
never follow a link, folder writes, published lengths, and the replacement
that keeps a stored file whole until it is published."""
import os
import stat
import subprocess
import sys
import textwrap

import fastavro
import pyarrow as pa
import pyarrow.fs as pafs
import pyarrow.ipc as ipc
import pyarrow.parquet as pq
import pytest

import tessmar._native as native


@pytest.mark.parametrize(
    "name, media, codec",
    [
        ("data.json.gz", "application/json;encodings=application/gzip", "gzip"),
        ("table.csv", "text/csv", None),
        ("plain", "inode/file", None),
        ("x.parquet", "application/vnd.apache.parquet", None),
    ],
)
def test_file_media_types_follow_the_name(tmp_path, name, media, codec):
    handle = native.LocalFile(tmp_path / name)
    assert str(handle.media_type) == media and handle.codec == codec
    assert handle.is_io()
    assert handle.is_atomic() is (name != "table.csv" and name != "x.parquet")


def test_file_roles_and_declarations(tmp_path):
    assert native.LocalFile(tmp_path).kind == "file"  # whatever is there
    missing = native.LocalFile(tmp_path / "gone")
    assert missing.kind == "unknown" and not missing.is_dir() and not missing.exists()
    table = native.LocalFile(tmp_path / "t.parquet")
    assert not table.is_atomic()
    table.media_type = "application/json"
    assert table.is_atomic()


def test_path_roles_come_from_the_location(tmp_path):
    for text in (f"{tmp_path.as_uri()}/nothing/", f"{tmp_path.as_uri()}/*.csv"):
        handle = native.LocalPath(text)
        assert handle.kind == "directory" and str(handle.media_type) == "inode/directory"
    missing = native.LocalPath(tmp_path / "m.csv")
    assert missing.kind == "unknown" and not missing.is_dir()
    assert str(missing.media_type) == "text/csv" and not missing.is_atomic()
    child = missing / "below.bin"
    assert type(child) is native.LocalPath and not (tmp_path / "m.csv").exists()
    (tmp_path / "f.txt").write_bytes(b"x")
    on_file = native.LocalPath(tmp_path / "f.txt")
    assert on_file.kind == "file"
    with pytest.raises(ValueError, match=f"expected a container to resolve seg against, got {on_file.url}$"):
        on_file.joinpath("seg")
    assert type(native.LocalPath(tmp_path).as_file()) is native.LocalFile


def test_folder_joins_pick_the_role_of_the_child(tmp_path):
    (tmp_path / "sub").mkdir()
    folder = native.LocalFolder(tmp_path)
    assert type(folder / "sub") is native.LocalFolder
    assert type(folder / "new/") is native.LocalFolder
    assert type(folder / "missing.bin") is native.LocalFile
    assert type(folder.parent) is native.LocalFolder
    folder.media_type = "text/csv"
    assert str(folder.media_type) == "inode/directory"


def test_folder_removal_and_clearing(tmp_path):
    top = tmp_path / "top"
    (top / "sub").mkdir(parents=True)
    (top / "sub" / "a.txt").write_bytes(b"a")
    (top / ".hidden").write_bytes(b"h")
    folder = native.LocalFolder(top)
    with pytest.raises(OSError, match=r"expected an empty container to remove, got .*top, which still has children; "
                       "pass recursive to delete them too"):
        folder.remove()
    assert (top / "sub" / "a.txt").exists()
    folder.clear()
    assert top.is_dir() and list(top.iterdir()) == []
    folder.remove(recursive=True)
    assert not top.exists()
    folder.remove(recursive=True)
    folder.clear()
    assert not top.exists()


def test_recursive_removal_never_follows_a_link(tmp_path):
    outside = tmp_path / "outside"
    outside.mkdir()
    (outside / "keep.txt").write_bytes(b"keep")
    tree = tmp_path / "tree"
    tree.mkdir()
    (tree / "link").symlink_to(outside)
    (tree / "file-link").symlink_to(outside / "keep.txt")
    native.LocalFolder(tree).remove(recursive=True)
    assert not tree.exists()
    assert (outside / "keep.txt").read_bytes() == b"keep"


def test_folder_writes_make_the_directory_then_refuse_bytes(tmp_path):
    folder = native.LocalFolder(tmp_path / "a" / "b")
    folder.write_bytes(b"")
    assert (tmp_path / "a" / "b").is_dir()
    with pytest.raises(IsADirectoryError, match=f"expected a file to write 3 bytes into, got the directory {folder.url}$"):
        folder.write_bytes(b"abc")
    assert folder.append_bytes(b"") == 0 and folder.read_bytes() == b""
    with pytest.raises(IsADirectoryError, match="expected a truncation to 0 for the directory"):
        folder.truncate(1)


def test_file_clear_and_remove_keep_absence(tmp_path):
    path = tmp_path / "f.bin"
    path.write_bytes(b"full")
    handle = native.LocalFile(path)
    handle.clear()
    assert path.read_bytes() == b""
    handle.remove()
    assert not path.exists()
    handle.clear()
    assert not path.exists()
    handle.write_bytes(b"again")  # the handle stays usable
    assert path.read_bytes() == b"again"


def test_published_length_is_the_written_length(tmp_path):
    path = tmp_path / "r.bin"
    handle = native.LocalFile(path)
    handle.reserve(1 << 20)
    handle.pwrite(0, b"abc")
    assert handle.capacity >= 1 << 20 and handle.size == 3
    handle.close()
    assert path.read_bytes() == b"abc"
    handle.truncate(1)
    assert path.read_bytes() == b"abc"  # a cut is published by flush or close
    handle.flush()
    assert path.read_bytes() == b"a"
    # Bytes an unpublished cut still keeps on disk read as zeros in a gap.
    path.write_bytes(b"abcdefgh")
    again = native.LocalFile(path)
    again.pwrite(7, b"H")  # in place: no replacement
    again.truncate(2)
    again.pwrite(5, b"x")
    assert again.read_bytes() == b"ab\0\0\0x"
    again.close()
    assert path.read_bytes() == b"ab\0\0\0x"


def test_a_replacement_is_published_whole_or_not_at_all(tmp_path):
    path = tmp_path / "v.txt"
    path.write_bytes(b"old value")
    os.chmod(path, 0o640)
    handle = native.LocalFile(path)
    handle.truncate(0)
    handle.pwrite(0, b"new")
    temporaries = [p for p in tmp_path.iterdir() if p != path]
    assert len(temporaries) == 1 and ".tessmar-write-" in temporaries[0].name
    assert stat.S_IMODE(temporaries[0].stat().st_mode) == 0o600
    assert path.read_bytes() == b"old value" and handle.read_bytes() == b"new"
    del handle  # dropped before publishing: the stored file stays whole
    assert path.read_bytes() == b"old value" and list(tmp_path.iterdir()) == [path]
    native.LocalFile(path).write_bytes(b"replaced")
    assert path.read_bytes() == b"replaced" and stat.S_IMODE(path.stat().st_mode) == 0o640
    assert list(tmp_path.iterdir()) == [path]


def test_a_replacement_follows_a_link_and_writes_hard_links_in_place(tmp_path):
    target = tmp_path / "target.txt"
    target.write_bytes(b"1")
    link = tmp_path / "link.txt"
    link.symlink_to(target)
    native.LocalFile(link).write_bytes(b"22")
    assert link.is_symlink() and target.read_bytes() == b"22"
    twin = tmp_path / "twin.txt"
    os.link(target, twin)
    native.LocalFile(target).write_bytes(b"333")
    assert twin.read_bytes() == b"333"  # still one file under both names


def test_a_replacement_cut_by_the_file_size_limit_keeps_the_old_bytes(tmp_path):
    path = tmp_path / "big.bin"
    path.write_bytes(b"precious")
    script = textwrap.dedent(
        f"""
        import resource, signal
        import tessmar._native as native
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (4096, 4096))
        try:
            native.LocalFile({str(path)!r}).write_bytes(b"x" * 100000)
        except OSError as error:
            print("refused", error)
        """
    )
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, check=True)
    assert done.stdout.startswith("refused")
    assert path.read_bytes() == b"precious"
    assert list(tmp_path.iterdir()) == [path]


def test_pyarrow_reads_what_we_write_and_we_read_what_it_writes(tmp_path):
    local = pafs.LocalFileSystem()
    data = bytes(range(256)) * 1000
    native.LocalFile(tmp_path / "ours.bin").write_bytes(data)
    assert local.open_input_file(str(tmp_path / "ours.bin")).readall() == data
    with local.open_output_stream(str(tmp_path / "theirs.bin")) as out:
        out.write(data[::-1])
    assert native.LocalFile(tmp_path / "theirs.bin").read_bytes() == data[::-1]
    native.FsFile(local, str(tmp_path / "bound.bin")).write_bytes(data)
    assert local.open_input_file(str(tmp_path / "bound.bin")).readall() == data
    assert native.FsFile(local, str(tmp_path / "theirs.bin")).read_bytes() == data[::-1]


def test_partitions_of_every_located_kind(tmp_path):
    leaf = tmp_path / "year=2024" / "plain" / "month=05" / "part.avro.gz"
    leaf.parent.mkdir(parents=True)
    leaf.write_bytes(b"")
    pairs = (("year", "2024"), ("month", "05"))
    handles = [
        native.IOBase(leaf), native.LocalFile(leaf), native.LocalPath(leaf), native.LocalFolder(leaf.parent),
        native.LocalFile(leaf).buffered(), native.LocalFile(leaf).into_coded(), native.LocalFile(leaf).into_media(),
        native.FsFile(pafs.LocalFileSystem(), str(leaf)),
    ]
    for handle in handles:
        assert handle.partitions == pairs, repr(handle)
    assert native.IOBase.from_bytes(b"").partitions == ()
    assert native.IOBase.from_bytes(b"").buffered().partitions == ()


ROWS = pa.table({"a": pa.array([1, 2], pa.int64())})


def read_parquet(path):
    return pq.read_table(path)


def read_stream(path):
    with pa.memory_map(str(path)) as source:
        return ipc.open_stream(source).read_all()


def read_avro(path):
    with open(path, "rb") as f:
        return pa.Table.from_pylist(list(fastavro.reader(f)), schema=ROWS.schema)


@pytest.mark.parametrize("name, peer", [("t.parquet", read_parquet), ("t.avro", read_avro), ("t.arrows", read_stream)])
def test_a_medium_over_nothing_opens_and_fails_its_counts_as_missing(tmp_path, name, peer):
    medium = native.LocalFile(tmp_path / name).into_media()
    medium.open()  # nothing is cached: a write may still create the file
    for count in (lambda: medium.row_size, lambda: medium.column_size):
        with pytest.raises(ValueError, match=f'expected a file at "{(tmp_path / name).as_uri()}", got nothing'):
            count()
    medium.append_arrow_table(ROWS)
    assert medium.row_size == 2 and medium.column_size == 1
    assert peer(tmp_path / name).equals(ROWS)


def test_a_folder_read_through_a_file_handle_is_a_directory(tmp_path):
    folder = tmp_path / "d.parquet"
    folder.mkdir()
    reads = [
        lambda h: h.read_bytes(), lambda h: h.read_range_bytes(0, 4), lambda h: h.pread_exact(0, 1),
        lambda h: h.read_arrow_reader(), lambda h: h.buffered().read_bytes(),
    ]
    for read in reads:
        with pytest.raises(IsADirectoryError, match="Is a directory"):
            read(native.LocalFile(folder))
    # The counts answer every failure as `ValueError` with the same text.
    for count in (lambda h: h.row_size, lambda h: h.into_media().row_size):
        with pytest.raises(ValueError, match="Is a directory"):
            count(native.LocalFile(folder))
    # The bytes of a missing file are still none at all.
    assert native.LocalFile(tmp_path / "gone").read_bytes() == b""


HANDLE_KINDS = {
    "LocalFile": native.LocalFile,
    "LocalPath": native.LocalPath,
    "IOBase": lambda path: native.IOBase(path.as_uri()),
}
STORED = {"parquet": pq.read_table, "avro": None, "arrows": lambda p: ipc.open_stream(p).read_all(),
          "arrow": lambda p: ipc.open_file(p).read_all()}


def ids_of(path):
    return sorted(native.LocalFile(path).read_arrow_reader().read_all().column("id").to_pylist())


def one_row(value):
    return pa.table({"id": pa.array([value], pa.int64())})


@pytest.mark.parametrize("ext", list(STORED))
@pytest.mark.parametrize("kind", list(HANDLE_KINDS))
def test_handles_on_one_file_commit_onto_what_the_others_stored(tmp_path, kind, ext):
    # Each handle keeps its file open between calls; another handle's
    # replacement must neither be hidden from its reads nor undone by its
    # next commit.
    path = tmp_path / f"shared.{ext}"
    first, second = HANDLE_KINDS[kind](path), HANDLE_KINDS[kind](path)
    first.write_arrow(one_row(0))
    first.append_arrow_table(one_row(1))
    second.append_arrow_table(one_row(2))
    assert sorted(first.read_arrow_reader().read_all().column("id").to_pylist()) == [0, 1, 2]
    assert first.row_size == 3
    first.merge_arrow_table(one_row(3), merge_by=["id"])
    second.append_arrow_table(one_row(4))
    first.append_arrow_table(one_row(5))
    assert ids_of(path) == [0, 1, 2, 3, 4, 5]
    second.overwrite_arrow_table(one_row(9))
    first.append_arrow_table(one_row(10))
    assert ids_of(path) == [9, 10]
    if STORED[ext] is not None:
        assert sorted(STORED[ext](str(path)).column("id").to_pylist()) == [9, 10]
    else:
        with open(path, "rb") as stored:
            assert sorted(r["id"] for r in fastavro.reader(stored)) == [9, 10]


def test_byte_appends_and_text_lines_land_after_what_other_handles_wrote(tmp_path):
    first, second = native.LocalFile(tmp_path / "b.bin"), native.LocalFile(tmp_path / "b.bin")
    first.write_bytes(b"A")
    first.append_bytes(b"B")
    second.append_bytes(b"C")
    first.append_bytes(b"D")
    assert (tmp_path / "b.bin").read_bytes() == b"ABCD"
    second.write_bytes(b"xyz")
    assert first.read_bytes() == b"xyz"
    for name in ("log.txt", "log.txt.gz"):
        first, second = native.LocalFile(tmp_path / name), native.LocalFile(tmp_path / name)
        first.write_arrow(pa.table({"body": ["a"]}))
        second.append_arrow_table(pa.table({"body": ["b"]}))
        first.append_arrow_table(pa.table({"body": ["c"]}))
        assert [str(line) for line in native.LocalFile(tmp_path / name).read_text_lines()] == ["a", "b", "c"]


def _append_rows(path, start, count):
    handle = native.LocalFile(path)
    for value in range(start, start + count):
        handle.append_arrow_table(one_row(value))


@pytest.mark.parametrize("ext", ["parquet", "avro", "arrows", "txt"])
def test_commits_from_threads_and_processes_keep_every_row(tmp_path, ext):
    import multiprocessing
    import threading

    path = tmp_path / f"many.{ext}"
    if ext == "txt":
        native.LocalFile(path).write_arrow(pa.table({"body": ["0"]}))
        row = lambda value: pa.table({"body": [str(value)]})  # noqa: E731
    else:
        native.LocalFile(path).write_arrow(one_row(0))
        row = one_row
    threads = [threading.Thread(target=lambda k=k: [native.LocalFile(path).append_arrow_table(row(k * 100 + i))
                                                    for i in range(1, 11)]) for k in range(4)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    context = multiprocessing.get_context("spawn")
    if ext != "txt":
        workers = [context.Process(target=_append_rows, args=(path, 1000 * k, 10)) for k in (1, 2, 3)]
        for worker in workers:
            worker.start()
        for worker in workers:
            worker.join()
        assert [worker.exitcode for worker in workers] == [0, 0, 0]
        want = [0] + [k * 100 + i for k in range(4) for i in range(1, 11)] + [1000 * k + i for k in (1, 2, 3)
                                                                               for i in range(10)]
        assert ids_of(path) == sorted(want)
    else:
        lines = sorted(int(str(line)) for line in native.LocalFile(path).read_text_lines())
        assert lines == sorted([0] + [k * 100 + i for k in range(4) for i in range(1, 11)])


def test_a_commit_fed_by_a_commit_into_the_same_file_is_refused_not_waited_for(tmp_path):
    path = tmp_path / "r.parquet"
    native.LocalFile(path).write_arrow(one_row(0))
    stored = path.read_bytes()

    def batches():
        yield one_row(1).to_batches()[0]
        native.LocalFile(path).append_arrow_table(one_row(2))
        yield one_row(3).to_batches()[0]

    source = pa.RecordBatchReader.from_batches(one_row(0).schema, batches())
    with pytest.raises(ValueError, match="is already running on this thread: it would wait for itself"):
        native.LocalFile(path).append_arrow_reader(source)
    assert path.read_bytes() == stored


def test_writers_racing_to_create_one_file_store_their_rows_or_are_refused(tmp_path):
    import threading

    for trial in range(5):
        path = tmp_path / f"t{trial}" / "new.parquet"
        start = threading.Barrier(4)
        stored, refused = [], []

        def create(value):
            start.wait()
            try:
                native.LocalFile(path).append_arrow_table(one_row(value))
                stored.append(value)
            except FileExistsError as refusal:
                refused.append(str(refusal))

        threads = [threading.Thread(target=create, args=(value,)) for value in range(4)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        assert ids_of(path) == sorted(stored)
        assert all("got an existing file" in text for text in refused) and len(stored) + len(refused) == 4


def test_handles_on_members_of_one_archive_write_onto_what_the_others_stored(tmp_path):
    import zipfile

    archive = tmp_path / "a.zip"
    with zipfile.ZipFile(archive, "w") as out:
        out.writestr("other", b"x" * 100)
    member = lambda name: native.IOBase(f"{archive.as_uri()}#{name}")  # noqa: E731
    # Every handle is made before any of them writes: each keeps the archive's
    # directory it read first.
    first, second, text, rows_first, rows_second = (member(name) for name in
                                                    ("a.txt", "b.txt", "c.txt", "m.parquet", "m.parquet"))
    first.write_bytes(b"AAAA")
    second.write_bytes(b"BBBB")
    rows_first.write_arrow(one_row(0))
    rows_first.append_arrow_table(one_row(1))
    rows_second.append_arrow_table(one_row(2))
    text.write_bytes(b"CCCC")
    rows_first.append_arrow_table(one_row(3))
    with zipfile.ZipFile(archive) as stored:
        assert stored.testzip() is None
        assert {name: stored.read(name)[:4] for name in stored.namelist() if name != "m.parquet"} == {
            "other": b"xxxx", "a.txt": b"AAAA", "b.txt": b"BBBB", "c.txt": b"CCCC"}
        assert sorted(pq.read_table(pa.BufferReader(stored.read("m.parquet"))).column("id").to_pylist()) == [0, 1, 2, 3]


def test_an_error_unwinding_past_a_handle_whose_last_write_back_logs_stays_the_error(tmp_path, caplog):
    import zipfile

    archive = tmp_path / "a.zip"
    with zipfile.ZipFile(archive, "w") as out:
        for name, data in (("a.txt", b"alpha"), ("b.txt", b"beta"), ("c.txt", b"gamma")):
            out.writestr(name, data)
    damaged = bytearray(archive.read_bytes())
    damaged[damaged.find(b"PK\x03\x04", 1)] ^= 0xFF
    archive.write_bytes(bytes(damaged))
    # The temporary handle goes while the removal's error unwinds; its write-back fails and logs.
    with pytest.raises(ValueError, match="expected a local file header"):
        native.IOBase(f"{archive.as_uri()}#a.txt").remove()
    assert archive.read_bytes() == bytes(damaged)


@pytest.mark.parametrize("offsets", ["from the stub", "from the file's start"])
def test_removals_keep_the_bytes_before_an_archives_first_member(tmp_path, offsets):
    import zipfile

    stub = b"#!/bin/sh\nexit 0\n"
    archive = tmp_path / "self.zip"
    if offsets == "from the stub":
        with zipfile.ZipFile(tmp_path / "plain.zip", "w") as out:
            out.writestr("s1.txt", b"one")
            out.writestr("s2.txt", b"two")
        archive.write_bytes(stub + (tmp_path / "plain.zip").read_bytes())
    else:
        archive.write_bytes(stub)
        with zipfile.ZipFile(archive, "a") as out:  # appending mode counts offsets from the file's start
            out.writestr("s1.txt", b"one")
            out.writestr("s2.txt", b"two")
    native.IOBase(f"{archive.as_uri()}#s1.txt").remove()
    native.IOBase(f"{archive.as_uri()}#s3.txt").write_bytes(b"three")
    native.IOBase(f"{archive.as_uri()}#s2.txt").remove()
    assert archive.read_bytes().startswith(stub)
    with zipfile.ZipFile(archive) as stored:
        assert stored.testzip() is None and {n: stored.read(n) for n in stored.namelist()} == {"s3.txt": b"three"}


@pytest.mark.parametrize(("member", "refusal"), [("f.txt/child", NotADirectoryError), ("emptydir", IsADirectoryError),
                                                 ("d", IsADirectoryError)])
def test_a_member_write_that_would_make_one_path_a_file_and_a_folder_is_refused(tmp_path, member, refusal):
    # No extractor can lay out such an archive, as the local disk refuses such a file.
    import zipfile

    archive = tmp_path / "a.zip"
    with zipfile.ZipFile(archive, "w") as out:
        out.writestr("f.txt", b"f")
        out.writestr("emptydir/", b"")
        out.writestr("d/x", b"x")
    stored = archive.read_bytes()
    with pytest.raises(refusal):
        native.IOBase(f"{archive.as_uri()}#{member}").write_bytes(b"c")
    assert archive.read_bytes() == stored
    native.IOBase(f"{archive.as_uri()}#d/y").write_bytes(b"y")
    with zipfile.ZipFile(archive) as out:
        assert out.testzip() is None and sorted(out.namelist()) == ["d/x", "d/y", "emptydir/", "f.txt"]
