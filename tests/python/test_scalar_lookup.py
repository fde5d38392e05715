import math
import struct

import pytest

from tessmar import Scalar

S = Scalar._from_pickle
EMPTY_MAP = S(("map", ()))

# A map whose keys are the i8 1 and the string "a".
MIXED = S(("map", ((("i8", 1), ("string", "one")), (("string", "a"), ("string", "letter")))))
RECORD = S(("struct", (("a", ("i8", 1)), ("b", ("null",)))))
SEQUENCE = S(("serie", (("i32", 1), ("i32", 2), ("i32", 3))))


def converted(value):
    """The pickle state of a Python value converted as an argument."""
    return EMPTY_MAP.set("k", value)["k"]._pickle_state()


# ---- Python values into scalars ----------------------------------------------

class Text(str):
    pass


@pytest.mark.parametrize(
    "value,state",
    [
        (None, ("null",)),
        (True, ("bool", True)),
        (0, ("i64", 0)),
        (-(2**63), ("i64", -(2**63))),
        (2**63, ("u64", 2**63)),
        (2**64 - 1, ("u64", 2**64 - 1)),
        (2**64, ("i128", 2**64)),
        (-(2**127), ("i128", -(2**127))),
        (2**127, ("u128", 2**127)),
        (2**128, ("string", str(2**128))),
        (-(2**127) - 1, ("string", str(-(2**127) - 1))),
        (1.5, ("f64", struct.unpack("<Q", struct.pack("<d", 1.5))[0])),
        ("héllo", ("string", "héllo")),
        (Text("sub"), ("string", "sub")),
        (b"\x00\xff", ("bytes", b"\x00\xff")),
        (bytearray(b"ab"), ("bytes", b"ab")),
        (memoryview(b"cd"), ("bytes", b"cd")),
        (memoryview(b"abcdef")[::2], ("bytes", b"ace")),
        ([1, "a"], ("serie", (("i64", 1), ("string", "a")))),
        ((), ("serie", ())),
        ({3, "a", 1}, ("serie", (("i64", 1), ("i64", 3), ("string", "a")))),
        (frozenset(), ("serie", ())),
        ({"x": [None]}, ("map", ((("string", "x"), ("serie", (("null",),))),))),
        (Scalar._from_pickle(("i8", 3)), ("i8", 3)),
    ],
)
def test_python_values_convert_by_type(value, state):
    assert converted(value) == state


def test_dict_keeps_its_order_and_refuses_keys_equal_as_scalars():
    assert converted({"b": 1, "a": 2}) == ("map", ((("string", "b"), ("i64", 1)), (("string", "a"), ("i64", 2))))
    with pytest.raises(ValueError, match="^invalid value data at byte 1: mapping contains a duplicate key$"):
        EMPTY_MAP.set("k", {1: None, S(("i8", 1)): None})


def test_nan_becomes_the_quiet_nan():
    value = EMPTY_MAP.set("k", float("-nan"))["k"]
    assert math.isnan(value.as_py())
    assert value._pickle_state() == ("f64", 0x7FF8000000000000)


@pytest.mark.parametrize(
    "value,error,message",
    [
        (object(), TypeError, "unsupported value type builtins.object; use a dataclass, mapping, or supported scalar"),
        ("\ud800", UnicodeEncodeError, None),
    ],
)
def test_unsupported_values(value, error, message):
    with pytest.raises(error) as caught:
        EMPTY_MAP.set("k", value)
    if message is not None:
        assert str(caught.value) == message


def nested(levels, leaf):
    value = leaf
    for _ in range(levels):
        value = [value]
    return value


def test_depth_limit():
    # The top value sits at depth 0: 128 lists may nest, their leaves at depth 127 at most.
    assert not SEQUENCE.has(nested(127, []))
    assert not SEQUENCE.has(nested(127, 1))
    for deep in (nested(128, []), nested(128, 1), nested(100_000, 1)):
        with pytest.raises(ValueError, match="^Python value exceeds the 128-level codec limit$"):
            SEQUENCE.has(deep)


def test_cyclic_values_are_refused_shared_ones_converted():
    loop = []
    loop.append(loop)
    looping = {}
    looping["self"] = [looping]
    for value in (loop, looping):
        with pytest.raises(ValueError, match="^cyclic Python values cannot be serialized$"):
            EMPTY_MAP.set("k", value)
    shared = [1]
    assert converted([shared, shared]) == ("serie", (("serie", (("i64", 1),)),) * 2)


# ---- key lookup ----------------------------------------------------------------

@pytest.mark.parametrize(
    "key,found",
    [
        (1, ("string", "one")),
        (True, None),
        (1.0, None),
        ("a", ("string", "letter")),
        (S(("u64", 1)), ("string", "one")),
        ("b", None),
    ],
)
def test_map_lookup_compares_converted_keys(key, found):
    child = MIXED.get(key)
    assert (child._pickle_state() if child is not None else None) == found
    assert MIXED.has(key) is (found is not None)
    assert (key in MIXED) is (found is not None)
    if found is None:
        with pytest.raises(KeyError) as caught:
            MIXED[key]
        assert caught.value.args == (key,)
    else:
        assert MIXED[key]._pickle_state() == found


def test_lookup_answers_scalars_not_python_values():
    child = RECORD.get("b")
    assert type(child) is Scalar and child.kind == "null"
    assert RECORD["a"] == S(("i64", 1))


