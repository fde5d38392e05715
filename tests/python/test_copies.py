"""Copies, moves and coding copies between handles, and the coded handles
that decode as they read, checked against gzip, zlib, zstandard and
pyarrow.fs."""
import gzip
import os
import random
import re
import zipfile
import zlib

import pytest
import zstandard
from pyarrow import fs as pafs

import object_stores
import tessmar._native as native


def lines(n):
    out, i = bytearray(), 0
    while len(out) < n:
        out += b"%08d,trade,%d,%s\n" % (i, i * 7919 % 100003, b"x" * (i % 13))
        i += 1
    return bytes(out[:n])


DATA = lines(223_332)
RANDOM = random.Random(51).randbytes(1_500_000)


def raw_deflate(data, level=6):
    packer = zlib.compressobj(level, zlib.DEFLATED, -zlib.MAX_WBITS)
    return packer.compress(data) + packer.flush()


ENCODE = {
    "gzip": gzip.compress,
    "zlib": zlib.compress,
    "deflate": raw_deflate,
    "zstd": lambda data: zstandard.ZstdCompressor().compress(data),
}
DECODE = {
    "gzip": gzip.decompress,
    "zlib": zlib.decompress,
    "deflate": lambda data: zlib.decompress(data, -zlib.MAX_WBITS),
    "zstd": lambda data: zstandard.ZstdDecompressor().decompressobj().decompress(data),
}
CLASSES = {"gzip": native.Gzip, "zlib": native.Zlib, "deflate": native.Zlib, "zstd": native.Zstd}


def memory(data=b""):
    return native.IOBase.from_bytes(data)


class Recording(pafs.SubTreeFileSystem):
    """A sub-tree of the local disk that records what it is asked."""

    def __init__(self, base, fail_move=False, fail_delete=False):
        super().__init__(str(base), pafs.LocalFileSystem())
        self.calls, self.fail_move, self.fail_delete = [], fail_move, fail_delete

    def open_input_file(self, path):
        self.calls.append(("open_input_file", path))
        return super().open_input_file(path)

    def open_input_stream(self, path, *args, **kwargs):
        self.calls.append(("open_input_stream", path))
        return super().open_input_stream(path, *args, **kwargs)

    def open_output_stream(self, path, *args, **kwargs):
        self.calls.append(("open_output_stream", path))
        return super().open_output_stream(path, *args, **kwargs)

    def copy_file(self, src, dest):
        self.calls.append(("copy_file", src, dest))
        return super().copy_file(src, dest)

    def move(self, src, dest):
        self.calls.append(("move", src, dest))
        if self.fail_move:
            raise OSError("move refused")
        return super().move(src, dest)

    def delete_file(self, path):
        self.calls.append(("delete_file", path))
        if self.fail_delete:
            raise OSError("delete refused")
        return super().delete_file(path)

    def named(self, name):
        return [call for call in self.calls if call[0] == name]


# ----- coded handles ---------------------------------------------------------


@pytest.mark.parametrize("codec", list(ENCODE))
@pytest.mark.parametrize("payload", [DATA, RANDOM], ids=["lines", "random"])
def test_coded_streams_from_positions(codec, payload):
    coded = memory(ENCODE[codec](payload)).into_coded(codec)
    assert type(coded) is CLASSES[codec]
    assert coded.size == len(payload)
    end = len(payload)
    for position, batch in [(0, 65536), (1, 4096), (200_000, 1 << 20), (end - 3, 7), (end, 5), (end + 10, 5)]:
        batches = list(coded.pstream_bytes(position, batch))
        assert b"".join(batches) == payload[position:]
        assert all(len(piece) == batch for piece in batches[:-1])
    assert coded.pread_exact(100_000, 5000) == payload[100_000:105_000]
    assert coded.read_range_bytes(end - 10, 100) == payload[-10:]


