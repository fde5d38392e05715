// The data type a single plain value would be written as.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "datatype/datatype.h"
#include "datatype/temporal.h"
#include "error/error.h"
#include "field/field.h"
#include "scalar/scalar.h"

namespace tessmar {
class Int256;
}  // namespace tessmar

namespace tessmar::media::inference {

/// A single value whose data type is asked: a boolean, a 64-bit integer, a
/// 64-bit float, a text, or a temporal value as it was parsed.
using InferValue = std::variant<bool, std::int64_t, double, std::string, temporal::Value>;

/// The data type of a value: `boolean`, `int64`, `float64`, `utf8`, or the
/// temporal data type (variant, unit and zone) the value was parsed under.
DataType infer_datatype(const InferValue& value);

/// The deepest level a value is inferred at: a value at depth 64 fails.
inline constexpr std::uint32_t kInferenceDepthLimit = 64;

/// The data type a scalar most directly names, through sequences (one item
/// type unified over the non-null rows), mappings and records; integers of
/// 128 bits as decimals by their digit count, decimals at their width by
/// their digits and scale. `InvalidRecord` at "$" past the depth limit or for
/// items without a common type; the constructors' errors unchanged.
Result<DataType> infer_datatype(const Scalar& value, std::uint32_t depth = 0);

/// The inferred data type and the value made canonical for it.
Result<std::pair<DataType, Scalar>> infer_typed_value(Scalar value);

/// The item field "item" of a non-empty outer sequence.
Result<Field> infer_item_field(const Scalar& value);

/// The non-nullable struct root "row" of a non-empty sequence of records.
Result<Field> infer_struct_field(const Scalar& rows);

/// The decimal of a digit count and scale 0 at the narrowest width holding it.
Result<DataType> decimal_for_digits(std::uint32_t digits);

/// The decimal of a value's width whose precision holds its digits and scale.
Result<DataType> decimal_for_value(const Int256& coefficient, std::int8_t scale, std::uint16_t width);

}  // namespace tessmar::media::inference
