#!/usr/bin/env python3
"""The peer of the zip tests: writes the archives the C++ tests read, with
Python's zipfile where it can and by hand where a case needs bytes zipfile
never writes, and checks the archives the tests write back.

    zip_peer.py make DIR     one DIR/<case>.zip per case
    zip_peer.py check FILE   testzip's answer, then one line per member:
                             name, flag bits, CRC-32 (hex), size, SHA-1 of the bytes
"""
import calendar
import hashlib
import io
import struct
import sys
import zipfile
import zlib
from pathlib import Path

import zstandard

TIME = (2024, 5, 17, 12, 30, 44)


def dos(t=TIME):
    y, mo, d, h, mi, s = t
    return (h << 11) | (mi << 5) | (s // 2), ((y - 1980) << 9) | (mo << 5) | d


class Member:
    """One member of a hand-built archive; every field may lie."""

    def __init__(self, name, data=b"", method=0, payload=None, **kw):
        self.name = name if isinstance(name, bytes) else name.encode()
        self.data = data
        self.method = method
        if payload is None:
            payload = data
            if method == 8:
                c = zlib.compressobj(6, zlib.DEFLATED, -15)
                payload = c.compress(data) + c.flush()
            elif method == 93:
                payload = zstandard.ZstdCompressor().compress(data)
        self.payload = payload
        self.crc = kw.get("crc", zlib.crc32(data))
        self.usize = kw.get("usize", len(data))
        self.csize = kw.get("csize", len(payload))
        self.flags = kw.get("flags", 0)
        self.central_extra = kw.get("central_extra", b"")
        self.local_extra = kw.get("local_extra", b"")
        self.offset = kw.get("offset")  # a recorded offset that lies
        self.local_extra_length = kw.get("local_extra_length", len(self.local_extra))


def build(members, comment=b"", prefix=b"", end=None):
    """An archive of hand-built members; `end` edits the end record's fields."""
    out = bytearray(prefix)
    placed = []
    for m in members:
        at = len(out) - len(prefix)
        t, d = dos()
        out += struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, m.flags, m.method, t, d, m.crc,
                           min(m.csize, 0xFFFFFFFF), min(m.usize, 0xFFFFFFFF), len(m.name), m.local_extra_length)
        out += m.name + m.local_extra + m.payload
        placed.append(at if m.offset is None else m.offset)
    start = len(out) - len(prefix)
    central = bytearray()
    for m, at in zip(members, placed):
        t, d = dos()
        central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 0x031E, 20, m.flags, m.method, t, d, m.crc,
                               m.csize if m.csize <= 0xFFFFFFFF else 0xFFFFFFFF,
                               m.usize if m.usize <= 0xFFFFFFFF else 0xFFFFFFFF,
                               len(m.name), len(m.central_extra), 0, 0, 0, 0o100644 << 16, min(at, 0xFFFFFFFF))
        central += m.name + m.central_extra
    out += central
    fields = dict(volume=0, directory_volume=0, volume_entries=len(members), total_entries=len(members),
                  size=len(central), offset=start, comment_length=len(comment))
    fields.update(end or {})
    out += struct.pack("<IHHHHIIH", 0x06054B50, fields["volume"], fields["directory_volume"],
                       fields["volume_entries"], fields["total_entries"], fields["size"], fields["offset"],
                       fields["comment_length"])
    return bytes(out) + comment


def block(kind, data):
    return struct.pack("<HH", kind, len(data)) + data


def checkpointed(data, interval, method=8):
    """A member compressed with a restart every `interval` bytes and its
    checkpoint table: deflate full flushes, or one Zstandard frame per piece."""
    pieces = [data[k:k + interval] for k in range(0, len(data), interval)]
    payload, offsets = b"", []
    if method == 8:
        c = zlib.compressobj(6, zlib.DEFLATED, -15)
        for k, piece in enumerate(pieces):
            if k > 0:
                offsets.append(len(payload))
            payload += c.compress(piece) + c.flush(zlib.Z_FULL_FLUSH)
        payload += c.flush()
    else:
        z = zstandard.ZstdCompressor()
        for k, piece in enumerate(pieces):
            if k > 0:
                offsets.append(len(payload))
            payload += z.compress(piece)
    return payload, offsets


