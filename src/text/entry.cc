/*
 * Looks up, sets and removes entries in a tree of nested lists by walking a path one segment at a
 * time. Every walk relies on the same single-level lookup, so names, keyed values and positions
 * mean the same in each operation. Reading and removing follow existing lists only, while setting
 * may add entries on the way. Setting therefore makes three passes: check the path, prepare the
 * new keys, then change the tree.
 */
#include "text/entry.h"

#include "expression/field_path.h"

namespace tessmar::text {

namespace {

using Kind = FieldSegment::Kind;

// The key a segment makes when the walk has to append an entry.
std::optional<std::string_view> key_text(const FieldSegment& segment) {
  // A position yields no key, and a keyed value yields one only if its literal is text; such
  // segments can find or miss an entry but cannot create one.
  if (segment.kind == Kind::Field) return segment.name.view();
  if (segment.kind == Kind::Key) return segment.literal.value.as_text();
  return std::nullopt;
}

std::string entries_path(const FieldPath& path) { return "$.entries." + path.text(); }

Error no_entry_at_position(const FieldPath& path, const FieldSegment& segment) {
  std::string step;
  FieldPath::write_step(segment, true, step);
  return err::InvalidRecord{entries_path(path), "expected an entry at position " + step +
                                                    ", got none; a position names an entry that is already there"};
}

}  // namespace

std::optional<std::size_t> find_entry(const TextEntries& entries, const FieldSegment& segment) {
  if (segment.kind == Kind::Index) {
    // Signed, so that it can be compared with negative positions. With four entries, -1 gives
    // index 3 and -4 gives index 0, while -5 and 4 give nothing.
    const auto length = static_cast<std::int64_t>(entries.size());
    const std::int64_t p = segment.position;
    if (p >= 0 && p < length) return static_cast<std::size_t>(p);
    if (p < 0 && -p <= length) return static_cast<std::size_t>(length + p);
    return std::nullopt;
  }
  const std::optional<std::string_view> key = key_text(segment);
  if (!key) return std::nullopt;
  // Scans from the front and stops at the first equal key, so later duplicates can be reached by
  // position only.
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].key.bytes() == *key) return i;
  }
  return std::nullopt;
}

// The pointer in the result leads into the given entries and is invalidated once their lists grow,
// shrink or go away. An empty path reaches nothing and is refused.
Result<const TextEntry*> entry_by_path(const TextEntries& entries, const FieldPath& path) {
  const TextEntries* current = &entries;
  const TextEntry* found = nullptr;
  for (std::size_t i = 0; i < path.segments.size(); ++i) {
    if (current == nullptr) break;
    const std::optional<std::size_t> index = find_entry(*current, path.segments[i]);
    if (!index) {
      found = nullptr;
      break;
    }
    found = &(*current)[*index];
    current = found->entries ? &*found->entries : nullptr;
    // An entry without a nested list cannot satisfy the segments still to come, so it is forgotten
    // here; otherwise a longer path would wrongly answer with its parent.
    if (i + 1 < path.segments.size() && current == nullptr) found = nullptr;
  }
  if (found == nullptr) {
    return Error(err::InvalidRecord{entries_path(path), "expected an entry at " + path.text() + ", got none"});
  }
  return found;
}

Status set_entry_by_path(TextEntries& entries, const FieldPath& path, TextRange value) {
  if (path.segments.empty()) {
    return Error(err::InvalidRecord{"$.entries", "expected a path naming an entry, got the root"});
  }
  // The check walks first, so that a refusal changes nothing: past the
  // existing entries every segment must make a key.
  const TextEntries* existing = &entries;
  // Once a segment is missing or its parent has no list, nothing deeper can exist, so each later
  // segment must supply a key.
  for (const FieldSegment& segment : path.segments) {
    if (existing != nullptr) {
      if (const std::optional<std::size_t> index = find_entry(*existing, segment)) {
        const TextEntry& entry = (*existing)[*index];
        existing = entry.entries ? &*entry.entries : nullptr;
        continue;
      }
      existing = nullptr;
    }
    if (!key_text(segment)) return no_entry_at_position(path, segment);
  }
  // The keys of the entries to append, made before anything is appended.
  std::vector<TextRange> keys;
  existing = &entries;
  for (const FieldSegment& segment : path.segments) {
    std::optional<std::size_t> index = existing ? find_entry(*existing, segment) : std::nullopt;
    if (index) {
      const TextEntry& entry = (*existing)[*index];
      existing = entry.entries ? &*entry.entries : nullptr;
      continue;
    }
    existing = nullptr;
    // Making a key can fail, so it happens while the tree is still untouched. The dereference
    // holds because the first pass required text for every segment that reaches this point.
    TM_ASSIGN_OR_RETURN(TextRange key, bytes::shared_line(*key_text(segment)));
    keys.push_back(std::move(key));
  }
  TextEntries* current = &entries;
  TextEntry* target = nullptr;
  std::size_t next_key = 0;
  for (const FieldSegment& segment : path.segments) {
    if (target != nullptr) {
      // A nested list is created only when another segment follows, so the last entry on the path
      // gets no empty list of its own.
      if (!target->entries) target->entries.emplace();
      current = &*target->entries;
    }
    const std::optional<std::size_t> index = find_entry(*current, segment);
    if (index) {
      target = &(*current)[*index];
      continue;
    }
    TextEntry created;
    // Keys are used in the order they were prepared: both passes miss on the same segments, since
    // a newly created list is empty.
    created.key = std::move(keys[next_key++]);
    current->push_back(std::move(created));
    // Taken after the append, because growing the vector may move its elements.
    target = &current->back();
  }
  // The path is not empty, so the loop has set the target. Only the value changes; key, mark and
  // nested entries stay.
  target->value = std::move(value);
  return ok_status();
}

std::optional<TextEntry> remove_entry_by_path(TextEntries& entries, const FieldPath& path) {
  if (path.segments.empty()) return std::nullopt;
  TextEntries* current = &entries;
  for (std::size_t i = 0; i + 1 < path.segments.size(); ++i) {
    const std::optional<std::size_t> index = find_entry(*current, path.segments[i]);
    // A missing parent, or one without a list, means there is nothing to remove.
    if (!index || !(*current)[*index].entries) return std::nullopt;
    current = &*(*current)[*index].entries;
  }
  const std::optional<std::size_t> index = find_entry(*current, path.segments.back());
  if (!index) return std::nullopt;
  // Moved out before the erase, which shifts later entries down by one and so changes their
  // positions.
  TextEntry removed = std::move((*current)[*index]);
  current->erase(current->begin() + static_cast<std::ptrdiff_t>(*index));
  return removed;
}

}  // namespace tessmar::text
