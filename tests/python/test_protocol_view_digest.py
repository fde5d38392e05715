"""The digest view: holder declarations kept consistent with each other and with the holder's storage."""

import re

import pytest

from tessmar._native import Field

HOLDER_FIRST = 'invalid metadata value for "DIGEST:{}": requires DIGEST:role=holder'


def holder(dtype, **metadata):
    f = Field("h", dtype, True, {"DIGEST:role": "holder", **{f"DIGEST:{k}": v for k, v in metadata.items()}})
    return f


def test_a_fresh_field_declares_nothing():
    d = Field("h", "int64", True).digest
    assert not d.is_holder() and not d.is_coupled()
    assert (d.algorithm, d.sources, d.time, d.unit) == (None, None, None, None)


@pytest.mark.parametrize(
    ("dtype", "time", "algorithm", "answer"),
    [
        ("int64", None, "XXH3", "xxh3-64"),
        ("uint32", None, "xxh32", "xxh32"),
        ("fixed_size_binary(16)", None, "xxh3-128", "xxh3-128"),
        ("int64", None, " xxh128 ", "algorithm xxh3-128 requires fixed_size_binary[16], got int64"),
        ("fixed_size_binary(16)", None, "xxh64", "algorithm xxh64 requires int64 or uint64"),
        ("fixed_size_binary(16)", "event", "xxh64", "xxh64"),
        ("fixed_size_binary(16)", "event", "xxh32", "algorithm xxh32 requires fixed_size_binary[12]"),
        ("fixed_size_binary(24)", "event", "xxh3-128", "xxh3-128"),
    ],
)
def test_algorithm_fits_the_storage(dtype, time, algorithm, answer):
    f = holder(dtype, **({"time": time} if time else {}))
    before = dict(f.metadata)
    if answer.startswith("algorithm "):
        with pytest.raises(ValueError, match="^" + re.escape('invalid metadata value for "DIGEST:algorithm": ' + answer)):
            f.digest.algorithm = algorithm
        assert dict(f.metadata) == before
    else:
        f.digest.algorithm = algorithm
        assert f.digest.algorithm == answer and f.metadata["DIGEST:algorithm"] == answer


def test_holder_rules():
    plain = Field("h", "fixed_size_binary(16)", True)
    for name, value in (("algorithm", "xxh32"), ("time", "event"), ("sources", ["a"])):
        with pytest.raises(ValueError, match=HOLDER_FIRST.format(name)):
            setattr(plain.digest, name, value)
    with pytest.raises(ValueError, match="^invalid digest algorithm expression at byte 0: expected one of xxh32"):
        plain.digest.algorithm = "md5"
    with pytest.raises(ValueError, match='"DIGEST:unit": requires DIGEST:time'):
        plain.digest.unit = "us"
    assert len(plain.metadata) == 0
    plain.digest.set_holder()
    plain.digest.set_holder()
    assert dict(plain.metadata) == {"DIGEST:role": "holder"}
    # A unit needs the coupled instant, whatever the unit.
    for unit in ("us", "day"):
        with pytest.raises(ValueError, match='"DIGEST:unit": requires DIGEST:time'):
            plain.digest.unit = unit


def test_coupled_instant_and_unit():
    f = holder("fixed_size_binary(16)")
    f.digest.time = " event "
    assert f.digest.time == " event " and f.digest.is_coupled()
    f.digest.unit = "milliseconds"
    assert f.digest.unit == "ms" and f.metadata["DIGEST:unit"] == "ms"
    with pytest.raises(ValueError, match="unix unit must be second, millisecond, microsecond, or nanosecond, got d$"):
        f.digest.unit = "day"
    with pytest.raises(ValueError, match="^invalid time unit expression at byte 0"):
        f.digest.unit = "bogus"
    for path in ("", "*"):
        with pytest.raises(ValueError, match='"DIGEST:time": expected one non-empty field path'):
            f.digest.time = path
    wide = holder("fixed_size_binary(20)")
    with pytest.raises(ValueError, match=r"a coupled holder stores fixed_size_binary\[12\], \[16\], or \[24\]"):
        wide.digest.time = "event"
    assert "DIGEST:time" not in wide.metadata


