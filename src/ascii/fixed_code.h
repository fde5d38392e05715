// The frame every check-digit code shares: bounded ASCII, folding to upper
// case in a fixed buffer, and the rule failure that names the given text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "ascii/ascii.h"
#include "error/error.h"

namespace tessmar::ascii {

/// A code of at most N bytes folded to upper case, held in a fixed buffer.
template <std::size_t N>
struct FoldedCode {
  char bytes[N];
  std::size_t size = 0;
  /// The given text, checked and without trailing NULs, before folding.
  std::string_view given;
  std::string_view view() const { return {bytes, size}; }
};

/// The text through `check_ascii_text` with the bound N, then a to z raised to
/// A to Z into the fixed buffer. Allocates only on failure.
template <std::size_t N>
Result<FoldedCode<N>> fold_code(std::string_view text) {
  TM_ASSIGN_OR_RETURN(const std::string_view given, check_ascii_text(text, N));
  FoldedCode<N> out;
  out.size = given.size();
  out.given = given;
  for (std::size_t i = 0; i < given.size(); ++i) out.bytes[i] = to_upper(given[i]);
  return out;
}

/// The character classes of identifier rules.
constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }
constexpr bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
constexpr bool is_letter(char c) { return is_upper(c) || (c >= 'a' && c <= 'z'); }
constexpr bool is_alnum(char c) { return is_digit(c) || is_letter(c); }

/// The check-digit value of a character: 0 to 9 for digits, 10 to 35 for A to
/// Z, -1 for anything else (lower-case letters included).
constexpr int check_value(char c) {
  if (is_digit(c)) return c - '0';
  if (is_upper(c)) return c - 'A' + 10;
  return -1;
}

/// The check digit where the values at even positions (2, 4, ...) are
/// doubled and every product adds its decimal digits (CUSIP, FIGI); none when a
/// character is neither a digit nor an upper-case letter.
inline std::optional<std::uint8_t> doubled_even_check_digit(std::string_view text) {
  unsigned sum = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const int v = check_value(text[i]);
    if (v < 0) return std::nullopt;
    const unsigned p = static_cast<unsigned>(v) * (i % 2 == 1 ? 2u : 1u);
    sum += p - 9 * (p / 10);
  }
  return static_cast<std::uint8_t>((10 - sum % 10) % 10);
}

/// `InvalidDataType` of the code's kind: "{reason}, got {quoted given text}".
Error code_rule_error(StaticText kind, std::string_view reason, std::string_view given);

}  // namespace tessmar::ascii
