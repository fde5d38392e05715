import inspect
import random

import pytest

# Each charset with the Python codec that reads and writes it the same way.
CODECS = {
    "utf-8": "utf-8",
    "utf-16le": "utf-16-le",
    "utf-16be": "utf-16-be",
    "us-ascii": "ascii",
    "iso-8859-1": "latin-1",
    "iso-8859-2": "iso8859-2",
    "iso-8859-15": "iso8859-15",
    "windows-1250": "cp1250",
    "windows-1251": "cp1251",
    "windows-1252": "cp1252",
    "ibm437": "cp437",
    "ibm850": "cp850",
    "macintosh": "mac-roman",
}


def payloads(charset, count=300):
    """Random byte strings, biased towards ASCII, plus text that encodes cleanly."""
    rng = random.Random(charset)
    out = [b"", bytes(range(256))]
    for _ in range(count):
        n = rng.randrange(0, 40)
        out.append(bytes(rng.choice((rng.randrange(0x80), rng.randrange(256))) for _ in range(n)))
    sample = "Grüße, Zoë! Ça coûte 5 €. Привет. Łódź. ½ ° ± \U0001F600 plain ascii text " * 40
    out.append(sample.encode(CODECS[charset], "ignore"))
    return out


def assert_decodes_like_python(native, charset, data):
    try:
        expected = data.decode(CODECS[charset])
    except UnicodeDecodeError as e:
        with pytest.raises(ValueError) as info:
            native.charset_decode(charset, data)
        assert str(info.value).startswith(f"invalid {charset} data at byte {e.start}: expected "), data
    else:
        ours = native.charset_decode(charset, data)
        # Equal strings of one kind hash alike: the str is built in its canonical form.
        assert ours == expected and hash(ours) == hash(expected) and ours.isascii() == expected.isascii(), data


@pytest.mark.parametrize("charset", list(CODECS))
def test_strict_decoding_matches_python(native, charset):
    for data in payloads(charset):
        assert_decodes_like_python(native, charset, data)


@pytest.mark.parametrize("charset", list(CODECS))
def test_strict_decoding_at_block_edges(native, charset):
    # Payloads are read sixteen bytes at a time: one character or bad byte at
    # every offset of short payloads, cut, extended by a bad byte or preceded
    # by a lone lead. Successive calls change width class, so both the str
    # allocated on the last call's class and the one allocated after measuring
    # are built; an ASCII payload before each makes the next one's guess ASCII.
    codec = CODECS[charset]
    for length in range(34):
        ascii_payload = ("q" * length).encode(codec)
        for pos in range(length):
            for char in ("\xe9", "\u20ac", "\U0001F600", "\x80"):
                data = ("a" * pos + char + "b" * (length - pos - 1)).encode(codec, "ignore")
                for variant in (data, data[:-1], data + b"\xff", b"\xc3" + data, b"\xc3" + data[:-1]):
                    assert_decodes_like_python(native, charset, ascii_payload)
                    assert_decodes_like_python(native, charset, variant)
            raw = bytearray(b"z" * length)
            for byte in (0x80, 0x81, 0xC3, 0xD8, 0xDC, 0xE2, 0xF0, 0xFF):
                raw[pos] = byte
                assert_decodes_like_python(native, charset, bytes(raw))


def test_broken_utf8_across_block_edges(native):
    broken = [b"\xe2\x82", b"\xf0\x9f\x98", b"\xed\xa0\x80", b"\xe0\x80\x80", b"\xc0\xaf", b"\xc1\xbf",
              b"\xf4\x90\x80\x80", b"\xf5\x80\x80\x80", b"\x80", b"\xbf\xbf", b"\xc3\xc3", b"\xe2\x82\xe2\x82\xac"]
    whole = ["\xe9", "\u20ac", "\U0001F600"]
    for pos in (*range(10, 21), *range(26, 37), *range(44, 52)):
        for bad in broken:
            for tail in (b"", b"x" * 40, "\xe9".encode() * 20):
                assert_decodes_like_python(native, "utf-8", b"a" * pos + bad + tail)
        for char in whole:
            assert_decodes_like_python(native, "utf-8", ("a" * pos + char).encode() * 3)
            assert_decodes_like_python(native, "utf-8", ("a" * pos + char).encode()[:-1] + b"a" * 40)


def test_large_payloads(native):
    # Outputs of several MiB take the huge-page path; faults far in are still found.
    for charset, text in (("utf-8", "\u20ac" * 2_000_000 + "a"), ("utf-8", "a" * 5_000_000 + "\U0001F600"),
                          ("utf-16le", "\u0416" * 3_000_000), ("iso-8859-1", "\xe9" * 5_000_000),
                          ("windows-1252", "\u20ac" * 3_000_000)):
        data = text.encode(CODECS[charset])
        assert native.charset_decode(charset, data) == text
        assert_decodes_like_python(native, charset, data[:-1])
        assert_decodes_like_python(native, charset, data + b"\x81")


@pytest.mark.parametrize("charset", list(CODECS))
def test_lossy_decoding_matches_python_replace(native, charset):
    codec = CODECS[charset]
    for data in payloads(charset):
        if charset.startswith("utf-16") and len(data) % 2:
            continue  # an odd tail after a lone surrogate is counted apart; see the table below
        assert native.charset_decode_lossy(charset, data) == data.decode(codec, "replace"), data


@pytest.mark.parametrize("charset", list(CODECS))
def test_encoding_matches_python(native, charset):
    codec = CODECS[charset]
    text = "".join(chr(c) for c in range(0x2100) if chr(c).encode(codec, "ignore") and not 0xD800 <= c < 0xE000)
    text += "\U0001F600" if charset.startswith("utf") else ""
    assert native.charset_encode(charset, text) == text.encode(codec)
    assert native.charset_decode(charset, native.charset_encode(charset, text)) == text


