#include "wire/declared_layout.h"

#include <string>

#include "string/string_arguments.h"
#include "text/display.h"

namespace tessmar {
namespace {

constexpr std::uint8_t kFixedBinary = 4;
constexpr std::uint8_t kSizedBinary = 5;
// Positions inside a string family of six layouts.
constexpr std::uint8_t kFixedPosition = 4;
constexpr std::uint8_t kSizedPosition = 5;

Error at(std::string path, std::string_view expected, std::string_view got) {
  return Error(err::InvalidRecord{std::move(path), text::display::expected_got(expected, got)});
}

Error zero_width(StaticText kind) {
  return Error(err::InvalidDataType{kind, "expected a width of at least one byte, got 0"});
}

// The rules shared by bytes and strings, over a layout's position in its family.
Result<ResolvedLayout> resolve_position(std::uint8_t layout, std::uint8_t base, std::uint32_t default_width,
                                        std::optional<std::uint32_t> max, std::optional<std::uint32_t> fixed,
                                        StaticText kind) {
  const std::uint8_t position = layout - base;
  ResolvedLayout out;
  if (position == kFixedPosition) {
    if (max) return at("$.max", "a fixed width on the fixed layout", std::to_string(*max));
    if (!fixed) return at("$.fixed", "a width on the fixed layout", "0");
    out = {layout, *fixed};
  } else if (fixed) {
    return at("$.fixed", "a maximum on a variable layout", std::to_string(*fixed));
  } else if (max) {
    out = {static_cast<std::uint8_t>(base + kSizedPosition), *max};
  } else if (position == kSizedPosition) {
    return at("$.max", "a maximum on the sized layout", "0");
  } else {
    return ResolvedLayout{layout, default_width};
  }
  if (out.width == 0) return zero_width(kind);
  return out;
}

}  // namespace

Result<ResolvedLayout> DeclaredBytes::resolve() const {
  static_assert(kFixedBinary == kFixedPosition && kSizedBinary == kSizedPosition);
  return resolve_position(layout, 0, default_width, max, fixed, "bytes");
}

Result<ResolvedLayout> DeclaredString::resolve() const {
  std::uint8_t code = layout;
  std::uint32_t width = default_width;
  if (charset) {
    // A bounded layout moved into the charset's family keeps the default width
    // as its width, which must then be at least one byte.
    TM_ASSIGN_OR_RETURN(const string::LeafBound restated, string::restate_in_charset({code, width}, *charset));
    code = restated.leaf;
  }
  const auto base = static_cast<std::uint8_t>(code - code % 6);
  return resolve_position(code, base, width, max, fixed, "string");
}

}  // namespace tessmar
