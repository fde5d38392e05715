import copy
import datetime
import inspect
import pickle
import tracemalloc
import zoneinfo

import pytest

from tessmar._native import Timezone

UTC_TZ = datetime.timezone.utc


def epoch(*args):
    return int(datetime.datetime(*args, tzinfo=UTC_TZ).timestamp())


def python_offset(zone, t):
    return int(datetime.datetime.fromtimestamp(t, zone).utcoffset().total_seconds())


def python_transitions(zone, year):
    """The instants in a year at which Python's zone database changes the offset."""
    found = []
    t, end = epoch(year, 1, 1), epoch(year + 1, 1, 1)
    while t < end:
        step = t + 86400
        if python_offset(zone, t) != python_offset(zone, step):
            low, high = t, step  # the offset at low differs from the one at high
            while high - low > 1:
                mid = (low + high) // 2
                if python_offset(zone, mid) == python_offset(zone, low):
                    low = mid
                else:
                    high = mid
            found.append(high)
        t = step
    return found


# Years in which the current rules of every rule set were in force (US since
# 2007, EU since 1996, AU and NZ since 2008), and the recent years in which the
# standard offsets of the zones without rules hold.
RULE_YEARS = range(2010, 2036)
PLAIN_YEARS = [2024, 2025, 2031]


@pytest.mark.parametrize("zone", Timezone.registered(), ids=str)
def test_builtin_zones_agree_with_python_zoneinfo(zone):
    python = zoneinfo.ZoneInfo(zone.key)
    years = RULE_YEARS if zone.observes_saving() else PLAIN_YEARS
    for year in years:
        transitions = python_transitions(python, year)
        assert len(transitions) == (2 if zone.observes_saving() else 0), year
        samples = [epoch(year, month, day) for month in range(1, 13) for day in (1, 15)]
        for t in transitions:
            samples += [t - 3601, t - 1, t, t + 1, t + 3600]
        for t in samples:
            expected = python_offset(python, t)
            assert zone.offset_at(t) == expected, (year, t)
            assert zone.is_saving_at(t) == (expected != zone.standard_offset), (year, t)
            assert zone.abbreviation_at(t) == datetime.datetime.fromtimestamp(t, python).tzname(), (year, t)
            assert zone.utcoffset(t) == datetime.timedelta(seconds=expected)


@pytest.mark.parametrize("zone", [z for z in Timezone.registered() if z.observes_saving()], ids=str)
def test_local_readings_match_python_around_transitions(zone):
    python = zoneinfo.ZoneInfo(zone.key)
    for t in python_transitions(python, 2024):
        for instant in (t - 7200, t - 1, t, t + 7200):
            local = datetime.datetime.fromtimestamp(instant, python).replace(tzinfo=UTC_TZ).timestamp()
            assert zone.into_local(instant) == local
        # Away from the hour the change makes ambiguous or skipped, readings go back.
        for instant in (t - 7200, t + 7200):
            assert zone.into_utc(zone.into_local(instant)) == instant


def test_named_transitions():
    new_york = Timezone("America/New_York")
    assert new_york.offset_at(epoch(2024, 3, 10, 7)) == -14400
    assert new_york.offset_at(epoch(2024, 3, 10, 7) - 1) == -18000
    assert new_york.offset_at(epoch(2024, 11, 3, 6)) == -18000
    paris, london = Timezone("Europe/Paris"), Timezone("Europe/London")
    for t in (epoch(2024, 3, 31, 1), epoch(2024, 10, 27, 1)):
        assert paris.offset_at(t) != paris.offset_at(t - 1)
        assert london.offset_at(t) != london.offset_at(t - 1)
    sydney = Timezone("Australia/Sydney")
    assert sydney.is_saving_at(epoch(2024, 1, 15)) and not sydney.is_saving_at(epoch(2024, 7, 15))
    assert not sydney.is_saving_at(epoch(2024, 10, 5, 16) - 1) and sydney.is_saving_at(epoch(2024, 10, 5, 16))
    auckland = Timezone("Pacific/Auckland")
    assert auckland.is_saving_at(epoch(2024, 9, 28, 14)) and not auckland.is_saving_at(epoch(2024, 9, 28, 14) - 1)
    assert auckland.is_saving_at(epoch(2024, 4, 6, 14) - 1) and not auckland.is_saving_at(epoch(2024, 4, 6, 14))
    dublin = Timezone("Europe/Dublin")
    assert dublin.abbreviation_at(epoch(2024, 1, 1)) == "GMT" and dublin.abbreviation_at(epoch(2024, 7, 1)) == "IST"
    kathmandu = Timezone("Asia/Kathmandu")
    assert kathmandu.standard_offset == 20700 and kathmandu.abbreviation_at(0) == "+0545"


