// The names of FIX repeating groups and of their occurrences: the built-in
// names of the standard components, and spelling rules for every other group.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tessmar {
class Field;
}

namespace tessmar::fix::component {

/// The four names of a group: its key and name, and the key and name of one
/// occurrence (the item Struct). Keys are ASCII lower case.
struct GroupNames {
  std::string key;
  std::string name;
  std::string item_key;
  std::string item_name;
  friend bool operator==(const GroupNames&, const GroupNames&) = default;
};

/// The built-in names of a standard component, as static texts.
struct BuiltinGroupNames {
  std::string_view group_key;
  std::string_view group_name;
  std::string_view item_key;
  std::string_view item_name;
};

/// The names the built-in table holds for a component key (the component's
/// name already in ASCII lower case, compared byte for byte); none otherwise.
std::optional<BuiltinGroupNames> builtin_group_names(std::string_view key);

/// The English singular of a name ("Parties" -> "Party", "Boxes" -> "Box");
/// names that do not end in a lower-case "s" stay, except the four Latin
/// plurals ("SubMatrices" -> "SubMatrix"). Never fails.
std::string singular(std::string_view name);

/// Whether a name reads as a collection: its singular (trailing digits set
/// aside) differs from it, or it holds "sOf" before an upper-case letter.
bool looks_plural(std::string_view name);
inline bool is_plural_name(std::string_view name) { return looks_plural(name); }

/// The four names of a group column: the built-in ones of an explicit name
/// the table knows, else derived from the explicit name or from the column's
/// display name (else its name) without a leading "No". Never fails.
GroupNames group_names(const tessmar::Field& group, std::optional<std::string_view> explicit_name = std::nullopt);

}  // namespace tessmar::fix::component
