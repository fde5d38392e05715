/*
 * Exercises time zone parsing, identifiers, names, ordering, offset lookup and the conversion of
 * wall-clock counts to UTC counts. Most tests walk a table of inputs beside their expected text.
 * Two helpers fold success and refusal into one string, so a single row can state either outcome.
 * The name registry belongs to the process and keeps what it is given, so a name registered by one
 * test is still there for the tests after it; the test that fills the registry therefore does so
 * in a child process.
 */
#include "datatype/timezone.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "datatype/time_unit.h"

namespace tessmar {
namespace {

// The "ok " prefix keeps an accepted name apart from a refusal's text, so a row that expects a
// refusal fails with the name that was accepted instead.
std::string failure(const Result<Timezone>& result) {
  return result.ok() ? "ok " + result->name() : result.error().display();
}

TEST(TimezoneTest, OffsetsParseToOneIdentifierPerName) {
  for (const char* text : {"+05:30", "+0530", "UTC+05:30", "utc+5:30"}) {
    auto zone = Timezone::parse(text);
    ASSERT_TRUE(zone.ok()) << text;
    // Offset identifiers step by one per minute. With -23:59 at 3, the zero offset sits 1439
    // higher at 1442, and +05:30 is 330 minutes above that: 1442 + 330 = 1772.
    EXPECT_EQ(zone->id(), 1772u) << text;
    EXPECT_EQ(zone->name(), "+05:30");
  }
  // A lone hour means zero minutes, and the name is always padded to the full HH:MM form.
  EXPECT_EQ(Timezone::parse("+5")->name(), "+05:00");
  // The two ends of the offset range: 1442 - 1439 = 3 and 1442 + 1439 = 2881.
  EXPECT_EQ(Timezone::parse("-23:59")->id(), 3u);
  EXPECT_EQ(Timezone::parse("+23:59")->id(), 2881u);
  // A zero offset in any of these spellings gives the UTC zone itself, so two columns written as
  // "UTC" and "+0" compare equal.
  for (const char* text : {"-00:00", "+0", "UTC+00:00"}) EXPECT_EQ(*Timezone::parse(text), Timezone::utc()) << text;
  // Each offset identifier must survive the trip through its name and back; the upper bound is
  // inclusive.
  for (std::uint32_t id = Timezone::kFirstOffsetId; id <= Timezone::kLastOffsetId; ++id) {
    // The zero offset has its own identifier, but parsing a zero offset answers UTC, so this one
    // cannot make the round trip.
    if (id == Timezone::kZeroOffsetId) continue;
    const Timezone zone = Timezone::from_id(id);
    ASSERT_EQ(*Timezone::parse(zone.name()), zone) << zone.name();
  }
  // The reported byte is where the fault is found. Offset faults point at byte 1, just past the
  // sign, while name faults point at the offending character, counted in bytes: the two accented
  // letters take two bytes each, so the 0x7F after them is at byte 5. The pair C2 85 encodes one
  // control character, reported at its first byte. "+-5" fails the hour's range test, not the
  // number test.
  const std::pair<const char*, const char*> refusals[] = {
      {"+24:00", "invalid timezone expression at byte 1: a time zone offset hour must be under 24"},
      {"+05:60", "invalid timezone expression at byte 1: a time zone offset minute must be under 60"},
      {"+053", "invalid timezone expression at byte 1: a time zone offset must be HH, HHMM, or HH:MM"},
      {"+", "invalid timezone expression at byte 1: a time zone offset must be HH, HHMM, or HH:MM"},
      {"+:30", "invalid timezone expression at byte 1: a time zone offset hour must be a number"},
      {"+05:", "invalid timezone expression at byte 1: a time zone offset minute must be a number"},
      {"+-5", "invalid timezone expression at byte 1: a time zone offset hour must be under 24"},
      {"", "invalid timezone expression at byte 0: a time zone name must not be empty"},
      {"Europe/\tParis", "invalid timezone expression at byte 7: a time zone name must not hold a control character"},
      {"\xC3\xA9t\xC3\xA9\x7F", "invalid timezone expression at byte 5: a time zone name must not hold a control character"},
      {"Ab\xC2\x85", "invalid timezone expression at byte 2: a time zone name must not hold a control character"},
  };
  for (const auto& [text, message] : refusals) EXPECT_EQ(failure(Timezone::parse(text)), message) << text;
}

TEST(TimezoneTest, NamesResolveThroughBuiltinsAndAliases) {
  const std::pair<const char*, const char*> cases[] = {
      {"NAIVE", "NAIVE"},        {"naive", "NAIVE"},           {"UTC", "UTC"},
      {"utc", "UTC"},            {"Z", "UTC"},                 {"zulu", "UTC"},
      {"Etc/UTC", "UTC"},        {"Hongkong", "Asia/Hong_Kong"}, {"EUROPE/PARIS", "Europe/Paris"},
      {"us/eastern", "America/New_York"}, {"Europe/Kiev", "Europe/Kyiv"},
  };
  // Comparing through failure() also covers a case that is refused: its message then shows up in
  // place of the expected name.
  for (const auto& [text, name] : cases) EXPECT_EQ(failure(Timezone::parse(text)), std::string("ok ") + name) << text;
  EXPECT_EQ(*Timezone::parse("UTC"), Timezone::utc());
  EXPECT_TRUE(Timezone::parse("Europe/Paris")->is_builtin());
  // Outside the tables a name is kept as given, without rules.
  for (const char* text : {"Utc5", "Israel", "Mars/Olympus"}) {
    const Timezone zone = *Timezone::parse(text);
    // Registered zones carry a name only, which is why conversions through them give no answer in
    // the later tests.
    EXPECT_TRUE(zone.is_registered()) << text;
    EXPECT_FALSE(zone.has_rules());
    EXPECT_EQ(*Timezone::parse(zone.name()), zone);
  }
  // "Israel" is rewritten to its target first, and that target is not a builtin, so it is the
  // target's name that gets registered.
  EXPECT_EQ(Timezone::parse("Israel")->name(), "Asia/Jerusalem");
  // Case is folded only when matching the builtins and aliases; registered names differ as soon as
  // one letter's case differs.
  EXPECT_NE(*Timezone::parse("mars/olympus"), *Timezone::parse("Mars/Olympus"));
  EXPECT_EQ(Timezone::parse("Mars/Olympus")->debug(), R"(Timezone("Mars/Olympus"))");
}

TEST(TimezoneTest, EveryBuiltinAndAliasResolves) {
  const auto zones = timezone::builtin_zones();
  // The table sizes are pinned, so adding or removing a zone or an alias must change these counts
  // as well.
  ASSERT_EQ(zones.size(), 73u);
  ASSERT_EQ(timezone::aliases().size(), 49u);
  for (std::size_t i = 0; i < zones.size(); ++i) {
    // The exact lookup answers a position in the builtin table, not an identifier.
    EXPECT_EQ(Timezone::lookup_builtin_name(zones[i].name), i);
    const Timezone zone = *Timezone::parse(zones[i].name);
    EXPECT_EQ(zone.name_view(), zones[i].name);
    EXPECT_EQ(zone.builtin_zone(), &zones[i]);
    // Identifiers follow table order from kFirstBuiltinId, except the last entry, which has the
    // separate kUtcId. Reordering the table would renumber zones, and UTC has to stay last.
    EXPECT_EQ(zone.id(), i + 1 == zones.size() ? Timezone::kUtcId : Timezone::kFirstBuiltinId + i);
  }
  for (const ZoneAlias& alias : timezone::aliases()) {
    // An alias takes the name of its target, whether or not that target is one of the builtins.
    EXPECT_EQ(Timezone::parse(alias.alias)->name_view(), alias.zone) << alias.alias;
  }
  // The exact lookup respects case and misses here; the folded one finds the zone and answers a
  // Timezone instead of a position.
  EXPECT_EQ(Timezone::lookup_builtin_name("asia/tokyo"), std::nullopt);
  EXPECT_EQ(Timezone::lookup_builtin_name_folded("asia/tokyo")->name(), "Asia/Tokyo");
  EXPECT_EQ(Timezone::lookup_builtin_name_folded("utc"), Timezone::utc());
  // The whole name has to match, so a builtin name with something after it is a miss.
  EXPECT_EQ(Timezone::lookup_builtin_name_folded("Asia/Tokyo2"), std::nullopt);
}

TEST(TimezoneTest, CompareOrdersByNameBytes) {
  const Timezone offset = *Timezone::parse("+05:30");
  const Timezone new_york = *Timezone::parse("America/New_York");
  const Timezone registered = *Timezone::parse("America/New_York_Extra");
  // Byte order puts '+' (0x2B) before 'A' (0x41), and 'A' before 'U', so offsets sort ahead of
  // named zones.
  EXPECT_LT(Timezone::compare(offset, new_york), 0);
  EXPECT_LT(Timezone::compare(new_york, Timezone::utc()), 0);
  EXPECT_LT(Timezone::compare(new_york, registered), 0);  // a prefix first
  // The earlier pairs swapped around must flip the sign.
  EXPECT_GT(Timezone::compare(Timezone::utc(), offset), 0);
  EXPECT_EQ(Timezone::compare(new_york, new_york), 0);
}

TEST(TimezoneTest, SharedNamesAreSharedAndRight) {
  // One zone of each kind: naive, UTC, fixed offset, builtin and registered.
  for (const char* text : {"NAIVE", "UTC", "+05:30", "Europe/Paris", "Mars/Shared"}) {
    const Timezone zone = *Timezone::parse(text);
    const auto a = zone.shared_name();
    EXPECT_EQ(*a, zone.name());
    // Compares addresses, not text: a second call must hand out the same string object, since an
    // equal copy would defeat the sharing.
    EXPECT_EQ(a.get(), zone.shared_name().get()) << text;
    // The shared string can be turned back into the zone it came from.
    EXPECT_EQ(*Timezone::parse_wrapper(a), zone);
  }
}

TEST(TimezoneTest, OffsetsFromSeconds) {
  EXPECT_EQ(Timezone::from_offset_seconds(0)->name(), "UTC");
  // 19800 s is 330 minutes, so 5 hours 30; -86340 s below is -1439 minutes, the last offset inside
  // the range.
  EXPECT_EQ(Timezone::from_offset_seconds(19800)->name(), "+05:30");
  EXPECT_EQ(Timezone::from_offset_seconds(-86340)->name(), "-23:59");
  // Each refusal breaks just one rule: 86400 s is a whole number of minutes but a full 24 hours,
  // while 86399 s is within range but leaves 59 s over.
  EXPECT_EQ(failure(Timezone::from_offset_seconds(86400)),
            "invalid timezone expression at byte 0: a fixed time zone offset must be within 24 hours of UTC");
  EXPECT_EQ(failure(Timezone::from_offset_seconds(86399)),
            "invalid timezone expression at byte 0: a fixed time zone offset must be a whole number of minutes");
}

TEST(TimezoneTest, SavingRulesAtTheirTransitions) {
  struct Case {
    const char* zone;
    std::int64_t instant;
    std::int32_t offset;
    const char* abbreviation;
  };
  // Most transitions come as a pair, one second before and the instant itself, because the new
  // offset applies from the transition instant on. The two southern zones have their summer time
  // across the new year, so their January offset is the larger one. Kathmandu has no letter
  // abbreviation and shows its offset: 20700 s = 5 h 45 min.
  const Case cases[] = {
      {"America/New_York", 1710054000 - 1, -18000, "EST"},  // 2024-03-10T07:00:00Z
      {"America/New_York", 1710054000, -14400, "EDT"},
      {"America/New_York", 1730613600 - 1, -14400, "EDT"},  // 2024-11-03T06:00:00Z
      {"America/New_York", 1730613600, -18000, "EST"},
      {"Europe/Paris", 1711846800 - 1, 3600, "CET"},  // 2024-03-31T01:00:00Z
      {"Europe/Paris", 1711846800, 7200, "CEST"},
      {"Europe/London", 1711846800, 3600, "BST"},
      {"Europe/London", 1729990800 - 1, 3600, "BST"},  // 2024-10-27T01:00:00Z
      {"Europe/London", 1729990800, 0, "GMT"},
      {"Europe/Dublin", 1720000000, 3600, "IST"},
      {"Australia/Sydney", 1705276800, 39600, "AEDT"},  // 2024-01-15
      {"Australia/Sydney", 1721001600, 36000, "AEST"},  // 2024-07-15
      {"Australia/Sydney", 1728144000 - 1, 36000, "AEST"},  // 2024-10-05T16:00:00Z
      {"Australia/Sydney", 1728144000, 39600, "AEDT"},
      {"Pacific/Auckland", 1727532000, 46800, "NZDT"},  // 2024-09-28T14:00:00Z
      {"Pacific/Auckland", 1712412000 - 1, 46800, "NZDT"},  // 2024-04-06T14:00:00Z
      {"Pacific/Auckland", 1712412000, 43200, "NZST"},
      {"America/Anchorage", 1720000000, -28800, "AKDT"},
      {"Asia/Kathmandu", 1720000000, 20700, "+0545"},
      {"UTC", 1720000000, 0, "UTC"},
  };
  for (const Case& c : cases) {
    const Timezone zone = *Timezone::parse(c.zone);
    // The offset is in seconds to add to UTC, so it is negative west of Greenwich.
    EXPECT_EQ(zone.utc_offset_at(c.instant), c.offset) << c.zone << " at " << c.instant;
    EXPECT_EQ(zone.abbreviation_at(c.instant), c.abbreviation) << c.zone << " at " << c.instant;
  }
  // Transitions are computed for any year, the far ends included.
  const Timezone paris = *Timezone::parse("Europe/Paris");
  // Finding the year of an instant and its transitions must not overflow near the ends of the
  // 64-bit range. The inner pair lies 400 days in, which is more than a year, so a neighbouring
  // year is computed too. Only the presence of an answer is checked.
  for (std::int64_t t : {INT64_MIN, INT64_MIN + 86400 * 400, INT64_MAX - 86400 * 400, INT64_MAX}) {
    EXPECT_TRUE(paris.utc_offset_at(t).has_value());
  }
}

TEST(TimezoneTest, LocalReadingsRoundTripAwayFromTransitions) {
  const Timezone new_york = *Timezone::parse("America/New_York");
  // None of these instants is close to a transition, where one local reading can stand for two
  // instants or none.
  for (std::int64_t t : {0LL, 1700000000LL, 1720000000LL, -2000000000LL}) {
    EXPECT_EQ(new_york.into_utc(*new_york.into_local(t)), t);
  }
  // Just after the spring change the reading resolves with summer time.
  const std::int64_t change = 1710054000;
  // The reading is 03:01 summer time, one minute past the change. Resolving it with the standard
  // offset of -18000 would land an hour late, at change + 3660.
  EXPECT_EQ(new_york.into_utc(change - 14400 + 60), change + 60);
  EXPECT_EQ(Timezone::parse("+01:00")->into_utc(3600), 0);
  // Shifting past either end of the 64-bit range gives no answer instead of wrapping: +3600 on the
  // maximum here, the negative New York offset on the minimum below.
  EXPECT_EQ(Timezone::parse("+01:00")->into_local(INT64_MAX), std::nullopt);
  EXPECT_EQ(Timezone::parse("-01:00")->into_utc(INT64_MAX), std::nullopt);
  EXPECT_EQ(new_york.into_local(INT64_MIN), std::nullopt);
  // The naive zone and a registered name have no offset to apply, so both directions answer
  // nothing.
  EXPECT_EQ(Timezone::naive().into_local(0), std::nullopt);
  EXPECT_EQ(Timezone::parse("Mars/Olympus")->into_utc(0), std::nullopt);
  EXPECT_EQ(timezone::no_rules_error(Timezone::naive()).display(),
            "invalid timezone expression at byte 0: this build has no rules for the time zone NAIVE");
}

TEST(TimezoneTest, RegistryRefusesWhatItCannotKeep) {
  // The limit is inclusive and counted in bytes: 255 pass, 256 do not.
  EXPECT_EQ(failure(Timezone::intern(std::string(256, 'x'))),
            "invalid timezone expression at byte 0: a time zone name must be at most 255 bytes");
  EXPECT_TRUE(Timezone::intern(std::string(255, 'x')).ok());
  // intern() checks for control characters too, so a name cannot reach the registry without that
  // test.
  EXPECT_EQ(failure(Timezone::intern("a\nb")),
            "invalid timezone expression at byte 1: a time zone name must not hold a control character");
  // Interning a builtin name answers the builtin zone, so UTC does not get a second identifier.
  EXPECT_EQ(*Timezone::intern("UTC"), Timezone::utc());
}

TEST(TimezoneTest, ConcurrentRegistrationsAndAFullRegistry) {
  // Sized before the threads start, so the vector never reallocates; each thread writes its own
  // element and needs no lock.
  std::vector<std::uint32_t> ids(8);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < ids.size(); ++t) {
    // The index is captured by value because the loop goes on changing it while the threads run.
    threads.emplace_back([&ids, t] { ids[t] = Timezone::parse("Race/Zone")->id(); });
  }
  // All threads must be joined before the identifiers are read; the join is what makes their
  // writes visible here.
  for (auto& thread : threads) thread.join();
  // Racing registrations of one name must agree on a single identifier.
  EXPECT_TRUE(std::all_of(ids.begin(), ids.end(), [&](std::uint32_t id) { return id == ids[0]; }));