def table(interval, offsets):
    return block(0x5465, struct.pack("<Q", interval) + b"".join(struct.pack("<Q", o) for o in offsets))


def with_zipfile(build_into, **kw):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", **kw) as z:
        build_into(z)
    return buf.getvalue()


def info(name, method=zipfile.ZIP_STORED):
    i = zipfile.ZipInfo(name, date_time=TIME)
    i.compress_type = method
    i.external_attr = 0o100644 << 16
    return i


class Unseekable(io.RawIOBase):
    def __init__(self):
        self.buf = io.BytesIO()

    def writable(self):
        return True

    def write(self, b):
        return self.buf.write(b)

    def seekable(self):
        return False


def peers():
    text = b"the quick brown fox jumps over the lazy dog\n" * 40
    cases = {}
    cases["stored"] = with_zipfile(lambda z: (z.writestr(info("a.txt"), b"hello, archive"),
                                              z.writestr(info("b/c.bin"), bytes(range(256)))))
    cases["deflated"] = with_zipfile(lambda z: z.writestr(info("d.txt", zipfile.ZIP_DEFLATED), text))
    cases["empty"] = with_zipfile(lambda z: None)
    cases["folders"] = with_zipfile(lambda z: (z.writestr(info("dir/"), b""), z.writestr(info("dir/sub/x.txt"), b"x"),
                                               z.writestr(info("top.txt"), b"top")))
    cases["prepended"] = b"#" * 100 + cases["stored"]
    cases["comment"] = with_zipfile(lambda z: (z.writestr(info("a.txt"), b"hi"), setattr(z, "comment", b"c" * 65535)))
    fake_end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 0, 0, 0, 0, 0)
    cases["two_ends"] = with_zipfile(lambda z: (z.writestr(info("a.txt"), b"hi"), setattr(z, "comment", fake_end)))
    cases["trailing"] = cases["stored"] + b"trailing bytes"
    cp = with_zipfile(lambda z: z.writestr(info("caf\x7e.txt"), b"cp437"))
    cases["cp437"] = cp.replace(b"caf\x7e.txt", b"caf\x82.txt")
    cases["utf8"] = with_zipfile(lambda z: z.writestr(info("ünï/çødé.txt"), b"utf8"))
    for label, crc in (("unicode_path", zlib.crc32(b"plain.txt")), ("unicode_path_bad", 1)):
        extra = block(0x7075, b"\x01" + struct.pack("<I", crc) + "ünicode.txt".encode())
        cases[label] = build([Member("plain.txt", b"u", central_extra=extra)])
    cases["unicode_path_two"] = build([Member("plain.txt", b"u", central_extra=extra.replace(struct.pack("<I", 1),
                                                                                           struct.pack("<I", zlib.crc32(b"plain.txt")))),
                                       Member("other.txt", b"o")])
    def zip64(z):
        with z.open(info("big.txt"), "w", force_zip64=True) as f:
            f.write(text)
    cases["force_zip64"] = with_zipfile(zip64)
    m = Member("c64.txt", b"only the compressed size", csize=0xFFFFFFFF)
    m.central_extra = block(0x0001, struct.pack("<Q", len(m.payload)))
    cases["zip64_compressed_only"] = build([m])
    cases["many"] = with_zipfile(lambda z: [z.writestr(info(f"m{k:05d}"), b"") for k in range(65536)])
    sink = Unseekable()
    with zipfile.ZipFile(sink, "w", zipfile.ZIP_DEFLATED) as z:
        for name in ("one.txt", "two.txt", "three.txt"):
            with z.open(info(name, zipfile.ZIP_DEFLATED), "w") as f:
                f.write(name.encode() * 20)
    cases["descriptors"] = sink.buf.getvalue()
    def dups(z):
        z.writestr(info("dup.txt"), b"one")
        z.writestr(info("dup.txt"), b"two")
    import warnings
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        cases["duplicates"] = with_zipfile(dups)
    cases["three"] = with_zipfile(lambda z: [z.writestr(info(n, zipfile.ZIP_DEFLATED), n.encode() * 50)
                                             for n in ("first.txt", "second.txt", "third.txt")])
    cases["three_prepended"] = b"!" * 100 + cases["three"]
    cases["zstd"] = build([Member("z.txt", text, 93)])
    cases["deep_folder"] = with_zipfile(lambda z: z.writestr(info("a/b/c/"), b""))
    cases["file_and_folder"] = with_zipfile(lambda z: (z.writestr(info("a"), b"f"), z.writestr(info("a/x"), b"x")))
    def attributes(z):
        i = info("kept.txt", zipfile.ZIP_DEFLATED)
        i.comment = b"a note"
        i.external_attr = 0o100600 << 16
        z.writestr(i, b"old words")
        z.writestr(info("other.txt"), b"other")
    cases["attributes"] = with_zipfile(attributes)
    cases["listing"] = with_zipfile(lambda z: [z.writestr(info(n), b"x") for n in ("a/b/c.txt", ".git/x", "d.txt")])
    return cases


