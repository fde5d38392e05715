"""Scalars as plain Python values, with Python's own classes as the oracle."""

import datetime
import decimal
import uuid
import zoneinfo

import numpy
import pytest

from tessmar import Scalar
from tessmar._native import Version

S = Scalar._from_pickle
UTC = datetime.timezone.utc
PARIS = zoneinfo.ZoneInfo("Europe/Paris")
EPOCH = datetime.datetime(1970, 1, 1)


@pytest.mark.parametrize(
    "state,expected",
    [
        (("i128", -(2**127)), -(2**127)),
        (("u128", 2**128 - 1), 2**128 - 1),
        (("f16", 0x3C00), 1.0),
        (("d32", ("12345", 2)), decimal.Decimal("123.45")),
        (("d32", ("12345", -3)), decimal.Decimal("12345000")),
        (("d256", ("-" + "1234567890" * 7, 0)), decimal.Decimal("-" + "1234567890" * 7)),
        (("date32", (-1, "d", "NAIVE")), datetime.date(1969, 12, 31)),
        (("date64", (86_400_000, "ms", "NAIVE")), datetime.date(1970, 1, 2)),
        (("date32", (0, "d", "NAIVE")), datetime.date(1970, 1, 1)),
        (("time64", (86_399_999_999, "us", "NAIVE")), datetime.time(23, 59, 59, 999999)),
        (("time64", (1_999, "ns", "NAIVE")), datetime.time(0, 0, 0, 1)),
        (("time32", (3_600, "s", "NAIVE")), datetime.time(1)),
        (("duration64", (-1, "ns", "NAIVE")), datetime.timedelta(microseconds=-1)),
        (("duration32", (90, "s", "NAIVE")), datetime.timedelta(seconds=90)),
        (("duration64", (2, "d", "NAIVE")), datetime.timedelta(days=2)),
        (("datetime64", (-1, "ns", "NAIVE")), EPOCH - datetime.timedelta(microseconds=1)),
        (("datetime64", (1_500, "ms", "UTC")), datetime.datetime(1970, 1, 1, 0, 0, 1, 500000, tzinfo=UTC)),
        (("datetime64", (0, "s", "+05:30")),
         datetime.datetime(1970, 1, 1, 5, 30, tzinfo=datetime.timezone(datetime.timedelta(hours=5, minutes=30)))),
        (("interval", (14, 0, 0, "year_month")), 14),
        (("interval", (0, 2, 1_500_000_000, "day_time")), [2, 1500]),
        (("interval", (1, 2, 3, "month_day_nano")), [1, 2, 3]),
        (("uuid", "12345678-9abc-def0-1234-56789abcdef0"), "12345678-9abc-def0-1234-56789abcdef0"),
        (("timezone", "Europe/Paris"), "Europe/Paris"),
        (("url", "https://example.com/a"), "https://example.com/a"),
        (("map", ()), {}),
        (("map", ((("serie", (("i8", 1),)), ("i8", 2)),)), {(1,): 2}),
        (("map", ((("map", ((("string", "k"), ("i8", 1)),)), ("null",)),)), {((("k", 1),)): None}),
        (("struct", (("b", ("i8", 2)), ("a", ("i8", 1)))), {"a": 1, "b": 2}),
    ],
)
def test_values_as_python_objects(state, expected):
    got = S(state).as_py()
    assert got == expected and type(got) is type(expected)
    if isinstance(expected, datetime.datetime):
        assert got.utcoffset() == expected.utcoffset()


def test_zoned_datetimes_show_the_zone_wall_clock_of_the_instant():
    at_zero = S(("datetime64", (0, "us", "Europe/Paris"))).as_py()
    assert at_zero == datetime.datetime(1970, 1, 1, tzinfo=UTC)
    assert (at_zero.hour, at_zero.tzinfo) == (1, PARIS)
    summer = S(("datetime64", (1_719_835_200, "s", "Europe/Paris"))).as_py()
    assert summer == datetime.datetime.fromtimestamp(1_719_835_200, PARIS) and summer.hour == 14


FIRST_US = -62_135_596_800_000_000  # 0001-01-01T00:00:00Z
LAST_US = 253_402_300_799_999_999  # 9999-12-31T23:59:59.999999Z


