/*
 * Maps text to a side number through one constant table whose row index is the number. A lookup
 * tries the stored values, then the one-character codes, then the folded names, and the first hit
 * wins. Compile-time code counts the table's entries and derives the sorted list of stored values
 * from it.
 */
#include "side/side.h"

#include <algorithm>

#include "securityid/code_text.h"

namespace tessmar::side {
namespace {

// Rows must keep their places, since callers receive the index: moving "SELL" from row 2 would
// change its number.
constexpr SideRow kSides[] = {
    {"UNKNOWN", '\0', {"unknown", {}}},
    {"BUY", '1', {"buy", {}}},
    {"SELL", '2', {"sell", {}}},
    {"BUYMINUS", '3', {"buyminus", {}}},
    {"SELLPLUS", '4', {"sellplus", {}}},
    {"SSHORT", '5', {"sshort", "sellshort"}},
    {"SSHORTEX", '6', {"sshortex", "sellshortexempt"}},
    {"UNDISC", '7', {"undisc", "undisclosed"}},
    {"CROSS", '8', {"cross", {}}},
    {"CROSSSH", '9', {"crosssh", "crossshort"}},
    {"CROSSSHX", 'A', {"crossshx", "crossshortexempt"}},
    {"ASDEF", 'B', {"asdef", "asdefined"}},
    {"OPPOSITE", 'C', {"opposite", {}}},
    {"SUBSCR", 'D', {"subscr", "subscribe"}},
    {"REDEEM", 'E', {"redeem", {}}},
    {"LEND", 'F', {"lend", {}}},
    {"BORROW", 'G', {"borrow", {}}},
    {"SELLUND", 'H', {"sellund", "sellundisclosed"}},
};

constexpr std::size_t count_names() {
  std::size_t n = 0;
  for (const SideRow& r : kSides) n += !r.names[0].empty() + !r.names[1].empty();
  return n;
}
// 18 first names and 8 second ones make 26. Adding a row or a name means updating these counts.
static_assert(std::size(kSides) == 18 && count_names() == 26);

constexpr auto kSorted = [] {
  std::array<std::string_view, std::size(kSides)> values{};
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = kSides[i].stored;
  // The table is in side order, so it needs sorting here: "ASDEF" is row 11 but comes first.
  std::sort(values.begin(), values.end());
  return values;
}();

// No name folds to more bytes than this; a longer folded text matches none.
constexpr std::size_t kLongestName = 32;

}  // namespace

std::span<const SideRow> sides() { return kSides; }

std::span<const std::string_view> stored_values() { return kSorted; }

std::optional<std::uint8_t> side_from_text(std::string_view text) {
  for (std::size_t i = 0; i < std::size(kSides); ++i) {
    if (kSides[i].stored == text) return static_cast<std::uint8_t>(i);
  }
  // '\0' marks a row without a code, so a text of one NUL byte must not reach the comparison or it
  // would read as "UNKNOWN". Codes are case-sensitive: "H" is 17, "h" is none.
  if (text.size() == 1 && text[0] != '\0') {
    for (std::size_t i = 0; i < std::size(kSides); ++i) {
      if (kSides[i].fix_code == text[0]) return static_cast<std::uint8_t>(i);
    }
  }
  char buffer[kLongestName];
  const auto folded = code::fold_into(text, buffer);
  // Blank text folds to nothing and would otherwise equal the empty second name of row 0.
  if (!folded || folded->empty()) return std::nullopt;
  for (std::size_t i = 0; i < std::size(kSides); ++i) {
    for (std::string_view name : kSides[i].names) {
      if (name.size() == folded->size() && name == *folded) return static_cast<std::uint8_t>(i);
    }
  }
  return std::nullopt;
}

Result<std::uint8_t> parse_side(std::string_view text) {
  // Tests that a side is present, not its number, so "UNKNOWN" with number 0 succeeds.
  if (const auto side = side_from_text(text)) return *side;
  return Error(err::InvalidDataType{"side", "expected a side code, name or stored value, got " + quoted_form(text)});
}

}  // namespace tessmar::side
