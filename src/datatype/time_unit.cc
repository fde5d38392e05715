#include "datatype/time_unit.h"

#include <string>

namespace tessmar {
namespace {

struct UnitRow {
  std::string_view text;
  std::string_view name;
};

constexpr UnitRow kUnits[] = {
    {"d", "Day"},
    {"s", "Second"},
    {"ms", "Millisecond"},
    {"us", "Microsecond"},
    {"ns", "Nanosecond"},
    {"year_month", "YearMonth"},
    {"day_time", "DayTime"},
    {"month_day_nano", "MonthDayNano"},
};

struct SpellingRow {
  std::string_view spelling;
  TimeUnit unit;
};

// The spellings once case is folded and separators are dropped.
constexpr SpellingRow kSpellings[] = {
    {"d", TimeUnit::Day}, {"day", TimeUnit::Day}, {"days", TimeUnit::Day},
    {"s", TimeUnit::Second}, {"sec", TimeUnit::Second}, {"secs", TimeUnit::Second},
    {"second", TimeUnit::Second}, {"seconds", TimeUnit::Second},
    {"ms", TimeUnit::Millisecond}, {"milli", TimeUnit::Millisecond},
    {"millis", TimeUnit::Millisecond}, {"millisecond", TimeUnit::Millisecond},
    {"milliseconds", TimeUnit::Millisecond},
    {"us", TimeUnit::Microsecond}, {"micro", TimeUnit::Microsecond},
    {"micros", TimeUnit::Microsecond}, {"microsecond", TimeUnit::Microsecond},
    {"microseconds", TimeUnit::Microsecond},
    {"\xC2\xB5s", TimeUnit::Microsecond},  // micro sign
    {"\xCE\xBCs", TimeUnit::Microsecond},  // Greek small mu
    {"ns", TimeUnit::Nanosecond}, {"nano", TimeUnit::Nanosecond}, {"nanos", TimeUnit::Nanosecond},
    {"nanosecond", TimeUnit::Nanosecond}, {"nanoseconds", TimeUnit::Nanosecond},
    {"year", TimeUnit::YearMonth}, {"years", TimeUnit::YearMonth},
    {"yearmonth", TimeUnit::YearMonth}, {"yeartomonth", TimeUnit::YearMonth},
    {"yearstomonths", TimeUnit::YearMonth},
    {"daytime", TimeUnit::DayTime}, {"daytotime", TimeUnit::DayTime},
    {"daystotime", TimeUnit::DayTime}, {"daytosecond", TimeUnit::DayTime},
    {"daystoseconds", TimeUnit::DayTime},
    {"monthdaynano", TimeUnit::MonthDayNano}, {"monthdaynanos", TimeUnit::MonthDayNano},
    {"monthdaynanosecond", TimeUnit::MonthDayNano},
    {"monthdaynanoseconds", TimeUnit::MonthDayNano},
};

bool is_ignored(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == '-' || c == '_';
}

}  // namespace

Result<TimeUnit> parse_time_unit(std::string_view text) {
  std::string folded;
  folded.reserve(text.size());
  for (char c : text) {
    if (is_ignored(c)) continue;
    folded.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c + 0x20) : c);
  }
  for (const SpellingRow& row : kSpellings) {
    if (folded == row.spelling) return row.unit;
  }
  return Error(err::Parse{"time unit", 0, "unknown temporal resolution or interval layout"});
}

std::string_view time_unit_text(TimeUnit unit) { return kUnits[static_cast<int>(unit)].text; }

std::string_view time_unit_name(TimeUnit unit) { return kUnits[static_cast<int>(unit)].name; }

std::optional<TimeUnit> time_unit_from_code(std::uint8_t code) {
  if (code > 7) return std::nullopt;
  return static_cast<TimeUnit>(code);
}

}  // namespace tessmar
