/*
 * Reads temporal text into a count with a unit, and writes such counts back as text. The low-level
 * readers take the whole text and a start, and return where they stopped, so the caller decides
 * whether what follows is a zone, a bracket or an error. A typed parser checks the type's unit,
 * reads the text at the precision it was written in, and then restates the count in that unit.
 * parse_text and format_value choose the typed function from the data type or the held value.
 * Refused text gives an error, in most cases with a byte position, while a value that cannot be
 * written gives nullopt.
 */
#include "datatype/temporal_text.h"

#include <cstdio>
#include <limits>
#include <string>

#include "datatype/datatype.h"
#include "unicode/unicode.h"

namespace tessmar::temporal {
namespace {

// These name the kind of text in a parse error, as in "invalid date expression at byte 10".
// read_date reports as "date" even inside a datetime; the clock and fraction readers use the
// target their caller passes.
constexpr StaticText kDate = "date";
constexpr StaticText kTime = "time";
constexpr StaticText kDatetime = "datetime";
constexpr StaticText kTimestamp = "timestamp";
constexpr StaticText kDuration = "duration";

// Compares with ASCII directly: std::isdigit would be undefined for a negative char, which a byte
// of UTF-8 text can be.
constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A position past the end counts as no digit, so readers can probe ahead without checking the
// length first.
bool digit_at(std::string_view text, std::size_t i) { return i < text.size() && is_digit(text[i]); }

// Two ASCII digits at a position, or none.
std::optional<int> two_digits(std::string_view text, std::size_t i) {
  if (!digit_at(text, i) || !digit_at(text, i + 1)) return std::nullopt;
  return (text[i] - '0') * 10 + (text[i + 1] - '0');
}

// The century rule matters on both sides: 1900 is no leap year, 2000 is one.
bool is_leap(std::int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The month must be 1 to 12, as it indexes the table; read_date checks it before calling.
unsigned days_in_month(std::int64_t year, unsigned month) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap(year) ? 29 : kDays[month - 1];
}

// Holds for 0 to 99 only; a larger value would push a character that is no digit.
void append_two(std::string& out, std::int64_t value) {
  out.push_back(static_cast<char>('0' + value / 10));
  out.push_back(static_cast<char>('0' + value % 10));
}

// '.' and the sub-second part as exactly 3, 6 or 9 digits.
void append_fraction(std::string& out, std::uint64_t sub, TimeUnit unit) {
  // Units other than milliseconds and microseconds get nine digits, so callers skip this for whole
  // seconds. Leading zeros carry meaning: 13 microseconds become ".000013".
  const int width = unit == TimeUnit::Millisecond ? 3 : unit == TimeUnit::Microsecond ? 6 : 9;
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, ".%0*llu", width, static_cast<unsigned long long>(sub));
  out += buffer;
}

void append_offset(std::string& out, std::int64_t seconds) {
  // The sign comes from the full offset, before the division. For -1800 seconds the hour part is 0
  // and could not carry it, yet the text must be "-00:30".
  out.push_back(seconds < 0 ? '-' : '+');
  const std::int64_t minutes = (seconds < 0 ? -seconds : seconds) / 60;
  append_two(out, minutes / 60);
  out.push_back(':');
  append_two(out, minutes % 60);
}

// The opening text includes the '[' itself, because one caller writes "Z[" and the other "[".
void append_bracketed(std::string& out, std::string_view opening, std::string_view name) {
  out.append(opening).append(name).push_back(']');
}

Error text_invalid_value(std::string reason) { return Error(err::InvalidRecord{"$", std::move(reason)}); }

// Looks for a trailing Z or for a sign six bytes from the end, the place it has in an offset like
// +05:00. "12:00:00+05:00" has 14 bytes and its sign at byte 8. Zone text in any other shape is
// left for parse_time_text to refuse as trailing text.
bool carries_zone(std::string_view text) {
  if (!text.empty() && (text.back() == 'Z' || text.back() == 'z')) return true;
  return text.size() > 5 && (text[text.size() - 6] == '+' || text[text.size() - 6] == '-');
}

}  // namespace

