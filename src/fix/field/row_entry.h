// The entry tree of a Struct row: one entry per member, repeating groups
// opened into their occurrences, so walkers never look at data types again.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "field/field.h"
#include "scalar/scalar.h"

namespace tessmar::fix::field {

struct RowEntry;
/// The entries of one group occurrence; none for an absent slot (or one not
/// held as a list of member values).
using RowOccurrence = std::optional<std::vector<RowEntry>>;

/// One stated member: a value entry (field and value, null allowed) or a
/// group entry (field and occurrence slots; the group's own value is not
/// kept).
struct RowEntry {
  tessmar::Field field;
  Scalar value;
  std::vector<RowOccurrence> occurrences;
  bool group = false;

  static RowEntry leaf(tessmar::Field field, Scalar value) {
    return RowEntry{std::move(field), std::move(value), {}, false};
  }
  static RowEntry group_of(tessmar::Field field, std::vector<RowOccurrence> occurrences) {
    return RowEntry{std::move(field), Scalar(), std::move(occurrences), true};
  }
  bool is_group() const { return group; }
};

/// Whether a field's type is a serie, large serie, map or sorted map whose
/// item (the map's entries) is a Struct.
bool is_group_shaped(const tessmar::Field& field);

/// The Struct item of a group-shaped field, or null.
const tessmar::Field* group_item(const tessmar::Field& field);

/// The tree of a row: the first min(children, values) members, each a group
/// entry when its field is group-shaped, its value is a sequence and its
/// "FIX:counter" parses as a tag, else a value entry. Never fails.
std::vector<RowEntry> entries_of_row(std::span<const tessmar::Field> children, std::span<const Scalar> values);

}  // namespace tessmar::fix::field
