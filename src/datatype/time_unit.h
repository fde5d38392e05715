// The vocabulary of temporal units.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "error/error.h"

namespace tessmar {

/// The unit every temporal data type and value counts in.
enum class TimeUnit : std::uint8_t {
  Day = 0,
  Second = 1,
  Millisecond = 2,
  Microsecond = 3,
  Nanosecond = 4,
  YearMonth = 5,
  DayTime = 6,
  MonthDayNano = 7,
};

/// The short text a unit displays as ("d", "s", "ms", "us", "ns", "year_month", ...).
std::string_view time_unit_text(TimeUnit unit);
/// The variant name of the debug form ("Millisecond").
std::string_view time_unit_name(TimeUnit unit);
/// A unit from its code (0 to 7).
std::optional<TimeUnit> time_unit_from_code(std::uint8_t code);

/// The unit a text names: ASCII case, white space, hyphens and underscores are
/// ignored; the short texts, the names and their plural and abbreviated forms
/// are read. Else `Parse` with target "time unit".
Result<TimeUnit> parse_time_unit(std::string_view text);

/// Second to nanosecond.
constexpr bool is_resolution(TimeUnit u) { return u >= TimeUnit::Second && u <= TimeUnit::Nanosecond; }
/// Day and the resolutions.
constexpr bool is_fixed_unit(TimeUnit u) { return u <= TimeUnit::Nanosecond; }
/// The three interval layouts.
constexpr bool is_interval_layout(TimeUnit u) { return u >= TimeUnit::YearMonth; }

}  // namespace tessmar
