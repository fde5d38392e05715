// The layout option of the document writers: not given, compact, a count of
// spaces, or a tab. Each writer reads it by its own rule.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tessmar::codec {

/// How a document is laid out (the Python argument `indent`).
struct Indent {
  enum class Kind : std::uint8_t { Default, Compact, Spaces, Tab };
  Kind kind = Kind::Default;
  /// The count of `Spaces`, 0 to 255.
  std::uint8_t spaces = 0;

  static constexpr Indent compact() { return {Kind::Compact, 0}; }
  static constexpr Indent of_spaces(std::uint8_t count) { return {Kind::Spaces, count}; }
  static constexpr Indent tab() { return {Kind::Tab, 0}; }
  /// Compact for none, else the count.
  static constexpr Indent compact_or(std::optional<std::uint8_t> count) {
    return count ? of_spaces(*count) : compact();
  }

  /// Whether the JSON and TOML writers break lines: a count (0 included) or a tab.
  constexpr bool breaks_lines() const { return kind == Kind::Spaces || kind == Kind::Tab; }
  /// The text JSON and TOML write once per level: at most 16 spaces, one tab,
  /// or empty (for the count 0, and for the layouts that break no line).
  constexpr std::string_view unit() const {
    constexpr std::string_view kSpaces = "                ";  // 16
    if (kind == Kind::Tab) return "\t";
    if (kind != Kind::Spaces) return {};
    return kSpaces.substr(0, spaces < kSpaces.size() ? spaces : kSpaces.size());
  }
  friend constexpr bool operator==(const Indent&, const Indent&) = default;
};

}  // namespace tessmar::codec