def test_spring_gap_resolves_with_the_offset_in_force():
    new_york = Timezone("America/New_York")
    change = epoch(2024, 3, 10, 7)
    assert new_york.into_utc(new_york.into_local(change) + 60) == change + 60
    assert new_york.into_local(change) - new_york.into_local(change - 1) == 3601


class TestConstruction:
    @pytest.mark.parametrize(
        "value, key",
        [
            ("+05:30", "+05:30"), ("+0530", "+05:30"), ("UTC+05:30", "+05:30"), ("utc+5:30", "+05:30"),
            ("+5", "+05:00"), ("-00:00", "UTC"), ("+0", "UTC"), ("NAIVE", "NAIVE"), ("naive", "NAIVE"),
            ("utc", "UTC"), ("Z", "UTC"), ("zulu", "UTC"), ("Etc/UTC", "UTC"), ("Hongkong", "Asia/Hong_Kong"),
            ("europe/paris", "Europe/Paris"), ("Israel", "Asia/Jerusalem"), ("Mars/Olympus", "Mars/Olympus"),
            ("Utc5", "Utc5"),
            (zoneinfo.ZoneInfo("Europe/Paris"), "Europe/Paris"),
            (zoneinfo.ZoneInfo("US/Eastern"), "America/New_York"),
            (datetime.timezone(datetime.timedelta(minutes=-90)), "-01:30"),
            (datetime.timezone.utc, "UTC"),
            (datetime.timezone(datetime.timedelta(0)), "UTC"),
        ],
    )
    def test_values_that_name_a_zone(self, value, key):
        assert Timezone(value).key == key
        assert Timezone.from_value(value=value).key == key
        assert Timezone(Timezone(value)) == Timezone(value)

    @pytest.mark.parametrize(
        "value, message",
        [
            ("+24:00", "invalid timezone expression at byte 1: a time zone offset hour must be under 24"),
            ("+05:60", "invalid timezone expression at byte 1: a time zone offset minute must be under 60"),
            ("+053", "invalid timezone expression at byte 1: a time zone offset must be HH, HHMM, or HH:MM"),
            ("+:30", "invalid timezone expression at byte 1: a time zone offset hour must be a number"),
            ("+05:", "invalid timezone expression at byte 1: a time zone offset minute must be a number"),
            ("", "invalid timezone expression at byte 0: a time zone name must not be empty"),
            ("Europe/Pa\tris", "invalid timezone expression at byte 9: a time zone name must not hold a control character"),
            ("é\t", "invalid timezone expression at byte 2: a time zone name must not hold a control character"),
            ("x" * 256, "invalid timezone expression at byte 0: a time zone name must be at most 255 bytes"),
            (datetime.timezone(datetime.timedelta(seconds=30)),
             "invalid timezone expression at byte 0: a fixed time zone offset must be a whole number of minutes"),
        ],
    )
    def test_refusals(self, value, message):
        with pytest.raises(ValueError) as info:
            Timezone(value)
        assert str(info.value) == message

    def test_objects_that_name_no_zone(self):
        class NoOffset(datetime.tzinfo):
            def utcoffset(self, dt):
                return None

        class Failing(datetime.tzinfo):
            def utcoffset(self, dt):
                raise RuntimeError("boom")

        class KeyNotText:
            key = 3

        for value in (3, None, b"UTC", NoOffset(), Failing(), KeyNotText()):
            with pytest.raises(TypeError) as info:
                Timezone(value)
            assert str(info.value) == "expected a Timezone, an IANA name, a zoneinfo.ZoneInfo, or a fixed-offset tzinfo"

    def test_from_offset(self):
        assert Timezone.from_offset(0) == Timezone.UTC and Timezone.from_offset(0).key == "UTC"
        assert Timezone.from_offset(19800).key == "+05:30"
        assert Timezone.from_offset(seconds=-86340).key == "-23:59"
        for seconds in (86400, -86400):
            with pytest.raises(ValueError, match="a fixed time zone offset must be within 24 hours of UTC"):
                Timezone.from_offset(seconds)
        for seconds in (90, 86399):
            with pytest.raises(ValueError, match="a fixed time zone offset must be a whole number of minutes"):
                Timezone.from_offset(seconds)
        with pytest.raises(OverflowError, match="argument 'seconds'"):
            Timezone.from_offset(2**31)
        with pytest.raises(TypeError, match="argument 'seconds'"):
            Timezone.from_offset("60")

    def test_subclasses_construct_and_convert_to_the_plain_class(self):
        class Zone(Timezone):
            pass

        zone = Zone("Europe/Paris")
        assert type(zone) is Zone and zone == Timezone("Europe/Paris")
        assert type(Zone.from_value("UTC")) is Timezone
        assert type(copy.copy(zone)) is Timezone


