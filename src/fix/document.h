// Reading the quoted string items of FIX document arrays.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "error/error.h"

namespace tessmar::fix::document {

/// The next double-quoted item of a comma-separated list: the first at the
/// start of the text, every later one right after a comma. Answers the content
/// between the quotes, still escaped (a backslash skips the character after
/// it), and moves the cursor past the closing quote; none at the end of the
/// text, at a missing comma, or at an item without its quotes.
std::optional<std::string_view> next_quoted_item(std::string_view text, std::size_t& cursor);

/// The content of a quoted item decoded as a JSON string; a refusal is a
/// `Parse` error naming the context and the path.
Result<std::string> decode_string(std::string_view content, std::string_view context, std::string_view path);

}  // namespace tessmar::fix::document