@pytest.mark.parametrize(
    "charset, data, strict_error, lossy",
    [
        ("utf-8", b"a\xc3", "at byte 1: expected a whole UTF-8 sequence, got the end of the input", "a\ufffd"),
        ("utf-8", b"a\xffb", "at byte 1: expected a byte this charset assigns, got 0xff", "a\ufffdb"),
        ("utf-16le", b"\x00\xd8\x41\x00", "at byte 0: expected a surrogate pair, got the lone unit 0xd800", "\ufffdA"),
        ("utf-16le", b"\x41\x00\x42", "at byte 2: expected a whole 16-bit code unit, got the end of the input",
         "A\ufffd"),
        ("utf-16le", b"\x00\xd8\x41", "at byte 0: expected a surrogate pair, got the lone unit 0xd800",
         "\ufffd\ufffd"),
        ("us-ascii", b"A\xe9", "at byte 1: expected a byte this charset assigns, got 0xe9", "A\ufffd"),
        ("us-ascii", b"\xff", "at byte 0: expected a byte this charset assigns, got 0xff", "\ufffd"),
        ("windows-1252", b"\x80\x81", "at byte 1: expected a byte this charset assigns, got 0x81", "\u20ac\ufffd"),
    ],
)
def test_faults(native, charset, data, strict_error, lossy):
    with pytest.raises(ValueError) as info:
        native.charset_decode(charset, data)
    assert str(info.value) == f"invalid {charset} data {strict_error}"
    assert native.charset_decode_lossy(charset, data) == lossy


def test_decoding_keeps_a_byte_order_mark(native):
    assert native.charset_decode("utf-8", b"\xef\xbb\xbfA") == "\ufeffA"
    assert native.charset_decode("utf-16be", b"\xd8\x3d\xde\x00") == "\U0001f600"


def test_encoding_refuses_what_the_charset_cannot_hold(native):
    with pytest.raises(ValueError) as info:
        native.charset_encode("us-ascii", "ab\u00e9")
    assert str(info.value) == "invalid us-ascii data at byte 2: expected a scalar this charset holds, got U+00E9"
    with pytest.raises(ValueError, match="got U\\+1F600"):
        native.charset_encode("latin1", "\U0001f600")
    assert native.charset_encode("utf-16le", "A") == b"A\x00"  # no byte-order mark


def test_byte_order_marks(native):
    assert native.charset_bom("utf-8") == native.charset_bom("UTF-8") == b"\xef\xbb\xbf"
    assert native.charset_bom("utf-16le") == b"\xff\xfe"
    assert native.charset_bom("utf-16be") == b"\xfe\xff"
    assert native.charset_bom("windows-1252") is None
    assert native.charset_from_bom(b"\xef\xbb\xbfabc") == ("utf-8", 3)
    assert native.charset_from_bom(b"\xff\xfe") == ("utf-16le", 2)
    assert native.charset_from_bom(b"\xfe\xff\x00\x41") == ("utf-16be", 2)
    for data in (b"", b"\xef", b"\xef\xbb", b"\xff", b"abc"):
        assert native.charset_from_bom(data) is None


def test_names_and_aliases(native):
    for name in CODECS:
        assert native.charset_canonical_name(name.upper()) == name
    cases = {"latin1": "iso-8859-1", " cp1252\n": "windows-1252", "MAC": "macintosh", "u8": "utf-8",
             "\u00a0ascii\u3000": "us-ascii", "850": "ibm850", "utf_16_le": "utf-16le"}
    for alias, canonical in cases.items():
        assert native.charset_canonical_name(alias) == canonical
    with pytest.raises(ValueError) as info:
        native.charset_canonical_name("ebcdic")
    assert str(info.value) == (
        "invalid charset expression at byte 0: expected one of utf-8, utf-16le, utf-16be, us-ascii, "
        "iso-8859-1, iso-8859-2, iso-8859-15, windows-1250, windows-1251, windows-1252, ibm437, ibm850, "
        'macintosh, or a known alias, got "ebcdic"'
    )


class _Bytes(bytes):
    pass


def test_arguments(native):
    assert native.charset_decode(charset="latin1", data=_Bytes(b"\xe9")) == "\u00e9"
    for bad in (bytearray(b"a"), memoryview(b"a"), "a"):
        with pytest.raises(TypeError, match="argument 'data'"):
            native.charset_decode("utf-8", bad)
    with pytest.raises(TypeError, match="argument 'charset'"):
        native.charset_decode_lossy(b"utf-8", b"")
    with pytest.raises(TypeError, match="argument 'text'"):
        native.charset_encode("utf-8", b"a")
    # The type of every argument is checked before the name is read.
    with pytest.raises(TypeError, match="argument 'data'"):
        native.charset_decode("no such charset", bytearray())


def test_signatures_and_docs(native):
    expected = {
        "charset_bom": ("(charset)", "The byte-order mark a charset is written with, if it has one."),
        "charset_decode": ("(charset, data)", "Decode bytes in one charset, as `bytes.decode(name)` reads"),
        "charset_encode": ("(charset, text)", "Encode text in one charset, as `str.encode(name)` writes"),
        "charset_from_bom": ("(data)", "The charset a byte-order mark names, with the mark's byte length."),
        "charset_decode_lossy": ("(charset, data)", "Decode bytes in one charset, replacing what"),
        "charset_canonical_name": ("(charset)", "The canonical name a charset name or alias resolves to."),
    }
    for name, (signature, doc) in expected.items():
        fn = getattr(native, name)
        assert str(inspect.signature(fn)) == signature
        assert fn.__doc__.startswith(doc)
