/*
 * Works out the key, display name and item names of a FIX repeating group, from a fixed table or
 * by spelling rules. group_names drives it: an explicit name the table knows answers at once,
 * otherwise a group name is chosen from the explicit name or the column's own, and the item names
 * follow through singular. Case folding covers ASCII letters alone, whatever the locale. Nothing
 * is stored between calls, so they may come in any order.
 */
#include "fix/component.h"

#include <algorithm>

#include "field/field.h"
#include "fix/component_table.h"

namespace tessmar::fix::component {
namespace {

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
bool ascii_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

// Only the text is folded, so the ending must be passed in lower case: "VERTICES" matches
// "vertices", while an ending with a capital could not match.
bool ends_with_folded(std::string_view text, std::string_view ending) {
  if (text.size() < ending.size()) return false;
  const std::string_view tail = text.substr(text.size() - ending.size());
  return std::equal(tail.begin(), tail.end(), ending.begin(), [](char a, char b) { return ascii_lower(a) == b; });
}

// The text and its trailing ASCII digits.
std::pair<std::string_view, std::string_view> split_digits(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0 && ascii_digit(text[end - 1])) --end;
  return {text.substr(0, end), text.substr(end)};
}

// The digits come off first because singular judges the last letter: "NestedParties2" splits into
// "NestedParties" and "2" and returns as "NestedParty2".
std::string singular_with_digits(std::string_view name) {
  const auto [base, digits] = split_digits(name);
  return singular(base) + std::string(digits);
}

std::string_view without_grp(std::string_view name) {
  if (name.ends_with("Grp") || name.ends_with("grp")) name.remove_suffix(3);
  return name;
}

struct LatinPlural {
  std::string_view plural;
  std::string_view single;
};
constexpr LatinPlural kLatin[] = {
    {"appendices", "appendix"},
    {"matrices", "matrix"},
    {"vertices", "vertex"},
    {"indices", "index"},
};

}  // namespace

std::optional<BuiltinGroupNames> builtin_group_names(std::string_view key) {
  if (key.size() < kBuiltinKeyMin || key.size() > kBuiltinKeyMax) return std::nullopt;
  // Must order keys exactly as the table is sorted, shorter first and then by bytes, or the binary
  // search would miss rows that exist.
  const auto by_length = [](const BuiltinGroupRow& row, std::string_view k) {
    return row.key.size() != k.size() ? row.key.size() < k.size() : row.key < k;
  };
  const auto at = std::lower_bound(kBuiltinGroupTable.begin(), kBuiltinGroupTable.end(), key, by_length);
  // lower_bound yields the first row not below the key, which can be another key, so equality is
  // still tested.
  if (at == kBuiltinGroupTable.end() || at->key != key) return std::nullopt;
  return BuiltinGroupNames{at->group_folded, at->group_display, at->entry_folded, at->entry_display};
}

std::string singular(std::string_view name) {
  if (name.empty()) return {};
  // Runs before the lower-case "s" test so that "VERTICES" is reached. The letter at the cut sets
  // the case of the first letter only, giving "Vertex"; "SubMatrices" keeps "Sub" and gives
  // "SubMatrix".
  for (const LatinPlural& latin : kLatin) {
    if (!ends_with_folded(name, latin.plural)) continue;
    const std::size_t keep = name.size() - latin.plural.size();
    std::string out(name.substr(0, keep));
    out += ascii_upper(name[keep]) ? static_cast<char>(latin.single[0] - 'a' + 'A') : latin.single[0];
    out += latin.single.substr(1);
    return out;
  }
  if (name.back() != 's') return std::string(name);
  if (name.size() == 1) return {};
  // These endings are already singular and have to be caught before the suffix rules, which would
  // turn "Series" into "Sery".
  for (std::string_view kept : {"ss", "us", "is", "news", "series", "species"}) {
    if (ends_with_folded(name, kept)) return std::string(name);
  }
  // The length floor leaves "Ties" to the final rule, which gives "Tie", while "Parties" becomes
  // "Party".
  if (name.size() >= 5 && name.ends_with("ies")) return std::string(name.substr(0, name.size() - 3)) + "y";
  if (name.ends_with("sses")) return std::string(name.substr(0, name.size() - 2));
  if (name.ends_with("es")) {
    const std::string_view stem = name.substr(0, name.size() - 2);
    if (stem.ends_with('x') || stem.ends_with("ch") || stem.ends_with("sh") || stem.ends_with("zz")) {
      return std::string(stem);
    }
  }
  return std::string(name.substr(0, name.size() - 1));
}

bool looks_plural(std::string_view name) {
  const std::string_view base = split_digits(name).first;
  if (singular(base) != base) return true;
  // The search goes on after a failed match, since a later "sOf" may still stand before a capital.
  for (std::size_t at = base.find("sOf"); at != std::string_view::npos; at = base.find("sOf", at + 1)) {
    if (at + 3 < base.size() && ascii_upper(base[at + 3])) return true;
  }
  return false;
}

GroupNames group_names(const tessmar::Field& group, std::optional<std::string_view> explicit_name) {
  if (explicit_name && explicit_name->empty()) explicit_name.reset();
  if (explicit_name) {
    if (const auto known = builtin_group_names(lowered(*explicit_name))) {
      return GroupNames{std::string(known->group_key), std::string(known->group_name), std::string(known->item_key),
                        std::string(known->item_name)};
    }
  }
  std::string_view source = group.display_name().value_or(group.name());
  if (source.size() >= 2 && source.starts_with("No")) source.remove_prefix(2);
  const auto [base, digits] = split_digits(source);
  std::string derived;
  // Eight is the length of "PartyIDs": "NestedPartyIDs2" becomes "NestedParties2".
  if (base.ends_with("PartyIDs")) {
    derived = std::string(base.substr(0, base.size() - 8)) + "Parties" + std::string(digits);
  } else {
    derived = std::string(source);
  }

  std::string name;
  if (!explicit_name) {
    if (lowered(derived) == "securityaltid") {
      name = "SecAltIDs";
    } else if (looks_plural(derived) || derived.ends_with("Grp") || derived.ends_with("grp")) {
      name = derived;
    } else {
      name = derived + "Grp";
    }
  } else {
    const std::string_view given = *explicit_name;
    if (given == "SecAltIDGrp" || given == "SecurityAltID") {
      name = "SecAltIDs";
    } else if (given.size() >= 3 && given.ends_with("Grp")) {
      const std::string_view shortened = given.substr(0, given.size() - 3);
      // A plural left after dropping "Grp" wins, then a plural from the column; with neither, the
      // given name stays as it is.
      if (looks_plural(shortened)) {
        name = shortened;
      } else if (looks_plural(derived)) {
        name = derived;
      } else {
        name = given;
      }
    } else {
      name = given;
    }
  }

  GroupNames names;
  const std::string folded = lowered(name);
  if (const auto known = builtin_group_names(folded)) {
    // Only the key is taken from the table here; the name chosen above keeps its spelling.
    names.key = known->group_key;
  } else if (folded == "secaltidgrp" || folded == "securityaltid" || folded == "securityaltidgrp") {
    names.key = "secaltids";
  } else {
    names.key = folded;
  }
  // The explicit name is preferred even when the group name came from the column: "WidgetGrp" on
  // "NoWidgets" yields group "Widgets" and item "Widget".
  names.item_name = singular_with_digits(without_grp(explicit_name ? *explicit_name : std::string_view(name)));
  names.item_key = lowered(names.item_name);
  // Moved last, because the item name above may be read through a view of this string.
  names.name = std::move(name);
  return names;
}

}  // namespace tessmar::fix::component
