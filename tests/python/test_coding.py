import gzip
import inspect
import random
import threading
import zlib

import pytest
import zstandard


def _payloads():
    rng = random.Random(7)
    text = b"".join(b"2026-01-02 10:00:%02d order %d filled at %d\n" % (i % 60, i, rng.randrange(10**6))
                    for i in range(4000))
    return {
        "empty": b"",
        "one": b"x",
        "text": text,
        "random": rng.randbytes(70000),
        "zeros": bytes(1_000_000),  # outgrows any first guess at its size
    }


PAYLOADS = _payloads()


def raw_deflate(data, level):
    c = zlib.compressobj(level, zlib.DEFLATED, -zlib.MAX_WBITS)
    return c.compress(data) + c.flush()


@pytest.mark.parametrize("name", list(PAYLOADS))
def test_round_trips_with_the_interpreter_libraries(native, name):
    data = PAYLOADS[name]
    for level in range(10):
        # What we write, they read.
        assert gzip.decompress(native.gzip_dumps(data, level)) == data
        assert zlib.decompress(native.zlib_dumps(data, level)) == data
        assert zlib.decompress(native.zlib_dumps_raw(data, level), -zlib.MAX_WBITS) == data
        assert zstandard.ZstdDecompressor().decompress(native.zstd_dumps(data, level)) == data
        # What they write, we read.
        assert native.gzip_loads(gzip.compress(data, level)) == data
        assert native.zlib_loads(zlib.compress(data, level)) == data
        assert native.zlib_loads_raw(raw_deflate(data, level)) == data
        assert native.zstd_loads(zstandard.ZstdCompressor(level=level + 1).compress(data)) == data


def test_deflate_family_writes_the_interpreter_bytes(native):
    data = PAYLOADS["text"]
    for level in range(1, 10):  # stored blocks (level 0) are cut where output room ends, so sizes differ
        assert native.zlib_dumps(data, level) == zlib.compress(data, level)
        assert native.zlib_dumps_raw(data, level) == raw_deflate(data, level)
        ours, theirs = native.gzip_dumps(data, level), gzip.compress(data, level, mtime=0)
        assert ours[10:] == theirs[10:]
        assert ours[:8] == b"\x1f\x8b\x08\x00\x00\x00\x00\x00"
        assert ours[8] == {1: 4, 9: 2}.get(level, 0)
        assert ours[9] == 0xFF
    assert native.gzip_dumps(data, 0)[8:10] == b"\x04\xff"


def test_zstd_frames_record_their_size_and_use_the_scale(native):
    data = PAYLOADS["text"]
    params = zstandard.get_frame_parameters(native.zstd_dumps(data))
    assert params.content_size == len(data)
    # Level 9 of the scale is Zstandard 19, which compresses this text better than 1.
    assert len(native.zstd_dumps(data, 9)) < len(native.zstd_dumps(data, 0))


def test_levels(native):
    data = PAYLOADS["text"][:50000]
    for dumps in (native.gzip_dumps, native.zlib_dumps, native.zlib_dumps_raw, native.zstd_dumps):
        assert dumps(data) == dumps(data, None) == dumps(data, 6) == dumps(data, level=6)
        assert dumps(data, 10) == dumps(data, 255) == dumps(data, 9)
        for bad in (256, -1):
            with pytest.raises(OverflowError, match="argument 'level'"):
                dumps(data, bad)
        with pytest.raises(TypeError, match="argument 'level'"):
            dumps(data, "6")
    stored = native.zlib_dumps_raw(data, 0)
    assert len(stored) > len(data) and data[:1000] in stored


def test_gzip_reads_every_member(native):
    first, second = gzip.compress(b"first "), native.gzip_dumps(b"second", 1)
    for payload in (first + second, first + b"\0" * 7 + second + b"\0\0", first + gzip.compress(b"")):
        assert native.gzip_loads(payload) == gzip.decompress(payload)
    with pytest.raises(ValueError, match="^codec I/O error: invalid gzip header$"):
        native.gzip_loads(first + b"trailing garbage")


def test_zstd_reads_every_frame_and_frames_without_a_size(native):
    sizeless = zstandard.ZstdCompressor(write_content_size=False).compress(b"abc" * 1000)
    assert native.zstd_loads(sizeless) == b"abc" * 1000
    streamed = zstandard.ZstdCompressor().compressobj()
    payload = streamed.compress(b"def" * 5000) + streamed.flush()
    assert native.zstd_loads(payload + native.zstd_dumps(b"!")) == b"def" * 5000 + b"!"


