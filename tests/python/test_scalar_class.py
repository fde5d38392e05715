"""The Scalar class: constructors, identity, accessors, containers and checked arithmetic."""

import copy
import decimal
import math
import pickle
import struct
import subprocess
import sys

import pytest

from tessmar import Scalar

S = Scalar._from_pickle


# ---- constructors --------------------------------------------------------------

def test_from_reads_any_python_value():
    assert Scalar.from_(5)._pickle_state() == ("i64", 5)
    assert Scalar.from_({"a": [1]}).kind == "map"
    s = Scalar.from_(S(("i8", 3)))
    assert s._pickle_state() == ("i8", 3)
    with pytest.raises(TypeError, match="unsupported value type builtins.object"):
        Scalar.from_(object())


def test_from_struct():
    r = Scalar.from_struct({"b": 2, "a": 1})
    assert r._pickle_state() == ("struct", (("a", ("i64", 1)), ("b", ("i64", 2))))
    assert Scalar.from_struct([("x", None)])._pickle_state() == ("struct", (("x", ("null",)),))
    assert Scalar.from_struct([])._pickle_state() == ("struct", ())
    with pytest.raises(ValueError, match="record contains a duplicate field name") as raised:
        Scalar.from_struct([("a", 1), ("a", 2)])
    assert "byte 1" in str(raised.value)
    with pytest.raises(TypeError, match="^record field names must be str$"):
        Scalar.from_struct({1: 2})
    with pytest.raises(ValueError, match="expected tuple of length 2"):
        Scalar.from_struct([("a", 1, 2)])
    with pytest.raises(TypeError):
        Scalar.from_struct(["ab"])
    with pytest.raises(TypeError):
        Scalar.from_struct(5)


def test_from_enum():
    got = Scalar.from_enum("  TimeUnit ", "ms")
    assert got.kind == "string" and got == Scalar.from_enum("TimeUnit", "millisecond")
    with pytest.raises(ValueError, match='unknown "timeunit" member "ms"'):
        Scalar.from_enum("timeunit", "ms")


@pytest.mark.parametrize(
    "coefficient,scale,state",
    [
        (10**40, 0, ("d256", (str(10**40), 0))),
        (5, -2, ("d128", ("5", -2))),
        (" +12 ", 0, ("d128", ("12", 0))),
        (-7, 3, ("d128", ("-7", 3))),
    ],
)
def test_decimal(coefficient, scale, state):
    assert Scalar.decimal(coefficient, scale)._pickle_state() == state


def test_decimal_refusals():
    with pytest.raises(TypeError, match="a decimal coefficient must be an integer or base-10 integer string"):
        Scalar.decimal(True)
    with pytest.raises(TypeError, match="a decimal coefficient must be an integer or base-10 integer string"):
        Scalar.decimal(1.5)
    with pytest.raises(OverflowError, match="expected base-10 digits"):
        Scalar.decimal("1.5")
    with pytest.raises(OverflowError):
        Scalar.decimal(1, scale=128)


def test_duration():
    assert Scalar.duration(2**31, "s")._pickle_state() == ("duration64", (2**31, "s", "NAIVE"))
    assert Scalar.duration(-5, "s")._pickle_state() == ("duration32", (-5, "s", "NAIVE"))
    assert Scalar.duration(1, "d").unit == "d"
    with pytest.raises(ValueError, match="duration32 requires a fixed temporal unit"):
        Scalar.duration(1, "year_month")
    with pytest.raises(ValueError):
        Scalar.duration(1, "fortnight")


def test_class_cannot_be_called():
    with pytest.raises(TypeError):
        Scalar()


# ---- identity, accessors, truth -------------------------------------------------

def test_kind_id_family():
    plain = S(("string", "x"))
    large = S(("string", ("large_utf8", None, "x")))
    assert (plain.kind, plain.id, plain.family) == ("string", "utf8", "text")
    assert (large.kind, large.id, large.family) == ("large_utf8", "large_utf8", "text")
    assert (S(("i8", 1)).id, S(("i8", 1)).family) == ("int8", "integer")
    assert S(("bytes", b"")).id == "binary"
    assert S(("version", "1")).family == "text"