def test_removals_come_off_in_reverse_order():
    f = holder("fixed_size_binary(16)", time="event", unit="ms", algorithm="xxh64")
    with pytest.raises(ValueError, match="cannot remove the coupled instant while DIGEST:unit or DIGEST:algorithm"):
        f.digest.remove_time()
    assert f.digest.remove_unit() == "ms"
    with pytest.raises(ValueError, match="cannot remove the coupled instant"):
        f.digest.remove_time()
    assert f.digest.remove_algorithm() == "xxh64"
    assert f.digest.remove_time() == "event" and f.digest.remove_time() is None
    f.digest.sources = ["a"]
    with pytest.raises(ValueError, match="cannot remove holder role while DIGEST:algorithm, DIGEST:sources"):
        f.digest.remove_role()
    assert f.digest.remove_sources() == '["a"]'
    assert f.digest.remove_role() == "holder" and f.digest.remove_role() is None
    assert len(f.metadata) == 0


@pytest.mark.parametrize(
    ("paths", "reason"),
    [
        (["a", "a"], 'expected each field path once, got "a" twice'),
        (["a", ""], "expected a non-empty field path string at index 1"),
        (["*", "a"], 'expected "*" alone, got it beside 1 named path(s)'),
    ],
)
def test_sources_refusals(paths, reason):
    f = holder("int64", sources='["x"]')
    with pytest.raises(ValueError) as refused:
        f.digest.sources = paths
    assert str(refused.value) == 'invalid metadata value for "DIGEST:sources": ' + reason
    assert f.digest.sources == ["x"]


def test_sources_on_both_views():
    f = holder("int64")
    f.digest.sources = iter(["a", "b.c"])
    assert f.digest.sources == ["a", "b.c"]
    f.digest.sources = ["*"]
    f.digest.sources = []
    assert f.digest.sources == [] and f.metadata["DIGEST:sources"] == "[]"
    with pytest.raises(TypeError, match="sources must be an iterable of strings, not one string"):
        f.digest.sources = "a"
    p = Field("p", "int32", True)
    p.partition.sources = ["ts"]
    assert p.partition.sources == ["ts"] and dict(p.metadata) == {"PARTITION:sources": '["ts"]'}
    with pytest.raises(TypeError, match="^remove_sources is a digest property, and this is a partition view$"):
        p.partition.remove_sources()


def test_scope_and_conversion_errors():
    f = Field("h", "int64", True)
    with pytest.raises(TypeError, match="^is_holder is a digest property, and this is a fix view$"):
        f.fix.is_holder()
    with pytest.raises(TypeError, match="^unit is a digest property, and this is a fix view$"):
        f.fix.unit  # noqa: B018
    with pytest.raises(TypeError, match="^sources is a partition or digest property, and this is a fix view$"):
        f.fix.sources  # noqa: B018
    for name in ("algorithm", "time", "unit", "sources"):
        with pytest.raises(TypeError):
            setattr(f.digest, name, None)
    with pytest.raises(AttributeError, match="property has no deleter"):
        del f.digest.unit
    hashed = holder("int64")
    hash(hashed)
    with pytest.raises(TypeError, match="^a hashed Field is frozen; copy it before mutation$"):
        hashed.digest.remove_role()


def test_a_stored_algorithm_that_does_not_read_is_refused():
    with pytest.raises(ValueError, match='^invalid metadata value for "DIGEST:algorithm": invalid digest algorithm'):
        Field("h", "int64", True, {"DIGEST:role": "holder", "DIGEST:algorithm": "md5"}).digest.algorithm  # noqa: B018