// Counts years from March, so that the leap day comes last and no month length depends on it. A
// 400-year era has 146097 days, and 719468 is the distance from 0000-03-01 to 1970-01-01. For
// 2024-02-29: y = 2023, era 5, yoe 23, doy 365, doe 8395 + 5 - 0 + 365 = 8765, and 730485 + 8765 -
// 719468 = 19782.
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day) {
  const std::int64_t y = year - (month <= 2 ? 1 : 0);
  // Integer division rounds toward zero; taking off 399 first makes it round down for negative
  // years, which keeps yoe within 0 to 399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  // (153 * m + 2) / 5 gives the days before month m counted from March: 0 for March, 31 for April,
  // 61 for May.
  const std::int64_t doy = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

CivilDate civil_from_days(std::int64_t days) {
  // The inverse of days_from_civil. The sum is taken in 128 bits because adding 719468 to a day
  // count near the 64-bit maximum would overflow.
  const __int128 z = static_cast<__int128>(days) + 719468;
  const __int128 era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<std::int64_t>(z - era * 146097);
  // Removes the leap days passed so far, so that dividing by 365 gives the year. On the era's last
  // day, 146096, this is 146096 - 100 + 4 - 1 = 145999, and 145999 / 365 = 399; without the last
  // correction it would reach 400.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const auto day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  const auto month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  // January and February close a year that began in March, so they belong to the next calendar
  // year.
  const auto year = static_cast<std::int64_t>(yoe + era * 400) + (month <= 2 ? 1 : 0);
  return {year, month, day};
}

// Rounds down where C++ division rounds toward zero. One second before the epoch must fall on day
// -1: -1 / 86400 is 0 with a remainder, and the signs differ, so the result is -1. The divisor
// must not be zero, and callers here pass positive ones.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

Error parse_error(StaticText target, std::size_t position, std::string reason) {
  return Error(err::Parse{target, position, std::move(reason)});
}

// Reads YYYY-MM-DD or YYYYMMDD from the start of the text; byte 4 decides which. It does not look
// past the day, and returns 10 or 8 as the end, which read_datetime also uses to tell the two
// forms apart.
Result<DateAt> read_date(std::string_view text) {
  for (std::size_t i = 0; i < 4; ++i) {
    if (!digit_at(text, i)) return parse_error(kDate, 0, "expected digits");
  }
  const std::int64_t year = (text[0] - '0') * 1000 + (text[1] - '0') * 100 + (text[2] - '0') * 10 + (text[3] - '0');
  std::size_t month_at, day_at, end;
  if (digit_at(text, 4)) {
    month_at = 4, day_at = 6, end = 8;
  } else if (text.size() > 4 && text[4] == '-') {
    month_at = 5, day_at = 8, end = 10;
  } else {
    return parse_error(kDate, 4, "unexpected separator");
  }
  const auto month = two_digits(text, month_at);
  if (!month) return parse_error(kDate, month_at, "expected digits");
  // end is 10 only in the dashed form. The second dash is checked after the month's digits, so the
  // leftmost fault is the one reported.
  if (end == 10 && (text.size() <= 7 || text[7] != '-')) return parse_error(kDate, 7, "unexpected separator");
  const auto day = two_digits(text, day_at);
  if (!day) return parse_error(kDate, day_at, "expected digits");
  // Ranges are checked once both numbers have been read, so a malformed day is reported before an
  // impossible month: "2024-13-xx" fails at byte 8, not 5.
  if (*month < 1 || *month > 12) return parse_error(kDate, month_at, "month must be 01 to 12");
  if (*day < 1 || static_cast<unsigned>(*day) > days_in_month(year, static_cast<unsigned>(*month))) {
    return parse_error(kDate, day_at, "no such day in this month");
  }
  const auto days = days_from_civil(year, static_cast<unsigned>(*month), static_cast<unsigned>(*day));
  // Four-digit years give days from -719528 to 2932896, so the narrowing loses nothing.
  return DateAt{static_cast<std::int32_t>(days), end};
}

// Without a '.' or ',' at the start this succeeds with zero seconds and an unmoved end; callers
// tell a fraction from none by comparing the end with the start.
Result<ReadingAt> read_fraction(std::string_view text, std::size_t start, StaticText target) {
  if (start >= text.size() || (text[start] != '.' && text[start] != ',')) {
    return ReadingAt{{0, TimeUnit::Second}, start};
  }
  std::size_t i = start + 1;
  int digits = 0;
  std::int64_t value = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (is_digit(c)) {
      // Digits after the ninth are counted but not added, so a long run cannot overflow the value.
      // The count then causes the refusal after the loop.
      if (++digits <= 9) value = value * 10 + (c - '0');
    } else if (c == '_') {
      // An underscore needs a digit on both sides, so ".1_2" passes while "._1", ".1__2" and ".1_"
      // fail at the underscore.
      if (i == start + 1 || !is_digit(text[i - 1]) || !digit_at(text, i + 1)) {
        return parse_error(target, i, "a fraction separator sits between digits");
      }
    } else {
      break;
    }
    ++i;
  }
  if (digits == 0 || digits > 9) return parse_error(target, start + 1, "fraction must hold 1 to 9 digits");
  // Pads to the next of 3, 6 or 9 digits, so the unit follows from how many were written: ".5"
  // becomes 500 milliseconds and ".0001" becomes 100 microseconds.
  const int width = digits <= 3 ? 3 : digits <= 6 ? 6 : 9;
  for (int d = digits; d < width; ++d) value *= 10;
  const TimeUnit unit = width == 3 ? TimeUnit::Millisecond : width == 6 ? TimeUnit::Microsecond : TimeUnit::Nanosecond;
  return ReadingAt{{value, unit}, i};
}

