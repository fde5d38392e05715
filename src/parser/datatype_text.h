// Data types read from their text: the canonical compact text and the SQL,
// Arrow and FIX spellings beside it.
#pragma once

#include <optional>
#include <string_view>

#include "datatype/datatype.h"
#include "error/error.h"

namespace tessmar::parser {

/// The data type a whole text spells. Every refusal is a `Parse` error of
/// target "datatype" whose reason ends with an excerpt of the text; a text
/// longer than 16 MiB is refused before it is read.
Result<DataType> parse_datatype(std::string_view text);

/// The complete data type of a named type (the code types and the FIX data
/// type names) by loose key, or none.
std::optional<DataType> lookup_named_type(std::string_view loose_key);

}  // namespace tessmar::parser
