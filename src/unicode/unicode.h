// Unicode character properties from committed tables.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tessmar::unicode {

/// An inclusive range of code points.
struct CodeRange {
  char32_t first;
  char32_t last;
};

/// A character's full lower-case mapping: one or two characters.
struct LowerCase {
  char32_t chars[2];
  std::size_t count;
};

/// The Unicode lower-case mapping of a character taken alone: the full
/// mapping (U+0130 gives U+0069 U+0307), without context rules (U+03A3
/// always gives U+03C3) and without case folding (U+00DF stays).
LowerCase to_lower(char32_t c);

/// A character's full upper-case mapping: one to three characters.
struct UpperCase {
  char32_t chars[3];
  std::size_t count;
};

/// The Unicode upper-case mapping of a character taken alone: the full
/// mapping (U+00DF gives "SS", U+FB03 gives "FFI"), without context rules.
UpperCase to_upper(char32_t c);

/// Whether a character has the White_Space property.
bool is_white_space(char32_t c);

/// Whether a character is a decimal digit (general category Nd).
bool is_decimal_digit(char32_t c);

/// Whether a character has the Alphabetic property (letters, letter numbers
/// and the marks of Other_Alphabetic).
bool is_alphabetic(char32_t c);

/// Whether a character is numeric (general category Nd, Nl or No).
bool is_numeric(char32_t c);

/// The text without White_Space characters at either end. Bytes that are not
/// well-formed UTF-8 are kept.
std::string_view trim_white_space(std::string_view text);
/// The text without White_Space characters at its start.
std::string_view trim_white_space_start(std::string_view text);
/// The text without White_Space characters at its end.
std::string_view trim_white_space_end(std::string_view text);

/// Whether a character prints as itself: not a control, format, surrogate,
/// private-use, unassigned or separator character (the space excepted).
bool is_printable(char32_t c);

/// Whether a character has the Grapheme_Extend property (combining marks).
bool is_grapheme_extend(char32_t c);

/// The longest prefix of at most `max_bytes` bytes that does not end inside a
/// UTF-8 character.
std::string_view prefix_on_boundary(std::string_view text, std::size_t max_bytes);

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

/// Appends a text as a JSON string escaping only what JSON requires: \b, \t,
/// \n, \f, \r, \" and \\, and \u00xx for the other controls below U+0020.
/// Every other byte is kept as it is.
void append_json_string(std::string& out, std::string_view text);

/// The byte offset of the first C0 or C1 control character (U+0000 to U+001F,
/// U+007F to U+009F) of a UTF-8 text, or nothing.
std::optional<std::size_t> control_character_at(std::string_view text);

/// Whether the whole text is well-formed UTF-8.
bool is_valid_utf8(std::string_view text);
/// The offset of the first byte that is not part of well-formed UTF-8, or nothing.
std::optional<std::size_t> first_invalid_utf8(std::string_view text);

/// The sorted, disjoint ranges of the property tables above, for callers
/// that build character classes from them.
std::span<const CodeRange> white_space_ranges();
std::span<const CodeRange> decimal_digit_ranges();
std::span<const CodeRange> alphabetic_ranges();
std::span<const CodeRange> grapheme_extend_ranges();

/// A character and its lower-case mapping when that mapping is one other character.
struct SimpleLower {
  char32_t upper;
  char32_t lower;
};
/// Every such pair, in code point order of the upper character.
std::span<const SimpleLower> simple_lower_pairs();

}  // namespace tessmar::unicode