// Reads HH:MM:SS or HHMMSS; seconds are required in both. Minutes and seconds must be below 60,
// but the hour is held only to two digits. What 24 or more means is up to the caller:
// parse_time_text wraps it within the day, and read_datetime carries it into the following days.
Result<ReadingAt> read_clock(std::string_view text, std::size_t start, StaticText target) {
  const auto hours = two_digits(text, start);
  if (!hours) return parse_error(target, start, "expected digits");
  std::size_t minutes_at, seconds_at, end;
  if (digit_at(text, start + 2)) {
    minutes_at = start + 2, seconds_at = start + 4, end = start + 6;
  } else if (start + 2 < text.size() && text[start + 2] == ':') {
    minutes_at = start + 3, seconds_at = start + 6, end = start + 8;
  } else {
    return parse_error(target, start + 2, "unexpected separator");
  }
  const auto minutes = two_digits(text, minutes_at);
  if (!minutes) return parse_error(target, minutes_at, "expected digits");
  // An end eight bytes after the start marks the colon form, which needs its second colon too.
  if (end == start + 8 && (start + 5 >= text.size() || text[start + 5] != ':')) {
    return parse_error(target, start + 5, "unexpected separator");
  }
  const auto seconds = two_digits(text, seconds_at);
  if (!seconds) return parse_error(target, seconds_at, "expected digits");
  if (*minutes >= 60 || *seconds >= 60) return parse_error(target, start, "clock reading out of range");
  TM_ASSIGN_OR_RETURN(ReadingAt fraction, read_fraction(text, end, target));
  const std::int64_t whole = *hours * 3600 + *minutes * 60 + *seconds;
  // The fraction has chosen the unit, so the whole seconds are scaled to it: 12:34:56.5 gives
  // 45296 * 1000 + 500. The unit is one of second to nanosecond here, so units_per_second has a
  // value to dereference.
  fraction.reading.count += whole * *units_per_second(fraction.reading.unit);
  return fraction;
}

Result<ReadingAt> read_datetime(std::string_view text, StaticText target) {
  TM_ASSIGN_OR_RETURN(const DateAt date, read_date(text));
  const std::int64_t days = date.days;
  // A date alone stands for its midnight, counted in seconds.
  const ReadingAt midnight{{days * 86400, TimeUnit::Second}, date.end};
  if (date.end == text.size()) return midnight;
  const char c = text[date.end];
  std::size_t clock_at;
  // A '-' after the date introduces the clock, so a bare date can be followed directly by a '+'
  // offset but not by a negative one.
  if (c == ' ' || c == '-' || c == 'T' || c == 't') {
    clock_at = date.end + 1;
  } else if (date.end == 8 && is_digit(c)) {
    // The end stays on the zone character, so parse_timestamp can go on from there and a naive
    // parse can refuse it.
    clock_at = 8;
  } else if (c == 'Z' || c == 'z' || c == '[' || c == '+') {
    return midnight;
  } else {
    return parse_error(target, date.end, "expected T between date and time");
  }
  TM_ASSIGN_OR_RETURN(ReadingAt clock, read_clock(text, clock_at, target));
  // In 128 bits: the day's midnight of the earliest nanosecond instant lies
  // before the 64-bit range that its clock reading brings it back into.
  const __int128 count = static_cast<__int128>(days) * *units_per_day(clock.reading.unit) + clock.reading.count;
  // The range depends on the precision written. Nanoseconds reach about 292 years either side of
  // 1970, so a datetime in 2300 is refused with a nine-digit fraction but fits without one.
  if (count < std::numeric_limits<std::int64_t>::min() || count > std::numeric_limits<std::int64_t>::max()) {
    return parse_error(target, 0, "datetime is out of range");
  }
  return ReadingAt{{static_cast<std::int64_t>(count), clock.reading.unit}, clock.end};
}

Result<std::int32_t> read_two_digits(std::string_view text, std::size_t position) {
  if (auto value = two_digits(text, position)) return *value;
  return parse_error(kDuration, position, "expected digits");
}

Result<std::int32_t> parse_date_text(std::string_view text) {
  TM_ASSIGN_OR_RETURN(const DateAt date, read_date(text));
  if (date.end != text.size()) return parse_error(kDate, date.end, "trailing text after the date");
  return date.days;
}

