// Row entry trees of message content: lookups by tag, counter and name,
// planned edits and their application, folding back into row pieces, counter
// upkeep and the merging of two entry lists.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "error/error.h"
#include "field/field.h"
#include "fix/field/row_entry.h"
#include "scalar/scalar.h"

namespace tessmar::fix {
class FixRegistry;
}

namespace tessmar::fix::latest {

using field::RowEntry;
using field::RowOccurrence;
using Entries = std::vector<RowEntry>;

// ---- lookups (linear walks, never fail) ----

/// The tag an entry's field states in "FIX:tag"; none when absent or not a tag.
std::optional<std::uint32_t> entry_tag(const RowEntry& entry);
/// The same for "FIX:counter".
std::optional<std::uint32_t> entry_counter(const RowEntry& entry);

/// The first value entry stating the tag, else the first value entry named
/// exactly `name`; group entries are never answered.
std::optional<std::size_t> find_by_tag(std::span<const RowEntry> entries, std::uint32_t tag, std::string_view name);
/// Among group entries and null group-shaped value entries: the first whose
/// counter is `counter`, else the first whose name matches `name` loosely.
std::optional<std::size_t> find_by_counter(std::span<const RowEntry> entries, std::uint32_t counter,
                                           std::string_view name);
/// Whether any entry is named exactly `name`.
bool has_exact_name(std::span<const RowEntry> entries, std::string_view name);
/// The name a tag is looked for under: the registry's field for it, else the
/// map-typed group it counts, else empty.
std::string_view tag_name(const FixRegistry& registry, std::uint32_t tag);
/// `find_by_tag` under the tag's name.
std::optional<std::size_t> find_tag_entry(const FixRegistry& registry, std::span<const RowEntry> entries,
                                          std::uint32_t tag);

/// A (tag, value) an occurrence must state to be chosen.
using KeyValue = std::pair<std::uint32_t, Scalar>;
/// The position of the first present slot whose entries state every key
/// with a non-null equal value; an empty key list takes the first present.
std::optional<std::size_t> find_occurrence(std::span<const RowOccurrence> slots, std::span<const KeyValue> keys,
                                           const FixRegistry& registry);
/// Replaces the entry at `position`, or appends without one.
void set_or_push_entry(Entries& entries, std::optional<std::size_t> position, RowEntry entry);

// ---- edits ----

/// One entry put into a list: in place of the one at `position`, or appended.
struct EntryPut {
  std::optional<std::size_t> position;
  RowEntry entry;
};

/// A planned change to an entry list.
struct RowEdit {
  enum class Kind : std::uint8_t { Nothing, Put, InGroup };
  Kind kind = Kind::Nothing;
  /// Put: the entry and where it goes. InGroup: the counter put applied
  /// beside the group after the descent.
  std::optional<EntryPut> put;
  // InGroup only.
  std::vector<RowEdit> edits;
  std::optional<tessmar::Field> group_field;
  std::optional<std::size_t> group_position;
  std::optional<std::size_t> occurrence;

  static RowEdit nothing() { return RowEdit(); }
  static RowEdit put_entry(std::optional<std::size_t> position, RowEntry entry);
  static RowEdit in_group(std::vector<RowEdit> edits, std::optional<tessmar::Field> group_field,
                          std::optional<std::size_t> group_position, std::optional<std::size_t> occurrence,
                          EntryPut counter_put);
};

/// Applies a put or in-group edit built for this list; a nothing edit, or an
/// in-group edit with neither a group position nor a group field, changes
/// nothing.
void apply_edit(Entries& entries, RowEdit edit);

// ---- folding back ----

/// The member fields and values of a content row.
struct RowPieces {
  std::vector<tessmar::Field> fields;
  ScalarList values;
};

/// Folds a tree into row pieces, each group retyped from what its present
/// occurrences state (a serie of the member union, every member nullable and
/// nested groups of one name joined into one layout, a large serie staying
/// large). Fails only when a group field cannot be rebuilt.
Result<RowPieces> entries_to_row(Entries entries);

/// Makes every group's counter state its number of slots, depth first;
/// counters the registry does not define are skipped.
Status set_group_counters(Entries& entries, const FixRegistry& registry);

// ---- merging ----

/// How the merge finds matches: through its index, or by walking the target
/// (the reference the index is checked against).
enum class MergeLookup : std::uint8_t { Indexed, Linear };

/// Whether a group and a null group-shaped value of its counter (else of
/// loosely its name) are one member: kept apart as entries of two kinds, or
/// paired (the group takes the null's place; a null adds nothing to a group).
enum class NullGroups : std::uint8_t { Apart, Pair };

/// Folds the arriving entries into the target: a match fills in a null value
/// or adds occurrences, anything else is appended. Never fails.
void merge_entries(Entries& target, const FixRegistry& registry, Entries arriving,
                   MergeLookup lookup = MergeLookup::Indexed, NullGroups null_groups = NullGroups::Apart);

}  // namespace tessmar::fix::latest