def test_temporal_and_decimal_getters():
    d = S(("datetime64", (5, "ns", "UTC")))
    assert (d.count, d.unit, d.zone) == (5, "ns", "UTC")
    i = S(("interval", (1, 2, 3, "month_day_nano")))
    assert (i.count, i.unit, i.zone) == (3, "month_day_nano", "NAIVE")
    m = S(("d256", ("-" + "9" * 70, 4)))
    assert (m.unscaled, m.scale) == (-int("9" * 70), 4)
    n = S(("i8", 1))
    assert (n.count, n.unit, n.zone, n.unscaled, n.scale) == (None,) * 5


def test_predicates_and_accessors():
    u = S(("u128", 2**128 - 1))
    assert u.as_int() == 2**128 - 1 and u.is_integer() and u.is_number()
    assert S(("bool", True)).as_int() is None and S(("bool", True)).as_bool() is True
    assert S(("f16", 0x3C00)).as_float() == 1.0
    assert S(("side", "SELL")).as_str() == "SELL"
    assert S(("uuid", "12345678-9abc-def0-1234-56789abcdef0")).as_str() is None
    point = b"\x01\x01\x00\x00\x00" + struct.pack("<dd", 1.0, 2.0)
    assert S(("geospatial", point)).as_bytes() == point
    assert S(("serie", ())).is_empty() and S(("serie", ())).is_container()
    assert not S(("i8", 0)).is_empty() and S(("null",)).is_null()
    assert S(("i16", -2)).as_value_bytes() == b"\xfe\xff"
    assert S(("uuid", "00000000-0000-0000-0000-000000000001")).as_value_bytes() == b"\x00" * 15 + b"\x01"
    for state in [("null",), ("version", "1"), ("serie", ()), ("struct", ())]:
        assert S(state).as_value_bytes() is None


def test_truth_and_length():
    assert len(S(("i64", 5))) == 0
    assert len(S(("serie", (("i8", 1), ("i8", 2))))) == 2
    assert bool(S(("date32", (0, "d", "NAIVE"))))
    assert not S(("string", " No "))
    assert not S(("null",)) and S(("f64", 0x7FF8000000000000))
    assert not S(("map", ((("i8", 1), ("i8", 0)),)))


def test_comparison_hash_repr_copy_pickle():
    a, b = S(("i8", 1)), S(("i64", 1))
    assert a == b and hash(a) == hash(b)
    assert a != 1
    with pytest.raises(TypeError):
        a < 1
    assert hash(S(("i64", -1))) != -1
    for value in [a, S(("struct", (("a", ("serie", (("d32", ("5", 1)),))),))), S(("null",))]:
        assert eval(repr(value), {"Scalar": Scalar}) == value
        assert copy.copy(value) == value and copy.deepcopy(value) == value
        for protocol in range(pickle.HIGHEST_PROTOCOL + 1):
            assert pickle.loads(pickle.dumps(value, protocol)) == value
    assert pickle.loads(pickle.dumps(Scalar._from_pickle)) == Scalar._from_pickle


def test_hash_is_stable_across_interpreters():
    value = S(("struct", (("a", ("string", "x" * 40)), ("b", ("f64", 0x3FF0000000000000)))))
    code = "from tessmar import Scalar; print(hash(Scalar._from_pickle(%r)))" % (value._pickle_state(),)
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True).stdout
    assert int(out) == hash(value)


def nested_python(levels):
    v = 1
    for _ in range(levels):
        v = [v]
    return v


def test_depth_counts_scalars_inside_the_input():
    s = Scalar.from_(1)
    for _ in range(128):
        s = Scalar.from_([s])
    with pytest.raises(ValueError, match="128"):
        Scalar.from_([s])
    with pytest.raises(ValueError, match="128"):
        Scalar.from_struct({"a": s})
    with pytest.raises(ValueError, match="128"):
        S(("map", ())).set("k", s)
    with pytest.raises(ValueError, match="128"):
        Scalar.from_(nested_python(129))


# ---- containers -----------------------------------------------------------------

SEQ = S(("serie", (("i8", 1), ("i8", 2), ("i8", 3))))


