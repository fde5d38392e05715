// The rules a column's type change must keep for Iceberg readers to read old
// files under the new type, and the complaint of a change that names a column
// the searched struct does not hold.
//
// The column operations of schema evolution below: each changes one column of
// a container field (at the top, the schema root) in place. `walk` holds the
// names of the struct columns from the container down to the parent of the
// column changed, `leaf` that column's name, and `path` the whole dotted path
// as the caller gave it (for messages only). Only struct columns are walked
// through. A failed operation leaves the container as it was.
#pragma once

#include <span>
#include <string_view>

#include "error/error.h"

namespace tessmar {
class DataType;
class Field;
}  // namespace tessmar

namespace tessmar::iceberg {
struct TableMetadata;
}

namespace tessmar::iceberg::evolve {

/// Nothing when `to` may replace `from`: the same type, int32 to int64,
/// float32 to float64, or between decimal32 to decimal128 with equal scales
/// and a target precision from the source's up to 38. Else the codec error
/// naming both types.
Status can_promote(const DataType& from, const DataType& to);

/// The codec error of a column `name` missing at `path`, listing the names
/// of the searched struct's `children` in order.
Error missing_column_error(std::string_view name, std::span<const Field> children, std::string_view path);

/// The refusal to start an evolution of a table whose last-column-id leaves
/// no field id to hand out (raised when it is 2147483647).
Error last_column_id_error(const TableMetadata& metadata);

/// Appends `column` (its field ids removed) as the last child of the struct
/// `walk` names; every segment of `walk` belongs to the parent path.
Status add_column(Field& container, std::span<const std::string_view> walk, std::string_view path, Field column);
/// Removes the column and everything below it; its id is retired.
Status drop_column(Field& container, std::span<const std::string_view> walk, std::string_view leaf,
                   std::string_view path);
/// Gives the column a name no sibling carries; it keeps its id.
Status rename_column(Field& container, std::span<const std::string_view> walk, std::string_view leaf,
                     std::string_view path, std::string_view new_name);
/// Sets the column's "ICEBERG:doc".
Status update_doc(Field& container, std::span<const std::string_view> walk, std::string_view leaf,
                  std::string_view path, std::string_view doc);
/// Makes the column nullable; a nullable column stays so.
Status make_nullable(Field& container, std::span<const std::string_view> walk, std::string_view leaf,
                     std::string_view path);
/// Gives the column a new data type that `can_promote` allows.
Status update_type(Field& container, std::span<const std::string_view> walk, std::string_view leaf,
                   std::string_view path, const DataType& dtype);

/// The field without "PARQUET:field_id" on itself and every field nested in it.
Result<Field> remove_field_ids(Field field);
/// `remove_field_ids` in place: the field is changed only on success.
Status clear_field_ids(Field& field);

}  // namespace tessmar::iceberg::evolve