  // The registry never shrinks: it is filled in a child process, so the tests
  // that run after this one in the same binary can still register names.
  const Timezone early = *Timezone::parse("Early/Zone");
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // the child starts afresh rather than forking this process
  EXPECT_EXIT(
      {
        Result<Timezone> last = Timezone::utc();
        for (std::uint32_t i = 0; last.ok() && i < Timezone::kRegistryCapacity; ++i) {
          // The loop stops at the first refusal. It makes at most kRegistryCapacity attempts, and
          // names registered earlier in this test already take up room, so the registry is full
          // before the attempts run out.
          last = Timezone::parse("Fill/" + std::to_string(i));
        }
        const bool refused =
            failure(last) == "invalid timezone expression at byte 0: the process time-zone registry is full";
        const bool kept = *Timezone::parse("Early/Zone") == early &&
                          Timezone::parse("Europe/Paris")->name() == "Europe/Paris" &&
                          Timezone::parse("+01:00")->name() == "+01:00";
        std::exit(refused && kept ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  // The parent's registry was not filled, so a new name still finds room here.
  EXPECT_TRUE(Timezone::parse("After/Fill")->is_registered());
}

// The UTC count of a wall-clock count, or the display of its refusal.
std::string local_to_utc(std::int64_t count, TimeUnit unit, Timezone zone) {
  const Result<std::int64_t> utc = timezone::timestamp_local_to_utc(count, unit, zone);
  return utc.ok() ? std::to_string(*utc) : utc.error().display();
}

TEST(TimezoneTest, WallClockCountsBecomeUtcCounts) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  // In nanoseconds the minimum needs care: its floored second count times 1,000,000,000 is
  // -9223372037000000000, already below the 64-bit range, and only adding back the remainder of
  // 145224192 brings it to the exact minimum that the table expects.
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  const std::string kNoWidth = "invalid record value at $.timezone: timestamp unit has no fixed second width";
  const std::string kRange = "invalid record value at $.timezone: zoned timestamp is out of range";
  // 2024-07-01 12:00 and 2024-01-15 12:00 on the wall clock, as epoch seconds.
  constexpr std::int64_t kJulyNoon = 1719835200;
  constexpr std::int64_t kJanuaryNoon = 1705320000;
  struct Case {
    std::int64_t count;
    TimeUnit unit;
    const char* zone;
    std::string expected;
  };
  // Worked row: -1500 ms floors to -2 s with 500 ms left; taking off the +01:00 offset gives -3602
  // s, so -3602000 + 500 = -3601500. At the top end, one hour below the maximum in a -01:00 zone
  // lands exactly on the maximum, and one nanosecond more is refused.
  const Case cases[] = {
      // Floor division: a count before the epoch keeps its sub-second part.
      {-1, TimeUnit::Second, "UTC", "-1"},
      {-1, TimeUnit::Millisecond, "UTC", "-1"},
      {-1, TimeUnit::Nanosecond, "UTC", "-1"},
      {-1500, TimeUnit::Millisecond, "+01:00", "-3601500"},
      {3600, TimeUnit::Second, "+01:00", "0"},
      {0, TimeUnit::Microsecond, "-05:30", "19800000000"},
      // Saving time subtracts the standard offset and the saving delta.
      {kJulyNoon, TimeUnit::Second, "America/New_York", std::to_string(kJulyNoon + 4 * 3600)},
      {kJanuaryNoon, TimeUnit::Second, "America/New_York", std::to_string(kJanuaryNoon + 5 * 3600)},
      {kJulyNoon * 1000 + 7, TimeUnit::Millisecond, "Europe/Paris",
       std::to_string((kJulyNoon - 2 * 3600) * 1000 + 7)},
      {kJanuaryNoon, TimeUnit::Second, "Europe/Paris", std::to_string(kJanuaryNoon - 3600)},
      // Zones without rules.
      {0, TimeUnit::Second, "NAIVE",
       "invalid timezone expression at byte 0: this build has no rules for the time zone NAIVE"},
      {0, TimeUnit::Second, "Mars/Olympus",
       "invalid timezone expression at byte 0: this build has no rules for the time zone Mars/Olympus"},
      // The unit is refused before the zone is looked at.
      {0, TimeUnit::Day, "UTC", kNoWidth},
      {0, TimeUnit::Day, "NAIVE", kNoWidth},
      {0, TimeUnit::YearMonth, "UTC", kNoWidth},
      {0, static_cast<TimeUnit>(9), "UTC", kNoWidth},
      // The ends of the range: exact where the result fits, refused past it.
      {kMax, TimeUnit::Nanosecond, "UTC", std::to_string(kMax)},
      {kMin, TimeUnit::Nanosecond, "UTC", std::to_string(kMin)},
      {kMin, TimeUnit::Millisecond, "UTC", std::to_string(kMin)},
      {kMax - 3'600'000'000'000, TimeUnit::Nanosecond, "-01:00", std::to_string(kMax)},
      {kMax - 3'600'000'000'000 + 1, TimeUnit::Nanosecond, "-01:00", kRange},
      {kMax, TimeUnit::Nanosecond, "America/New_York", kRange},
      {kMin, TimeUnit::Nanosecond, "+01:00", kRange},
      {kMax, TimeUnit::Second, "-01:00", kRange},
  };
  for (const Case& c : cases) {
    // The unit is printed as a number because a scoped enum has no stream output of its own.
    EXPECT_EQ(local_to_utc(c.count, c.unit, *Timezone::parse(c.zone)), c.expected)
        << c.count << " in unit " << int(c.unit) << " at " << c.zone;
  }
  // The zero offset by its own number converts as UTC does.
  const Timezone zero = Timezone::from_id(Timezone::kZeroOffsetId);
  // 60 minutes above the zero offset's 1442, so +01:00.
  const Timezone plus_one = Timezone::from_id(1502);
  // -1 ms tests a sub-second part before the epoch together with an offset.
  for (std::int64_t count : {-1LL, 0LL, 1719835200123LL}) {
    EXPECT_EQ(local_to_utc(count, TimeUnit::Millisecond, zero),
              local_to_utc(count, TimeUnit::Millisecond, Timezone::utc()));
    // One hour in milliseconds comes off, since a zone east of UTC reads ahead of it.
    EXPECT_EQ(local_to_utc(count, TimeUnit::Millisecond, plus_one), std::to_string(count - 3'600'000));
  }
}

}  // namespace
}  // namespace tessmar
