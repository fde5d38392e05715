// The typed value wire: one value as a JSON object of a "type" tag and a
// "value" in the form that tag chooses, exact for every kind.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "error/error.h"

namespace tessmar {

class DataType;
class Field;
class Scalar;

namespace json {
class Node;
}

namespace wire {

/// Reads a whole JSON text as one typed value ({"type":…,"value":…} or
/// [tag, value]); failures are JSON errors placed at the offending value.
Result<Scalar> read_typed_value(std::string_view json_text);
/// Reads a typed value from a document tree; `text` is the text the tree was
/// read from, for error positions, or empty.
Result<Scalar> read_typed_value_buffered(const json::Node& node, std::string_view text = {});

/// Appends the compact typed value object of a value: "type" first, then
/// "value"; the null value without "value". A value nested deeper than a
/// reader accepts (128 arrays and objects) is refused and nothing is appended.
Status write_typed_value(const Scalar& value, std::string& out);

/// Appends {"name":{"dtype":…,"value":…}}: the data type validated once and
/// written in its wire form, then the typed value. On failure nothing is
/// appended; a data type that does not validate is a JSON error carrying the
/// validation's text.
Status typed_scalar_to_json(std::string_view name, const DataType& dtype, const Scalar& value, std::string& out);

/// Appends the rows of a serie held under a field: {"field":…,"rows":[…]},
/// the field in its wire form and every row as its typed value. On failure
/// nothing is appended.
Status write_structural_literal(const Field& field, std::span<const Scalar> rows, std::string& out);

}  // namespace wire
}  // namespace tessmar