NAIVE, UTC = Timezone.NAIVE, Timezone.UTC
FIXED, PARIS, MARS = Timezone("+05:30"), Timezone("Europe/Paris"), Timezone("Mars/Olympus")
SUMMER = epoch(2024, 7, 1)


@pytest.mark.parametrize(
    "zone, answers",
    [
        (NAIVE, dict(is_utc=False, is_naive=True, is_known=False, is_fixed=False, observes_saving=False,
                     standard_offset=None, offset_at=None, is_saving_at=None, abbreviation_at=None, utcoffset=None)),
        (UTC, dict(is_utc=True, is_naive=False, is_known=True, is_fixed=True, observes_saving=False,
                   standard_offset=0, offset_at=0, is_saving_at=False, abbreviation_at="UTC",
                   utcoffset=datetime.timedelta(0))),
        (FIXED, dict(is_utc=False, is_naive=False, is_known=True, is_fixed=True, observes_saving=False,
                     standard_offset=19800, offset_at=19800, is_saving_at=False, abbreviation_at=None,
                     utcoffset=datetime.timedelta(seconds=19800))),
        (PARIS, dict(is_utc=False, is_naive=False, is_known=True, is_fixed=False, observes_saving=True,
                     standard_offset=3600, offset_at=7200, is_saving_at=True, abbreviation_at="CEST",
                     utcoffset=datetime.timedelta(seconds=7200))),
        (MARS, dict(is_utc=False, is_naive=False, is_known=False, is_fixed=False, observes_saving=False,
                    standard_offset=None, offset_at=None, is_saving_at=None, abbreviation_at=None, utcoffset=None)),
    ],
    ids=str,
)
def test_answers_by_class_of_zone(zone, answers):
    for name in ("is_utc", "is_naive", "is_known", "is_fixed", "observes_saving"):
        assert getattr(zone, name)() is answers[name], name
    assert zone.standard_offset == answers["standard_offset"]
    assert zone.offset_at(SUMMER) == answers["offset_at"]
    assert zone.is_saving_at(epoch=SUMMER) == answers["is_saving_at"]
    assert zone.abbreviation_at(SUMMER) == answers["abbreviation_at"]
    assert zone.utcoffset(SUMMER) == answers["utcoffset"]
    if zone.is_known():
        assert zone.into_utc(zone.into_local(SUMMER)) == SUMMER
    else:
        for convert in (zone.into_local, zone.into_utc):
            with pytest.raises(ValueError) as info:
                convert(SUMMER)
            assert str(info.value) == (
                f"invalid timezone expression at byte 0: this build has no rules for the time zone {zone.key}"
            )


def test_conversions_outside_the_64_bit_range_overflow():
    with pytest.raises(OverflowError):
        FIXED.into_local(2**63 - 1)
    with pytest.raises(OverflowError):
        PARIS.into_utc(-(2**63))
    assert UTC.into_local(2**63 - 1) == 2**63 - 1
    with pytest.raises(OverflowError, match="argument 'epoch'"):
        UTC.offset_at(2**63)


def test_utcoffset_defaults_to_the_epoch_and_takes_only_integers():
    assert PARIS.utcoffset() == datetime.timedelta(hours=1)
    for method in ("offset_at", "is_saving_at", "abbreviation_at", "into_local", "utcoffset"):
        for bad in (None, datetime.datetime(2024, 1, 1), 1.5):
            with pytest.raises(TypeError, match="argument 'epoch'"):
                getattr(PARIS, method)(bad)
    with pytest.raises(TypeError, match="argument 'local'"):
        PARIS.into_utc("0")


def test_registered_and_aliases():
    zones = Timezone.registered()
    assert len(zones) == 73
    assert zones[0].key == "Africa/Abidjan" and zones[-1] is not UTC and zones[-1] == UTC
    assert zones[-1].is_fixed()
    assert [z.key for z in zones] == sorted(z.key for z in zones)
    aliases = Timezone.aliases()
    assert len(aliases) == 49
    assert aliases[0] == ("Asia/Calcutta", "Asia/Kolkata") and aliases[-1] == ("Zulu", "UTC")
    for alias, key in aliases:
        assert Timezone(alias).key == key


