// Reader defaults turned once into the values a datum of the reader's type
// decodes to, and the canonical values of logical leaves.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "error/error.h"

namespace tessmar {
class Scalar;
}

namespace tessmar::avro {
class AvroNode;
class AvroNamedTypes;
}  // namespace tessmar::avro

namespace tessmar::avro::resolve {

/// The deepest nesting a default converts through (levels 0 to 63).
inline constexpr std::uint32_t kDefaultDepthLimit = 64;

/// A field's declared default as the value of its type.
Result<Scalar> default_value(const AvroNode& type, const Scalar& fallback, const AvroNamedTypes& named,
                             std::uint32_t level);
/// An integer default within 32 signed bits.
Result<std::int32_t> default_int(const Scalar& fallback, std::string_view kind);
/// A text default of code points 0 to 255, one byte each.
Result<std::string> default_bytes(const Scalar& fallback);
/// A float, or an integer within 64 signed bits, as a double.
std::optional<double> number_as_double(const Scalar& fallback);

/// A value canonical for the data type of a leaf node (uuid, decimal, fixed, duration).
Result<Scalar> canonical_leaf(const AvroNode& node, Scalar value);
/// A `variant` from two scalars carrying bytes.
Result<Scalar> variant_value(const Scalar& metadata, const Scalar& value);

}  // namespace tessmar::avro::resolve