Result<Reading> parse_time_text(std::string_view text) {
  TM_ASSIGN_OR_RETURN(const ReadingAt clock, read_clock(text, 0, kTime));
  if (clock.end != text.size()) return parse_error(kTime, clock.end, "trailing text after the time");
  // Wraps at a full day, so "24:00:00" reads as 86400 % 86400 = 0, the same as midnight.
  const std::int64_t day = *units_per_day(clock.reading.unit);
  return Reading{clock.reading.count % day, clock.reading.unit};
}

Result<Reading> parse_naive_datetime_text(std::string_view text) {
  TM_ASSIGN_OR_RETURN(const ReadingAt reading, read_datetime(text, kDatetime));
  if (reading.end != text.size()) return parse_error(kDatetime, reading.end, "a naive datetime carries no zone");
  return reading.reading;
}

Result<DateTime64> naive_datetime_value(std::string_view text) {
  TM_ASSIGN_OR_RETURN(const Reading reading, parse_naive_datetime_text(text));
  return DateTime64{reading.count, reading.unit, Timezone::naive()};
}

// Reads the local datetime, then Z or an offset, then an optional zone name in brackets. The
// result is an instant in UTC together with the zone to show it in; text without Z or an offset is
// refused, because it fixes no instant.
Result<Timestamp> parse_timestamp(std::string_view text) {
  TM_ASSIGN_OR_RETURN(const ReadingAt local, read_datetime(text, kTimestamp));
  const std::size_t at = local.end;
  if (at == text.size()) return parse_error(kTimestamp, at, "a timestamp needs Z or a zone offset");
  std::int64_t offset_seconds = 0;
  Timezone offset_zone = Timezone::utc();
  std::size_t zone_end;
  const char c = text[at];
  if (c == 'Z' || c == 'z') {
    zone_end = at + 1;
  } else if (c == '+' || c == '-') {
    // find returns npos when there is no bracket, and the minimum turns that into the end of the
    // text.
    zone_end = std::min(text.find('[', at), text.size());
    TM_ASSIGN_OR_RETURN(offset_zone, Timezone::parse(text.substr(at, zone_end - at)));
    offset_seconds = offset_zone.standard_offset().value_or(0);
  } else {
    return parse_error(kTimestamp, at, "a timestamp needs Z or a zone offset");
  }
  std::int64_t instant;
  // instant first holds the offset in the reading's unit and then the result: 1704067200 - 3600 =
  // 1704063600 for midnight on 2024-01-01 at +01:00. Both steps are checked, because a reading
  // near the 64-bit edge can be pushed over it.
  if (__builtin_mul_overflow(offset_seconds, *units_per_second(local.reading.unit), &instant) ||
      __builtin_sub_overflow(local.reading.count, instant, &instant)) {
    return parse_error(kTimestamp, at, "timestamp is out of range");
  }
  const Reading reading{instant, local.reading.unit};
  if (zone_end == text.size()) return Timestamp{reading, offset_zone};
  if (text[zone_end] != '[') return parse_error(kTimestamp, zone_end, "trailing text after the zone");
  if (text.back() != ']' || zone_end + 1 == text.size()) {
    return parse_error(kTimestamp, zone_end, "unclosed zone bracket");
  }
  // The bracketed name only replaces the zone that is returned; the instant is already fixed by
  // the offset or Z. The length leaves out both brackets.
  TM_ASSIGN_OR_RETURN(const Timezone named, Timezone::parse(text.substr(zone_end + 1, text.size() - zone_end - 2)));
  return Timestamp{reading, named};
}

