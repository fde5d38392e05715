// The built-in functions of the expression grammar: names, aliases and how
// many arguments a call takes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace tessmar {

/// One of the 19 functions of the expression grammar, in declaration order.
enum class GrammarFunction : std::uint8_t {
  Lower, Upper, Length, Substring, Trim, StartsWith, EndsWith, Contains, Concat, Year, Month, Day, Hour,
  Truncate, Coalesce, IfNull, Size, Get, Slice,
};

/// The fewest and most arguments a call takes (most: none for no bound).
struct GrammarArity {
  std::uint8_t min;
  std::optional<std::uint8_t> max;
};

namespace grammar_function {

/// The function a name means after ASCII lower-casing, aliases included
/// ("dayofmonth" is day, "substr" is substring), or none.
std::optional<GrammarFunction> from_name(std::string_view name);
/// The canonical name ("starts_with").
std::string_view name(GrammarFunction function);
/// The 19 canonical names in declaration order.
std::span<const std::string_view> names();
/// The canonical names in declaration order joined by ", " ("lower, upper,
/// ..., slice"), as messages list them.
std::string_view names_text();
/// The argument bounds of a call.
GrammarArity arity(GrammarFunction function);

}  // namespace grammar_function
}  // namespace tessmar
