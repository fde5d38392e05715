// Temporal values of a data type, built from a count or read from text.
#include <gtest/gtest.h>

#include "datatype/datatype.h"
#include "datatype/temporal.h"
#include "datatype/temporal_text.h"

namespace tessmar::temporal {
namespace {

// Collapses a result into one string, so a table can compare the whole text of a refusal. A
// success becomes "ok", which makes a call that wrongly succeeds show up as a plain mismatch
// instead of reading an error that is not there.
template <class T>
std::string failure(const Result<T>& result) {
  return result.ok() ? std::string("ok") : result.error().display();
}

DataType with_unit(DataTypeTag tag, TimeUnit unit) { return DataType::with_unit(tag, unit); }

// The parse result is dereferenced unchecked, so the name has to stay one that Timezone::parse
// accepts.
Timezone paris() { return *Timezone::parse("Europe/Paris"); }

// Each expected value spells out count, unit and zone, so equality covers all three.
// value_of_datatype is handed no zone, so the Paris zone of the first case can only come from the
// data type.
TEST(TemporalDispatchTest, ValuesOfEachTemporalTypeFromACount) {
  const struct {
    DataType dtype;
    std::int64_t count;
    TimeUnit unit;
    Value value;
  } cases[] = {
      {DataType::datetime64_unchecked(TimeUnit::Microsecond, paris()), 42, TimeUnit::Microsecond,
       DateTime64{42, TimeUnit::Microsecond, paris()}},
      {DataType(DataTypeTag::Date32), -3, TimeUnit::Day, Date32{-3, TimeUnit::Day, Timezone::naive()}},
      // A date64 count need not be a whole number of days.
      {DataType(DataTypeTag::Date64), 1, TimeUnit::Millisecond, Date64{1, TimeUnit::Millisecond, Timezone::naive()}},
      {with_unit(DataTypeTag::Time32, TimeUnit::Second), 59, TimeUnit::Second,
       Time32{59, TimeUnit::Second, Timezone::naive()}},
      {with_unit(DataTypeTag::Time64, TimeUnit::Nanosecond), 7, TimeUnit::Nanosecond,
       Time64{7, TimeUnit::Nanosecond, Timezone::naive()}},
      {with_unit(DataTypeTag::Duration32, TimeUnit::Day), 3, TimeUnit::Day,
       Duration32{3, TimeUnit::Day, Timezone::naive()}},
      {with_unit(DataTypeTag::Duration64, TimeUnit::Millisecond), -5, TimeUnit::Millisecond,
       Duration64{-5, TimeUnit::Millisecond, Timezone::naive()}},
  };
  for (const auto& c : cases) {
    const auto value = value_of_datatype(c.dtype, c.count, c.unit);
    // ASSERT rather than EXPECT, because the next line dereferences the value and must not run on
    // a refusal.
    ASSERT_TRUE(value.ok()) << c.dtype.display() << ": " << value.error().display();
    EXPECT_EQ(*value, c.value) << c.dtype.display();
  }
}

// Several cases break two rules at once, and the exact message shows which check ran first. The
// counts sit just outside signed 32 bits: 1 << 31 is 2147483648, one above the largest, and -(1 <<
// 31) - 1 is -2147483649, one below the smallest. Where the type's unit equals the requested one,
// as for the time32 of microseconds, the unit mismatch is out of the way and the type's own unit
// rule answers.
TEST(TemporalDispatchTest, CountRefusalsComeInTheirOrder) {
  const struct {
    DataType dtype;
    std::int64_t count;
    TimeUnit unit;
    const char* message;
  } cases[] = {
      // The overflow of a date32 is found before its unit is looked at.
      {DataType(DataTypeTag::Date32), std::int64_t{1} << 31, TimeUnit::Second, "temporal arithmetic overflows date32"},
      {DataType(DataTypeTag::Date32), 1, TimeUnit::Second, "invalid record value at $: date32 unit must be day"},
      {DataType(DataTypeTag::Date64), 1, TimeUnit::Second,
       "invalid record value at $: date64 unit must be millisecond"},
      // A unit other than the type's is a wrong result, not a unit message.
      {with_unit(DataTypeTag::Time32, TimeUnit::Millisecond), 5, TimeUnit::Second,
       "invalid temporal arithmetic for time32: invalid result unit"},
      {with_unit(DataTypeTag::Time32, TimeUnit::Second), std::int64_t{1} << 31, TimeUnit::Second,
       "temporal arithmetic overflows time32"},
      {with_unit(DataTypeTag::Time32, TimeUnit::Microsecond), 5, TimeUnit::Microsecond,
       "invalid record value at $: time32 unit must be second or millisecond"},
      {with_unit(DataTypeTag::Time64, TimeUnit::Second), 5, TimeUnit::Second,
       "invalid record value at $: time64 unit must be microsecond or nanosecond"},
      {DataType::datetime64_unchecked(TimeUnit::Day, Timezone::utc()), 5, TimeUnit::Day,
       "invalid record value at $: datetime64 requires an Arrow time unit"},
      {with_unit(DataTypeTag::Duration32, TimeUnit::Second), -(std::int64_t{1} << 31) - 1, TimeUnit::Second,
       "temporal arithmetic overflows duration32"},
      {with_unit(DataTypeTag::Duration64, TimeUnit::YearMonth), 1, TimeUnit::YearMonth,
       "invalid record value at $: duration64 requires a fixed temporal unit"},
      {with_unit(DataTypeTag::Duration64, TimeUnit::Second), 1, TimeUnit::Millisecond,
       "invalid temporal arithmetic for duration64: invalid result unit"},
      // An interval and any other type name themselves "temporal".
      {with_unit(DataTypeTag::Interval, TimeUnit::MonthDayNano), 1, TimeUnit::MonthDayNano,
       "invalid temporal arithmetic for temporal: invalid result unit"},
      {DataType(DataTypeTag::Int64), 1, TimeUnit::Second, "invalid temporal arithmetic for temporal: invalid result unit"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(failure(value_of_datatype(c.dtype, c.count, c.unit)), c.message) << c.dtype.display();
  }
}

// A data type that validates holds values counted in its own unit, and one
// that does not validate holds none: both checks read the same rule.
TEST(TemporalDispatchTest, ValidTypesAndTheirValuesAdmitTheSameUnits) {
  for (auto tag : {DataTypeTag::Time32, DataTypeTag::Time64, DataTypeTag::Duration32, DataTypeTag::Duration64}) {
    // Codes 0 to 7 are cast straight to TimeUnit. A unit with a higher code would stay untested
    // until the bound is raised, here and in the datetime loop below.
    for (std::uint8_t code = 0; code < 8; ++code) {
      const auto unit = static_cast<TimeUnit>(code);
      const DataType dtype = with_unit(tag, unit);
      // The count is 0 because zero fits every width, which leaves the unit as the only possible
      // reason for a refusal.
      EXPECT_EQ(dtype.validate().ok(), value_of_datatype(dtype, 0, unit).ok()) << dtype.display();
      // Midnight and the empty duration both read as zero, which restates exactly in any
      // resolution, so again only the unit decides. The comparison with Time64 relies on the
      // enumerators' order: both time tags at or below it, both duration tags above it.
      EXPECT_EQ(dtype.validate().ok(), parse_text(dtype, tag <= DataTypeTag::Time64 ? "00:00:00" : "PT0S").ok())
          << dtype.display();
    }
  }
  for (std::uint8_t code = 0; code < 8; ++code) {
    const auto unit = static_cast<TimeUnit>(code);
    const DataType dtype = DataType::datetime64_unchecked(unit, Timezone::naive());
    EXPECT_EQ(dtype.validate().ok(), value_of_datatype(dtype, 0, unit).ok()) << dtype.display();
    // The epoch is count 0 in any resolution, so neither precision nor range can cause a refusal
    // here.
    EXPECT_EQ(dtype.validate().ok(), parse_text(dtype, "1970-01-01T00:00:00").ok()) << dtype.display();
    // value_of_datatype and parse_text both refuse an interval whatever its unit, so its
    // validation is compared with is_interval_layout instead.
    EXPECT_EQ(with_unit(DataTypeTag::Interval, unit).validate().ok(), is_interval_layout(unit));
  }
}

// The counts can be checked by hand. 2024-01-01 is day 19723, and 19723 * 86400 = 1704067200
// seconds; half a second more gives 1704067200500 milliseconds. The same midnight written with
// +01:00 lies 3600 seconds earlier, at 1704063600. 2024-02-29 is 59 days later, day 19782.
// 12:34:56.5 is 43200 + 2040 + 56 = 45296 seconds and a half, so 45296500 milliseconds.
TEST(TemporalDispatchTest, TextOfEachTemporalType) {
  const struct {
    DataType dtype;
    const char* text;
    Value value;
  } cases[] = {
      {DataType::datetime64_unchecked(TimeUnit::Millisecond, Timezone::naive()), "2024-01-01T00:00:00.5",
       DateTime64{1704067200500, TimeUnit::Millisecond, Timezone::naive()}},
      // The zone the text writes fixes the instant; the value keeps the type's zone.
      {DataType::datetime64_unchecked(TimeUnit::Second, paris()), "2024-01-01T00:00:00+01:00",
       DateTime64{1704063600, TimeUnit::Second, paris()}},
      {DataType(DataTypeTag::Date32), "2024-02-29", Date32{19782, TimeUnit::Day, Timezone::naive()}},
      {DataType(DataTypeTag::Date64), "20240229",
       Date64{std::int64_t{19782} * 86400000, TimeUnit::Millisecond, Timezone::naive()}},
      {with_unit(DataTypeTag::Time32, TimeUnit::Millisecond), "12:34:56.5",
       Time32{45296500, TimeUnit::Millisecond, Timezone::naive()}},
      {with_unit(DataTypeTag::Time64, TimeUnit::Nanosecond), "00:00:01",
       Time64{1000000000, TimeUnit::Nanosecond, Timezone::naive()}},
      {with_unit(DataTypeTag::Duration32, TimeUnit::Second), "P1D", Duration32{86400, TimeUnit::Second, Timezone::naive()}},
      {with_unit(DataTypeTag::Duration64, TimeUnit::Millisecond), "-PT1.5S",
       Duration64{-1500, TimeUnit::Millisecond, Timezone::naive()}},
  };
  for (const auto& c : cases) {
    const auto value = parse_text(c.dtype, c.text);
    ASSERT_TRUE(value.ok()) << c.text << ": " << value.error().display();
    EXPECT_EQ(*value, c.value) << c.text;
  }
}

// Positions in the messages are zero-based byte offsets: "2024-01-01T00:00:00" fills bytes 0 to
// 18, so the Z stands at 19. PT3S is a valid duration, but in nanoseconds it is 3000000000, above
// the signed 32-bit maximum of 2147483647.
TEST(TemporalDispatchTest, TextRefusals) {
  // Kept in a variable because its own display text goes into an expected message; that is also
  // why the message field is a std::string and not a literal pointer.
  const DataType interval = with_unit(DataTypeTag::Interval, TimeUnit::DayTime);
  const struct {
    DataType dtype;
    const char* text;
    std::string message;
  } cases[] = {
      {DataType::datetime64_unchecked(TimeUnit::Second, Timezone::utc()), "2024-01-01T00:00:00.5Z",
       "invalid record value at $: datetime64 count is no exact s"},
      {DataType::datetime64_unchecked(TimeUnit::Second, Timezone::naive()), "2024-01-01T00:00:00Z",
       "invalid datetime expression at byte 19: a naive datetime carries no zone"},
      {DataType(DataTypeTag::Date32), "2024-02-29T", "invalid date expression at byte 10: trailing text after the date"},
      {with_unit(DataTypeTag::Time32, TimeUnit::Second), "12:00:00+05:00",
       "invalid record value at $: time-of-day cannot carry a timezone; use DateTime64 for a zoned instant"},
      {with_unit(DataTypeTag::Duration32, TimeUnit::Nanosecond), "PT3S",
       "invalid record value at $: duration32 count must fit signed 32 bits"},
      {interval, "P1D", "invalid record value at $: " + interval.display() + " holds no temporal text"},
      {DataType(DataTypeTag::Int32), "1", "invalid record value at $: int32 holds no temporal text"},
  };
  for (const auto& c : cases) EXPECT_EQ(failure(parse_text(c.dtype, c.text)), c.message) << c.text;
}

// The texts must already be in the form format_value writes, or they would not come back
// unchanged. "P1D", for example, reads well but is written as "PT86400S", and a microsecond value
// is written with all six fraction digits.
TEST(TemporalDispatchTest, FormattedValuesReadBack) {
  const DataType types[] = {
      DataType::datetime64_unchecked(TimeUnit::Microsecond, Timezone::naive()),
      DataType::datetime64_unchecked(TimeUnit::Second, paris()),
      DataType(DataTypeTag::Date32),
      with_unit(DataTypeTag::Time64, TimeUnit::Microsecond),
      with_unit(DataTypeTag::Duration64, TimeUnit::Nanosecond),
  };
  // Entry i belongs to types[i], so the two arrays must keep the same length and order. The date
  // is day -1 and the duration is negative, which takes the round trip below zero as well.
  const char* texts[] = {"2024-07-14T10:11:12.000013", "2024-07-14T10:00:00+02:00[Europe/Paris]", "1969-12-31",
                         "23:59:59.999999", "-PT90.000000001S"};
  for (std::size_t i = 0; i < std::size(types); ++i) {
    const auto value = parse_text(types[i], texts[i]);
    ASSERT_TRUE(value.ok()) << texts[i] << ": " << value.error().display();
    EXPECT_EQ(format_value(*value), texts[i]);
  }
  // Wrapping the interval in a Value picks the overload that dispatches on the held type, so this
  // checks the dispatch along with the missing text.
  EXPECT_EQ(format_value(Value(Interval{})), std::nullopt);
}

}  // namespace
}  // namespace tessmar::temporal
