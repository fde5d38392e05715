// Financial Instrument Global Identifiers: twelve characters, a two-consonant
// prefix, G, eight consonants or digits and a check digit.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "error/error.h"
#include "string/small_string.h"

namespace tessmar {

/// A FIGI in canonical spelling (upper case, check digit verified), held inline.
class FIGICode {
 public:
  static constexpr std::size_t kLength = 12;

  /// The code a text spells: bounded ASCII, folded to upper case, rule-checked.
  /// Allocates only on failure.
  static Result<FIGICode> parse(std::string_view text);
  static Result<FIGICode> parse(const char* text) { return parse(std::string_view(text)); }
  static Result<FIGICode> parse(const std::string& text) { return parse(std::string_view(text)); }
  /// As the borrowed form, for text the caller gives up.
  static Result<FIGICode> parse(SmallString&& text) { return parse(text.view()); }
  static Result<FIGICode> parse(std::string&& text) { return parse(std::string_view(text)); }

  /// The message of the first broken rule, or none. Does not fold case.
  static std::optional<StaticText> check(std::string_view text);
  /// Whether the text is a FIGI in canonical spelling (nothing folded).
  static bool validate(std::string_view text);
  /// The check digit of the eleven characters before it, or none when they
  /// break a positional rule or are not digits and upper-case letters.
  static std::optional<std::uint8_t> check_digit(std::string_view text);

  /// Whether the first two characters are one of the seven reserved prefixes
  /// (BS, BM, GG, GB, GH, KY, VG).
  static bool is_reserved_prefix(std::string_view pair);

  /// The twelve characters.
  std::string_view text() const { return text_.view(); }
  const SmallString& small_string() const { return text_; }
  /// `FIGICode("BBG000BLNNH6")`.
  std::string debug() const;

  friend bool operator==(const FIGICode&, const FIGICode&) = default;

 private:
  explicit FIGICode(SmallString text) : text_(std::move(text)) {}
  SmallString text_;
};

}  // namespace tessmar