@pytest.mark.parametrize(
    ("codec", "stored", "decoded"),
    [
        ("deflate", zlib.compress(DATA), zlib.decompress(zlib.compress(DATA))),
        ("deflate", raw_deflate(RANDOM), zlib.decompressobj(-zlib.MAX_WBITS).decompress(raw_deflate(RANDOM))),
        ("deflate", b"", b""),
        ("zlib", zlib.compress(RANDOM), zlib.decompress(zlib.compress(RANDOM))),
    ],
    ids=["deflate-zlib", "deflate-raw", "deflate-empty", "zlib"],
)
def test_http_deflate_reads_zlib_and_falls_back_to_raw(codec, stored, decoded):
    coded = memory(stored).into_coded(codec)
    assert (type(coded), coded.codec) == (native.Zlib, "zlib")
    assert coded.read_bytes() == decoded and coded.size == len(decoded)
    assert b"".join(coded.pstream_bytes(7, 4096)) == decoded[7:]


def test_http_deflate_records_read_both_forms_and_writes_store_zlib(tmp_path):
    text = b"a\nb\nc\n"
    for n, stored in enumerate((zlib.compress(text), raw_deflate(text))):
        path = tmp_path / f"log{n}.txt"
        path.write_bytes(stored)
        for source in (memory(stored), native.LocalFile(path)):
            source.media_type = "text/plain"
            records = source.into_coded("deflate").into_text()
            assert records.row_size == 3
            assert records.read_arrow_reader().read_all().column("body").to_pylist() == ["a", "b", "c"]
    with pytest.raises(OSError, match="^codec I/O error: corrupt deflate stream$"):
        memory(raw_deflate(DATA)).into_coded("zlib").read_bytes()
    coded = memory(raw_deflate(b"old")).into_coded("deflate")
    coded.append_bytes(b" and new")
    coded.flush()
    assert zlib.decompress(coded.into_handle().read_bytes()) == b"old and new"


def test_a_sequential_walk_opens_the_stored_file_once(tmp_path):
    (tmp_path / "walk.bin.gz").write_bytes(gzip.compress(RANDOM))
    recording = Recording(tmp_path)
    coded = native.IOBase(recording, "walk.bin.gz").into_coded()
    assert type(coded) is native.Gzip
    step, got = 65536, []
    for offset in range(0, len(RANDOM), step):
        got.append(coded.pread_exact(offset, min(step, len(RANDOM) - offset)))
    assert b"".join(got) == RANDOM
    opens = recording.named("open_input_file") + recording.named("open_input_stream")
    assert len(opens) == 1
    # An earlier position decodes afresh, with the same answer.
    assert coded.pread_exact(10, 20) == RANDOM[10:30]
    # The byte iterator steps on where its last batch ended, too.
    recording.calls.clear()
    assert b"".join(coded.pstream_bytes(0, 65536)) == RANDOM
    assert len(recording.named("open_input_file") + recording.named("open_input_stream")) == 1


def test_coded_garbage_sizes_as_nothing_and_fails_to_stream():
    coded = memory(b"this is not gzip").into_coded("gzip")
    assert coded.size == 0
    with pytest.raises(OSError, match="^codec I/O error: invalid gzip header$"):
        list(coded.pstream_bytes())
    assert memory(b"").into_coded("gzip").read_bytes() == b""


def test_coded_writes_publish_on_flush_and_name_the_coding(tmp_path):
    path = tmp_path / "rows.json.gz"
    path.write_bytes(gzip.compress(b'{"a": 1}'))
    coded = native.LocalFile(path).into_coded()
    assert type(coded) is native.Gzip and coded.codec == "gzip"
    assert str(coded.media_type) == "application/json"
    coded.append_bytes(b"\n")
    assert gzip.decompress(path.read_bytes()) == b'{"a": 1}'
    coded.flush()
    assert gzip.decompress(path.read_bytes()) == b'{"a": 1}\n'
    assert type(coded.into_handle()) is native.LocalFile