namespace {

constexpr const char* kNoDuration = "a duration spells P components or a plain clock";

// The components form after 'P': whole seconds and the fraction of the last
// seconds component that carried one. Magnitudes run up to `limit`, so a
// negative duration reaches the most negative count.
Result<std::uint64_t> read_components(std::string_view text, std::size_t i, std::uint64_t limit, Reading* fraction) {
  // Refuses a lone "P" here; "PT" is caught in the loop, where the T is consumed and no component
  // follows.
  if (i == text.size()) return parse_error(kDuration, i, "a duration names a component");
  std::uint64_t total = 0;
  bool in_time = false;
  bool any = false;
  while (true) {
    // Once a T has been seen, in_time stays set, so a day component after it is refused.
    while (i < text.size() && (text[i] == 'T' || text[i] == 't')) {
      in_time = true;
      ++i;
    }
    if (i == text.size()) {
      if (!any) return parse_error(kDuration, i, "a duration names a component");
      return total;
    }
    const std::size_t start = i;
    std::uint64_t count = 0;
    bool overflow = false;
    while (i < text.size() && is_digit(text[i])) {
      // After an overflow the remaining digits are still consumed, and the error then points at
      // the start of the number. Comparing with the limit also catches counts that fit 64 unsigned
      // bits but not the signed result.
      overflow |= __builtin_mul_overflow(count, 10u, &count) ||
                  __builtin_add_overflow(count, static_cast<unsigned>(text[i] - '0'), &count) || count > limit;
      ++i;
    }
    if (i == start || overflow) return parse_error(kDuration, start, "expected a component count");
    TM_ASSIGN_OR_RETURN(const ReadingAt part, read_fraction(text, i, kDuration));
    const bool has_fraction = part.end != i;
    i = part.end;
    if (i == text.size()) return parse_error(kDuration, i, "component is missing its label");
    std::uint64_t unit_seconds;
    // Zero marks a label that is not allowed at this place. D counts only before the T and H, M
    // and S only after it, so "P1M" is refused instead of being taken for a minute or a month.
    switch (text[i]) {
      case 'D': case 'd': unit_seconds = in_time ? 0 : 86400; break;
      case 'H': case 'h': unit_seconds = in_time ? 3600 : 0; break;
      case 'M': case 'm': unit_seconds = in_time ? 60 : 0; break;
      case 'S': case 's': unit_seconds = in_time ? 1 : 0; break;
      default: unit_seconds = 0;
    }
    if (unit_seconds == 0) return parse_error(kDuration, i, "expected D, or T then H, M, S");
    if (has_fraction && unit_seconds != 1) {
      return parse_error(kDuration, i, "only the seconds component takes a fraction");
    }
    std::uint64_t seconds;
    // Components add up, so "PT1H30M" gives 3600 + 1800 = 5400. The total is held to the limit
    // after each one, which keeps later sums within reach of the overflow checks.
    if (__builtin_mul_overflow(count, unit_seconds, &seconds) || __builtin_add_overflow(total, seconds, &total) ||
        total > limit) {
      return parse_error(kDuration, start, "duration is out of range");
    }
    if (has_fraction) *fraction = part.reading;
    any = true;
    ++i;
  }
}

// The plain clock form: unbounded hours, minutes and seconds, an optional fraction.
Result<std::uint64_t> read_plain_clock(std::string_view text, std::size_t i, std::uint64_t limit, Reading* fraction) {
  const std::size_t start = i;
  std::uint64_t hours = 0;
  bool overflow = false;
  while (i < text.size() && is_digit(text[i])) {
    // Hours may have any number of digits, since a duration is not bound to a day: "36:00:00" is
    // 129600 seconds. As in read_components, an overflow is remembered while the digits are
    // skipped.
    overflow |= __builtin_mul_overflow(hours, 10u, &hours) ||
                __builtin_add_overflow(hours, static_cast<unsigned>(text[i] - '0'), &hours) || hours > limit;
    ++i;
  }
  if (i == start) return parse_error(kDuration, start, kNoDuration);
  if (overflow) return parse_error(kDuration, start, "duration is out of range");
  if (i >= text.size() || text[i] != ':') return parse_error(kDuration, i, "unexpected separator");
  const std::size_t minutes_at = ++i;
  TM_ASSIGN_OR_RETURN(const std::int32_t minutes, read_two_digits(text, i));
  i += 2;
  if (i >= text.size() || text[i] != ':') return parse_error(kDuration, i, "unexpected separator");
  TM_ASSIGN_OR_RETURN(const std::int32_t seconds, read_two_digits(text, ++i));
  i += 2;
  if (minutes >= 60 || seconds >= 60) return parse_error(kDuration, minutes_at, "clock reading out of range");
  TM_ASSIGN_OR_RETURN(const ReadingAt part, read_fraction(text, i, kDuration));
  // Nothing can follow the clock form, so the end is checked here rather than by the caller.
  if (part.end != text.size()) return parse_error(kDuration, part.end, "trailing text after the duration");
  *fraction = part.reading;
  std::uint64_t total;
  if (__builtin_mul_overflow(hours, 3600u, &total) ||
      __builtin_add_overflow(total, static_cast<std::uint64_t>(minutes * 60 + seconds), &total) || total > limit) {
    return parse_error(kDuration, 0, "duration is out of range");
  }
  return total;
}

}  // namespace

