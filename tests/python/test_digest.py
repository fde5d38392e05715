"""Digests from Python: the Digest value, the streaming states, the one-shot
functions and the Arrow digests, against the PyPI xxhash peer."""

import array
import copy
import io
import pickle
import random

import pyarrow as pa
import pytest
import xxhash as peer

import tessmar._native as n

SEEDS = [0, 7, 2**32 - 1, 2**64 - 1]
LENGTHS = list(range(0, 301, 37)) + [240, 241, 65535, 65536, 65537, 1 << 20]
RNG = random.Random(24)
DATA = {k: RNG.randbytes(k) for k in LENGTHS}

PEERS = {
    "xxh32": (n.xxh32, n.Xxh32, peer.xxh32_intdigest),
    "xxh64": (n.xxh64, n.Xxh64, peer.xxh64_intdigest),
    "xxh3-64": (n.xxh3, n.Xxh3, peer.xxh3_64_intdigest),
    "xxh3-128": (n.xxh128, n.Xxh128, peer.xxh3_128_intdigest),
}


def peer_of(algorithm, data, seed=0):
    fn = PEERS[algorithm][2]
    return fn(data, seed=seed & 0xFFFFFFFF if algorithm == "xxh32" else seed)


# ---- Digest -----------------------------------------------------------------


def test_digest_value_forms():
    d = n.Digest("xxh32:000000ff")
    assert (str(d), repr(d), int(d), bytes(d), len(d), d.bits, d.width, d.algorithm) == (
        "xxh32:000000ff", 'Digest("xxh32:000000ff")', 255, b"\0\0\0\xff", 4, 32, 4, "xxh32")
    assert hex(d) == "0xff" and bool(n.Digest.from_int("xxh32", 0))
    assert n.Digest("XXH3:00000000000000AB") == n.Digest.from_int("xxh3-64", 171)
    assert str(n.Digest("XXH3:00000000000000AB")) == "xxh3-64:00000000000000ab"
    assert n.Digest.from_int("xxh32", 2**32 + 7) == n.Digest.from_int("xxh32", 7)
    assert int(n.Digest.from_int("xxh64", 2**64)) == 0
    top = n.Digest.from_int("xxh3-128", 2**128 - 1)
    assert str(top) == "xxh3-128:" + "f" * 32 and bytes(top) == b"\xff" * 16 and int(top) == 2**128 - 1
    assert n.Digest.from_bytes("xxh64", bytes(8)) == n.Digest.from_int("xxh64", 0)
    assert n.Digest.from_bytes("xxh3-128", bytes(range(16))) == n.Digest.from_int("xxh3-128", int.from_bytes(bytes(range(16)), "big"))


def test_digest_order_hash_and_pickle():
    a, b = n.Digest.from_int("xxh64", 5), n.Digest.from_int("xxh3-64", 5)
    assert a != b and a < b and n.Digest.from_int("xxh32", 2**32 - 1) < n.Digest.from_int("xxh3-128", 0)
    d = n.Digest.from_int("xxh3-128", 2**100 + 3)
    assert pickle.loads(pickle.dumps(d)) == d
    assert copy.copy(d) == d and copy.copy(d) is not d and copy.deepcopy(d) == d
    assert hash(d) == hash(n.Digest(str(d)))
    h = d.stable_hash()
    assert 0 <= h < 2**64 and hash(d) == (h - 2**64 if h >= 2**63 else h) or hash(d) == -2
    assert (d == 5) is False and (d == "x") is False
    with pytest.raises(TypeError):
        d < 5


@pytest.mark.parametrize("call, exc, text", [
    (lambda: n.Digest.from_int("xxh3-128", 2**128), OverflowError, "Python int larger than 128 bits"),
    (lambda: n.Digest.from_int("xxh32", -1), ValueError, "negative"),
    (lambda: n.Digest.from_int("xxh32", "1"), TypeError, "value"),
    (lambda: n.Digest.from_int("sha256", 1), ValueError, "sha256"),
    (lambda: n.Digest.from_bytes("xxh64", bytes(7)), ValueError, "7"),
    (lambda: n.Digest.from_bytes("xxh64", bytes(9)), ValueError, "9"),
    (lambda: n.Digest.from_bytes("xxh64", bytearray(8)), TypeError, "data"),
    (lambda: n.Digest.from_bytes("nope", bytearray(8)), TypeError, "data"),
    (lambda: n.Digest(5), TypeError, "value"),
    (lambda: n.Digest("xxh32:00ff"), ValueError, "digest"),
    (lambda: n.Digest("xxh32-000000ff"), ValueError, "digest"),
])
def test_digest_refusals(call, exc, text):
    with pytest.raises(exc, match=text):
        call()


