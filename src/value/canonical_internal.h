// The canonical rules of the leaf families that the dispatch of canonical.cc
// hands over: texts, bytes, codes and the domain values.
#pragma once

#include <optional>

#include "value/canonical.h"

namespace tessmar {
class DataType;
enum class DataTypeTag : std::uint8_t;
}  // namespace tessmar

namespace tessmar::value::canonical::internal {

/// Whether the data type belongs to the text, byte, code or domain families.
bool is_leaf_family(DataTypeTag tag);

/// The canonical value of a validated value for a data type of those families.
Result<CanonicalOutcome> canonical_leaf(const DataType& dtype, const Scalar& value);

/// The validation of a value for a data type of those families: a kind the
/// family does not take ("expected {keyword}, got {kind}"), then a byte value's
/// length against a byte data type's layout; none for any other data type.
std::optional<ValueIssue> validate_leaf(const DataType& dtype, const Scalar& value);

}  // namespace tessmar::value::canonical::internal
