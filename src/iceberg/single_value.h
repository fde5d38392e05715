// One value of a column as Iceberg's single-value bytes (data-file bounds,
// partition values), between our scalars typed by a data type and those
// bytes. A value that has no such form is answered with none, never an error.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string_view>

#include "bytes/small_bytes.h"
#include "iceberg/official/literal.h"

namespace tessmar {
class DataType;
class Scalar;
}  // namespace tessmar

namespace tessmar::iceberg::types {

/// The integer behind an integer or temporal scalar, in the scalar's own
/// unit (callers convert and range-check): see `bytes::scalar_integer`.
std::optional<std::int64_t> scalar_as_i64(const Scalar& value);

/// A fixed literal holding a copy of `bytes`; the caller has checked the
/// length against the fixed type.
official::Literal fixed_literal(std::string_view bytes);

/// The model's literal of a scalar read as a value of `dtype`, or none: an
/// integer view within the type's range, a float (not NaN), text for the
/// string and code types, bytes for the byte types (a fixed width exactly),
/// a uuid or its text or 16 bytes; every other data type (decimals
/// included) has none.
std::optional<official::Literal> literal_of(const Scalar& value, const DataType& dtype);

/// The single-value bytes of the scalar as a value of `dtype`, or none. A
/// decimal (of the column's scale) is its unscaled value in two's
/// complement, big-endian, in the fewest bytes.
std::optional<SmallBytes> value_to_bytes(const Scalar& value, const DataType& dtype);

/// The scalar of `dtype` the bytes encode, through the canonical-value
/// check of the data type; none for a length or a text that does not fit.
std::optional<Scalar> value_from_bytes(std::string_view bytes, const DataType& dtype);

/// The order of two encoded values of `dtype` by `Scalar::compare`;
/// unordered when either does not decode.
std::partial_ordering compare_encoded(std::string_view first, std::string_view second, const DataType& dtype);

}  // namespace tessmar::iceberg::types
