// The character-literal twin of `quoted_form`, kept out of error.h so that
// few files see it.
#pragma once

#include <string>
#include <string_view>

namespace tessmar {

/// A character (or text) between single quotes with the escapes of
/// `quoted_form`, except that a single quote is escaped and a double quote kept.
std::string character_form(std::string_view character);

}  // namespace tessmar
