// CUSIP numbers: nine characters, eight alphanumerics and a check digit.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "error/error.h"
#include "string/small_string.h"

namespace tessmar {

/// A CUSIP in canonical spelling (upper case, check digit verified), held inline.
class CusipCode {
 public:
  static constexpr std::size_t kLength = 9;

  /// The code a text spells: bounded ASCII, folded to upper case, rule-checked.
  /// Allocates only on failure.
  static Result<CusipCode> parse(std::string_view text);
  static Result<CusipCode> parse(const char* text) { return parse(std::string_view(text)); }
  static Result<CusipCode> parse(const std::string& text) { return parse(std::string_view(text)); }
  /// As the borrowed form, for text the caller gives up.
  static Result<CusipCode> parse(SmallString&& text) { return parse(text.view()); }
  static Result<CusipCode> parse(std::string&& text) { return parse(std::string_view(text)); }

  /// The message of the first broken rule, or none. Does not fold case.
  static std::optional<StaticText> validate(std::string_view text);
  /// Whether the text is a CUSIP in canonical spelling (nothing folded).
  static bool is_canonical(std::string_view text);
  /// The check digit of the eight characters before it, or none when one is
  /// not a digit or upper-case letter.
  static std::optional<std::uint8_t> check_digit(std::string_view text);

  /// The nine characters.
  std::string_view text() const { return text_.view(); }
  const SmallString& small_string() const { return text_; }
  /// `CusipCode("037833100")`.
  std::string debug() const;

  friend bool operator==(const CusipCode&, const CusipCode&) = default;

 private:
  explicit CusipCode(SmallString text) : text_(std::move(text)) {}
  SmallString text_;
};

}  // namespace tessmar
