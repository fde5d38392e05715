// The field-directed typing of a loosely typed value: what a document's
// strings, numbers, lists and mappings mean under the field that reads them.
#pragma once

#include "error/error.h"
#include "scalar/scalar.h"

namespace tessmar {

class Field;

namespace serie {

/// The value coerced toward the field's data type, recursively: text becomes
/// bytes through standard Base64 for a byte data type ("expected base64
/// text" for anything else but bytes), a sequence data type requires a
/// sequence ("expected an array"), and maps and records are typed member by
/// member. Nulls pass; every other value is left for the canonical form to
/// check. Failures are `InvalidRecord` at the value's path.
Result<Scalar> coerce_value(Scalar value, const Field& field);

/// The bytes standard Base64 text (with or without its padding) spells; none
/// for anything else.
std::optional<std::string> decode_base64(std::string_view text);

}  // namespace serie
}  // namespace tessmar
