// The row readers of the primitive layouts: one stateless function per
// element layout that turns one stored element into the scalar its field's
// data type reads it as.
#pragma once

#include <cstdint>
#include <span>

#include "error/record_result.h"
#include "scalar/scalar.h"

namespace tessmar {
class DataType;
}  // namespace tessmar

namespace tessmar::serie::value {

/// The integer kinds of the element; the data type is not read.
RecordResult<Scalar> read_i8(const DataType& dtype, std::span<const std::uint8_t> element);
RecordResult<Scalar> read_i16(const DataType& dtype, std::span<const std::uint8_t> element);
RecordResult<Scalar> read_i32(const DataType& dtype, std::span<const std::uint8_t> element);
RecordResult<Scalar> read_i64(const DataType& dtype, std::span<const std::uint8_t> element);
RecordResult<Scalar> read_u8(const DataType& dtype, std::span<const std::uint8_t> element);
RecordResult<Scalar> read_u16(const DataType& dtype, std::span<const std::uint8_t> element);
RecordResult<Scalar> read_u32(const DataType& dtype, std::span<const std::uint8_t> element);
RecordResult<Scalar> read_u64(const DataType& dtype, std::span<const std::uint8_t> element);
/// The float kinds, every NaN read as the one quiet NaN of its width.
RecordResult<Scalar> read_f16(const DataType& dtype, std::span<const std::uint8_t> element);
RecordResult<Scalar> read_f32(const DataType& dtype, std::span<const std::uint8_t> element);
RecordResult<Scalar> read_f64(const DataType& dtype, std::span<const std::uint8_t> element);
/// `date32` of days, `date64` of milliseconds; the data type is not read.
RecordResult<Scalar> read_date32(const DataType& dtype, std::span<const std::uint8_t> element);
RecordResult<Scalar> read_date64(const DataType& dtype, std::span<const std::uint8_t> element);
/// `time32` in a `time32` data type's unit; another unit is the invalid-record
/// error at "$", another data type `Unsupported` ("a time32 slot").
RecordResult<Scalar> read_time32(const DataType& dtype, std::span<const std::uint8_t> element);
/// The 64-bit twin of `read_time32` ("a time64 slot").
RecordResult<Scalar> read_time64(const DataType& dtype, std::span<const std::uint8_t> element);
/// `datetime64` with a `datetime64` data type's unit and zone ("a datetime slot").
RecordResult<Scalar> read_datetime64(const DataType& dtype, std::span<const std::uint8_t> element);
/// `duration32` of a 64-bit element: another data type is `Unsupported`, a
/// count past 32 bits `InvalidValue` at "$", a unit that is not fixed the
/// invalid-record error at "$", checked in that order.
RecordResult<Scalar> read_duration32(const DataType& dtype, std::span<const std::uint8_t> element);
/// `duration64` in a `duration64` data type's unit ("a duration64 slot").
RecordResult<Scalar> read_duration64(const DataType& dtype, std::span<const std::uint8_t> element);
/// `interval` of each Arrow interval layout; the data type is not read.
RecordResult<Scalar> read_interval_year_month(const DataType& dtype, std::span<const std::uint8_t> element);
RecordResult<Scalar> read_interval_day_time(const DataType& dtype, std::span<const std::uint8_t> element);
RecordResult<Scalar> read_interval_month_day_nano(const DataType& dtype, std::span<const std::uint8_t> element);
/// The decimal of the coefficient with the data type's scale; a data type of
/// another width is `Unsupported` ("a decimal32 slot", ...).
RecordResult<Scalar> read_d32(const DataType& dtype, std::span<const std::uint8_t> element);
RecordResult<Scalar> read_d64(const DataType& dtype, std::span<const std::uint8_t> element);
RecordResult<Scalar> read_d128(const DataType& dtype, std::span<const std::uint8_t> element);
RecordResult<Scalar> read_d256(const DataType& dtype, std::span<const std::uint8_t> element);

}  // namespace tessmar::serie::value
