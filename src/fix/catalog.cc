/*
 * Reads and checks the small texts by which the catalog identifies things: tag numbers, definition
 * names and the metadata keys that refer to definitions. Bad tag text and missing references come
 * back as an empty optional, while a bad definition name is an error. The kind functions index
 * `kKinds` by the numeric value of the kind, so the table and the enum must keep the same order.
 */
#include "fix/catalog.h"

#include <algorithm>

#include "field/field.h"

namespace tessmar::fix::catalog {

std::optional<std::int32_t> parse_tag(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    // Checked at every digit, so a long run of digits cannot overflow.
    if (value > kMaxTag) return std::nullopt;
  }
  // Tested after the loop so that leading zeros pass: "065003" gives 65003, while "0" and "000"
  // give none.
  if (value == 0) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

Status check_definition_name(std::string_view name) {
  // Names become file stems of a registry store: "." and ".." would name folders.
  const bool valid = !name.empty() && name != "." && name != ".." &&
                     std::all_of(name.begin(), name.end(), [](char c) {
                       // Spelled-out ranges do not depend on the locale, and they refuse every
                       // byte of a multi-byte UTF-8 character.
                       return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                              c == '_' || c == '-' || c == '.';
                     });
  if (valid) return ok_status();
  return Error(err::InvalidRecord{
      std::string(name),
      "expected a nonempty ASCII definition name containing letters, digits, underscore, hyphen, or dot"});
}

// The remainder keeps the index inside the three rows even for a value cast from outside the enum.
StaticText kind_display(DefinitionKind kind) { return kKinds[static_cast<std::size_t>(kind) % 3].display; }

std::string_view reference_key(DefinitionKind kind) {
  return kKinds[static_cast<std::size_t>(kind) % 3].reference_key;
}

std::optional<std::pair<DefinitionKind, std::string_view>> member_reference(const tessmar::Field& member) {
  const FieldMetadata& metadata = member.metadata();
  if (metadata.empty_map()) return std::nullopt;
  // The first in this order wins; a member stating two is the field reader's to refuse.
  for (DefinitionKind kind : {DefinitionKind::Field, DefinitionKind::Group, DefinitionKind::Component}) {
    if (const std::optional<std::string_view> name = metadata.get_by_key(reference_key(kind))) {
      return std::pair{kind, *name};
    }
  }
  return std::nullopt;
}

bool is_system_tag_field(const tessmar::Field& field) {
  const std::optional<std::string_view> text = field.metadata().get_by_key("FIX:tag");
  if (!text) return false;
  const std::optional<std::int32_t> tag = parse_tag(*text);
  return tag && is_system_tag(*tag);
}

fix::DefinitionKey definition_key(DefinitionKind kind, const tessmar::Field& field) {
  return fix::DefinitionKey{kind, std::string(field.name())};
}

}  // namespace tessmar::fix::catalog
