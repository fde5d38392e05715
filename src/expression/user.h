// The names of user functions: the checks every reader of a function name
// shares (no registry is consulted here).
#pragma once

#include <string>
#include <string_view>

#include "error/error.h"

namespace tessmar::expression::user {

/// "namespace.name" in ASCII lower case, when both parts are identifiers (a
/// letter or "_", then letters, digits or "_"); otherwise an invalid record
/// at "$.function" naming the part.
Result<std::string> parse_function_name(std::string_view namespace_part, std::string_view name);
/// Splits a text at its first "." and checks both parts as above; a text
/// without a dot is an invalid record at "$.function".
Result<std::string> parse_qualified_name(std::string_view text);

}  // namespace tessmar::expression::user
