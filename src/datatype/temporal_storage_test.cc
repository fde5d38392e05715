/*
 * Checks the mapping between Arrow types and temporal data types against one table of matching
 * pairs. storage_cases builds the table, from_storage sends each Arrow type to the reader of its
 * family, and the tests walk the same pairs in one direction or the other. A further test feeds
 * each reader, and the datetime and interval writers, input they must refuse, and compares the
 * full message.
 */
#include "datatype/temporal_storage.h"

#include <arrow/type.h>
#include <gtest/gtest.h>

#include "datatype/datatype.h"
#include "datatype/time_unit.h"

namespace tessmar {
namespace {
namespace temporal_storage_test {

using ArrowType = std::shared_ptr<arrow::DataType>;

// Pairs the four units Arrow and TimeUnit share, so that storage_cases can build a unit's
// durations and timestamps in one pass.
constexpr std::pair<arrow::TimeUnit::type, TimeUnit> kResolutions[] = {
    {arrow::TimeUnit::SECOND, TimeUnit::Second},
    {arrow::TimeUnit::MILLI, TimeUnit::Millisecond},
    {arrow::TimeUnit::MICRO, TimeUnit::Microsecond},
    {arrow::TimeUnit::NANO, TimeUnit::Nanosecond},
};

// Reads the error only when the result holds one, so the refusal tables can compare strings
// without first testing for success.
template <class T>
std::string failure(const Result<T>& result) {
  return result.ok() ? std::string("ok") : result.error().display();
}

// Every Arrow type of a temporal family and the data type it stands for.
std::vector<std::pair<ArrowType, DataType>> storage_cases() {
  // Nine fixed pairs: the dates, the two units each time width admits, and the three interval
  // layouts.
  std::vector<std::pair<ArrowType, DataType>> cases = {
      {arrow::date32(), DataType(DataTypeTag::Date32)},
      {arrow::date64(), DataType(DataTypeTag::Date64)},
      {arrow::time32(arrow::TimeUnit::SECOND), DataType::with_unit(DataTypeTag::Time32, TimeUnit::Second)},
      {arrow::time32(arrow::TimeUnit::MILLI), DataType::with_unit(DataTypeTag::Time32, TimeUnit::Millisecond)},
      {arrow::time64(arrow::TimeUnit::MICRO), DataType::with_unit(DataTypeTag::Time64, TimeUnit::Microsecond)},
      {arrow::time64(arrow::TimeUnit::NANO), DataType::with_unit(DataTypeTag::Time64, TimeUnit::Nanosecond)},
      {arrow::month_interval(), DataType::with_unit(DataTypeTag::Interval, TimeUnit::YearMonth)},
      {arrow::day_time_interval(), DataType::with_unit(DataTypeTag::Interval, TimeUnit::DayTime)},
      {arrow::month_day_nano_interval(), DataType::with_unit(DataTypeTag::Interval, TimeUnit::MonthDayNano)},
  };
  // Adds six pairs for each unit, 24 in all, which makes 33 with those above. Durations appear
  // only as Duration64, because that is what the reader returns for any Arrow duration.
  for (const auto& [arrow_unit, unit] : kResolutions) {
    cases.emplace_back(arrow::duration(arrow_unit), DataType::with_unit(DataTypeTag::Duration64, unit));
    cases.emplace_back(arrow::timestamp(arrow_unit), DataType::datetime64_unchecked(unit, Timezone::naive()));
    // The zones cover UTC, a fixed offset, a regional name and a name that stands for no real
    // place. Each must parse, since the result is dereferenced unchecked, and each must be spelled
    // as the zone prints its own name, since the way back compares the zone text.
    for (const char* zone : {"UTC", "+05:30", "Europe/Paris", "Mars/Olympus"}) {
      cases.emplace_back(arrow::timestamp(arrow_unit, zone), DataType::datetime64_unchecked(unit, *Timezone::parse(zone)));
    }
  }
  return cases;
}

// The reader of the family an Arrow type belongs to.
Result<DataType> from_storage(const arrow::DataType& storage) {
  switch (storage.id()) {
    case arrow::Type::DATE32:
    case arrow::Type::DATE64: return date::datatype_from_storage(storage);
    case arrow::Type::TIME32:
    case arrow::Type::TIME64: return time::datatype_from_storage(storage);
    case arrow::Type::TIMESTAMP: return datetime::datatype_from_storage(storage);
    case arrow::Type::DURATION: return duration::datatype_from_storage(storage);
    // Whatever is not listed goes to the interval reader, so a type of no temporal family would
    // fail there with the interval's refusal.
    default: return interval::datatype_from_storage(storage);
  }
}

TEST(TemporalStorageTest, EveryFamilyAndUnitFromStorage) {
  for (const auto& [storage, dtype] : storage_cases()) {
    const auto read = from_storage(*storage);
    // Stops the test before the dereference below when a reader refuses.
    ASSERT_TRUE(read.ok()) << storage->ToString() << ": " << read.error().display();
    EXPECT_EQ(*read, dtype) << storage->ToString();
  }
}

TEST(TemporalStorageTest, TimestampsAndIntervalsToStorageAndBack) {
  for (const auto& [storage, dtype] : storage_cases()) {
    // Starts as a successful null pointer only so that the branches have something to assign to;
    // the last branch leaves the loop before it could be used.
    Result<ArrowType> projected = ArrowType();
    if (dtype.tag() == DataTypeTag::DateTime64) {
      projected = datetime::arrow_storage(dtype);
    } else if (dtype.tag() == DataTypeTag::Interval) {
      projected = interval::arrow_storage(dtype);
    } else {
      continue;
    }
    ASSERT_TRUE(projected.ok()) << dtype.display() << ": " << projected.error().display();
    // Equals compares the types by content. Comparing pointers would fail for zoned timestamps,
    // which are built anew on each call.
    EXPECT_TRUE((*projected)->Equals(*storage)) << (*projected)->ToString() << " vs " << storage->ToString();
  }
  // The zone leaves by its name, whatever its identifier in this process.
  const auto paris = *datetime::arrow_storage(DataType::datetime64_unchecked(TimeUnit::Second, *Timezone::parse("europe/paris")));
  EXPECT_EQ(static_cast<const arrow::TimestampType&>(*paris).timezone(), "Europe/Paris");
}

TEST(TemporalStorageTest, Refusals) {
  // The calls run while the array is built, before the first comparison. Each of the first five
  // readers gets a type from outside its family, often a near neighbour such as a date32 for the
  // time reader. In the last case the tab follows the six letters of "Europe", hence byte 6.
  const std::pair<Result<DataType>, const char*> reads[] = {
      {date::datatype_from_storage(*arrow::int32()), "invalid date datatype: expected a date storage, got int32"},
      {time::datatype_from_storage(*arrow::date32()),
       "invalid time datatype: expected a time storage, got date32[day]"},
      {datetime::datatype_from_storage(*arrow::date64()),
       "invalid datetime datatype: expected a datetime storage, got date64[ms]"},
      {duration::datatype_from_storage(*arrow::timestamp(arrow::TimeUnit::SECOND)),
       "invalid duration datatype: expected a duration storage, got timestamp[s]"},
      {interval::datatype_from_storage(*arrow::duration(arrow::TimeUnit::SECOND)),
       "invalid interval datatype: expected an interval storage, got duration[s]"},
      // The zone's own refusal comes back unchanged.
      {datetime::datatype_from_storage(*arrow::timestamp(arrow::TimeUnit::SECOND, "Europe\tParis")),
       "invalid timezone expression at byte 6: a time zone name must not hold a control character"},
  };
  for (const auto& [read, message] : reads) EXPECT_EQ(failure(read), message);

  // datetime64_unchecked and with_unit can build types whose unit does not fit, which is how these
  // branches are reached. A day and an interval layout get different messages from the datetime
  // writer, while the interval writer gives a second and a day the same one.
  const std::pair<Result<ArrowType>, const char*> projections[] = {
      {datetime::arrow_storage(DataType::datetime64_unchecked(TimeUnit::Day, Timezone::naive())),
       "invalid TimeUnit datatype: a date unit cannot project to arrow::TimeUnit::type"},
      {datetime::arrow_storage(DataType::datetime64_unchecked(TimeUnit::DayTime, Timezone::utc())),
       "invalid TimeUnit datatype: an interval layout cannot project to arrow::TimeUnit::type"},
      {datetime::arrow_storage(DataType(DataTypeTag::Int32)),
       "invalid datetime datatype: expected a datetime datatype, got int32"},
      {interval::arrow_storage(DataType::with_unit(DataTypeTag::Interval, TimeUnit::Second)),
       "invalid TimeUnit datatype: a temporal resolution cannot project to arrow::IntervalType::type"},
      {interval::arrow_storage(DataType::with_unit(DataTypeTag::Interval, TimeUnit::Day)),
       "invalid TimeUnit datatype: a temporal resolution cannot project to arrow::IntervalType::type"},
      {interval::arrow_storage(DataType(DataTypeTag::Date32)),
       "invalid interval datatype: expected an interval datatype, got date32"},
  };
  for (const auto& [projected, message] : projections) EXPECT_EQ(failure(projected), message);
}

}  // namespace temporal_storage_test
}  // namespace
}  // namespace tessmar