def test_handles_made_by_name_decode_what_the_name_declares(tmp_path):
    path = tmp_path / "rows.csv.gz"
    path.write_bytes(gzip.compress(DATA))
    named = native.IOBase(str(path))
    assert type(named) is native.Gzip and str(named.media_type) == "text/csv" and named.read_bytes() == DATA
    assert repr(named) == f'Gzip(LocalPath("{path.as_uri()}"))'
    assert type(native.IOBase(str(tmp_path)) / "rows.csv.gz") is native.Gzip
    bound = native.IOBase(pafs.SubTreeFileSystem(str(tmp_path), pafs.LocalFileSystem()), "rows.csv.gz")
    assert type(bound) is native.Gzip and bound.size == len(DATA)
    # A class asked for by name is what it makes; the buffer of a name is not decoded.
    assert type(native.LocalFile(path)) is native.LocalFile
    assert type(native.IOBase(str(tmp_path / "plain.csv"))) is native.LocalPath


# ----- compressing and decompressing copies ---------------------------------


@pytest.mark.parametrize("codec", list(ENCODE))
@pytest.mark.parametrize("level", [0, 1, 6, 9])
def test_compress_into_round_trips_through_the_peers(codec, level):
    for payload in (DATA, RANDOM[:100_000], b""):
        target = memory()
        written = memory(payload).compress_into(target, codec=codec, level=level)
        stored = target.read_bytes()
        assert written == len(stored) and DECODE[codec](stored) == payload
        if codec == "gzip":
            assert stored[8] == {0: 4, 1: 4, 9: 2}.get(level, 0) and stored[9] == 255
        back = memory(b"previous content")
        assert target.decompress_into(back, codec=codec) == len(payload)
        assert back.read_bytes() == payload


@pytest.mark.parametrize("payload", [b"", b"x", DATA, RANDOM + DATA * 6], ids=["empty", "tiny", "lines", "blocks"])
def test_gzip_copies_are_the_same_from_memory_and_from_a_file(tmp_path, payload):
    # Held bytes go to the encoder in one piece, a file's in blocks: the
    # member is the same either way, and the one Python's zlib writes but for
    # the operating-system byte of the header.
    path = tmp_path / "source.bin"
    path.write_bytes(payload)
    stored = []
    for source in (memory(payload), native.LocalFile(path)):
        target = memory(b"previous content")
        assert source.compress_into(target, codec="gzip", level=6) == len(target.read_bytes())
        stored.append(target.read_bytes())
    assert stored[0] == stored[1] and gzip.decompress(stored[0]) == payload
    packer = zlib.compressobj(6, zlib.DEFLATED, 31)
    peer = packer.compress(payload) + packer.flush()
    assert stored[0][:9] == peer[:9] and stored[0][9] == 255 and stored[0][10:] == peer[10:]


def test_a_level_above_the_scale_codes_at_9():
    at_9, at_200 = memory(), memory()
    memory(DATA).compress_into(at_9, codec="zstd", level=9)
    memory(DATA).compress_into(at_200, codec="zstd", level=200)
    assert at_9.read_bytes() == at_200.read_bytes()


def test_compress_into_rewrites_the_media_type(tmp_path):
    source = memory(DATA)
    source.media_type = "application/json;encodings=application/gzip"
    cases = {"zstd": "application/json;encodings=application/zstd", "identity": "application/json",
             "deflate": "application/json;encodings=application/zlib"}
    for codec, media in cases.items():
        target = memory()
        source.compress_into(target, codec=codec)
        assert str(target.media_type) == media
    # Without `codec` the target's name says which coding to write.
    named = native.LocalFile(tmp_path / "rows.json.gz")
    source.compress_into(named)
    assert gzip.decompress((tmp_path / "rows.json.gz").read_bytes()) == DATA
    with pytest.raises(ValueError) as info:
        source.compress_into(native.LocalFile(tmp_path / "rows.json"))
    assert str(info.value) == (
        "expected a target declaring a content coding, got application/json; pass codec= to say which coding to write")
    # A folder compresses as nothing.
    target = memory()
    native.LocalFolder(tmp_path).compress_into(target, codec="gzip")
    assert gzip.decompress(target.read_bytes()) == b""
    assert str(target.media_type) == "inode/directory;encodings=application/gzip"
    with pytest.raises(ValueError, match="^expected a target presenting its stored bytes, got a gzip view of an in-memory"):
        source.compress_into(memory().into_coded("gzip"))