// Takes an optional sign, then the component form if a P follows and the clock form otherwise.
// Both return whole seconds as a magnitude and leave the fraction aside; the sign is applied at
// the very end.
Result<Reading> read_duration(std::string_view text) {
  if (text.empty()) return parse_error(kDuration, 0, kNoDuration);
  std::size_t i = 0;
  const bool negative = text[0] == '-';
  if (text[0] == '+' || text[0] == '-') ++i;
  if (i == text.size()) return parse_error(kDuration, i, kNoDuration);
  // The magnitude a signed 64-bit count can take: one more below zero.
  const std::uint64_t limit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + (negative ? 1 : 0);
  // Stays zero seconds when the text has no fraction, so the result is then counted in seconds.
  Reading fraction{0, TimeUnit::Second};
  Result<std::uint64_t> whole = (text[i] == 'P' || text[i] == 'p') ? read_components(text, i + 1, limit, &fraction)
                                                                   : read_plain_clock(text, i, limit, &fraction);
  if (!whole.ok()) return std::move(whole).error();
  const auto per_second = static_cast<std::uint64_t>(units_per_second(fraction.unit).value_or(1));
  std::uint64_t magnitude;
  // Joins both parts in the fraction's unit: "-PT90.000000001S" gives 90 * 1000000000 + 1 =
  // 90000000001 before the sign. The limit is tested again because scaling can exceed it even when
  // the whole seconds did not.
  if (__builtin_mul_overflow(*whole, per_second, &magnitude) ||
      __builtin_add_overflow(magnitude, static_cast<std::uint64_t>(fraction.count), &magnitude) || magnitude > limit) {
    return parse_error(kDuration, 0, "duration is out of range");
  }
  // Modular negation: the magnitude 2^63 becomes the most negative count.
  return Reading{static_cast<std::int64_t>(negative ? 0 - magnitude : magnitude), fraction.unit};
}

