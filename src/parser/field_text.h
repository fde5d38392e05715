// Fields read from text: the short form ("a: int32 not null"), the call form
// that the compact text prints (field("a",int32,nullable=false,...)) and the
// Arrow field text (field{name: a, type: int32, ...}).
#pragma once

#include <cstddef>
#include <string_view>

#include "error/error.h"

namespace tessmar {
class Field;
}  // namespace tessmar

namespace tessmar::parser {

/// The longest field text read, in bytes; longer texts are refused unread.
inline constexpr std::size_t kFieldTextLimit = 16 * 1024 * 1024;

/// The field a whole text spells, in any of the three forms, inside at most 64
/// enclosing brackets or whole-text quotes. Parse errors have target "field"
/// and count bytes of the input (of the unquoted text when a whole-text quote
/// had to be unescaped); construction and validation errors keep their kinds.
Result<Field> parse_field(std::string_view text);

/// The field of the members between the braces of an Arrow field text; error
/// positions count from the start of that content.
Result<Field> parse_arrow_field_members(std::string_view content);

}  // namespace tessmar::parser
