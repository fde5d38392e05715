/*
 * Rebuilds a refused value from the parts that its field can take. The walk goes down field and
 * value together: each container branch salvages its children one level deeper, gathers the
 * results and asks for the canonical form of the rebuilt container. Values that fit no branch take
 * the plain path, which tries the value itself and then null. Failures travel as an empty
 * optional, so the reason for a refusal is not kept.
 */
#include "scalar/salvage.h"

#include "datatype/datatype.h"
#include "field/field.h"
#include "value/canonical.h"

namespace tessmar {
namespace {

using value::canonical::canonical_for_field;

// Declared early because the container helpers and this function call each other.
std::optional<Scalar> salvage_at(const Field& field, const Scalar& value, std::uint32_t depth);

std::optional<Scalar> answer(Result<Scalar> canonical) {
  if (!canonical.ok()) return std::nullopt;
  return std::move(*canonical);
}

// The value as it is, else the field's null, else nothing.
std::optional<Scalar> plain(const Field& field, const Scalar& value) {
  if (auto taken = answer(canonical_for_field(field, value))) return taken;
  return answer(canonical_for_field(field, Scalar()));
}

// Dropped elements close the gap, so later ones move forward: [1, "x", 3] under a required int64
// becomes [1, 3]. If the field refuses the shorter list, the answer is nothing; unlike the map and
// struct branches, there is no way back to the plain path.
std::optional<Scalar> salvage_sequence(const Field& field, const ScalarList& items, std::uint32_t depth) {
  const Field& element = field.dtype().item();
  ScalarList kept;
  kept.reserve(items.size());
  for (const Scalar& item : items) {
    if (auto salvaged = salvage_at(element, item, depth + 1)) kept.push_back(std::move(*salvaged));
  }
  return answer(canonical_for_field(field, Scalar::serie_from_values(std::move(kept))));
}

// Both halves must salvage or the entry is dropped. Keys that become equal on the way are not
// noticed here; building the map finds them.
ScalarPairs map_entries_at(const ScalarPairs& entries, const Field& key_field, const Field& value_field,
                           std::uint32_t depth) {
  ScalarPairs kept;
  kept.reserve(entries.size());
  for (const auto& [key, item] : entries) {
    auto salvaged_key = salvage_at(key_field, key, depth + 1);
    if (!salvaged_key) continue;
    auto salvaged_value = salvage_at(value_field, item, depth + 1);
    if (!salvaged_value) continue;
    kept.emplace_back(std::move(*salvaged_key), std::move(*salvaged_value));
  }
  return kept;
}

std::optional<Scalar> salvage_map(const Field& field, const ScalarPairs& entries, const Scalar& value,
                                  std::uint32_t depth) {
  const Field& entries_field = field.dtype().entries();
  const auto& children = entries_field.dtype().children();
  // Must come before children[0] and children[1] are read, since another shape may have fewer
  // children.
  if (entries_field.dtype().tag() != DataTypeTag::Struct || children.size() != 2) return plain(field, value);
  // Equal salvaged keys abandon the branch, not the salvage.
  auto built = Scalar::map_from_pairs(map_entries_at(entries, children[0], children[1], depth));
  if (!built.ok()) return plain(field, value);
  return answer(canonical_for_field(field, std::move(*built)));
}

// Dropping a member would shift the later ones onto the wrong fields, so one failure gives up the
// whole struct. Members beyond the declared fields are ignored.
std::optional<ScalarList> struct_members_at(std::span<const Field> fields, const ScalarList& members,
                                            std::uint32_t depth) {
  ScalarList out;
  out.reserve(fields.size());
  for (std::size_t i = 0; i < fields.size(); ++i) {
    auto salvaged = i < members.size() ? salvage_at(fields[i], members[i], depth + 1)
                                       : answer(canonical_for_field(fields[i], Scalar()));
    if (!salvaged) return std::nullopt;
    out.push_back(std::move(*salvaged));
  }
  return out;
}

// The kind tests below also guard the dereferences of items() and entries().
std::optional<Scalar> salvage_at(const Field& field, const Scalar& value, std::uint32_t depth) {
  // Past the nesting limit no canonical value exists, so the branches (and
  // their recursion) stop and the plain path answers.
  if (depth >= value::canonical::kMaxValueDepth) return plain(field, value);
  const DataTypeTag tag = field.dtype().tag();
  const ScalarKind kind = value.kind();
  if (is_serie_tag(tag) && Scalar::is_sequence_kind(kind)) return salvage_sequence(field, *value.items(), depth);
  if ((tag == DataTypeTag::Map || tag == DataTypeTag::SortedMap) &&
      (kind == ScalarKind::Map || kind == ScalarKind::SortedMap)) {
    return salvage_map(field, *value.entries(), value, depth);
  }
  if (tag == DataTypeTag::Struct && Scalar::is_sequence_kind(kind)) {
    auto members = struct_members_at(field.dtype().children(), *value.items(), depth);
    if (!members) return plain(field, value);
    return answer(canonical_for_field(field, Scalar::serie_from_values(std::move(*members))));
  }
  return plain(field, value);
}

}  // namespace

// Depth counts from 0 at the value handed in. The two functions below also start at 0, so their
// children are salvaged at depth 1.
std::optional<Scalar> salvage_for_field(const Field& field, const Scalar& value) { return salvage_at(field, value, 0); }

ScalarPairs salvage_map_entries(const ScalarPairs& entries, const Field& key_field, const Field& value_field) {
  return map_entries_at(entries, key_field, value_field, 0);
}

std::optional<ScalarList> salvage_struct_members(std::span<const Field> fields, const ScalarList& members) {
  return struct_members_at(fields, members, 0);
}

}  // namespace tessmar
