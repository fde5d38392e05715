#include "fix/schema/entry_tree.h"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "datatype/datatype.h"
#include "fix/entry/entries.h"
#include "fix/field/row_entry.h"
#include "fix/field_edit.h"
#include "fix/registry.h"
#include "fix/schema/members.h"

namespace tessmar::fix::schema {

namespace {

using latest::RowEntry;
using latest::RowOccurrence;

// What a member folds to, nullability aside: a value member its data type
// (none for a null, which fits any), a group member the union of what its
// occurrences state, in order of first appearance (the union the fold builds
// its element from).
struct NamedShape;

struct MemberShape {
  bool group = false;
  std::optional<DataType> dtype;
  std::vector<NamedShape> members;
};

struct NamedShape {
  std::string name;
  MemberShape shape;
};

MemberShape shape_of(const RowEntry& entry);

// Folds `next` into `held`; false when one layout cannot hold both: two
// stated data types that differ, or a group against a stated value.
bool join_shape(MemberShape& held, const MemberShape& next) {
  if (!next.group && !next.dtype) return true;
  if (!held.group && !held.dtype) {
    held = next;
    return true;
  }
  if (held.group != next.group) return false;
  if (!held.group) return *held.dtype == *next.dtype;
  for (const NamedShape& member : next.members) {
    const auto known = std::find_if(held.members.begin(), held.members.end(),
                                    [&](const NamedShape& m) { return m.name == member.name; });
    if (known == held.members.end()) {
      held.members.push_back(member);
    } else if (!join_shape(known->shape, member.shape)) {
      return false;
    }
  }
  return true;
}

MemberShape shape_of(const RowEntry& entry) {
  MemberShape shape;
  shape.group = entry.is_group();
  if (!shape.group) {
    if (!entry.value.is_null()) shape.dtype = entry.field.dtype();
    return shape;
  }
  // Conflicts inside the group are its own check's to report.
  for (const RowOccurrence& slot : entry.occurrences) {
    if (!slot) continue;
    for (const RowEntry& member : *slot) {
      const std::string_view name = member.field.name();
      const auto known =
          std::find_if(shape.members.begin(), shape.members.end(), [&](const NamedShape& m) { return m.name == name; });
      if (known == shape.members.end()) {
        shape.members.push_back(NamedShape{std::string(name), shape_of(member)});
      } else {
        join_shape(known->shape, shape_of(member));
      }
    }
  }
  return shape;
}

Status check_level(const Entries& level, const std::string& path);

// Across the present occurrences of one group, a member named alike folds
// to one layout: the occurrences become elements of one type. A member some
// occurrences leave out, or state only as null, is null there; a group
// member's occurrences join what each states.
Status check_occurrence_shapes(const RowEntry& group, const std::string& path) {
  const std::string here = path.empty() ? std::string(group.field.name()) : path + "." + std::string(group.field.name());
  std::vector<std::pair<std::string_view, MemberShape>> seen;
  for (const RowOccurrence& slot : group.occurrences) {
    if (!slot) continue;
    TM_TRY(check_level(*slot, here));
    for (const RowEntry& member : *slot) {
      MemberShape shape = shape_of(member);
      const std::string_view name = member.field.name();
      const auto earlier = std::find_if(seen.begin(), seen.end(), [&](const auto& s) { return s.first == name; });
      if (earlier == seen.end()) {
        seen.emplace_back(name, std::move(shape));
      } else if (!join_shape(earlier->second, shape)) {
        return Error(err::InvalidRecord{here + "." + std::string(name),
                                        "occurrences of one group state this member in different forms"});
      }
    }
  }
  return Status();
}

Status check_level(const Entries& level, const std::string& path) {
  std::vector<tessmar::Field> fields;
  fields.reserve(level.size());
  for (const RowEntry& entry : level) fields.push_back(entry.field);
  TM_TRY(structure::check_unique_names(fields, "StructType"));
  for (const RowEntry& entry : level) {
    if (entry.is_group()) TM_TRY(check_occurrence_shapes(entry, path));
  }
  return Status();
}

// The definition's member an entry stands for: a group by its counter, a
// value by its tag, an untagged entry by its name.
std::optional<std::size_t> place_of(const FixRegistry& registry, std::span<const tessmar::Field> children,
                                    std::span<const MemberTags> tags, const RowEntry& entry) {
  const auto [tag, counter] = field::tag_and_counter(registry, entry.field);
  const std::optional<std::uint32_t> key = entry.is_group() && counter ? counter : tag;
  entry::ArrivalEntry probe;
  probe.tag = key ? static_cast<std::int32_t>(*key) : 0;
  probe.name = entry.field.small_name();
  return find_template_member(children, tags, probe);
}

void order_level(Entries& level, const FixRegistry& registry, const tessmar::Field* definition) {
  if (definition != nullptr && definition->dtype().tag() == DataTypeTag::Struct && level.size() > 1) {
    const std::span<const tessmar::Field> children = definition->dtype().children();
    const std::vector<MemberTags> tags = child_tags(registry, children);
    // Placed members rank by their place; an unplaced one rides behind the
    // member before it.
    std::vector<std::pair<std::size_t, std::size_t>> keyed;
    keyed.reserve(level.size());
    std::size_t rank = 0;
    for (std::size_t at = 0; at < level.size(); ++at) {
      if (const auto place = place_of(registry, children, tags, level[at])) rank = *place + 1;
      keyed.emplace_back(rank, at);
    }
    if (!std::is_sorted(keyed.begin(), keyed.end())) {
      std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
      Entries ordered;
      ordered.reserve(level.size());
      for (const auto& [key, at] : keyed) ordered.push_back(std::move(level[at]));
      level = std::move(ordered);
    }
  }
  for (RowEntry& entry : level) {
    if (!entry.is_group()) continue;
    const auto counter = field::tag_and_counter(registry, entry.field).second;
    const tessmar::Field* group = counter ? registry.field_by_counter(*counter) : nullptr;
    const tessmar::Field* element = group != nullptr ? field::group_item(*group) : nullptr;
    if (element == nullptr) element = field::group_item(entry.field);
    for (RowOccurrence& slot : entry.occurrences) {
      if (slot) order_level(*slot, registry, element);
    }
  }
}

}  // namespace

void insert_entries(Entries& tree, const FixRegistry& registry, Entries entries) {
  latest::merge_entries(tree, registry, std::move(entries), latest::MergeLookup::Indexed, latest::NullGroups::Pair);
}

Entries resolve_entries(const FixRegistry& registry, Entries entries) {
  for (RowEntry& entry : entries) {
    if (!entry.is_group()) continue;
    for (RowOccurrence& slot : entry.occurrences) {
      if (slot) *slot = resolve_entries(registry, std::move(*slot));
    }
  }
  Entries tree;
  insert_entries(tree, registry, std::move(entries));
  return tree;
}

Status check_entries(const Entries& tree) { return check_level(tree, ""); }

void order_entries(Entries& tree, const FixRegistry& registry, const tessmar::Field* definition) {
  order_level(tree, registry, definition);
}

Result<latest::RowPieces> rows_of_entries(Entries tree) { return latest::entries_to_row(std::move(tree)); }

}  // namespace tessmar::fix::schema
