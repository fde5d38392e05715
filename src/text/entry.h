// The key and value entries of a text record, each of which may hold entries
// of its own, addressed by field paths.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "error/error.h"
#include "text/bytes.h"

namespace tessmar {
struct FieldPath;
struct FieldSegment;
}  // namespace tessmar

namespace tessmar::text {

/// One entry: its key and value as ranges, its nested entries (none at all,
/// or a list, possibly empty) and whether its key was written with a leading '#'.
struct TextEntry {
  std::optional<std::vector<TextEntry>> entries;
  TextRange key;
  TextRange value;
  bool hash_mark = false;
};

/// Entries in body order; keys need not be unique, lookups take the first.
using TextEntries = std::vector<TextEntry>;

/// The index of the entry a segment names: a name or a keyed value's text by
/// its key bytes, a position from the front (or from the back when negative).
std::optional<std::size_t> find_entry(const TextEntries& entries, const FieldSegment& segment);

/// The entry the whole path reaches.
[[nodiscard]] Result<const TextEntry*> entry_by_path(const TextEntries& entries, const FieldPath& path);

/// Sets the value at the path, appending the entries missing on the way (a
/// name or keyed value becomes the key). A path that would need a position
/// where no entry is, or a key from a segment that has no text, is refused
/// before anything changes.
[[nodiscard]] Status set_entry_by_path(TextEntries& entries, const FieldPath& path, TextRange value);

/// Removes the entry the path names and answers it; nothing when it names none.
std::optional<TextEntry> remove_entry_by_path(TextEntries& entries, const FieldPath& path);

}  // namespace tessmar::text