def test_zlib_ignores_what_follows_the_stream(native):
    payload = zlib.compress(b"data") + b"tail"
    assert native.zlib_loads(payload) == zlib.decompress(payload) == b"data"
    assert native.zlib_loads_raw(raw_deflate(b"data", 6) + b"tail") == b"data"


@pytest.mark.parametrize(
    "loads, dumps",
    [("gzip_loads", "gzip_dumps"), ("zlib_loads", "zlib_dumps"), ("zlib_loads_raw", "zlib_dumps_raw"),
     ("zstd_loads", "zstd_dumps")],
)
def test_damaged_payloads_fail_whole(native, loads, dumps):
    loads, dumps = getattr(native, loads), getattr(native, dumps)
    encoded = dumps(PAYLOADS["text"])
    for cut in (0, 1, len(encoded) // 2, len(encoded) - 1):
        with pytest.raises(ValueError, match="^codec I/O error: (unexpected end of file|incomplete frame|corrupt deflate stream|invalid gzip header)$"):
            loads(encoded[:cut])


def test_checksums_are_verified(native):
    good = native.gzip_dumps(b"payload" * 100)
    bad = good[:-8] + bytes([good[-8] ^ 1]) + good[-7:]
    with pytest.raises(ValueError) as info:
        native.gzip_loads(bad)
    assert str(info.value) == "codec I/O error: corrupt gzip stream does not have a matching checksum"
    good = native.zlib_dumps(b"payload" * 100)
    with pytest.raises(ValueError, match="^codec I/O error: corrupt deflate stream$"):
        native.zlib_loads(good[:-1] + bytes([good[-1] ^ 1]))
    good = zstandard.ZstdCompressor(write_checksum=True).compress(b"payload" * 100)
    with pytest.raises(ValueError, match="^codec I/O error: "):
        native.zstd_loads(good[:-1] + bytes([good[-1] ^ 1]))


class _Bytes(bytes):
    pass


def test_arguments(native):
    assert native.gzip_loads(_Bytes(native.gzip_dumps(data=b"abc", level=1))) == b"abc"
    for fn in (native.gzip_loads, native.zlib_loads, native.zstd_loads, native.zlib_loads_raw, native.gzip_dumps):
        for bad in (bytearray(b"a"), memoryview(b"a"), "a"):
            with pytest.raises(TypeError, match="argument 'data'"):
                fn(bad)


def test_signatures_and_docs(native):
    docs = {
        "gzip_dumps": ("(data, level=None)", "Encode one gzip value; `level` is the shared 0-9 scale."),
        "gzip_loads": ("(data)", "Decode one gzip value, as `gzip.decompress` reads the same bytes."),
        "zlib_dumps": ("(data, level=None)", "Encode one zlib value; `level` is the shared 0-9 scale."),
        "zlib_loads": ("(data)", "Decode one zlib value, as `zlib.decompress` reads the same bytes."),
        "zstd_dumps": ("(data, level=None)", "Encode one Zstandard value; `level` is the shared 0-9 scale."),
        "zstd_loads": ("(data)", "Decode one Zstandard value."),
        "zlib_dumps_raw": ("(data, level=None)", "Encode one raw DEFLATE value, the framing a zip member"),
        "zlib_loads_raw": ("(data)", "Decode one raw DEFLATE value - no zlib header, no checksum - as"),
    }
    for name, (signature, doc) in docs.items():
        fn = getattr(native, name)
        assert str(inspect.signature(fn)) == signature
        assert fn.__doc__.startswith(doc)


def test_conversions_run_beside_other_threads(native):
    data = PAYLOADS["text"] * 4
    encoded = native.zstd_dumps(data, 5)
    results = []
    threads = [threading.Thread(target=lambda: results.append(native.zstd_loads(encoded))) for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert results == [data] * 4


def test_registration_order(native):
    names = list(vars(native))
    functions = ["refresh_logging", "charset_decode", "charset_decode_lossy", "charset_encode", "charset_from_bom",
                 "charset_bom", "charset_canonical_name", "gzip_loads", "gzip_dumps", "zlib_loads", "zlib_dumps",
                 "zlib_loads_raw", "zlib_dumps_raw", "zstd_loads", "zstd_dumps"]
    positions = [names.index(n) for n in functions]
    assert positions == sorted(positions)
    classes = ["IOBase", "Coded", "Identity", "Gzip", "Zlib", "Zstd"]
    positions = [names.index(n) for n in classes]
    assert positions == sorted(positions) and positions[-1] < names.index("refresh_logging")


def test_coding_handle_classes(native):
    assert native.Coded.__bases__ == (native.IOBase,)
    docs = {
        "Coded": "The handles that present decoded bytes, whatever the framing.",
        "Identity": "Bytes that pass through unchanged: the coding a name declaring none takes.",
        "Gzip": "RFC 1952 gzip framing over DEFLATE.",
        "Zlib": "RFC 1950 zlib framing over DEFLATE, which is also where raw DEFLATE lands.",
        "Zstd": "RFC 8878 Zstandard.",
    }
    for name, doc in docs.items():
        cls = getattr(native, name)
        assert cls.__doc__ == doc and cls.__module__ == "tessmar._native"
        if name != "Coded":
            assert cls.__bases__ == (native.Coded,)
    assert native.Coded.level.__doc__ == (
        "The compression level writes through this coding are encoded at.\n\n"
        "`IOBase.codec` asks which coding; this asks how hard it works."
    )
    with pytest.raises(TypeError):
        native.IOBase()


def test_coded_level(native):
    classes = [native.Identity, native.Gzip, native.Zlib, native.Zlib, native.Zstd]
    for name, cls in zip(["identity", "gzip", "zlib", "deflate", "zstd"], classes):
        handle = native.IOBase.from_bytes(b"").into_coded(name, 7)
        assert type(handle) is cls and handle.level == (0 if cls is native.Identity else 7)
    assert native.IOBase.from_bytes(b"").into_coded("gzip").level == 6
    assert native.IOBase.from_bytes(b"").into_coded("gzip", 42).level == 9
    with pytest.raises(OverflowError):
        native.IOBase.from_bytes(b"").into_coded("gzip", 256)
    with pytest.raises(TypeError):
        hash(native.IOBase.from_bytes(b"").into_coded("gzip"))
    source = native.IOBase.from_bytes(b"")
    with pytest.raises(ValueError, match="content coding"):
        source.into_coded("brotli")
    coded = source.into_coded("zstd", 3)  # a refused name leaves the handle live
    with pytest.raises(ValueError) as info:
        source.read_bytes()
    assert str(info.value) == "this handle was consumed by a conversion; use the handle it returned instead"
    # Converting again keeps the coding: nothing is decoded twice.
    again = coded.into_coded("gzip")
    assert type(again) is native.Zstd and again.level == 3

def _zstd_payloads():
    text = PAYLOADS["text"]
    sized = zstandard.ZstdCompressor(write_checksum=True).compress(text)
    return {
        "empty": (zstandard.ZstdCompressor().compress(b""), b""),
        "one": (zstandard.ZstdCompressor().compress(b"x"), b"x"),
        "text": (sized, text),
        "zeros": (zstandard.ZstdCompressor().compress(PAYLOADS["zeros"]), PAYLOADS["zeros"]),
        "no stated size": (zstandard.ZstdCompressor(write_content_size=False).compress(text), text),
        "two frames": (sized + zstandard.ZstdCompressor().compress(b"!"), text + b"!"),
        "cut": (sized[:-5], None),
        "bad checksum": (sized[:-1] + bytes([sized[-1] ^ 1]), None),
        "trailing bytes": (sized + b"\0\0", None),
    }


@pytest.mark.parametrize("name", list(_zstd_payloads()))
def test_zstd_values_in_memory_read_whole_as_a_stored_file_does(native, tmp_path, name):
    payload, expected = _zstd_payloads()[name]
    path = tmp_path / "v.zst"
    path.write_bytes(payload)

    def whole(handle):
        try:
            return handle.into_coded("zstd").read_bytes()
        except (OSError, ValueError) as error:
            return f"{type(error).__name__}: {error}"

    # The stored file streams; the value in memory decodes in one step where its frame states its size.
    streamed = whole(native.LocalFile(str(path)))
    assert whole(native.IOBase.from_bytes(payload)) == streamed
    if expected is not None:
        assert streamed == expected
    else:
        assert "codec I/O error: " in streamed
