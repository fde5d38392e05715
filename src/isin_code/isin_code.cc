#include "isin_code/isin_code.h"

#include "ascii/fixed_code.h"

namespace tessmar {
namespace {

constexpr StaticText kKind = "isin";

bool positions_hold(std::string_view text) {
  if (!ascii::is_upper(text[0]) || !ascii::is_upper(text[1])) return false;
  for (std::size_t i = 2; i < 11; ++i) {
    if (!ascii::is_digit(text[i]) && !ascii::is_upper(text[i])) return false;
  }
  return true;
}

}  // namespace

std::optional<std::uint8_t> IsinCode::check_digit(std::string_view text) {
  if (text.size() != 11 || !positions_hold(text)) return std::nullopt;
  // The characters spelled out as decimal digits: a letter gives two.
  std::uint8_t digits[22];
  std::size_t n = 0;
  for (char c : text) {
    const int v = ascii::check_value(c);
    if (v >= 10) digits[n++] = static_cast<std::uint8_t>(v / 10);
    digits[n++] = static_cast<std::uint8_t>(v % 10);
  }
  unsigned sum = 0;
  bool doubled = true;  // the rightmost digit is doubled
  for (std::size_t i = n; i-- > 0;) {
    unsigned d = digits[i];
    if (doubled) {
      d *= 2;
      if (d >= 10) d -= 9;
    }
    sum += d;
    doubled = !doubled;
  }
  return static_cast<std::uint8_t>((10 - sum % 10) % 10);
}

std::optional<StaticText> IsinCode::check(std::string_view text) {
  if (text.size() != kLength) return StaticText("expected twelve characters");
  if (!ascii::is_upper(text[0]) || !ascii::is_upper(text[1])) return StaticText("expected a two-letter prefix");
  for (std::size_t i = 2; i < 11; ++i) {
    if (!ascii::is_alnum(text[i])) return StaticText("expected nine alphanumerics after the prefix");
  }
  if (!ascii::is_digit(text[11])) return StaticText("expected a closing check digit");
  const auto digit = check_digit(text.substr(0, 11));
  if (!digit || text[11] != '0' + *digit) return StaticText("the check digit does not close the number");
  return std::nullopt;
}

bool IsinCode::validate(std::string_view text) {
  if (text.size() != kLength) return false;
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80 || (c >= 'a' && c <= 'z')) return false;
  }
  return !check(text).has_value();
}

Result<IsinCode> IsinCode::parse(std::string_view text) {
  TM_ASSIGN_OR_RETURN(const auto folded, ascii::fold_code<kLength>(text));
  if (auto reason = check(folded.view())) return ascii::code_rule_error(kKind, *reason, folded.given);
  return IsinCode(SmallString(folded.view()));
}

Result<IsinCode> IsinCode::parse(SmallString&& text) {
  const SmallString owned = std::move(text);
  return parse(owned.view());
}

Result<IsinCode> IsinCode::parse(std::string&& text) {
  const std::string owned = std::move(text);
  return parse(std::string_view(owned));
}

std::string IsinCode::debug() const { return "IsinCode(" + quoted_form(text()) + ")"; }

}  // namespace tessmar