def test_decompress_into_takes_the_coding_the_source_declares(tmp_path):
    path = tmp_path / "data.json.gz"
    path.write_bytes(gzip.compress(DATA) + gzip.compress(b"second member"))
    target = memory()
    assert native.LocalFile(path).decompress_into(target) == len(DATA) + 13
    assert target.read_bytes() == gzip.decompress(path.read_bytes())
    assert str(target.media_type) == "application/json"
    plain = tmp_path / "data.json"
    plain.write_bytes(DATA)
    assert native.LocalFile(plain).decompress_into(target) == len(DATA) and target.read_bytes() == DATA


CORRUPT = [
    ("gzip", b"garbage, not a member", "invalid gzip header", True),
    ("gzip", gzip.compress(DATA)[:-8] + b"\0\0\0\0" + gzip.compress(DATA)[-4:],
     "corrupt gzip stream does not have a matching checksum", False),
    ("gzip", gzip.compress(DATA) + b"trailing", "invalid gzip header", False),
    ("gzip", gzip.compress(DATA)[:-10], "unexpected end of file", False),
    ("zlib", b"x" * 40, "corrupt deflate stream", True),
    ("zlib", zlib.compress(DATA)[:-10], "unexpected end of file", False),
    ("deflate", raw_deflate(DATA)[:-10], "unexpected end of file", False),
    ("zstd", ENCODE["zstd"](DATA)[:-5], "incomplete frame", False),
]


@pytest.mark.parametrize("codec, stored, message, nothing", CORRUPT)
def test_decompress_into_refuses_damaged_input(codec, stored, message, nothing):
    target = memory(b"previous")
    with pytest.raises(ValueError) as info:
        memory(stored).decompress_into(target, codec=codec)
    assert str(info.value) == "codec I/O error: " + message
    if nothing:
        assert target.read_bytes() == b""


def test_a_source_failing_midway_leaves_a_stream_decoders_refuse():
    broken = memory(gzip.compress(RANDOM)[:-20_000]).into_coded("gzip")
    target = memory()
    with pytest.raises(ValueError, match="unexpected end of file"):
        broken.compress_into(target, codec="gzip")
    stored = target.read_bytes()
    assert stored
    with pytest.raises(EOFError):
        gzip.decompress(stored)


# ----- copies and moves ---------------------------------------------------------


def test_copies_between_handles_and_the_borrow_of_one_object():
    source, target = memory(DATA), memory(b"old")
    source.media_type = "text/csv"
    assert source.copy_into(target) == len(DATA)
    assert target.read_bytes() == DATA and str(target.media_type) == "text/csv"
    with pytest.raises(RuntimeError, match="^Already borrowed$"):
        target.copy_into(target)
    # A coded handle copies what it decodes, with the media type of those bytes.
    coded = memory(gzip.compress(DATA)).into_coded("gzip")
    assert coded.copy_into(target) == len(DATA) and target.read_bytes() == DATA


def test_a_copy_within_one_file_system_is_its_own_copy(tmp_path):
    (tmp_path / "a.bin").write_bytes(DATA)
    recording = Recording(tmp_path)
    assert native.IOBase(recording, "a.bin").copy_into(native.IOBase(recording, "b.bin")) == len(DATA)
    assert recording.named("copy_file") == [("copy_file", "a.bin", "b.bin")]
    assert recording.named("open_output_stream") == []
    assert (tmp_path / "b.bin").read_bytes() == DATA


