"""Python values of the kinds whose native form needs care: dates, date-times,
time deltas, decimals, complex numbers and dataclasses, checked by kind,
type and stored payload."""
import dataclasses
import datetime as dt
import decimal
import struct

import pytest

import tessmar._native as N

PLUS_ONE = dt.timezone(dt.timedelta(hours=1))
CANONICAL_NAN = struct.pack("<Q", 0x7FF8000000000000)


def i32(n):
    return struct.pack("<i", n)


def i64(n):
    return struct.pack("<q", n)


def i128(n):
    return n.to_bytes(16, "little", signed=True)


@pytest.mark.parametrize("value, kind, dtype, payload", [
    (dt.date(1970, 1, 1), "date32", "date32", i32(0)),
    (dt.date(1969, 12, 31), "date32", "date32", i32(-1)),
    (dt.datetime(1970, 1, 1, 0, 0, 1), "datetime64", "datetime64(us)", i64(1_000_000)),
    (dt.datetime(1970, 1, 1, 0, 0, 1, tzinfo=PLUS_ONE), "datetime64", 'datetime64(us,"+01:00")', i64(-3_599_000_000)),
    (dt.timedelta(microseconds=1), "duration32", "duration32(us)", i32(1)),
    (dt.timedelta(seconds=3000), "duration64", "duration64(us)", i64(3_000_000_000)),
    (dt.timedelta(microseconds=-(2**31)), "duration32", "duration32(us)", i32(-(2**31))),
    (decimal.Decimal("1.50"), "d128", "decimal128(3,2)", i128(150)),
    (decimal.Decimal("-0"), "d128", None, i128(0)),
    (decimal.Decimal("1E+128"), "d128", "decimal128(1,-128)", i128(1)),
    (decimal.Decimal("1E-127"), "d128", None, i128(1)),
    (decimal.Decimal("-12.3"), "d128", "decimal128(3,1)", i128(-123)),
    (decimal.Decimal("NaN"), "f64", None, CANONICAL_NAN),
    (decimal.Decimal("-NaN"), "f64", None, CANONICAL_NAN),
    (decimal.Decimal("Infinity"), "f64", None, struct.pack("<d", float("inf"))),
])
def test_value_kinds(value, kind, dtype, payload):
    scalar = N.Scalar.from_(value)
    assert scalar.kind == kind
    if dtype is not None:
        assert str(scalar.dtype) == dtype
    assert scalar.as_value_bytes() == payload


def test_wide_decimals_and_complex_numbers():
    wide = N.Scalar.from_(decimal.Decimal("1" * 40))
    assert wide.kind == "d256"
    assert wide == N.Scalar.decimal(int("1" * 40), 0)
    assert N.Scalar.from_(decimal.Decimal("-0")) == N.Scalar.decimal(0, 0)
    assert N.Scalar.from_(decimal.Decimal("1E-127")) == N.Scalar.decimal(1, 127)
    pair = N.Scalar.from_(complex(1, float("nan")))
    assert [item.kind for item in pair] == ["f64", "f64"]
    assert [item.as_value_bytes() for item in pair] == [struct.pack("<d", 1.0), CANONICAL_NAN]


@pytest.mark.parametrize("value, error, message", [
    (dt.timedelta(days=999999999), OverflowError, "^timedelta exceeds the microseconds a duration counts$"),
    (decimal.Decimal("1E+129"), OverflowError, "^decimal exponent 129 has no scale in -128..=127$"),
    (decimal.Decimal("1E-128"), OverflowError, "^decimal exponent -128 has no scale in -128..=127$"),
    (decimal.Decimal("9" * 78), OverflowError, "^decimal coefficient exceeds the 256 bits D256 holds$"),
    (decimal.Decimal("sNaN"), ValueError, "signaling NaN"),
])
def test_refusals(value, error, message):
    with pytest.raises(error, match=message):
        N.Scalar.from_(value)


def test_a_dataclass_class_is_not_a_dataclass_instance():
    @dataclasses.dataclass
    class Point:
        x: int = 1

    assert N.Scalar.from_(Point()).kind == "struct"
    with pytest.raises(TypeError, match="unsupported value type"):
        N.Scalar.from_(Point)


def test_a_raising_method_of_the_value_passes_through():
    class BadDate(dt.date):
        def toordinal(self):
            raise LookupError("no ordinal")

    with pytest.raises(LookupError, match="no ordinal"):
        N.Scalar.from_(BadDate(2024, 1, 1))
