// Data types read from their compact text.
#pragma once

#include <string_view>

#include "datatype/datatype.h"
#include "error/error.h"

namespace tessmar::parser {

/// The data type a whole text spells: a keyword of a type without parameters
/// (ASCII case ignored) or a width type with its byte count, as in
/// fixed_ascii(4). White space around the parts is allowed.
Result<DataType> parse_datatype(std::string_view text);

}  // namespace tessmar::parser