def test_positions():
    assert SEQ.at(-1) == S(("i8", 3))
    assert SEQ.at(-4) is None and SEQ.at(3) is None
    for index in (-4, 3):
        with pytest.raises(IndexError) as raised:
            SEQ[index]
        assert raised.value.args == (index,)
    with pytest.raises(TypeError, match="sequence indexes must be int"):
        SEQ[True]
    assert S(("i64", 1)).at(0) is None


def test_name_lookups_and_paths():
    i = S(("i64", 5))
    with pytest.raises(TypeError, match="^i64 values do not have keys$"):
        i.get("a")
    assert i.get_or("a", 1) == Scalar.from_(1)
    assert i.path("a") is None and list(i.keys()) == []
    m = S(("map", ((("i64", 1), ("string", "one")),)))
    assert m.get(1) == S(("string", "one"))
    assert m.get_or("1", "d") == Scalar.from_("d")
    r = S(("struct", (("a", ("null",)), ("b", ("serie", (("i8", 7),))))))
    assert r.get_or("a", 2) == Scalar.from_(2) and r.get("a") == S(("null",))
    assert r.path("b..0") == S(("i8", 7)) and r.path("b.-1") is None and r.path("") == r
    with pytest.raises(TypeError):
        r.get_or("a", object())


def test_keys_values_items_and_iteration():
    r = S(("struct", (("b", ("i8", 2)), ("a", ("i8", 1)))))
    assert list(r) == [S(("i8", 1)), S(("i8", 2))]
    assert list(r.keys()) == [Scalar.from_("a"), Scalar.from_("b")]
    assert list(r.items()) == [(Scalar.from_("a"), S(("i8", 1))), (Scalar.from_("b"), S(("i8", 2)))]
    m = S(("map", ((("i8", 5), ("string", "x")),)))
    assert list(m) == [S(("i8", 5))] and list(m.values()) == [S(("string", "x"))]
    it = iter(SEQ)
    assert it.__length_hint__() == 3 and next(it) == S(("i8", 1)) and it.__length_hint__() == 2
    assert list(S(("i64", 1))) == [] and list(SEQ.keys()) == []
    assert 1 in SEQ


def test_persistent_edits():
    sm = S(("sorted_map", ((("string", "a"), ("i8", 1)), (("string", "b"), ("i8", 2)))))
    edited = sm.set("c", 3)
    assert edited.kind == "map" and [k.as_str() for k in edited.keys()] == ["a", "b", "c"]
    assert [k.as_str() for k in sm.set("a", 9).keys()] == ["a", "b"]
    assert sm.kind == "sorted_map" and len(sm) == 2
    r = S(("struct", (("a", ("i8", 1)),)))
    assert r.remove("zz") == r
    with pytest.raises(TypeError, match="^remove\\(\\) key must be str$"):
        r.remove(1)
    with pytest.raises(ValueError, match="expected a mapping to remove a key from, got serie"):
        SEQ.remove("a")


# ---- arithmetic -----------------------------------------------------------------

def f64(x):
    return ("f64", struct.unpack("<Q", struct.pack("<d", x))[0])


@pytest.mark.parametrize(
    "compute,state",
    [
        (lambda: -Scalar.from_(-128), ("i64", 128)),
        (lambda: -S(("u8", 200)), ("i16", -200)),
        (lambda: -S(("u64", 2**64 - 1)), ("i128", -(2**64 - 1))),
        (lambda: abs(S(("u32", 7))), ("u32", 7)),
        (lambda: -S(("f64", 0)), f64(-0.0)),
        (lambda: -S(("f64", 0x7FF0000000000001)), ("f64", 0x7FF8000000000000)),
        (lambda: 5 - Scalar.from_(2), ("i64", 3)),
        (lambda: 2 / S(("d128", ("8", 0))), ("d128", ("25", 2))),
        (lambda: S(("null",)) + 1, ("null",)),
        (lambda: S(("u64", 2**63)) + -1, ("i128", 2**63 - 1)),
        (lambda: Scalar.from_("ab") + "cd", ("string", "abcd")),
        (lambda: S(("d128", ("1", 0))) / 8, ("d128", ("125", 3))),
        (lambda: Scalar.from_(7) % 3, ("i64", 1)),
        (lambda: Scalar.from_(6).multiply(7), ("i64", 42)),
        (lambda: Scalar.from_(6).subtract(other=7), ("i64", -1)),
        (lambda: Scalar.from_(6).divide(3), ("i64", 2)),
        (lambda: Scalar.from_(6).remainder(4), ("i64", 2)),
        (lambda: Scalar.from_(6).add(4), ("i64", 10)),
        (lambda: Scalar.from_(-6).negate(), ("i64", 6)),
        (lambda: Scalar.from_(-6).absolute(), ("i64", 6)),
    ],
)
def test_arithmetic(compute, state):
    got = compute()
    assert isinstance(got, Scalar) and got._pickle_state() == state


