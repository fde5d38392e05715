// Default values of data types and fields: what a column holds where nothing
// was given. Planned in bounded steps: the schema limits first, then the size
// of the default, and only then the value itself.
#pragma once

#include <cstdint>

#include "error/error.h"
#include "scalar/scalar.h"

namespace tessmar {

class DataType;
class Field;

namespace defaults {

/// The most nodes a default may hold.
inline constexpr std::uint64_t kDefaultPlanNodeLimit = 1'000'000;
/// The most payload bytes a default may hold.
inline constexpr std::uint64_t kDefaultPlanByteLimit = 67'108'864;

/// The canonical default of a data type: false, zero, the epoch, the empty
/// text, bytes and sequence, a record of its fields' defaults. This form
/// builds the numeric, boolean, temporal, text, byte, sequence, map, struct,
/// dictionary and run-end types; the others fail with the planner's error
/// naming the path. Errors are `InvalidDataType` "DefaultValue" with the text
/// "{path}: {message}", or the canonical form's own.
Result<Scalar> default_value(const DataType& dtype);

/// The default of a field: the null of a nullable field (refused where its
/// layout has no place for one), else its data type's default; the path
/// starts at the field's name.
Result<Scalar> default_value(const Field& field);

}  // namespace defaults
}  // namespace tessmar
