// Bounded US-ASCII text: the gate every identifier, code and short name
// passes before its own rules look at it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "ascii/ascii_case.h"
#include "error/error.h"

namespace tessmar::ascii {

/// The bytes without their trailing NUL padding, when what remains is US-ASCII
/// without NUL bytes and at most `max` bytes long. Allocates only on failure:
/// `InvalidRecord` at "$" naming the first fault.
Result<std::string_view> check_ascii_text(std::string_view bytes,
                                          std::optional<std::uint64_t> max = std::nullopt);

/// The index of the first byte of 0x80 or more, or npos when the text is US-ASCII.
std::size_t first_non_ascii(std::string_view text);

/// The index of the first name equal to the text under `equal_ignore_case`.
std::optional<std::size_t> find_ignore_case(std::span<const std::string_view> names,
                                            std::string_view text);

/// The index of the canonical name a text spells under `equal_ignore_case`,
/// after trimming Unicode white space when `trim` is set. Else `Parse` at
/// position 0 of `target`: "expected one of {names}, got {quoted text}".
Result<std::size_t> parse_one_of(std::span<const std::string_view> names, std::string_view text,
                                 StaticText target, bool trim);

/// The failure of a check: "expected ASCII text[ of at most {max} bytes], got {finding}".
Error text_error(std::optional<std::uint64_t> max, std::string finding);

/// The text a value of a string layout (0 utf8 ... 17 sized_cp1252) holds: a
/// fixed layout drops its trailing NUL bytes; the us-ascii layouts refuse a NUL
/// or a byte above 0x7F; a fixed or sized layout refuses a text longer than the
/// width in its charset (a shorter one passes: padding belongs to storage).
/// Width 0 on a fixed or sized layout is `InvalidDataType` "string"; text
/// faults are `InvalidRecord` at "$".
Result<std::string_view> check_value_for_layout(std::uint8_t layout, std::uint32_t width, std::string_view text);

/// Whether the byte is an HTTP token character: a letter, a digit or one of
/// "!#$%&'*+-.^_`|~" (the characters of field names and MIME type names).
constexpr bool is_http_token_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

/// The digit value of a hexadecimal character (either case), or -1.
constexpr int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace tessmar::ascii
