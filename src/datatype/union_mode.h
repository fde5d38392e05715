// The two layouts of a union data type.
#pragma once

#include <cstdint>
#include <string_view>

#include "error/error.h"

namespace tessmar {

/// Sparse (0) or dense (1).
enum class UnionMode : std::uint8_t { Sparse = 0, Dense = 1 };

/// "sparse" or "dense".
std::string_view union_mode_name(UnionMode mode);
/// The mode a text names, Unicode white space trimmed and ASCII case ignored;
/// else `Parse` with target "union mode".
Result<UnionMode> parse_union_mode(std::string_view text);

}  // namespace tessmar
