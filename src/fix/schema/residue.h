// Row residue: when a column's value faithfully stands for one entry of a
// message's arrival record, which entries no column represents, and the
// `fixentry` values the residual column keeps them as.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "error/error.h"
#include "field/field.h"
#include "fix/entry/entries.h"
#include "fix/root_plan.h"
#include "fix/schema/members.h"
#include "scalar/scalar.h"

namespace tessmar::fix {
class FixMsg;
class FixRegistry;
}  // namespace tessmar::fix

namespace tessmar::fix::schema {

/// The arrival record of a message: its wire-entry tree in emission order
/// (the header's typed entries, the lifted facts, the content row's entries,
/// then the trailer's).
std::vector<entry::WireEntry> arrival_record(const FixMsg& message);

/// The raw bytes of a message's arrival record: for every entry holding a
/// value, its tag (its name when it has none), "=", the value and the
/// separator, the entries of groups and components included. Saturates.
std::uint64_t arrival_record_bytes(const FixMsg& message);

/// Whether the value, held under the field, represents the entry.
bool represents_entry(const FixRegistry& registry, const tessmar::Field& field, const Scalar& value,
                      const entry::WireEntry& entry);

/// Whether a component or occurrence value represents a list of member entries.
bool struct_represents_entries(const FixRegistry& registry, std::span<const tessmar::Field> children,
                               std::span<const MemberTags> tags, const Scalar& value,
                               std::span<const entry::WireEntry> entries);

/// Whether a group's items represent its occurrence entries, pair by pair.
bool items_represent_entries(const FixRegistry& registry, const tessmar::Field& group,
                             std::span<const MemberTags> item_tags, const Scalar& value,
                             std::span<const entry::WireEntry> occurrences);

/// How many plan entries share the given entry's counted flag and counter.
std::size_t count_same_counter(std::span<const ColumnPlanEntry> plan, const ColumnPlanEntry& entry);

/// The positions, in arrival order, of the top-level entries of `record` that
/// no column of the row represents.
std::vector<std::size_t> residual_entries(const FixMsg& message, std::span<const entry::WireEntry> record,
                                          const tessmar::Field& root, std::span<const ColumnPlanEntry> plan,
                                          std::span<const Scalar> values);

/// The residual entry value of an entry at a level from 1 to 3: (tag, name,
/// value, entries), the entries below level 3 as rows of the next level and
/// at level 3 as the JSON text of their full trees.
[[nodiscard]] Result<Scalar> residual_entry_value(const entry::WireEntry& entry, std::uint32_t level);

/// A plain serie of the entries' full trees, each (tag, name, value, entries).
Scalar entry_tree_value(std::span<const entry::WireEntry> entries);

}  // namespace tessmar::fix::schema