std::optional<Instant> parse_datetime_text(std::string_view text) {
  const std::string_view trimmed = unicode::trim_white_space(text);
  std::string owned;
  // parse_timestamp knows Z but not "UTC", so "2024-01-01T00:00:00UTC" is rewritten to end in Z.
  // The reserved size is three letters less and one more.
  if (trimmed.ends_with("UTC")) {
    owned.reserve(trimmed.size() - 2);
    owned.append(trimmed.substr(0, trimmed.size() - 3)).push_back('Z');
  } else {
    owned.assign(trimmed);
  }
  Reading reading;
  // A date-time without a zone names no instant: credential answers that
  // leave it out are read as having no expiry rather than a guessed one.
  if (auto stamp = parse_timestamp(owned); stamp.ok()) {
    reading = stamp->instant;
  } else {
    return std::nullopt;
  }
  const std::int64_t per_second = *units_per_second(reading.unit);
  // Rounds down, so the remainder below is never negative and fits the unsigned nanosecond field.
  // Instants before 1970 give nullopt, like text that cannot be read.
  const std::int64_t seconds = floor_div(reading.count, per_second);
  if (seconds < 0) return std::nullopt;
  const std::int64_t sub = reading.count - seconds * per_second;
  // Scales the rest to nanoseconds: 500 milliseconds become 500 * (1000000000 / 1000) = 500000000.
  return Instant{seconds, static_cast<std::uint32_t>(sub * (1'000'000'000 / per_second))};
}

Result<DateTime64> parse_datetime64_text(TimeUnit unit, Timezone zone, std::string_view text) {
  // The unit is checked before the text, so a type that can hold no value is refused as such
  // whatever the text says.
  TM_TRY(check_value_unit(DataTypeTag::DateTime64, unit));
  Reading reading;
  // The type's zone picks the grammar: a naive type refuses any zone in the text, a zoned one
  // requires Z or an offset.
  if (zone.is_naive()) {
    TM_ASSIGN_OR_RETURN(reading, parse_naive_datetime_text(text));
  } else {
    TM_ASSIGN_OR_RETURN(const Timestamp stamp, parse_timestamp(text));
    reading = stamp.instant;
  }
  // The text's precision can differ from the type's. Restating must be exact, so half a second is
  // refused for a type counted in seconds instead of being rounded.
  TM_ASSIGN_OR_RETURN(const std::int64_t count, restate_count(reading.count, reading.unit, unit, "datetime64"));
  return DateTime64{count, unit, zone};
}

Result<Date32> parse_date32_text(std::string_view text) {
  TM_ASSIGN_OR_RETURN(const std::int32_t days, parse_date_text(text));
  return Date32{days, TimeUnit::Day, Timezone::naive()};
}

Result<Date64> parse_date64_text(std::string_view text) {
  TM_ASSIGN_OR_RETURN(const std::int32_t days, parse_date_text(text));
  // Widened before the multiplication: 19782 * 86400000 is far beyond 32 bits.
  return Date64{std::int64_t{days} * 86'400'000, TimeUnit::Millisecond, Timezone::naive()};
}

namespace {

constexpr const char* kZonedTime = "time-of-day cannot carry a timezone; use DateTime64 for a zoned instant";

}  // namespace

Result<Time32> parse_time32_text(TimeUnit unit, std::string_view text) {
  // Checked first, so a zoned clock gets this advice rather than a complaint about trailing text
  // or the unit.
  if (carries_zone(text)) return text_invalid_value(kZonedTime);
  TM_TRY(check_value_unit(DataTypeTag::Time32, unit));
  TM_ASSIGN_OR_RETURN(const Reading reading, parse_time_text(text));
  TM_ASSIGN_OR_RETURN(const std::int64_t count, restate_count(reading.count, reading.unit, unit, "time32"));
  // The reading is below one day, at most 86399999 in milliseconds, so it fits 32 bits in either
  // unit a time32 admits.
  TM_ASSIGN_OR_RETURN(const std::int32_t narrow, narrow_count(count, "time32"));
  return Time32{narrow, unit, Timezone::naive()};
}

Result<Time64> parse_time64_text(TimeUnit unit, std::string_view text) {
  if (carries_zone(text)) return text_invalid_value(kZonedTime);
  TM_TRY(check_value_unit(DataTypeTag::Time64, unit));
  TM_ASSIGN_OR_RETURN(const Reading reading, parse_time_text(text));
  TM_ASSIGN_OR_RETURN(const std::int64_t count, restate_count(reading.count, reading.unit, unit, "time64"));
  return Time64{count, unit, Timezone::naive()};
}

Result<Duration32> parse_duration32_text(TimeUnit unit, std::string_view text) {
  TM_TRY(check_value_unit(DataTypeTag::Duration32, unit));
  TM_ASSIGN_OR_RETURN(const Reading reading, read_duration(text));
  TM_ASSIGN_OR_RETURN(const std::int64_t count, restate_count(reading.count, reading.unit, unit, "duration32"));
  // Here the narrowing can fail, because a duration has no natural bound: three seconds in
  // nanoseconds already exceed 32 bits.
  TM_ASSIGN_OR_RETURN(const std::int32_t narrow, narrow_count(count, "duration32"));
  return Duration32{narrow, unit, Timezone::naive()};
}

Result<Duration64> parse_duration64_text(TimeUnit unit, std::string_view text) {
  TM_TRY(check_value_unit(DataTypeTag::Duration64, unit));
  TM_ASSIGN_OR_RETURN(const Reading reading, read_duration(text));
  TM_ASSIGN_OR_RETURN(const std::int64_t count, restate_count(reading.count, reading.unit, unit, "duration64"));
  return Duration64{count, unit, Timezone::naive()};
}

Result<Value> parse_text(const DataType& dtype, std::string_view text) {
  // The typed parsers return different value types, and as_value brings them to the common one.
  // Intervals and non-temporal types end in the default.
  switch (dtype.tag()) {
    case DataTypeTag::DateTime64: return as_value(parse_datetime64_text(dtype.unit(), dtype.timezone(), text));
    case DataTypeTag::Date32: return as_value(parse_date32_text(text));
    case DataTypeTag::Date64: return as_value(parse_date64_text(text));
    case DataTypeTag::Time32: return as_value(parse_time32_text(dtype.unit(), text));
    case DataTypeTag::Time64: return as_value(parse_time64_text(dtype.unit(), text));
    case DataTypeTag::Duration32: return as_value(parse_duration32_text(dtype.unit(), text));
    case DataTypeTag::Duration64: return as_value(parse_duration64_text(dtype.unit(), text));
    default: return text_invalid_value(dtype.display() + " holds no temporal text");
  }
}

std::optional<std::string> format_date(std::int32_t days) {
  const CivilDate date = civil_from_days(days);
  // read_date takes exactly four year digits, so years outside 0 to 9999 have no text that would
  // read back.
  if (date.year < 0 || date.year > 9999) return std::nullopt;
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02u", static_cast<int>(date.year), date.month, date.day);
  return std::string(buffer);
}

// Expects a count from zero up to one day, which its callers ensure; append_two could not write a
// negative or three-digit hour.
void write_clock(std::int64_t count, TimeUnit unit, std::string& out) {
  const std::int64_t per_second = units_per_second(unit).value_or(1);
  const std::int64_t whole = count / per_second;
  append_two(out, whole / 3600);
  out.push_back(':');
  append_two(out, whole / 60 % 60);
  out.push_back(':');
  append_two(out, whole % 60);
  // The fraction is written whenever the unit has one, even if it is zero, so the text shows the
  // precision: "00:00:00.000" for milliseconds.
  if (per_second > 1) append_fraction(out, static_cast<std::uint64_t>(count % per_second), unit);
}

// Writes everything as seconds, without days or hours, so a day reads "PT86400S". read_duration
// then gives the same count and, for second to nanosecond units, the same unit.
std::optional<std::string> format_duration(std::int64_t count, TimeUnit unit) {
  if (!is_resolution(unit)) return std::nullopt;
  const auto per_second = static_cast<std::uint64_t>(*units_per_second(unit));
  // The magnitude as unsigned, so that the most negative count has one too.
  const std::uint64_t magnitude = count < 0 ? 0 - static_cast<std::uint64_t>(count) : static_cast<std::uint64_t>(count);
  std::string out = count < 0 ? "-PT" : "PT";
  out += std::to_string(magnitude / per_second);
  if (per_second > 1) append_fraction(out, magnitude % per_second, unit);
  out.push_back('S');
  return out;
}

std::optional<std::string> format_time_of_day(std::int64_t count, TimeUnit unit) {
  // A count outside one day is no time of day and gets no text; wrapping it here would hide a
  // wrong value.
  if (!is_resolution(unit) || count < 0 || count >= *units_per_day(unit)) return std::nullopt;
  std::string out;
  write_clock(count, unit, out);
  return out;
}

std::optional<std::string> format_timestamp(std::int64_t count, TimeUnit unit) {
  if (!is_resolution(unit)) return std::nullopt;
  const std::int64_t per_day = *units_per_day(unit);
  // Rounding down puts counts before the epoch on the right day: -1 second is day -1 and, with the
  // remainder moved up by a day below, 23:59:59 on 1969-12-31.
  const std::int64_t days = floor_div(count, per_day);
  // format_date takes 32 bits, and a count of seconds can hold far more days than that, so the
  // range is checked before the cast.
  if (days < std::numeric_limits<std::int32_t>::min() || days > std::numeric_limits<std::int32_t>::max()) {
    return std::nullopt;
  }
  auto out = format_date(static_cast<std::int32_t>(days));
  if (!out) return std::nullopt;
  out->push_back('T');
  // The remainder, not count - days * per_day: the start of the earliest day
  // lies below the signed 64-bit range.
  const std::int64_t within_day = count % per_day;
  write_clock(within_day < 0 ? within_day + per_day : within_day, unit, *out);
  return out;
}

std::optional<std::string> format_zoned_timestamp(std::int64_t count, TimeUnit unit, Timezone zone) {
  if (!is_resolution(unit)) return std::nullopt;
  if (zone.is_naive()) return format_timestamp(count, unit);
  // Without rules no offset can be computed, so the text gives the UTC reading with Z and keeps
  // the zone's name in brackets, a form parse_timestamp reads back.
  if (!zone.has_rules()) {
    auto out = format_timestamp(count, unit);
    if (out) append_bracketed(*out, "Z[", zone.name_view());
    return out;
  }
  const std::int64_t per_second = *units_per_second(unit);
  // The offset depends on the instant and is looked up by whole seconds, rounded down so that a
  // fraction before 1970 stays in its own second.
  const std::int64_t offset = *zone.utc_offset_at(floor_div(count, per_second));
  std::int64_t local;
  if (__builtin_mul_overflow(offset, per_second, &local) || __builtin_add_overflow(count, local, &local)) {
    return std::nullopt;
  }
  // The shifted count is formatted as if it were UTC, which gives the local reading: 08:00 UTC on
  // 2024-07-14 plus 7200 seconds appears as 10:00:00 in Paris.
  auto out = format_timestamp(local, unit);
  if (!out) return std::nullopt;
  if (zone.is_utc()) {
    out->push_back('Z');
    return out;
  }
  append_offset(*out, offset);
  // The offset alone would lose the zone, so a built-in one adds its name, as in
  // "+02:00[Europe/Paris]"; any other ends with the offset.
  if (zone.is_builtin()) append_bracketed(*out, "[", zone.name_view());
  return out;
}

std::optional<std::string> format_value(const Date32& value) { return format_date(value.count); }

std::optional<std::string> format_value(const Date64& value) {
  // A date64 count may lie inside a day. Rounding down maps 1 to 1970-01-01 and -1 to 1969-12-31,
  // where plain division would give both the same date.
  const std::int64_t days = floor_div(value.count, 86'400'000);
  if (days < std::numeric_limits<std::int32_t>::min() || days > std::numeric_limits<std::int32_t>::max()) {
    return std::nullopt;
  }
  return format_date(static_cast<std::int32_t>(days));
}

std::optional<std::string> format_value(const Time32& value) { return format_time_of_day(value.count, value.unit); }

std::optional<std::string> format_value(const Time64& value) { return format_time_of_day(value.count, value.unit); }

std::optional<std::string> format_value(const DateTime64& value) {
  if (value.timezone.is_naive()) return format_timestamp(value.count, value.unit);
  return format_zoned_timestamp(value.count, value.unit, value.timezone);
}

std::optional<std::string> format_value(const Duration32& value) { return format_duration(value.count, value.unit); }

std::optional<std::string> format_value(const Duration64& value) { return format_duration(value.count, value.unit); }

std::optional<std::string> format_value(const Interval&) { return std::nullopt; }

std::optional<std::string> format_value(const Value& value) {
  // Each type a Value can hold needs an overload of its own, Interval included. One without it
  // would convert back to a Value, choose this function again and recurse without end.
  return std::visit([](const auto& v) { return format_value(v); }, value);
}

}  // namespace tessmar::temporal