# The hash bindings keep the conversion's own message and name the argument
# in a note; 64-bit seeds are refused in the interpreter's words, 32-bit ones
# in the binding layer's.
@pytest.mark.parametrize("call, exc, text, argument", [
    (lambda: n.Digest(5), TypeError, "'int' object cannot be converted to 'PyString'", "value"),
    (lambda: n.Digest.from_bytes("xxh64", bytearray(8)), TypeError, "'bytearray' object cannot be converted to 'PyBytes'",
     "data"),
    (lambda: n.Digest.from_int("xxh32", -1), ValueError, "can't convert negative int to unsigned", "value"),
    (lambda: n.Xxh32(None), TypeError, "'NoneType' object cannot be interpreted as an integer", "seed"),
    (lambda: n.xxh32(b"", 2**32), OverflowError, "out of range integral type conversion attempted", "seed"),
    (lambda: n.Xxh64(-1), OverflowError, "can't convert negative int to unsigned", "seed"),
    (lambda: n.xxh64(b"", 2**64), OverflowError, "int too big to convert", "seed"),
    (lambda: n.Xxh3(0, bytearray(200)), TypeError, "'bytearray' object cannot be converted to 'PyBytes'", "secret"),
    (lambda: n.Xxh64().write_scalar(5), TypeError, "'int' object cannot be converted to 'Scalar'", "value"),
    (lambda: n.TxHash.from_parts(1, "xxh3-64:00"), TypeError, "'str' object cannot be converted to 'Digest'", "digest"),
])
def test_argument_errors_carry_a_note(call, exc, text, argument):
    with pytest.raises(exc) as raised:
        call()
    assert type(raised.value) is exc and str(raised.value) == text
    assert raised.value.__notes__ == [f"while processing '{argument}'"]


# ---- one-shot functions and states -----------------------------------------------


