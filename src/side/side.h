// The side of an order: 18 sides read from their stored values, FIX Side(54)
// codes and the names people write.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "error/error.h"

namespace tessmar::side {

/// A side: its stored value, FIX code ('\0' for none) and folded names.
struct SideRow {
  std::string_view stored;
  char fix_code;
  std::array<std::string_view, 2> names;
};

/// The 18 sides; row n is side number n (0 is "UNKNOWN").
std::span<const SideRow> sides();
/// The stored values in ascending byte order (the `side` vocabulary).
std::span<const std::string_view> stored_values();

/// The side a text reads as: a stored value byte for byte, a FIX code, or a
/// name after folding; else none.
std::optional<std::uint8_t> side_from_text(std::string_view text);
/// As `side_from_text`, else `InvalidDataType` of kind "side".
Result<std::uint8_t> parse_side(std::string_view text);

}  // namespace tessmar::side
