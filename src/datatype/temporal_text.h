// The ISO 8601 based text of dates, times of day, naive and zoned date-times
// and durations: the readers with their error positions, and the writers.
// The calendar is the proleptic Gregorian one; counts start at
// 1970-01-01T00:00:00.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "datatype/temporal.h"
#include "datatype/time_unit.h"
#include "datatype/timezone.h"
#include "error/error.h"

namespace tessmar::temporal {

/// A count and the unit it counts in. Clock readers report their unit by the
/// number of fraction digits: none `Second`, up to 3 `Millisecond`, up to 6
/// `Microsecond`, up to 9 `Nanosecond`.
struct Reading {
  std::int64_t count = 0;
  TimeUnit unit = TimeUnit::Second;
  friend bool operator==(const Reading&, const Reading&) = default;
};

/// A reading and the byte position where its reader stopped.
struct ReadingAt {
  Reading reading;
  std::size_t end = 0;
};

/// Days since 1970-01-01 and the bytes read (8 or 10).
struct DateAt {
  std::int32_t days = 0;
  std::size_t end = 0;
};

/// A zoned date-time: the UTC instant and the zone the text named.
struct Timestamp {
  Reading instant;
  Timezone zone;
};

/// An instant not before 1970: whole seconds and nanoseconds (0 to 999999999).
struct Instant {
  std::int64_t seconds = 0;
  std::uint32_t nanoseconds = 0;
  friend bool operator==(const Instant&, const Instant&) = default;
};

/// A proleptic Gregorian date.
struct CivilDate {
  std::int64_t year = 1970;
  unsigned month = 1;
  unsigned day = 1;
  friend bool operator==(const CivilDate&, const CivilDate&) = default;
};

/// Days since 1970-01-01 of a civil date (month 1 to 12, day 1 to 31).
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day);
/// The civil date of any signed 64-bit day count.
CivilDate civil_from_days(std::int64_t days);

/// Division rounded toward negative infinity (days of a count, seconds of an instant).
std::int64_t floor_div(std::int64_t a, std::int64_t b);

/// A parse error of a target, at a byte position, with a reason.
Error parse_error(StaticText target, std::size_t position, std::string reason);

// Readers of a text prefix: the caller decides about what follows.

/// YYYY-MM-DD or YYYYMMDD at the start of a text (target "date").
Result<DateAt> read_date(std::string_view text);
/// HH:MM:SS or HHMMSS with an optional fraction, at `start`.
Result<ReadingAt> read_clock(std::string_view text, std::size_t start, StaticText target);
/// A '.' or ',' fraction of 1 to 9 digits at `start`; 0 `Second` when none starts there.
Result<ReadingAt> read_fraction(std::string_view text, std::size_t start, StaticText target);
/// A date with an optional clock reading, counted from 1970-01-01T00:00:00.
Result<ReadingAt> read_datetime(std::string_view text, StaticText target);
/// Exactly two ASCII digits at a position of a duration text.
Result<std::int32_t> read_two_digits(std::string_view text, std::size_t position);

// Readers of a whole text.

/// A date; days since 1970-01-01.
Result<std::int32_t> parse_date_text(std::string_view text);
/// A time of day, reduced into one day ("24:00:00" is midnight).
Result<Reading> parse_time_text(std::string_view text);
/// A date-time without a zone.
Result<Reading> parse_naive_datetime_text(std::string_view text);
/// A naive date-time as a datetime64 value with the naive zone.
Result<DateTime64> naive_datetime_value(std::string_view text);
/// A date-time with 'Z' or an offset, optionally followed by a bracketed zone name.
Result<Timestamp> parse_timestamp(std::string_view text);
/// An ISO 8601 duration of days, hours, minutes and seconds, or a plain clock
/// ("-1:30:00"); a signed reading.
Result<Reading> read_duration(std::string_view text);
/// An expiry instant of a credential answer: a timestamp (a trailing "UTC"
/// read as "Z"); none for any other text, a date-time without a zone among
/// them, and for an instant before 1970.
std::optional<Instant> parse_datetime_text(std::string_view text);

// The value of each temporal data type read from text. The data type's own
// parameters are passed in; counts are restated into its unit exactly.

/// A datetime64: a naive date-time for the naive zone, else a timestamp whose
/// instant is kept and whose zone is replaced by the data type's.
Result<DateTime64> parse_datetime64_text(TimeUnit unit, Timezone zone, std::string_view text);
/// A date32.
Result<Date32> parse_date32_text(std::string_view text);
/// A date64 (whole days in milliseconds).
Result<Date64> parse_date64_text(std::string_view text);
/// A time32; a time of day never carries a zone.
Result<Time32> parse_time32_text(TimeUnit unit, std::string_view text);
/// A time64; a time of day never carries a zone.
Result<Time64> parse_time64_text(TimeUnit unit, std::string_view text);
/// A duration32.
Result<Duration32> parse_duration32_text(TimeUnit unit, std::string_view text);
/// A duration64.
Result<Duration64> parse_duration64_text(TimeUnit unit, std::string_view text);
/// The value of a temporal data type read from text, by the reader of its
/// variant; an interval and every non-temporal type hold no temporal text.
Result<Value> parse_text(const DataType& dtype, std::string_view text);

// Writers: none where the value has no text form.

/// "YYYY-MM-DD"; none outside the years 0 to 9999.
std::optional<std::string> format_date(std::int32_t days);
/// Appends "HH:MM:SS" and, finer than seconds, '.' with 3, 6 or 9 digits.
/// The count lies within one day of a resolution.
void write_clock(std::int64_t count, TimeUnit unit, std::string& out);
/// "PT{seconds}[.fraction]S" with a leading '-' when negative; none unless a resolution.
std::optional<std::string> format_duration(std::int64_t count, TimeUnit unit);
/// The clock text of a count from 0 to just under one day of a resolution.
std::optional<std::string> format_time_of_day(std::int64_t count, TimeUnit unit);
/// "YYYY-MM-DDTHH:MM:SS[.fraction]" of a count since 1970; none outside the years 0 to 9999.
std::optional<std::string> format_timestamp(std::int64_t count, TimeUnit unit);
/// The local reading of a UTC instant followed by "Z", the offset, and for a
/// named zone its name in brackets; a zone without rules keeps the UTC reading
/// ("...Z[Mars/Olympus]").
std::optional<std::string> format_zoned_timestamp(std::int64_t count, TimeUnit unit, Timezone zone);

/// The text form of each temporal value.
std::optional<std::string> format_value(const Date32& value);
std::optional<std::string> format_value(const Date64& value);
std::optional<std::string> format_value(const Time32& value);
std::optional<std::string> format_value(const Time64& value);
std::optional<std::string> format_value(const DateTime64& value);
std::optional<std::string> format_value(const Duration32& value);
std::optional<std::string> format_value(const Duration64& value);
/// Intervals have no text form.
std::optional<std::string> format_value(const Interval& value);
/// The text form of a value of any temporal kind.
std::optional<std::string> format_value(const Value& value);

}  // namespace tessmar::temporal
