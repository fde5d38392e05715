// Unicode character properties from committed tables.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tessmar::unicode {

/// An inclusive range of code points.
struct CodeRange {
  char32_t first;
  char32_t last;
};

/// Whether a character prints as itself: not a control, format, surrogate,
/// private-use, unassigned or separator character (the space excepted).
bool is_printable(char32_t c);

/// Whether a character has the Grapheme_Extend property (combining marks).
bool is_grapheme_extend(char32_t c);

/// One decoded UTF-8 character and its length in bytes.
struct Decoded {
  char32_t code_point;
  std::size_t length;
};

/// Decodes the UTF-8 character at the start of `text`; nothing when the bytes
/// there are not well-formed UTF-8 (or the text is empty).
std::optional<Decoded> decode_utf8(std::string_view text);

/// Appends the UTF-8 encoding of a code point.
void append_utf8(std::string& out, char32_t c);

/// Whether the whole text is well-formed UTF-8.
bool is_valid_utf8(std::string_view text);

}  // namespace tessmar::unicode