@pytest.mark.parametrize("micros", [0, -1, 296_638_320_123_456, FIRST_US, LAST_US])
@pytest.mark.parametrize("zone", ["UTC", "+05:30", "-07:00"])
def test_fixed_zone_datetimes_match_the_general_road(monkeypatch, micros, zone):
    # UTC and fixed offsets are made through the datetime C interface; a
    # `datetime.datetime` of another class sends them down the general road
    # (`astimezone`), which must give the same instants, zones and failures.
    state = ("datetime64", (micros, "us", zone))

    def convert():
        try:
            return S(state).as_py()
        except (OverflowError, ValueError) as error:
            return type(error), str(error)

    direct = convert()

    class Subclassed(datetime.datetime):
        pass

    monkeypatch.setattr(datetime, "datetime", Subclassed)
    general = convert()
    if isinstance(general, tuple):  # the local date leaves years 1 to 9999
        assert direct == general
        return
    assert type(direct) is EPOCH.__class__
    assert direct == general
    assert (direct.timetuple(), direct.microsecond) == (general.timetuple(), general.microsecond)
    assert (direct.utcoffset(), direct.tzname()) == (general.utcoffset(), general.tzname())
    assert (direct.tzinfo is UTC) == (zone == "UTC")


def test_every_float_width_and_decimal_width():
    assert S(("f16", 0x3555)).as_py() == float(numpy.float16(0.333251953125))
    half_nan = S(("f16", 0x7E00)).as_py()
    assert half_nan != half_nan
    for tag, digits in [("d32", "-5"), ("d64", "-9223372036854775808"), ("d128", "1" * 38), ("d256", "-" + "9" * 76)]:
        got = S((tag, (digits, 3))).as_py()
        assert got == decimal.Decimal(digits + "E-3") and got.as_tuple().exponent == -3


def test_uuid_text_is_what_the_uuid_module_writes():
    u = uuid.UUID("A0EEBC99-9C0B-4EF8-BB6D-6BB9BD380A11")
    assert S(("uuid", str(u))).as_py() == str(u)


def test_version_is_a_version_object():
    got = S(("version", "1.0.3")).as_py()
    assert isinstance(got, Version) and (got.major, got.minor, got.patch) == (1, 0, 3)


@pytest.mark.parametrize(
    "state,error,message",
    [
        (("date64", (86_400_001, "ms", "NAIVE")), ValueError, "a date64 does not name an exact whole-day date"),
        (("time64", (86_400_000_000, "us", "NAIVE")), ValueError,
         "a time of day must be within one day of midnight, got 86400000000 microseconds"),
        (("time64", (-1, "us", "NAIVE")), ValueError, "a time of day must be within one day of midnight, got -1 microseconds"),
        (("datetime64", (2**63 - 1, "s", "NAIVE")), OverflowError, "timestamp exceeds the microseconds datetime holds"),
        (("map", ((("bool", True), ("i8", 1)), (("i64", 1), ("i8", 2)))), ValueError,
         "distinct encoded mapping keys collide under Python equality"),
        (("map", ((("i64", 2), ("i8", 1)), (("f64", 0x4000000000000000), ("i8", 2)))), ValueError,
         "distinct encoded mapping keys collide under Python equality"),
    ],
)
def test_conversion_refusals(state, error, message):
    with pytest.raises(error) as raised:
        S(state).as_py()
    assert str(raised.value) == message


def test_dates_outside_the_interpreter_range_raise_its_own_error():
    with pytest.raises((OverflowError, ValueError)):
        S(("date32", (2**31 - 1, "d", "NAIVE"))).as_py()


def nested(levels):
    state = ("i8", 1)
    for _ in range(levels):
        state = ("serie", (state,))
    return state


def test_depth_128_converts_out():
    value = S(nested(128))
    got = value.as_py()
    for _ in range(128):
        (got,) = got
    assert got == 1
    # Python's parser refuses the text of so many nested tuples; the state it spells reads back.
    assert repr(value).startswith("Scalar._from_pickle(('serie', ((")
    assert S(value._pickle_state()) == value
    import pickle

    for depth in (63, 64, 128):
        deep = S(nested(depth))
        for protocol in (0, pickle.HIGHEST_PROTOCOL):
            assert pickle.loads(pickle.dumps(deep, protocol)) == deep
    assert isinstance(S(nested(63)).__reduce__()[1][0], bytes)


@pytest.mark.parametrize(
    "state",
    [
        ("null",),
        ("f64", 4607182418800017408),
        ("f32", 2147483648),
        ("f16", 15360),
        ("i128", -1),
        ("u128", 2**128 - 1),
        ("d128", ("-170141183460469231731687303715884105728", 0)),
        ("d32", ("-5", 2)),
        ("string", ("fixed_ascii", 3, "abc")),
        ("string", ("large_utf8", None, "x")),
        ("string", "x"),
        ("date32", (1, "d", "NAIVE")),
        ("datetime64", (5, "ns", "UTC")),
        ("interval", (1, 2, 3, "month_day_nano")),
        ("version", "1.0.3"),
        ("version", "2"),
        ("version", "1.2"),
        ("geospatial", b"\x01\x01\x00\x00\x00" + b"\x00" * 16),
        ("struct", (("a", ("i8", 1)), ("b", ("i8", 2)))),
        ("serie", (("i8", 1), ("i8", 2), ("i8", 3))),
        ("map", ((("string", "k"), ("i8", 1)),)),
    ],
)
def test_pickle_states_are_written_as_read(state):
    assert S(state)._pickle_state() == state