def test_a_copy_across_file_systems_writes_one_temporary_and_moves_it(tmp_path):
    (tmp_path / "one").mkdir()
    (tmp_path / "two").mkdir()
    (tmp_path / "one" / "a.bin").write_bytes(RANDOM)
    one, two = Recording(tmp_path / "one"), Recording(tmp_path / "two")
    assert native.IOBase(one, "a.bin").copy_into(native.IOBase(two, "b.bin")) == len(RANDOM)
    [(_, temporary)] = two.named("open_output_stream")
    assert re.fullmatch(r"b\.bin\.tessmar-transfer-[0-9a-f]{32}", temporary)
    assert two.named("move") == [("move", temporary, "b.bin")]
    assert sorted(p.name for p in (tmp_path / "two").iterdir()) == ["b.bin"]
    assert (tmp_path / "two" / "b.bin").read_bytes() == RANDOM
    # A refused final move leaves neither the temporary nor a target.
    refusing = Recording(tmp_path / "two", fail_move=True)
    with pytest.raises(OSError, match="move refused"):
        native.IOBase(one, "a.bin").copy_into(native.IOBase(refusing, "c.bin"))
    [(_, temporary)] = refusing.named("open_output_stream")
    assert refusing.named("delete_file") == [("delete_file", temporary)]
    assert sorted(p.name for p in (tmp_path / "two").iterdir()) == ["b.bin"]


def test_moves_across_file_systems(tmp_path):
    (tmp_path / "one").mkdir()
    (tmp_path / "two").mkdir()
    (tmp_path / "one" / "a.bin").write_bytes(DATA)
    one, two = Recording(tmp_path / "one"), Recording(tmp_path / "two")
    moved = native.IOBase(one, "a.bin").move_into(native.IOBase(two, "b.bin"))
    assert moved.read_bytes() == DATA
    assert not (tmp_path / "one" / "a.bin").exists()
    # A failed delete of the source keeps both copies and says so.
    keeping = Recording(tmp_path / "two", fail_delete=True)
    with pytest.raises(OSError, match="delete refused"):
        native.IOBase(keeping, "b.bin").move_into(native.IOBase(one, "c.bin"))
    assert (tmp_path / "two" / "b.bin").read_bytes() == DATA
    assert (tmp_path / "one" / "c.bin").read_bytes() == DATA
    with pytest.raises(OSError, match='^filesystem "memory" does not support move_into from an unbound handle$'):
        memory(DATA).move_into(native.IOBase(one, "d.bin"))
    with pytest.raises(ValueError, match="^an in-memory resource has no location to rebuild from$"):
        native.IOBase(one, "c.bin").move_into(memory())


def test_a_move_onto_the_same_file_is_refused_before_any_byte_moves(tmp_path):
    path = tmp_path / "only.bin"
    path.write_bytes(DATA)
    direct = native.IOBase(pafs.LocalFileSystem(), str(path))
    below = native.IOBase(pafs.SubTreeFileSystem(str(tmp_path), pafs.LocalFileSystem()), "only.bin")
    with pytest.raises(OSError, match="source and target are the same file$"):
        direct.move_into(below)
    assert path.read_bytes() == DATA


@pytest.mark.parametrize("link", ["symlink", "link"])
def test_copies_and_moves_onto_a_link_of_the_source_keep_its_bytes(tmp_path, link):
    # Opening the target for writing would empty the one file both names reach.
    local = pafs.LocalFileSystem()
    path = tmp_path / "only.bin"
    path.write_bytes(DATA)
    getattr(os, link)(path, tmp_path / "other")
    source, target = native.FsFile(local, str(path)), native.FsFile(local, str(tmp_path / "other"))
    assert source.copy_into(target) == len(DATA)
    assert path.read_bytes() == DATA
    with pytest.raises(OSError, match="source and target are the same file$"):
        source.move_into(target)
    assert path.read_bytes() == DATA


