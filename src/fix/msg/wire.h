// Re-emitting a message: the wire entries of its content row, their
// tag=value frame and their digest.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "field/field.h"
#include "fix/entry/entries.h"
#include "scalar/scalar.h"

namespace tessmar::fix {
class FixRegistry;
}  // namespace tessmar::fix

namespace tessmar {
class Xxh128;
}

namespace tessmar::fix::msg {

/// The entries of the root's children paired with its values, in row order;
/// a plain child carrying the counter tag of a nested sibling is left out,
/// and a root pair that a counted group before it would absorb is named.
std::vector<entry::WireEntry> row_entries(const FixRegistry& registry, std::span<const tessmar::Field> children,
                                          const ScalarList& values);

/// The entry of one child and its value; none for a null or a value that
/// does not match the child's layout.
std::optional<entry::WireEntry> entry_of_child(const FixRegistry& registry, const tessmar::Field& field,
                                               const Scalar& value);

/// The entry of one occurrence of a repeating group.
std::optional<entry::WireEntry> occurrence_entry(const tessmar::Field& item, const FixRegistry& registry,
                                                 const Scalar& occurrence);

/// Appends key=value and the separator for each entry with a value, then its
/// children, pre-order; a path-keyed group's members go out under their
/// paths, member by member.
void emit_entries(std::span<const entry::WireEntry> entries, char separator, std::string& out);

/// The same pairs as text over the slices in order, the separator written in
/// UTF-8: a value holding a control character fails with the invalid-record
/// error at its entry's name.
Status emit_entries_text(std::span<const std::span<const entry::WireEntry>> slices, char32_t separator,
                         std::string& out);

/// Feeds the entries to the digest state, header and trailer tags skipped
/// with everything under them.
void feed_wire_entries(Xxh128& state, std::span<const entry::WireEntry> entries);

/// XXH3-128, seed 0, over the slices in order.
unsigned __int128 digest_entries(std::span<const std::span<const entry::WireEntry>> slices);

/// Whether a tag is one of the fixed tags (`crated::fixed_tags`).
bool is_header_trailer_tag(std::uint32_t tag);

}  // namespace tessmar::fix::msg
