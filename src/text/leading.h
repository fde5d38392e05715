// How framing treats the physical lines before the first row header.
#pragma once

#include <cstdint>
#include <string_view>

#include "error/error.h"

namespace tessmar::text {

/// Keep (the default), drop or refuse the lines before the first row header.
enum class LeadingFragment : std::uint8_t { Keep = 0, Drop = 1, Error = 2 };

/// "keep", "drop" or "error".
std::string_view leading_fragment_name(LeadingFragment treatment);

/// The treatment a text names, white space around it and ASCII case ignored;
/// else `Parse` of "leading fragment treatment" at 0 quoting the whole text.
[[nodiscard]] Result<LeadingFragment> parse_leading_fragment(std::string_view text);

}  // namespace tessmar::text