@pytest.mark.parametrize("length", [210, 255])
def test_names_up_to_the_disk_limit_take_writes_and_copies(tmp_path, length):
    # The staged temporaries beside a target keep their names within the same limit.
    name = "é" * ((length - 8) // 2) + "a" * ((length - 8) % 2) + ".parquet"
    assert len(name.encode()) == length
    local = native.LocalFile(tmp_path / name)
    local.write_bytes(DATA)
    local.write_bytes(DATA[:10])
    bound = native.FsFile(pafs.LocalFileSystem(), str(tmp_path / ("b" + name[1:])))
    local.copy_into(bound)
    assert (tmp_path / ("b" + name[1:])).read_bytes() == DATA[:10]
    assert sorted(len(p.name.encode()) for p in tmp_path.iterdir()) == sorted([length, len(("b" + name[1:]).encode())])


def test_coding_copies_into_a_bound_file_replace_it_whole_or_not_at_all(tmp_path):
    local = pafs.LocalFileSystem()
    path = tmp_path / "data.bin"
    path.write_bytes(DATA)
    # Onto itself: read to its end before it is replaced.
    same = native.FsFile(local, str(path))
    same.compress_into(native.FsFile(local, str(path)), codec="gzip")
    assert gzip.decompress(path.read_bytes()) == DATA
    # A damaged source leaves the target as it was, and no temporary beside it.
    (tmp_path / "cut.gz").write_bytes(gzip.compress(random.Random(3).randbytes(200_000))[:-5000])
    (tmp_path / "kept").write_bytes(b"OLD")
    with pytest.raises(ValueError, match="unexpected end of file"):
        native.LocalFile(tmp_path / "cut.gz").decompress_into(native.FsFile(local, str(tmp_path / "kept")), codec="gzip")
    assert (tmp_path / "kept").read_bytes() == b"OLD"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["cut.gz", "data.bin", "kept"]
    native.FsFile(local, str(path)).decompress_into(native.FsFile(local, str(tmp_path / "kept")), codec="gzip")
    assert (tmp_path / "kept").read_bytes() == DATA


# ----- copies over object stores and zip archives ---------------------------


def zip_archive(tmp_path, members, compression=zipfile.ZIP_DEFLATED):
    archive = tmp_path / "bundle.zip"
    with zipfile.ZipFile(archive, "w", compression=compression) as out:
        for name, data in members.items():
            out.writestr(name, data)
    return archive


def described(text, media="text/csv"):
    handle = native.IOBase.from_bytes(text)
    handle.media_type = media
    return handle


@pytest.mark.parametrize("where", ["local", "s3", "zip"])
def test_folders_copy_as_empty_content(where, tmp_path, monkeypatch):
    if where == "local":
        (tmp_path / "d").mkdir()
        (tmp_path / "d" / "a.txt").write_bytes(b"inside")
        folder = native.LocalFolder(tmp_path / "d")
    elif where == "s3":
        object_stores.quiet(monkeypatch, tmp_path)
        store = object_stores.store_of("s3")
        prefix = store.prefix()
        store.put(prefix + "d/a.txt", b"inside")
        folder = native.S3Folder(store.location(prefix + "d/"), options=store.options)
    else:
        archive = zip_archive(tmp_path, {"d/a.txt": b"inside"})
        folder = native.IOBase(f"{archive.as_uri()}#d/")
    target = described(b"old bytes")
    assert folder.copy_into(target) == 0
    assert target.read_bytes() == b"" and str(target.media_type) == "inode/directory"


def test_zip_members_and_objects_copy_their_bytes_as_the_peers_read_them(tmp_path, monkeypatch):
    archive = zip_archive(tmp_path, {"m/rows.csv": DATA[:70_000], "g.gz": gzip.compress(DATA[:5000])})
    for compression in (zipfile.ZIP_STORED, zipfile.ZIP_DEFLATED):
        archive = zip_archive(tmp_path, {"m/rows.csv": DATA[:70_000], "g.gz": gzip.compress(DATA[:5000])},
                              compression)
        target = described(b"old")
        assert native.IOBase(f"{archive.as_uri()}#m/rows.csv").copy_into(target) == 70_000
        assert target.read_bytes() == DATA[:70_000] and str(target.media_type) == "text/csv"
        assert native.IOBase(f"{archive.as_uri()}#g.gz").into_coded("gzip").read_bytes() == DATA[:5000]
    object_stores.quiet(monkeypatch, tmp_path)
    store = object_stores.store_of("s3")
    key = store.prefix() + "rows.csv"
    store.put(key, DATA[:90_000])
    target = described(b"old")
    assert native.S3File(store.location(key), options=store.options).copy_into(target) == 90_000
    peer = pafs.S3FileSystem(access_key="testing", secret_key="testing", endpoint_override=store.options["endpoint"],
                             region="us-east-1", scheme="http")
    pafs.copy_files(f"{store.bucket}/{key}", str(tmp_path / "peer.csv"), source_filesystem=peer,
                    destination_filesystem=pafs.LocalFileSystem())
    assert target.read_bytes() == (tmp_path / "peer.csv").read_bytes()


def test_a_zip_member_failing_its_check_leaves_the_target(tmp_path):
    archive = zip_archive(tmp_path, {"m.txt": b"member bytes"}, zipfile.ZIP_STORED)
    raw = bytearray(archive.read_bytes())
    raw[raw.find(b"member bytes")] ^= 1
    archive.write_bytes(bytes(raw))
    target = described(b"old bytes")
    with pytest.raises(OSError, match="expected the member m.txt to hash to"):
        native.IOBase(f"{archive.as_uri()}#m.txt").copy_into(target)
    assert target.read_bytes() == b"old bytes" and str(target.media_type) == "text/csv"


class _FirstPutRefused(object_stores._Forward):
    """Refuses the first upload with an answer no client retries, and passes
    everything else to the store."""

    def do_PUT(self):
        if not self.server.refused:
            self.server.refused = True
            length = int(self.headers.get("Content-Length") or 0)
            self.rfile.read(length)
            body = b"<Error><Code>AccessDenied</Code><Message>refused</Message></Error>"
            self.send_response(403)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return
        self.do_any()


@pytest.mark.parametrize("stored", [b"the old object", None])
def test_a_refused_upload_into_an_object_leaves_what_was_there(stored, tmp_path, monkeypatch):
    object_stores.quiet(monkeypatch, tmp_path)
    store = object_stores.store_of("s3")
    key = store.prefix() + "target.csv"
    if stored is not None:
        store.put(key, stored)
    proxy = object_stores.Counting(store, _FirstPutRefused)
    proxy.server.refused = False
    try:
        with pytest.raises((OSError, ValueError), match="PutObject .* failed with 403 AccessDenied"):
            described(b"new bytes").copy_into(native.S3File(store.location(key), options=proxy.options))
    finally:
        proxy.stop()
    assert store.get(key) == stored


def test_an_object_removed_behind_its_open_handle_fails_the_copy(tmp_path, monkeypatch):
    object_stores.quiet(monkeypatch, tmp_path)
    store = object_stores.store_of("s3")
    key = store.prefix() + "gone.bin"
    store.put(key, b"soon gone")
    source = native.S3File(store.location(key), options=store.options)
    source.open()
    assert source.size == 9
    store.peer.delete_object(Bucket=store.bucket, Key=key)
    target = described(b"old bytes")
    with pytest.raises(FileNotFoundError):
        source.copy_into(target)
    assert target.read_bytes() == b"old bytes" and str(target.media_type) == "text/csv"
    # A handle that never saw the object reads its absence as no bytes.
    assert native.S3File(store.location(key), options=store.options).read_bytes() == b""
