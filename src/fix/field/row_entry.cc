/*
 * Turns a Struct row's fields and values into a tree by pairing them by position. append_entries
 * decides for each pair between a value entry and a group, and group_entry opens a group by
 * calling append_entries again for each occurrence it holds. The two recurse together, each level
 * going one item type deeper, so nesting ends where the schema's does.
 */
#include "fix/field/row_entry.h"

#include <algorithm>

#include "datatype/datatype.h"
#include "fix/catalog.h"

namespace tessmar::fix::field {

const tessmar::Field* group_item(const tessmar::Field& field) {
  const DataType& dtype = field.dtype();
  const tessmar::Field* item = nullptr;
  switch (dtype.tag()) {
    case DataTypeTag::Serie:
    case DataTypeTag::LargeSerie:
      item = &dtype.item();
      break;
    case DataTypeTag::Map:
    case DataTypeTag::SortedMap:
      // A map without entries leaves item null, which the final test turns into a null result.
      if (auto entries = dtype.map_entries()) item = entries->entries.get();
      break;
    default:
      return nullptr;
  }
  // Only a Struct item counts: a serie of strings yields null and stays a value entry.
  return item != nullptr && item->dtype().tag() == DataTypeTag::Struct ? item : nullptr;
}

bool is_group_shaped(const tessmar::Field& field) { return group_item(field) != nullptr; }

namespace {

bool has_valid_counter(const tessmar::Field& field) {
  const auto counter = field.metadata().get_by_key("FIX:counter");
  return counter && catalog::parse_tag(*counter).has_value();
}

// Declared ahead because group_entry and append_entries call each other.
void append_entries(std::vector<RowEntry>& out, std::span<const tessmar::Field> children,
                    std::span<const Scalar> values);

RowEntry group_entry(const tessmar::Field& field, const tessmar::Field& item, const ScalarList& elements) {
  std::vector<RowOccurrence> slots;
  slots.reserve(std::max<std::size_t>(4, elements.size()));
  const std::span<const tessmar::Field> members = item.dtype().children();
  for (const Scalar& element : elements) {
    const ScalarList* held = Scalar::is_sequence_kind(element.kind()) ? element.items() : nullptr;
    // A null or non-sequence element still takes a slot, so slot i stands for element i.
    if (held == nullptr) {
      slots.emplace_back(std::nullopt);
      continue;
    }
    std::vector<RowEntry> occurrence;
    append_entries(occurrence, members, *held);
    slots.emplace_back(std::move(occurrence));
  }
  return RowEntry::group_of(field, std::move(slots));
}

void append_entries(std::vector<RowEntry>& out, std::span<const tessmar::Field> children,
                    std::span<const Scalar> values) {
  const std::size_t n = std::min(children.size(), values.size());
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const tessmar::Field& child = children[i];
    const Scalar& value = values[i];
    const tessmar::Field* item = group_item(child);
    const ScalarList* elements = Scalar::is_sequence_kind(value.kind()) ? value.items() : nullptr;
    // All three conditions are needed; if one fails, the value is kept whole in a value entry.
    if (item != nullptr && elements != nullptr && has_valid_counter(child)) {
      out.push_back(group_entry(child, *item, *elements));
    } else {
      out.push_back(RowEntry::leaf(child, value));
    }
  }
}

}  // namespace

std::vector<RowEntry> entries_of_row(std::span<const tessmar::Field> children, std::span<const Scalar> values) {
  std::vector<RowEntry> out;
  append_entries(out, children, values);
  return out;
}

}  // namespace tessmar::fix::field