def crafted():
    data = bytes((k * 7 + k // 251) & 0xFF for k in range(5000))
    cases = {}
    for method, label in ((8, "deflate"), (93, "zstd")):
        payload, offsets = checkpointed(data, 1000, method)
        cases[f"checkpoints_{label}"] = build([Member("c.bin", data, method, payload, central_extra=table(1000, offsets))])
    payload, offsets = checkpointed(data, 1000)
    cases["checkpoint_off_marker"] = build(
        [Member("c.bin", data, 8, payload, central_extra=table(1000, [o + 1 for o in offsets]))])
    cases["checkpoint_at_2"] = build([Member("c.bin", data, 8, payload, central_extra=table(1000, [2]))])
    cases["encrypted"] = build([Member("e.txt", b"secret", flags=1)])
    cases["method12"] = build([Member("b.txt", b"bzip2", payload=b"BZh", method=12)])
    cases["crc_stored"] = build([Member("s.txt", b"stored bytes", crc=0x1234)])
    cases["crc_deflate"] = build([Member("f.txt", b"deflated bytes " * 10, 8, crc=0x1234)])
    cases["lying_size"] = build([Member("l.txt", b"more than declared", 8, usize=4)])
    text = b"".join(b"line %d of the member, " % k for k in range(200))
    stream = Member("", text, 8).payload
    cases["whole_reads"] = build([
        Member("empty", b"", 8), Member("tiny", b"t", 8), Member("exact", text, 8),
        Member("declared_short", text, 8, usize=len(text) - 1), Member("declared_long", text, 8, usize=len(text) + 1),
        Member("crc", text, 8, crc=zlib.crc32(text) ^ 1), Member("cut", text, 8, stream[:-3]),
        Member("trailing", text, 8, stream + b"after the stream"), Member("bad_block", text, 8, b"\xff" + stream[1:]),
        Member("flushed", text, 8, checkpointed(text, 1000)[0])])
    bomb = zlib.compressobj(9, zlib.DEFLATED, -15)
    bomb_payload = bomb.compress(b"\0" * 100) + bomb.flush()
    cases["deflate_ratio"] = build([Member("r.bin", b"\0" * 100, 8, bomb_payload, usize=1032 * len(bomb_payload) + 1025)])
    cases["above_cap"] = build([Member("big.bin", b"\0" * 4096, 93, usize=(1 << 30) + 1)])
    a, b = Member("a.txt", b"aaaa"), Member("b.txt", b"bbbb")
    b.offset = 0
    cases["overlap_same_offset"] = build([a, b])
    a = Member("a.txt", b"aaaa", csize=40)
    cases["overlap_next_header"] = build([a, Member("b.txt", b"bbbb")])
    cases["overlap_directory"] = build([Member("a.txt", b"aaaa", csize=200)])
    cases["overlap_local_extra"] = build([Member("a.txt", b"aaaa", local_extra=b"\0" * 8,
                                                   local_extra_length=20), Member("b.txt", b"bbbb")])
    cases["evil"] = build([Member("../evil", b"x")])
    two = [Member("a.txt", b"a"), Member("b.txt", b"b")]
    cases["count_more"] = build(two, end=dict(volume_entries=5, total_entries=5))
    cases["count_fewer"] = build(two, end=dict(volume_entries=1, total_entries=1))
    cases["same_key"] = build([Member("a/b", b"first"), Member("a//./b", b"later")])
    cases["local_extra"] = build([Member("x.txt", b"placed by the local header", 8, local_extra=b"\0" * 12)])
    cases["truncated_extra"] = build([Member("t.txt", b"x", central_extra=struct.pack("<HH", 0x9999, 10) + b"abc")])
    cases["split"] = build([Member("a.txt", b"x")], end=dict(volume_entries=3, total_entries=4))
    stub = build([Member("a.txt", b"x")], end=dict(total_entries=0xFFFF, volume_entries=0xFFFF))
    locator = struct.pack("<IIQI", 0x07064B50, 1, 0, 1)
    cases["locator_volume"] = stub[:-22] + locator + stub[-22:]
    z64 = struct.pack("<IQHHIIQQQQ", 0x06064B50, 44, 0x032D, 45, 0, 0, 1, 1, 0x20, 0xFFFFFFFFFFFFFFF0)
    body = build([])[:-22]
    at = len(body)
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 0xFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0)
    cases["offset_overflow"] = body + z64 + struct.pack("<IIQI", 0x07064B50, 0, at, 1) + end
    cases["directory_outside"] = build([Member("a.txt", b"x")], end=dict(size=5000))
    good = build([Member("a.txt", b"x")])
    cases["comment_past_end"] = good[:-2] + struct.pack("<H", 10) + b"short"
    cases["ten_bytes"] = b"0123456789"
    cases["zeros"] = b"\0" * 200
    nested_inner = with_zipfile(lambda z: z.writestr(info("inner.txt"), b"from inside"))
    cases["nested"] = with_zipfile(lambda z: z.writestr(info("in/inner.zip"), nested_inner))
    return cases


def zstd_member(path, i):
    """A Zstandard member's bytes, which zipfile cannot decode: every frame of
    the data at the member's header offset."""
    with open(path, "rb") as f:
        f.seek(i.header_offset)
        header = f.read(30)
        name_length, extra_length = struct.unpack("<HH", header[26:30])
        f.seek(i.header_offset + 30 + name_length + extra_length)
        payload = f.read(i.compress_size)
    out = zstandard.ZstdDecompressor().stream_reader(io.BytesIO(payload), read_across_frames=True).read()
    if zlib.crc32(out) != i.CRC:
        raise ValueError(f"bad CRC-32 for {i.filename}")
    return out


def check(path):
    with zipfile.ZipFile(path) as z:
        plain = [i for i in z.infolist() if i.compress_type != 93]
        print(f"testzip {z.testzip() if len(plain) == len(z.infolist()) else None}")
        for i in z.infolist():
            data = zstd_member(path, i) if i.compress_type == 93 else z.read(i)
            print(f"{i.filename} {i.flag_bits} {i.CRC:08x} {i.file_size} {hashlib.sha1(data).hexdigest()}")


def details(path):
    """Per member: name, method, external attributes, seconds since the epoch
    (the fields read as UTC) and the comment in hexadecimal."""
    with zipfile.ZipFile(path) as z:
        for i in z.infolist():
            seconds = calendar.timegm(i.date_time + (0, 0, 0))
            print(f"{i.filename} {i.compress_type} {i.external_attr:08x} {seconds} {i.comment.hex() or '-'}")


def main():
    if sys.argv[1] == "make":
        out = Path(sys.argv[2])
        out.mkdir(parents=True, exist_ok=True)
        for name, data in {**peers(), **crafted()}.items():
            (out / f"{name}.zip").write_bytes(data)
    elif sys.argv[1] == "check":
        check(sys.argv[2])
    elif sys.argv[1] == "details":
        details(sys.argv[2])


if __name__ == "__main__":
    main()
