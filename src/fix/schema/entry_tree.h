// Entry trees of content rows as the merge of two observations works on
// them: a row's entries resolved into a tree (repeated members collapsed at
// every level), another row's entries inserted member by member, the tree
// checked and put in dictionary order, then folded back into row pieces.
#pragma once

#include "error/error.h"
#include "field/field.h"
#include "fix/latest/entries.h"

namespace tessmar::fix {
class FixRegistry;
}

namespace tessmar::fix::schema {

using latest::Entries;

/// Inserts entries into a tree through the dictionary's tags, names and
/// group counters: a member the tree states already takes what it lacks
/// (a value where it has a null, occurrences matched slot by slot and
/// merged member by member, a group where it has the group as null), any
/// other member is appended.
void insert_entries(Entries& tree, const FixRegistry& registry, Entries entries);

/// The tree of an entry list: every group occurrence resolved first, then
/// the list inserted into an empty tree, so each member stands once per
/// level, where it was first stated.
Entries resolve_entries(const FixRegistry& registry, Entries entries);

/// Checks what folding the tree back needs: member names unique at every
/// level, and a member named alike in several occurrences of one group of
/// one form (the occurrences share one element type): one data type where
/// values are stated, nested groups joining what their occurrences state.
Status check_entries(const Entries& tree);

/// Orders every level stably by the place of each member in the
/// dictionary's definition of that level: `definition` for the top level
/// (none keeps it as it stands), the group's definition (else the group's
/// own element) for its occurrences. A member the definition does not place
/// keeps its place behind the member before it.
void order_entries(Entries& tree, const FixRegistry& registry, const tessmar::Field* definition);

/// The row pieces of a tree, each group retyped from what its occurrences
/// state.
Result<latest::RowPieces> rows_of_entries(Entries tree);

}  // namespace tessmar::fix::schema
