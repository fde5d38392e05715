// The temporal data types and the Arrow types that store their values, in
// both directions, one family at a time.
#pragma once

#include <memory>

#include "error/error.h"

namespace arrow {
class DataType;
}  // namespace arrow

namespace tessmar {

class DataType;

namespace date {
/// `Date32` or `Date64` of Arrow Date32 or Date64.
Result<DataType> datatype_from_storage(const arrow::DataType& storage);
}  // namespace date

namespace time {
/// `Time32` of Arrow Time32 (second, millisecond) or `Time64` of Arrow Time64
/// (microsecond, nanosecond), with the same unit.
Result<DataType> datatype_from_storage(const arrow::DataType& storage);
/// The Arrow Time32 or Time64 of a `Time32` or `Time64` after its unit rule.
Result<std::shared_ptr<arrow::DataType>> arrow_storage(const DataType& dtype);
}  // namespace time

namespace datetime {
/// `DateTime64` of an Arrow Timestamp: the same resolution, its zone text read
/// as a time zone, naive without one.
Result<DataType> datatype_from_storage(const arrow::DataType& storage);
/// The Arrow Timestamp of a `DateTime64`: its resolution and, unless naive, its zone's name.
Result<std::shared_ptr<arrow::DataType>> arrow_storage(const DataType& dtype);
}  // namespace datetime

namespace duration {
/// `Duration64` of an Arrow Duration, with the same resolution; Arrow
/// durations never come back as `Duration32`.
Result<DataType> datatype_from_storage(const arrow::DataType& storage);
/// The Arrow Duration of either duration width: an interval layout fails with
/// the variant's unit rule, a day as a date unit.
Result<std::shared_ptr<arrow::DataType>> arrow_storage(const DataType& dtype);
}  // namespace duration

namespace interval {
/// `Interval` of an Arrow Interval, in the layout of its interval unit.
Result<DataType> datatype_from_storage(const arrow::DataType& storage);
/// The Arrow Interval of an `Interval` data type's layout.
Result<std::shared_ptr<arrow::DataType>> arrow_storage(const DataType& dtype);
}  // namespace interval

}  // namespace tessmar
