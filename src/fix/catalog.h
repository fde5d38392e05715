// FIX tag numbers as the catalog reads them from text.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tessmar::fix::catalog {

/// The largest FIX tag: tags are positive signed 32-bit integers.
inline constexpr std::int32_t kMaxTag = 2147483647;

/// The tag a text spells: ASCII digits only (leading zeros allowed), a value
/// from 1 to `kMaxTag`; none for any other text. Never fails.
std::optional<std::int32_t> parse_tag(std::string_view text);

}  // namespace tessmar::fix::catalog