@pytest.mark.parametrize(
    "left, right",
    [([1, 2], [3]), ([], [None]), ([1], ["a", [2]]), ([None], []), ([[1]], [[2, 3]])],
)
def test_series_join_as_python_lists_do(left, right):
    assert (Scalar.from_(left) + Scalar.from_(right)).as_py() == left + right
    assert Scalar.from_(left).add(right).as_py() == left + right
    assert (left + Scalar.from_(right)).as_py() == left + right


@pytest.mark.parametrize(
    "compute,error,message",
    [
        (lambda: -S(("i8", -128)), OverflowError, "negation overflows i8"),
        (lambda: abs(S(("i8", -128))), OverflowError, "absolute value overflows i8"),
        (lambda: -S(("u128", 1)), TypeError, "invalid negation for u128: u128 has no lossless signed promotion"),
        (lambda: -S(("bool", True)), TypeError, "invalid negation for boolean: expected a signed number or duration"),
        (lambda: -S(("duration64", (-(2**63), "s", "NAIVE"))), OverflowError, "negation overflows duration64"),
        (lambda: Scalar.from_(1) / 0, ZeroDivisionError, "division by zero"),
        (lambda: Scalar.from_(7) % 0, ZeroDivisionError, "remainder by zero"),
        (lambda: S(("d128", ("1", 0))) / 3, ArithmeticError, "division has no exact d128 result"),
        (lambda: Scalar.from_(1) + object(), TypeError, "unsupported value type builtins.object"),
        (lambda: object() + Scalar.from_(1), TypeError, "unsupported value type builtins.object"),
    ],
)
def test_arithmetic_refusals(compute, error, message):
    with pytest.raises(error) as raised:
        compute()
    assert str(raised.value).startswith(message)
    if error is ArithmeticError:
        assert type(raised.value) is ArithmeticError


def test_float_division_by_zero_raises():
    with pytest.raises(ZeroDivisionError):
        Scalar.from_(1.0) / 0


def test_only_the_listed_operators_exist():
    s = Scalar.from_(4)
    for op in (lambda: s // 2, lambda: s ** 2, lambda: +s, lambda: s << 1, lambda: s & 1):
        with pytest.raises(TypeError):
            op()
    t = s
    t += 1
    assert t == Scalar.from_(5) and s == Scalar.from_(4)


@pytest.mark.parametrize(
    ("value", "truth"),
    [
        ("", False), ("   ", False), ("\u00a0no\u00a0", False), ("No", False), (" FALSE ", False), ("Off", False),
        ("0", False), ("F", False), ("n", False), ("\u3000\u2003", False),
        ("none", True), ("null", True), ("00", True), ("0.0", True), ("nein", True), ("yes", True), ("nope", True),
        (float("nan"), True), (-0.0, False), (0, False), (-1, True), (b"", False), (b"\x00", True),
        ([0, 0], False), ([0, "x"], True), ({"a": 0}, False), ({0: 1}, True), ({"a": {}}, False),
    ],
    ids=repr,
)
def test_truth_of_values(value, truth):
    assert bool(Scalar.from_(value)) is truth


def test_value_bytes_by_kind():
    assert S(("bool", True)).as_value_bytes() == b"\x01"
    assert S(("d64", ("125", 2))).as_value_bytes() == (125).to_bytes(8, "little")
    assert S(("string", "")).as_value_bytes() == b""
    uuid = S(("uuid", "00112233-4455-6677-8899-aabbccddeeff"))
    assert uuid.as_value_bytes() == bytes.fromhex("00112233445566778899aabbccddeeff")
    assert S(("bytes", b"ab")).as_bytes() == b"ab" and S(("string", "ab")).as_bytes() is None
