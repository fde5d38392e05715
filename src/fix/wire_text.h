// Typing one value of a dictionary field as the FIX wire spells it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "error/error.h"
#include "scalar/scalar.h"

namespace tessmar {
class Field;
}

namespace tessmar::fix::build {

/// The ISO 8601 text the core reads for a FIX date or timestamp (YYYYMMDD,
/// compact digits, YYYYMMDD-HH:MM[:SS[.fff]][zone], a time with a zone); none
/// when no rule rewrites the text. `zone` is "Z" for a zoned field, empty for
/// a naive one.
std::optional<std::string> iso_instant_text(std::string_view text, std::string_view zone);

/// The value of `text` for the field in its canonical form: sides and states
/// by the name their code-set entry gives, "Y"/"N" booleans, FIX timestamps
/// rewritten, then the core typing; when that refuses, the text as spelled.
/// A resolved code stands in for the text everywhere.
Result<Scalar> parse_wire_text(const tessmar::Field& field, std::optional<std::string_view> codeset,
                               std::string_view text, std::optional<std::string_view> resolved = std::nullopt);

/// The same function under its other name.
inline Result<Scalar> wire_text(const tessmar::Field& field, std::optional<std::string_view> codeset,
                                std::string_view text, std::optional<std::string_view> resolved = std::nullopt) {
  return parse_wire_text(field, codeset, text, resolved);
}

}  // namespace tessmar::fix::build
