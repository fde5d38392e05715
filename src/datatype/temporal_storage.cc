/*
 * Translates temporal data types to Arrow types and back, with one namespace per family. A reader
 * switches on the Arrow type id, and only then downcasts to fetch the unit or zone. A writer
 * checks the tag first, then the unit, and then hands out the Arrow type. Time and duration units
 * pass their own unit rule before to_arrow, so a refusal names the data type's rule where one
 * applies. The only state is the set of tables inside per_unit, filled once and then only read.
 */
#include "datatype/temporal_storage.h"

#include <arrow/type.h>

#include <array>
#include <string>

#include "datatype/datatype.h"
#include "datatype/temporal.h"

namespace tessmar {
namespace {

// The qualified names of the Arrow unit types a data type unit must map into.
constexpr std::string_view kArrowTimeUnit = "arrow::TimeUnit::type";
constexpr std::string_view kArrowIntervalUnit = "arrow::IntervalType::type";

// The kind is the word shown in "invalid time datatype: ...": a family name where the type is
// wrong, "TimeUnit" where only the unit fails to map.
Error storage_invalid(StaticText kind, std::string reason) { return Error(err::InvalidDataType{kind, std::move(reason)}); }

// The expected text brings its own article, as in "a time" or "an interval", because the sentence
// around it is fixed.
Error unexpected_storage(StaticText kind, std::string_view expected, const arrow::DataType& storage) {
  return storage_invalid(kind, "expected " + std::string(expected) + " storage, got " + storage.ToString());
}

Error unexpected_datatype(StaticText kind, std::string_view expected, const DataType& dtype) {
  return storage_invalid(kind, "expected " + std::string(expected) + " datatype, got " + dtype.display());
}

// The switch lists Arrow's four units without a default, so a compiler can warn if one is left
// out. The return after it serves only a value outside those four.
TimeUnit from_arrow(arrow::TimeUnit::type unit) {
  switch (unit) {
    case arrow::TimeUnit::SECOND: return TimeUnit::Second;
    case arrow::TimeUnit::MILLI: return TimeUnit::Millisecond;
    case arrow::TimeUnit::MICRO: return TimeUnit::Microsecond;
    case arrow::TimeUnit::NANO: return TimeUnit::Nanosecond;
  }
  return TimeUnit::Nanosecond;
}

// The Arrow time unit of a resolution; a day or an interval layout has none.
Result<arrow::TimeUnit::type> to_arrow(TimeUnit unit) {
  switch (unit) {
    case TimeUnit::Second: return arrow::TimeUnit::SECOND;
    case TimeUnit::Millisecond: return arrow::TimeUnit::MILLI;
    case TimeUnit::Microsecond: return arrow::TimeUnit::MICRO;
    case TimeUnit::Nanosecond: return arrow::TimeUnit::NANO;
    // A day has its own case because it is not an interval layout; in the default it would get the
    // wrong wording.
    case TimeUnit::Day: return storage_invalid("TimeUnit", "a date unit cannot project to " + std::string(kArrowTimeUnit));
    default: return storage_invalid("TimeUnit", "an interval layout cannot project to " + std::string(kArrowTimeUnit));
  }
}

// One shared Arrow type per unit, built once: projecting a column type then
// allocates nothing. Only the units from `first` to `last` are built (Arrow
// aborts on a time32 of microseconds, for one); callers pass no other.
template <class Make>
const std::shared_ptr<arrow::DataType>& per_unit(arrow::TimeUnit::type unit, Make make,
                                                 int first = arrow::TimeUnit::SECOND,
                                                 int last = arrow::TimeUnit::NANO) {
  // The unit's numeric value is the index into a table of four entries, so Arrow's units must run
  // from 0 to 3.
  static_assert(arrow::TimeUnit::SECOND == 0 && arrow::TimeUnit::NANO == 3);
  using Types = std::array<std::shared_ptr<arrow::DataType>, 4>;
  // A static belongs to one instantiation, and each lambda has a type of its own, so each call
  // site gets its own table. The first call fills it with the bounds it passes. The captured
  // reference to make is used only during that call, and the language lets one thread do the
  // filling while others wait.
  static const Types types = [&make, first, last] {
    Types built;
    for (int u = first; u <= last; ++u) built[u] = make(static_cast<arrow::TimeUnit::type>(u));
    return built;
  }();
  // Entries outside first to last hold a null pointer. The time32 table fills 0 and 1 and leaves 2
  // and 3 null, so the caller must have refused microseconds and nanoseconds before it gets here.
  return types[unit];
}

}  // namespace

namespace date {

Result<DataType> datatype_from_storage(const arrow::DataType& storage) {
  // Arrow's date types take no unit parameter, so the id alone settles the answer.
  switch (storage.id()) {
    case arrow::Type::DATE32: return DataType(DataTypeTag::Date32);
    case arrow::Type::DATE64: return DataType(DataTypeTag::Date64);
    default: return unexpected_storage("date", "a date", storage);
  }
}

}  // namespace date

namespace time {

Result<DataType> datatype_from_storage(const arrow::DataType& storage) {
  DataTypeTag tag;
  switch (storage.id()) {
    case arrow::Type::TIME32: tag = DataTypeTag::Time32; break;
    case arrow::Type::TIME64: tag = DataTypeTag::Time64; break;
    default: return unexpected_storage("time", "a time", storage);
  }
  // The downcast is valid because the switch has let through only TIME32 and TIME64, both of which
  // derive from TimeType.
  const TimeUnit unit = from_arrow(static_cast<const arrow::TimeType&>(storage).unit());
  TM_TRY(temporal::check_type_unit(tag, unit));
  return DataType::with_unit(tag, unit);
}

Result<std::shared_ptr<arrow::DataType>> arrow_storage(const DataType& dtype) {
  const DataTypeTag tag = dtype.tag();
  if (tag != DataTypeTag::Time32 && tag != DataTypeTag::Time64) return unexpected_datatype("time", "a time", dtype);
  // This has to come before per_unit, whose table for a time32 has no entry for microseconds. It
  // also makes a day fail with the time type's own unit message rather than to_arrow's.
  TM_TRY(temporal::check_type_unit(tag, dtype.unit()));
  TM_ASSIGN_OR_RETURN(const arrow::TimeUnit::type unit, to_arrow(dtype.unit()));
  if (tag == DataTypeTag::Time32) {
    return per_unit(unit, [](auto u) { return arrow::time32(u); }, arrow::TimeUnit::SECOND, arrow::TimeUnit::MILLI);
  }
  return per_unit(unit, [](auto u) { return arrow::time64(u); }, arrow::TimeUnit::MICRO, arrow::TimeUnit::NANO);
}

}  // namespace time

namespace datetime {

Result<DataType> datatype_from_storage(const arrow::DataType& storage) {
  if (storage.id() != arrow::Type::TIMESTAMP) return unexpected_storage("datetime", "a datetime", storage);
  const auto& timestamp = static_cast<const arrow::TimestampType&>(storage);
  const TimeUnit unit = from_arrow(timestamp.unit());
  // Arrow marks a timestamp without a zone by an empty zone text, so that case is settled before
  // the text reaches the zone parser.
  if (timestamp.timezone().empty()) return DataType::datetime64_unchecked(unit, Timezone::naive());
  TM_ASSIGN_OR_RETURN(const Timezone zone, Timezone::parse(timestamp.timezone()));
  return DataType::datetime64_unchecked(unit, zone);
}

Result<std::shared_ptr<arrow::DataType>> arrow_storage(const DataType& dtype) {
  if (dtype.tag() != DataTypeTag::DateTime64) return unexpected_datatype("datetime", "a datetime", dtype);
  TM_ASSIGN_OR_RETURN(const arrow::TimeUnit::type unit, to_arrow(dtype.unit()));
  // Only naive timestamps come from the table, which is indexed by unit alone. A zoned one also
  // depends on its name, so it is built on each call.
  if (dtype.timezone().is_naive()) return per_unit(unit, [](auto u) { return arrow::timestamp(u); });
  return arrow::timestamp(unit, std::string(dtype.timezone().name_view()));
}

}  // namespace datetime

namespace duration {

Result<DataType> datatype_from_storage(const arrow::DataType& storage) {
  if (storage.id() != arrow::Type::DURATION) return unexpected_storage("duration", "a duration", storage);
  const auto unit = from_arrow(static_cast<const arrow::DurationType&>(storage).unit());
  return DataType::with_unit(DataTypeTag::Duration64, unit);
}

Result<std::shared_ptr<arrow::DataType>> arrow_storage(const DataType& dtype) {
  const DataTypeTag tag = dtype.tag();
  if (tag != DataTypeTag::Duration32 && tag != DataTypeTag::Duration64) {
    return unexpected_datatype("duration", "a duration", dtype);
  }
  // The variant's own rule refuses interval layouts first; a day passes it and
  // then has no Arrow time unit.
  TM_TRY(temporal::check_type_unit(tag, dtype.unit()));
  TM_ASSIGN_OR_RETURN(const arrow::TimeUnit::type unit, to_arrow(dtype.unit()));
  // An Arrow duration accepts all four units, so the default bounds fill the whole table.
  return per_unit(unit, [](auto u) { return arrow::duration(u); });
}

}  // namespace duration

namespace interval {

Result<DataType> datatype_from_storage(const arrow::DataType& storage) {
  TimeUnit layout;
  // The layout is assigned in each case that does not return, so it is set when the switch ends.
  switch (storage.id()) {
    case arrow::Type::INTERVAL_MONTHS: layout = TimeUnit::YearMonth; break;
    case arrow::Type::INTERVAL_DAY_TIME: layout = TimeUnit::DayTime; break;
    case arrow::Type::INTERVAL_MONTH_DAY_NANO: layout = TimeUnit::MonthDayNano; break;
    default: return unexpected_storage("interval", "an interval", storage);
  }
  return DataType::with_unit(DataTypeTag::Interval, layout);
}

Result<std::shared_ptr<arrow::DataType>> arrow_storage(const DataType& dtype) {
  if (dtype.tag() != DataTypeTag::Interval) return unexpected_datatype("interval", "an interval", dtype);
  // Arrow has a separate type for each interval layout and no unit parameter, so this maps layouts
  // directly and does not go through to_arrow. A day counts as a resolution here and fails with
  // the others in the default.
  switch (dtype.unit()) {
    case TimeUnit::YearMonth: return arrow::month_interval();
    case TimeUnit::DayTime: return arrow::day_time_interval();
    case TimeUnit::MonthDayNano: return arrow::month_day_nano_interval();
    default:
      return storage_invalid("TimeUnit", "a temporal resolution cannot project to " + std::string(kArrowIntervalUnit));
  }
}

}  // namespace interval

}  // namespace tessmar
