// Order states: 35 stored values ranked by lifecycle stage, read from FIX
// OrdStatus(39) and ExecType(150) codes and the names people write.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string_view>

#include "error/error.h"
#include "string/small_string.h"

namespace tessmar::state {

/// A state: its stored value, FIX code ('\0' for none) and folded names.
struct StateRow {
  std::string_view stored;
  char fix_code;
  std::array<std::string_view, 3> names;
};

/// The 35 states in ascending byte order of their stored values.
std::span<const StateRow> states();
/// The stored values in ascending byte order (the `state` vocabulary).
std::span<const std::string_view> stored_values();

/// The stored value a text reads as: a stored value byte for byte, a FIX code,
/// or a name after folding; else none.
std::optional<SmallString> state_from_name(std::string_view text);
/// As `state_from_name`, else `InvalidDataType` of kind "state".
Result<SmallString> parse_state(std::string_view text);

}  // namespace tessmar::state
