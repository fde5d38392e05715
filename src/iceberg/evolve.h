// The rules a column's type change must keep for Iceberg readers to read old
// files under the new type, and the complaint of a change that names a column
// the searched struct does not hold.
#pragma once

#include <span>
#include <string_view>

#include "error/error.h"

namespace tessmar {
class DataType;
class Field;
}  // namespace tessmar

namespace tessmar::iceberg::evolve {

/// Nothing when `to` may replace `from`: the same type, int32 to int64,
/// float32 to float64, or between decimal32 to decimal128 with equal scales
/// and a target precision from the source's up to 38. Else the codec error
/// naming both types.
Status can_promote(const DataType& from, const DataType& to);

/// The codec error of a column `name` missing at `path`, listing the names
/// of the searched struct's `children` in order.
Error missing_column_error(std::string_view name, std::span<const Field> children, std::string_view path);

}  // namespace tessmar::iceberg::evolve