@pytest.mark.parametrize("algorithm", PEERS)
@pytest.mark.parametrize("seed", SEEDS)
def test_oneshots_and_states_equal_the_peer(algorithm, seed):
    fn, cls, _ = PEERS[algorithm]
    if algorithm == "xxh32" and seed >= 2**32:
        with pytest.raises(OverflowError, match="out of range integral type conversion attempted"):
            fn(b"", seed)
        return
    for k, data in DATA.items():
        want = peer_of(algorithm, data, seed)
        assert fn(data, seed) == want, k
        if seed == 0:
            # Bytes alone take a shorter way through the call than the same
            # bytes named, or held by a subclass.
            assert fn(data) == fn(data=data) == fn(type("Sub", (bytes,), {})(data)) == want, k
        s = cls(seed)
        s.write_bytes(data[: k // 3])
        s.write_bytes(memoryview(data)[k // 3:])
        assert s.as_int() == want, k
        assert s.as_digest() == n.Digest.from_int(algorithm, want)
        d = n.Digester(algorithm, seed=seed)
        d.write_bytes(bytearray(data))
        assert d.as_int() == want, k


def test_content_kinds_and_refusals():
    text = "h\u00e9llo \u2603"
    want = peer.xxh3_64_intdigest(text.encode())
    assert {n.xxh3(text), n.xxh3(text.encode()), n.xxh3(bytearray(text.encode())),
            n.xxh3(memoryview(text.encode())), n.xxh3(array.array("B", text.encode()))} == {want}
    assert n.xxh3(memoryview(b"abc").cast("c")) == peer.xxh3_64_intdigest(b"abc")
    # Views past one window, over immutable and mutable bytes, sliced and re-viewed.
    big = bytes(range(256)) * 1000
    for view in (memoryview(big)[7:], memoryview(bytearray(big))[7:], memoryview(memoryview(big)[3:])[4:]):
        assert n.xxh3(view) == n.xxh3(big[7:]) == peer.xxh3_64_intdigest(big[7:])
        assert n.xxh128(view) == peer.xxh3_128_intdigest(big[7:])
    s = n.Xxh64()
    for bad, exc, message in [
        (memoryview(b"abcdef")[::2], ValueError, "digest content must be a contiguous buffer"),
        (array.array("i", [1, 2]), TypeError, "digest content must be str, bytes, or an object supporting the buffer protocol"),
        (5, TypeError, "digest content must be str"),
        ([1], TypeError, "digest content must be str"),
    ]:
        with pytest.raises(exc, match=message):
            s.write_bytes(bad)
    with pytest.raises(UnicodeEncodeError):
        s.write_bytes("\ud800")
    assert s.as_int() == peer.xxh64_intdigest(b"")


def test_secrets_stand_beside_the_seed():
    secret = bytes(range(200)) + bytes(range(56))
    for cls, fn, alg in [(n.Xxh3, n.xxh3, "xxh3-64"), (n.Xxh128, n.xxh128, "xxh3-128")]:
        for seed in (0, 7):
            for k in (0, 100, 240, 241, 1000):
                data = DATA[0] if k == 0 else RNG.randbytes(k)
                got = fn(data, seed, secret)
                by_seed = peer_of(alg, data, seed)
                if k <= 240:
                    assert got == by_seed
                else:
                    peer_fn = peer.xxh3_64_intdigest if alg == "xxh3-64" else peer.xxh3_128_intdigest
                    assert got != by_seed and got == fn(data, 0, secret)
                s = cls(seed, secret)
                s.write_bytes(data)
                assert s.as_int() == got
        s = cls(7, secret)
        assert (s.seed, s.secret, repr(s)) == (7, secret, f"{cls.__name__}(seed=7)")
        s.write_bytes(b"junk")
        s.clear()
        assert s.as_int() == cls(7, secret).as_int()
        cls(0, bytes(136))
        with pytest.raises(ValueError, match=f"expected an {alg} secret of at least 136 bytes, got 135"):
            cls(0, bytes(135))
        with pytest.raises(TypeError, match="secret"):
            cls(0, bytearray(200))
    assert n.xxhash_secret_minimum_length() == 136


def test_state_surface():
    assert repr(n.Xxh64(42)) == "Xxh64(seed=42)"
    assert repr(n.Digester(" XXH3 ")) == 'Digester("xxh3-64")' == repr(n.Digester())
    assert n.Xxh3().seed == 0 and n.Xxh3().secret is None and n.Xxh3().as_int() == n.Xxh3(0).as_int()
    d = n.Digester("xxh32", seed=2**32 + 5)
    d.write_bytes(b"abc")
    assert d.as_int() == peer.xxh32_intdigest(b"abc", seed=5)
    with pytest.raises(TypeError):
        hash(n.Xxh64())
    with pytest.raises(TypeError):
        n.Xxh32(None)
    with pytest.raises(ValueError):
        n.Digester("md5")
    a = n.Xxh3()
    a.write_bytes(b"ab")
    b = copy.copy(a)
    b.write_bytes(b"c")
    a.write_bytes(b"x")
    assert b.as_int() == n.xxh3(b"abc") and a.as_int() == n.xxh3(b"abx")
    assert a.as_digest() == a.as_digest()
    # A value feeds its canonical bytes: an int8 5 and a uint64 5 alike.
    s, t = n.Xxh128(3), n.Xxh128(3)
    s.write_scalar(n.Scalar._from_pickle(("i8", 5)))
    t.write_scalar(n.Scalar._from_pickle(("u64", 5)))
    assert s.as_int() == t.as_int() == peer.xxh3_128_intdigest(b"\x1d" + (5).to_bytes(16, "little"), seed=3)
    with pytest.raises(TypeError, match="value"):
        s.write_scalar(5)


class Chunks(io.RawIOBase):
    def __init__(self, data, fail_at=None, hook=None):
        self.data, self.calls, self.fail_at, self.hook = data, 0, fail_at, hook

    def read(self, size):
        self.calls += 1
        if self.hook:
            self.hook()
        if self.fail_at == self.calls:
            raise OSError("third read")
        out, self.data = self.data[:size], self.data[size:]
        return out


def test_write_reader():
    data = RNG.randbytes(200_000)
    s = n.Xxh64(3)
    assert s.write_reader(io.BytesIO(data)) == 200_000
    assert s.as_int() == peer.xxh64_intdigest(data, seed=3)
    assert n.Xxh3().write_reader(io.BytesIO(b"")) == 0
    reader = Chunks(data, fail_at=3)
    s = n.Xxh3()
    with pytest.raises(OSError, match="third read"):
        s.write_reader(reader)
    assert s.as_int() == n.xxh3(data[: 2 * 65536])
    # A read that calls back into the same state meets its borrow.
    s = n.Xxh3()
    for hook, message in [(lambda: s.as_int(), "Already mutably borrowed"), (lambda: s.write_bytes(b"x"), "Already borrowed")]:
        with pytest.raises(RuntimeError, match=message):
            s.write_reader(Chunks(b"abc", hook=hook))

    class Greedy:
        def read(self, size):
            return b"x" * (size + 1)

    with pytest.raises(OSError, match="binary file read\\(\\) returned more data than requested"):
        n.Xxh3().write_reader(Greedy())

    class Texts:
        def __init__(self):
            self.parts = ["\u00e9" * 40000, ""]

        def read(self, size):
            return self.parts.pop(0)

    s = n.Xxh3()
    assert s.write_reader(Texts()) == 80000
    assert s.as_int() == n.xxh3("\u00e9" * 40000)


def test_algorithm_questions():
    assert all(n.xxhash_is_seedable(a) for a in ["xxh32", "xxh64", "xxh3", "xxh128"])
    assert not n.xxhash_is_secretable("xxh64") and n.xxhash_is_secretable("XXH3")
    assert (n.xxhash_bits("xxh3"), n.xxhash_width("xxh128")) == (64, 16)
    with pytest.raises(ValueError):
        n.xxhash_is_seedable("crc32")
    d = n.xxhash_digest(b"abc", "xxh128")
    assert d.algorithm == "xxh3-128" and int(d) == n.xxh128(b"abc")


# ---- Arrow ------------------------------------------------------------------------


def holder(name, type_, nullable=False):
    return pa.field(name, type_, nullable, metadata={"DIGEST:role": "holder"})


def test_row_and_column_digests():
    batch = pa.record_batch([pa.array([1, 2, 3]), pa.array(["a", None, ""]), pa.array([0, 0, 0], pa.uint64())],
                            schema=pa.schema([pa.field("a", pa.int64()), pa.field("s", pa.utf8()), holder("h", pa.uint64())]))
    rows = n.xxhash_row_digests(batch)
    assert rows.type == pa.uint64() and len(rows) == 3
    assert n.xxhash_row_digests(batch, "xxh3-128").type == pa.binary(16)
    # The holder takes no part.
    assert rows == n.xxhash_row_digests(batch.select(["a", "s"]))
    ints = n.xxhash_column_digests(pa.array([1, None, 3], pa.int32()), pa.field("x", pa.int64()))
    assert ints == n.xxhash_column_digests(pa.array([1, None, 3], pa.int64()), pa.field("x", pa.int64()))
    texts = n.xxhash_column_digests(pa.array([None, ""]), pa.field("x", pa.utf8()))
    assert texts[0] != texts[1]
    with pytest.raises(ValueError):
        n.xxhash_column_digests(pa.array([300], pa.int64()), pa.field("x", pa.int8()))


@pytest.mark.parametrize("plain", [
    pa.array(["a", None, "b", "a"]),
    pa.array([1, None, 2, 1]),
    pa.array([["a"], None, ["b", "a"]], pa.list_(pa.dictionary(pa.int8(), pa.utf8()))),
])
def test_column_digests_of_dictionary_encoded_values_are_those_of_the_values(plain):
    if pa.types.is_list(plain.type):
        encoded, plain = plain, plain.cast(pa.list_(pa.utf8()))
    else:
        encoded = plain.dictionary_encode()
    field = pa.field("x", plain.type)
    assert n.xxhash_column_digests(encoded, field) == n.xxhash_column_digests(plain, field)
    assert n.xxhash_column_digests(encoded, field, "xxh3-128") == n.xxhash_column_digests(plain, field, "xxh3-128")
    # The casts that decode such a column agree on its values.
    target = n.Field.from_arrow(field)
    assert n.ArrowCastPlan(pa.field("x", encoded.type), target).apply(encoded).as_py() == plain.to_pylist()
    assert n.Serie.from_arrow_array(encoded).cast(target).as_py() == plain.to_pylist()
    root = n.Field.from_arrow_schema(pa.schema([field]))
    assert root.apply_arrow_batch(pa.record_batch({"x": encoded})).column(0).to_pylist() == plain.to_pylist()
    with pytest.raises(ValueError, match="null"):
        n.xxhash_column_digests(encoded, pa.field("x", plain.type, nullable=False))


def test_apply_arrow_batch_fills_holders():
    schema = pa.schema([pa.field("a", pa.int64()), holder("h", pa.uint64())])
    batch = pa.record_batch([pa.array([1, 2]), pa.array([0, 9], pa.uint64())], schema=schema)
    root = n.Field.from_arrow_schema(schema) if hasattr(n.Field, "from_arrow_schema") else None
    if root is None:
        pytest.skip("no root field from a schema")
    s = n.Xxh3(5)
    s.write_bytes(b"fed before")
    before = s.as_int()
    out = s.apply_arrow_batch(root, batch)
    assert out.column(1)[1].as_py() == 9 and out.column(1)[0].as_py() != 0
    assert s.as_int() == before
    forced = s.apply_arrow_batch(root, batch, force=True)
    assert forced.column(1)[0] == out.column(1)[0] and forced.column(1)[1].as_py() != 9
    with pytest.raises(TypeError, match="force"):
        s.apply_arrow_batch(root, batch, force=1)


# ---- the difference iterator and the field layout hash --------------------------


def test_difference_iterator_rules():
    D = n.DataType.from_str
    it = D("int64").show_diffs(D("int64"), return_equal=True)
    assert iter(it) is it
    assert list(it) == ["\u2713 equal"] and list(it) == []
    assert list(D("int64").show_diffs(D("int64"))) == []
    lines = D("int64").show_diffs(D("utf8"), return_equal=True)
    got = list(lines)
    assert got and "\u2713 equal" not in got and list(lines) == []
    assert D("int64").show_diff(D("utf8"), return_equal=False) == "\n".join(got)
    assert D("int64").show_diff(D("int64")) == "\u2713 equal"
    assert type(lines).__doc__ == "Owning lazy iterator over stable native schema-difference lines."
    with pytest.raises(TypeError):
        hash(lines)
    with pytest.raises(TypeError):
        type(lines)()


def quoted_name(name):
    escapes = {'"': '\\"', "\\": "\\\\", "\b": "\\b", "\t": "\\t", "\n": "\\n", "\f": "\\f", "\r": "\\r"}
    out = []
    for ch in name:
        c = ord(ch)
        if ch in escapes:
            out.append(escapes[ch])
        elif c < 0x20 or c == 0x7F or 0x80 <= c <= 0x9F:
            out.append("\\u%04x" % c)
        else:
            out.append(ch)
    return '"' + "".join(out) + '"'


@pytest.mark.parametrize("name, type_, nullable", [
    ("a", pa.int64(), True),
    ('q"\\\t\x01\x7f\x85\u00e9', pa.utf8(), False),
    ("n" * 300, pa.list_(pa.int32()), True),
    ("", pa.struct([pa.field("x", pa.int8())]), True),
])
def test_layout_hash_streams_the_layout_text(name, type_, nullable):
    f = n.Field.from_arrow(pa.field(name, type_, nullable))
    text = f"field({quoted_name(name)},{f.dtype},nullable={'true' if nullable else 'false'})"
    assert f.stable_layout_hash() == peer.xxh3_64_intdigest(text.encode())
    other = n.Field.from_arrow(pa.field(name, type_, not nullable))
    assert other.stable_layout_hash() != f.stable_layout_hash()
    tagged = n.Field.from_arrow(pa.field(name, type_, nullable, metadata={"comment": "x"}))
    assert tagged.stable_layout_hash() == f.stable_layout_hash()


def test_write_reader_retries_interrupted_reads_and_stops_on_signals():
    class Interrupted:
        def __init__(self, failures):
            self.failures, self.data = failures, b"abc"

        def read(self, size):
            if self.failures:
                self.failures -= 1
                raise InterruptedError
            out, self.data = self.data, b""
            return out

    s = n.Xxh64()
    assert s.write_reader(Interrupted(3)) == 3 and s.as_int() == peer.xxh64_intdigest(b"abc")

    import signal

    class Stop(Exception):
        pass

    def handler(signum, frame):
        raise Stop

    previous = signal.signal(signal.SIGALRM, handler)
    try:
        signal.setitimer(signal.ITIMER_REAL, 0.05)
        # A source interrupted forever: the pending signal ends the drain.
        with pytest.raises(Stop):
            n.Xxh64().write_reader(Interrupted(10**12))
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, previous)


@pytest.mark.parametrize("algorithm", PEERS)
def test_seeded_digesters_start_from_the_published_state(algorithm):
    # Empty input under seed 0 is the published digest; xxh32 keeps the low 32 bits of a wider seed,
    # and clearing restarts from the whole seed it was given.
    assert n.Digester(algorithm, seed=0).as_int() == peer_of(algorithm, b"")
    wide = 2**32 + 5
    d = n.Digester(algorithm, seed=wide)
    d.write_bytes(b"abc")
    d.clear()
    assert d.as_int() == peer_of(algorithm, b"", wide)
    if algorithm == "xxh32":
        assert d.as_int() == n.Digester("xxh32", seed=5).as_int()
