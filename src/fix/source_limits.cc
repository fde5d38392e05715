/*
 * Two table lookups for identifier values: a linear scan that turns a source name into a byte
 * limit, and a case-insensitive comparison with a short list of null spellings.
 */
#include "fix/source_limits.h"

#include "ascii/ascii_case.h"

namespace tessmar::fix {

namespace field {

std::uint32_t source_value_limit(std::string_view source) {
  struct Limit {
    std::string_view source;
    std::uint32_t bytes;
  };
  static constexpr Limit kLimits[] = {
      {"ISIN", 12}, {"FIGI", 12}, {"CUSIP", 9}, {"VALOR", 9},
      {"SEDOL", 7}, {"WKN", 6},   {"ISOCCY", 3}, {"ISOCTRY", 2},
  };
  for (const Limit& l : kLimits) {
    // The match is exact, case included: "isin" falls through to 32.
    if (l.source == source) return l.bytes;
  }
  return 32;
}

}  // namespace field

namespace codec {

bool is_null_spelling(std::string_view text) {
  static constexpr std::string_view kSpellings[] = {"", "n/a", "null", "none", "[n/a]"};
  for (std::string_view s : kSpellings) {
    if (ascii::equal_ignore_case(s, text)) return true;
  }
  return false;
}

}  // namespace codec

}  // namespace tessmar::fix