def test_equality_hashing_and_order():
    assert Timezone("UTC") == UTC and hash(Timezone("UTC")) == hash(UTC)
    assert Timezone("Zulu") == UTC
    assert Timezone.UTC is Timezone.UTC
    assert (UTC == "UTC") is False and (UTC != "UTC") is True
    with pytest.raises(TypeError):
        UTC < 3
    assert Timezone("Africa/Abidjan") < UTC
    assert FIXED < Timezone("America/New_York") < UTC
    assert sorted([UTC, PARIS, FIXED, MARS, NAIVE]) == [FIXED, PARIS, MARS, NAIVE, UTC]
    assert len({Timezone("Europe/Paris"), PARIS, Timezone("EUROPE/PARIS")}) == 1
    # The hash is the XXH3-64 (seed 0) of the name, the same in every process.
    assert UTC.stable_hash() == 0x31173C1A9B9B93FE
    assert PARIS.stable_hash() == 0x59ED39A433935F7A == hash(PARIS)


def test_text_forms():
    assert str(PARIS) == "Europe/Paris" and PARIS.key == "Europe/Paris"
    assert repr(UTC) == 'Timezone("UTC")'
    assert repr(Timezone('We"ird\\Zone')) == 'Timezone("We\\"ird\\\\Zone")'


@pytest.mark.parametrize("zone", list(Timezone.registered()) + [NAIVE, FIXED, MARS], ids=str)
def test_copies_and_pickles_are_equal(zone):
    for twin in (copy.copy(zone), copy.deepcopy(zone), pickle.loads(pickle.dumps(zone))):
        assert twin == zone and twin is not zone and type(twin) is Timezone
    assert zone.__reduce__() == (Timezone, (zone.key,))


def test_reduce_answers_the_plain_class_and_keeps_no_reference():
    class Zone(Timezone):
        pass

    # A subclass declared anywhere still pickles, as the plain class.
    assert Zone("Europe/Paris").__reduce__() == (Timezone, ("Europe/Paris",))
    assert type(pickle.loads(pickle.dumps(Zone("Europe/Paris")))) is Timezone
    tracemalloc.start()
    try:
        for _ in range(100):
            PARIS.__reduce__()
        before = tracemalloc.get_traced_memory()[0]
        for _ in range(10000):
            PARIS.__reduce__()
        grown = tracemalloc.get_traced_memory()[0] - before
    finally:
        tracemalloc.stop()
    assert grown < 10000


def test_doc_texts_give_signatures():
    assert str(inspect.signature(Timezone)) == "(value)"
    assert Timezone.__doc__ == "A canonical IANA time zone, with the offset rules this build knows."
    assert str(inspect.signature(Timezone.utcoffset)) == "(self, /, epoch=0)"
    assert str(inspect.signature(Timezone.registered)) == "()"
    assert str(inspect.signature(Timezone.from_offset)) == "(seconds)"
    assert Timezone.offset_at.__doc__.endswith("build has no rules for, rather than guessing.")
    assert Timezone.key.__doc__ == "The canonical name."


class TestTzinfo:
    def test_each_class_of_zone(self, native):
        assert native._timezone_tzinfo(NAIVE) is None
        assert native._timezone_tzinfo(UTC) is datetime.timezone.utc
        fixed = native._timezone_tzinfo(FIXED)
        assert fixed == datetime.timezone(datetime.timedelta(hours=5, minutes=30))
        assert fixed.tzname(None) == "+05:30"
        assert native._timezone_tzinfo(PARIS) == zoneinfo.ZoneInfo("Europe/Paris")
        with pytest.raises(ValueError) as info:
            native._timezone_tzinfo(MARS)
        assert str(info.value) == 'no offset rules for time zone "Mars/Olympus" in this build or in Python\'s database'

    def test_without_a_python_zone_database(self, native, monkeypatch):
        def missing(key):
            raise zoneinfo.ZoneInfoNotFoundError(key)

        monkeypatch.setattr(zoneinfo, "ZoneInfo", missing)
        summer = native._timezone_tzinfo(PARIS, SUMMER)
        assert summer == datetime.timezone(datetime.timedelta(hours=2)) and summer.tzname(None) == "Europe/Paris"
        assert native._timezone_tzinfo(PARIS, epoch=0).utcoffset(None) == datetime.timedelta(hours=1)
        with pytest.raises(ValueError, match="no offset rules"):
            native._timezone_tzinfo("Asia/Jerusalem")

    def test_round_trip_through_python(self, native):
        for zone in list(Timezone.registered()) + [FIXED]:
            assert Timezone(native._timezone_tzinfo(zone, SUMMER)) == zone


def test_a_second_module_object_converts_zones_too(native):
    import importlib.util

    spec = importlib.util.find_spec("tessmar._native")
    second = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(second)
    assert second._timezone_tzinfo("UTC") is datetime.timezone.utc
