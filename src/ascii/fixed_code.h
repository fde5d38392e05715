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
  // Branch-free: subtract 32 exactly from a to z.
  for (std::size_t i = 0; i < given.size(); ++i) {
    const auto c = static_cast<unsigned char>(given[i]);
    out.bytes[i] = static_cast<char>(c - (static_cast<unsigned char>(c - 'a') < 26u ? 32u : 0u));
  }
  return out;
}

/// Whether every byte could stand in a code's canonical spelling: US-ASCII
/// with no lower-case letter.
constexpr bool has_canonical_bytes(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80 || (c >= 'a' && c <= 'z')) return false;
  }
  return true;
}

/// The character classes of identifier rules.
constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }
constexpr bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
constexpr bool is_letter(char c) { return is_upper(c) || (c >= 'a' && c <= 'z'); }
constexpr bool is_alnum(char c) {
  return static_cast<unsigned char>(c - '0') < 10u || static_cast<unsigned char>((c | 0x20) - 'a') < 26u;
}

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

/// Byte-parallel tests over eight bytes of US-ASCII (every byte below 0x80, so
/// no sum carries into the next byte): the high bit of each byte answers.
namespace swar {
inline constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
inline constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
/// The bytes from `lo` to `hi` (both at least 1 and below 0x80).
constexpr std::uint64_t in_range(std::uint64_t w, unsigned char lo, unsigned char hi) {
  return (w + kOnes * (0x80u - lo)) & ~(w + kOnes * (0x80u - hi - 1u)) & kHigh;
}
/// The word with a to z raised to A to Z.
constexpr std::uint64_t upper(std::uint64_t w) { return w - (in_range(w, 'a', 'z') >> 2); }
}  // namespace swar

/// `InvalidDataType` of the code's kind: "{reason}, got {quoted given text}".
Error code_rule_error(StaticText kind, std::string_view reason, std::string_view given);

}  // namespace tessmar::ascii