def test_identifier_keys_are_not_found_by_text():
    codes = S(("map", ((("ccy", "USD"), ("i8", 1)),)))
    assert codes.get("USD") is None
    assert codes.get(S(("ccy", "USD"))) == S(("i8", 1))


def test_record_lookup():
    assert RECORD.get("missing") is None
    with pytest.raises(KeyError) as caught:
        RECORD["missing"]
    assert caught.value.args == ("missing",)
    assert RECORD.get(Text("a")) == S(("i8", 1))
    with pytest.raises(UnicodeEncodeError):
        RECORD.get("\ud800")


def test_tuple_keys_stay_one_argument():
    keyed = EMPTY_MAP.set((1, 2), "pair")
    assert keyed[(1, 2)].as_py() == "pair"
    with pytest.raises(KeyError) as caught:
        keyed[(2, 1)]
    assert caught.value.args == ((2, 1),)


@pytest.mark.parametrize(
    "value,key,message",
    [
        (RECORD, 1, "struct keys must be str"),
        (S(("i64", 5)), "a", "i64 values do not have keys"),
        (SEQUENCE, 0, "serie values do not have keys"),
        (S(("variant", (b"\x01\x00\x00", b"\x0c\x05"))), "a", "variant values do not have keys"),
    ],
)
def test_get_refusals(value, key, message):
    with pytest.raises(TypeError, match=f"^{message}$"):
        value.get(key)


@pytest.mark.parametrize(
    "value,key,message",
    [
        (RECORD, 1, "struct keys must be str"),
        (S(("i64", 5)), "a", "i64 values do not have keys"),
    ],
)
def test_membership_refusals(value, key, message):
    for probe in (lambda: key in value, lambda: value.has(key), lambda: value[key]):
        with pytest.raises(TypeError, match=f"^{message}$"):
            probe()


def test_sequence_membership_and_subscript():
    assert 2 in SEQUENCE and SEQUENCE.has(2)
    assert S(("i8", 3)) in SEQUENCE
    assert "2" not in SEQUENCE and 4 not in SEQUENCE
    assert SEQUENCE[0] == S(("i32", 1)) and SEQUENCE[-1] == S(("i32", 3))
    for index in (3, -4):
        with pytest.raises(IndexError) as caught:
            SEQUENCE[index]
        assert caught.value.args == (index,)
    for key in (True, "0", 1.0):
        with pytest.raises(TypeError, match="^sequence indexes must be int$"):
            SEQUENCE[key]
    with pytest.raises(OverflowError):
        SEQUENCE[2**64]
    with pytest.raises(ValueError, match="cyclic"):
        loop = []
        loop.append(loop)
        loop in SEQUENCE


def test_kind_names_the_wire_kind():
    assert [v.kind for v in (MIXED, RECORD, SEQUENCE)] == ["map", "struct", "serie"]


# ---- set -----------------------------------------------------------------------

def test_set_on_maps():
    replaced = MIXED.set(S(("u8", 1)), "uno")
    assert replaced._pickle_state() == (
        "map",
        ((("u8", 1), ("string", "uno")), (("string", "a"), ("string", "letter"))),
    )
    appended = MIXED.set("z", None)
    assert [k.as_py() for k in (appended[1], appended["a"])] == ["one", "letter"]
    assert appended._pickle_state()[1][-1] == (("string", "z"), ("null",))
    assert MIXED.get("z") is None
    sorted_map = S(("sorted_map", ((("i8", 1), ("null",)), (("i8", 2), ("null",)))))
    assert sorted_map.set(0, 0).kind == "map"
    assert sorted_map.set(0, 0)._pickle_state()[1][-1] == (("i64", 0), ("i64", 0))


def test_set_on_records():
    edited = RECORD.set("B", [1])
    assert edited._pickle_state() == (
        "struct",
        (("B", ("serie", (("i64", 1),))), ("a", ("i8", 1)), ("b", ("null",))),
    )
    assert RECORD.set("a", "x")["a"] == S(("string", "x"))
    assert RECORD.get("B") is None


@pytest.mark.parametrize(
    "target,key,value,error,message",
    [
        (RECORD, 1, 0, TypeError, "struct keys must be str"),
        (RECORD, 1, object(), TypeError, "unsupported value type builtins.object"),
        (S(("i64", 1)), "k", 0, ValueError, "invalid record value at \\$: expected a mapping to set a key on, got i64"),
        (SEQUENCE, "k", 0, ValueError, "invalid record value at \\$: expected a mapping to set a key on, got serie"),
        (S(("i64", 1)), object(), 0, TypeError, "unsupported value type builtins.object"),
    ],
)
def test_set_refusals(target, key, value, error, message):
    with pytest.raises(error, match=f"^{message}"):
        target.set(key, value)


def test_set_refuses_values_nested_past_the_limit():
    deep = EMPTY_MAP.set("k", nested(126, []))
    assert deep["k"].kind == "serie"
    refusals = (
        lambda: EMPTY_MAP.set("k", deep),
        lambda: RECORD.set("k", deep),
        # A deep Scalar inside Python containers counts its own levels too.
        lambda: SEQUENCE.has([deep]),
        lambda: SEQUENCE.has({"k": deep}),
    )
    for refusal in refusals:
        with pytest.raises(ValueError, match="^invalid record value at \\$: value nesting exceeds the limit of 128$"):
            refusal()
