#include "datatype/time_unit.h"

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

}  // namespace

std::string_view time_unit_text(TimeUnit unit) { return kUnits[static_cast<int>(unit)].text; }

std::string_view time_unit_name(TimeUnit unit) { return kUnits[static_cast<int>(unit)].name; }

std::optional<TimeUnit> time_unit_from_code(std::uint8_t code) {
  if (code > 7) return std::nullopt;
  return static_cast<TimeUnit>(code);
}

}  // namespace tessmar
