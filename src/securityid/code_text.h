// Loose spellings of the code vocabularies (identifier sources, sides, order
// states): folding and trimming, ASCII only.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "string/small_string.h"

namespace tessmar::code {

/// Whether folding drops a byte: space, hyphen and underscore.
constexpr bool is_fold_separator(char c) { return c == ' ' || c == '-' || c == '_'; }

/// The folded form of a name: spaces, hyphens and underscores dropped, A to Z
/// lowered; every other byte kept. Allocates only past 23 folded bytes.
SmallString normalize_code_text(std::string_view text);

/// The folded form written into a caller's buffer, or none when it does not fit.
std::optional<std::string_view> fold_into(std::string_view text, std::span<char> buffer);

/// The text without leading and trailing tab, line feed, form feed, carriage
/// return and space (vertical tab stays).
std::string_view trim_code_text(std::string_view text);

}  // namespace tessmar::code
