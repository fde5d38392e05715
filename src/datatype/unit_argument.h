// The unit argument of a temporal data type inside data type text
// ("time32(ms)", "duration64[milli-seconds]").
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "datatype/time_unit.h"
#include "error/error.h"

namespace tessmar::parser {
class Parser;
struct Token;
}  // namespace tessmar::parser

namespace tessmar::temporal {

/// A unit read from data type text and the byte where its argument began
/// (just after the opening quote of a quoted argument).
struct UnitArgument {
  TimeUnit unit;
  std::size_t position;
};

/// Reads the tokens from the cursor up to the argument's boundary as a unit
/// and leaves the cursor on the boundary. `closing` is the character that
/// closes the argument list, none at top level; `expected` names the argument
/// in the refusal of an empty one ("expected time unit"). A unit the text does
/// not name is refused at the offending byte of the source text.
Result<UnitArgument> read_unit_argument(parser::Parser& parser, std::optional<char> closing,
                                        std::string_view expected);

/// Whether the token at `index` ends a unit argument: inside brackets the
/// closing character, ',' or ';'; at top level a closing punctuation, '!',
/// '?', "[]" or one of the field modifiers "not", "required", "null",
/// "nullable".
bool is_argument_boundary(std::span<const parser::Token> tokens, std::size_t index, std::optional<char> closing);

}  // namespace tessmar::temporal

namespace tessmar::time {

/// The data type text error of a time-of-day type that its unit argument
/// could not build: `error`'s display text, at the argument's position.
Error unit_error_at(const Error& error, std::string_view text, std::size_t position);

}  // namespace tessmar::time