# ---- guided by a field ---------------------------------------------------------

from tessmar import Field  # noqa: E402

RECORD_BA = Field("r", "struct(b int8, a int8)", False)


def test_typed_records_follow_the_declared_order():
    value = S(("struct", (("a", ("i8", 1)), ("b", ("i8", 2)), ("c", ("i8", 3)))))
    got = value._typed_as_py(RECORD_BA)
    assert list(got.items()) == [("b", 2), ("a", 1)]
    assert S(("serie", (("i8", 5), ("i8", 6))))._typed_as_py(RECORD_BA) == {"b": 5, "a": 6}
    assert S(("null",))._typed_as_py(RECORD_BA) is None


@pytest.mark.parametrize(
    "state,field,expected",
    [
        (("serie", (("i64", 1), ("string", "x"))), Field("u", "sparse_union(int32, utf8)"), "x"),
        (("string", "v"), Field("d", "dictionary(int8, utf8)"), "v"),
        (("struct", (("a", ("i8", 1)),)), Field("e", "run_end_encoded(int32, struct(a int8))"), {"a": 1}),
        (("d128", ("15", 1)), Field("x", "decimal128(5, 1)"), decimal.Decimal("1.5")),
        (("serie", (("struct", (("a", ("i8", 1)), ("b", ("i8", 2)))),)), Field("l", "serie(struct(b int8, a int8))"),
         [{"b": 2, "a": 1}]),
        (("map", ((("string", "k"), ("struct", (("a", ("i8", 1)), ("b", ("i8", 2))))),)),
         Field("m", "map(utf8, struct(b int8, a int8))"), {"k": {"b": 2, "a": 1}}),
    ],
)
def test_typed_values(state, field, expected):
    got = S(state)._typed_as_py(field)
    assert got == expected and (not isinstance(got, dict) or list(got) == list(expected))


@pytest.mark.parametrize(
    "state,field,message",
    [
        (("struct", (("b", ("i8", 2)),)), RECORD_BA, 'typed record is missing field "a"'),
        (("serie", (("i8", 1), ("i8", 2), ("i8", 3))), RECORD_BA, "expected 2 typed struct values, got serie"),
        (("map", ()), RECORD_BA, "expected 2 typed struct values, got map"),
        (("i8", 1), Field("l", "serie(int8)"), "expected a typed serie sequence, got i8"),
        (("serie", (("i64", 200), ("string", "x"))), Field("u", "sparse_union(int32, utf8)"), "typed union id must fit i8"),
        (("serie", (("i64", 5), ("string", "x"))), Field("u", "sparse_union(int32, utf8)"), "typed union id is not declared"),
        (("serie", (("i64", 1),) * 3), Field("u", "sparse_union(int32, utf8)"),
         "typed union value must contain its type id and payload"),
        (("i8", 1), Field("m", "map(utf8, int8)"), "expected a typed mapping, got i8"),
        (("map", ((("bool", True), ("i8", 1)), (("i64", 1), ("i8", 2)))), Field("m", "map(int64, int8)"),
         "distinct typed mapping keys collide under Python equality"),
    ],
)
def test_typed_refusals(state, field, message):
    with pytest.raises(ValueError) as raised:
        S(state)._typed_as_py(field)
    assert str(raised.value) == message


def test_record_names_shared_between_records_stay_each_records_own():
    # More names than the shared name strings have room for, some longer than they keep, repeated across
    # records and nested ones: every record answers its own names whichever were made before.
    names = [f"n{i}" for i in range(300)] + ["x" * 47, "x" * 48, "x" * 49, "é" * 30, ""]
    record = ("struct", tuple((name, ("i64", i)) for i, name in enumerate(names)))
    expected = {name: i for i, name in enumerate(names)}
    outer = S(("struct", (("n1", record), ("inner", ("struct", (("n1", ("i8", 7)), ("x" * 49, ("i8", 8))))))))
    for _ in range(3):
        assert S(record).as_py() == expected
        got = outer.as_py()
        assert got == {"inner": {"n1": 7, "x" * 49: 8}, "n1": expected}
        assert [type(key) for key in got["n1"]] == [str] * len(names)
