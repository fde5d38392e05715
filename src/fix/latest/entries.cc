/*
 * Works on a row held as a list of entries, where an entry is either a leaf with a value or a
 * group whose occurrences are nested lists or absent slots. The lookups find positions by tag,
 * counter or name; edits and merges use such positions to change the list, and they recurse into
 * occurrences. Folding turns the finished list back into parallel fields and values, with a group
 * becoming a serie of structs. Counters are derived from the number of occurrences, so they should
 * be set after the groups have reached their final size and before folding, which consumes the
 * entries.
 */
#include "fix/latest/entries.h"

#include <algorithm>
#include <limits>
#include <unordered_map>

#include "datatype/datatype.h"
#include "fix/catalog.h"
#include "fix/field_edit.h"
#include "fix/registry.h"
#include "string/loose.h"
#include "value/canonical.h"

namespace tessmar::fix::latest {

namespace {

// Gives no number both when the property is absent and when its text does not parse as a tag, so
// callers cannot tell the two apart.
std::optional<std::uint32_t> stated(const tessmar::Field& field, std::string_view key) {
  const auto text = field.metadata().get_by_key(key);
  if (!text) return std::nullopt;
  const auto tag = catalog::parse_tag(*text);
  if (!tag) return std::nullopt;
  return static_cast<std::uint32_t>(*tag);
}

}  // namespace

std::optional<std::uint32_t> entry_tag(const RowEntry& entry) { return stated(entry.field, "FIX:tag"); }
std::optional<std::uint32_t> entry_counter(const RowEntry& entry) { return stated(entry.field, "FIX:counter"); }

// The tag is tried on the whole list before any name, so a tag match at position 5 beats a name
// match at position 1. Groups are skipped in both passes, and the name has to match exactly.
std::optional<std::size_t> find_by_tag(std::span<const RowEntry> entries, std::uint32_t tag, std::string_view name) {
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (!entries[i].is_group() && entry_tag(entries[i]) == tag) return i;
  }
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (!entries[i].is_group() && entries[i].field.name() == name) return i;
  }
  return std::nullopt;
}

std::optional<std::size_t> find_by_counter(std::span<const RowEntry> entries, std::uint32_t counter,
                                           std::string_view name) {
  // A null leaf of group shape counts as the group too, so the position found may hold an entry
  // that is not a group yet; apply_edit converts such an entry before it descends.
  const auto candidate = [](const RowEntry& entry) {
    return entry.is_group() || (entry.value.is_null() && field::is_group_shaped(entry.field));
  };
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (candidate(entries[i]) && entry_counter(entries[i]) == counter) return i;
  }
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (candidate(entries[i]) && string::names_match_loosely(entries[i].field.name(), name)) return i;
  }
  return std::nullopt;
}

bool has_exact_name(std::span<const RowEntry> entries, std::string_view name) {
  return std::any_of(entries.begin(), entries.end(), [&](const RowEntry& e) { return e.field.name() == name; });
}

std::string_view tag_name(const FixRegistry& registry, std::uint32_t tag) {
  if (const tessmar::Field* field = registry.field_by_tag(tag)) return field->name();
  // A counter stands in for a tag only when its field is a map; for a group of another type the
  // name stays empty.
  if (const tessmar::Field* group = registry.field_by_counter(tag)) {
    const DataTypeTag kind = group->dtype().tag();
    if (kind == DataTypeTag::Map || kind == DataTypeTag::SortedMap) return group->name();
  }
  return {};
}

std::optional<std::size_t> find_tag_entry(const FixRegistry& registry, std::span<const RowEntry> entries,
                                          std::uint32_t tag) {
  return find_by_tag(entries, tag, tag_name(registry, tag));
}

// Returns the first present occurrence in which each key is held by a leaf with an equal, non-null
// value. Absent slots are passed over but still count in the position. With no keys, the first
// present occurrence matches.
std::optional<std::size_t> find_occurrence(std::span<const RowOccurrence> slots, std::span<const KeyValue> keys,
                                           const FixRegistry& registry) {
  for (std::size_t position = 0; position < slots.size(); ++position) {
    if (!slots[position]) continue;
    const Entries& occurrence = *slots[position];
    const bool holds = std::all_of(keys.begin(), keys.end(), [&](const KeyValue& key) {
      const auto at = find_tag_entry(registry, occurrence, key.first);
      if (!at) return false;
      const RowEntry& entry = occurrence[*at];
      return !entry.is_group() && !entry.value.is_null() && Scalar::compare(entry.value, key.second) == 0;
    });
    if (holds) return position;
  }
  return std::nullopt;
}

// A given position must lie inside the list, since it is not checked; without one the entry goes
// to the end.
void set_or_push_entry(Entries& entries, std::optional<std::size_t> position, RowEntry entry) {
  if (position) {
    entries[*position] = std::move(entry);
  } else {
    entries.push_back(std::move(entry));
  }
}

// ---- edits ----

RowEdit RowEdit::put_entry(std::optional<std::size_t> position, RowEntry entry) {
  RowEdit edit;
  edit.kind = Kind::Put;
  edit.put = EntryPut{position, std::move(entry)};
  return edit;
}

// The child edits are meant for the chosen occurrence, while counter_put is meant for the list
// that holds the group. Without an occurrence the edit opens a new one.
RowEdit RowEdit::in_group(std::vector<RowEdit> edits, std::optional<tessmar::Field> group_field,
                          std::optional<std::size_t> group_position, std::optional<std::size_t> occurrence,
                          EntryPut counter_put) {
  RowEdit edit;
  edit.kind = Kind::InGroup;
  edit.edits = std::move(edits);
  edit.group_field = std::move(group_field);
  edit.group_position = group_position;
  edit.occurrence = occurrence;
  edit.put = std::move(counter_put);
  return edit;
}

// Applies an edit in a fixed order: find or create the group, choose the occurrence, run the child
// edits inside it, then write the counter beside the group. The positions in the edit refer to the
// list as it stands when that part is applied, so the list must not change between planning and
// applying.
void apply_edit(Entries& entries, RowEdit edit) {
  switch (edit.kind) {
    case RowEdit::Kind::Nothing:
      return;
    case RowEdit::Kind::Put:
      if (edit.put) set_or_push_entry(entries, edit.put->position, std::move(edit.put->entry));
      return;
    case RowEdit::Kind::InGroup:
      break;
  }
  // With neither a position nor a field there is no group to reach, and the counter is not written
  // either. If both are given, the position wins.
  if (!edit.group_position && !edit.group_field) return;
  std::size_t at = 0;
  if (edit.group_position) {
    at = *edit.group_position;
  } else {
    entries.push_back(RowEntry::group_of(std::move(*edit.group_field), {}));
    at = entries.size() - 1;
  }
  // A leaf found here, such as a null that stood for the group, keeps its field and becomes a
  // group with no occurrences; its value is dropped.
  if (!entries[at].is_group()) {
    entries[at] = RowEntry::group_of(entries[at].field, {});
  }
  std::size_t slot = 0;
  {
    auto& slots = entries[at].occurrences;
    if (edit.occurrence) {
      // The index must be below the number of slots. A slot that exists but is absent is opened as
      // an empty occurrence first, so the child edits have a list to work on.
      slot = *edit.occurrence;
      if (!slots[slot]) slots[slot].emplace();
    } else {
      slots.emplace_back(Entries{});
      slot = slots.size() - 1;
    }
  }
  // Children run one after another on the same occurrence, so a later child sees the entries that
  // an earlier one appended.
  for (RowEdit& child : edit.edits) apply_edit(*entries[at].occurrences[slot], std::move(child));
  // Comes last because an append may move the entries in memory; by now nothing refers into the
  // list any more.
  if (edit.put) set_or_push_entry(entries, edit.put->position, std::move(edit.put->entry));
}

// ---- folding back ----

namespace {

// The Struct element of a serie field, else null.
const tessmar::Field* struct_element(const tessmar::Field& field) {
  const DataTypeTag kind = field.dtype().tag();
  if (kind != DataTypeTag::Serie && kind != DataTypeTag::LargeSerie) return nullptr;
  const tessmar::Field& item = field.dtype().item();
  return item.dtype().tag() == DataTypeTag::Struct ? &item : nullptr;
}

// Rebuilds the serie around a new element and keeps its name, nullability, metadata and whether it
// is a large serie.
tessmar::Field with_item(const tessmar::Field& field, tessmar::Field item) {
  DataType dtype = field.dtype().tag() == DataTypeTag::LargeSerie ? DataType::new_large_serie(std::move(item))
                                                                   : DataType::new_serie(std::move(item));
  return tessmar::Field(field.small_name(), std::move(dtype), field.nullable(), field.metadata());
}

tessmar::Field with_nullable_item(tessmar::Field field) {
  const DataTypeTag kind = field.dtype().tag();
  if ((kind != DataTypeTag::Serie && kind != DataTypeTag::LargeSerie) || field.dtype().item().nullable()) return field;
  tessmar::Field item = field.dtype().item();
  item.set_nullable(true);
  return with_item(field, std::move(item));
}

// One layout for two fields of one member: two series of Struct elements
// join their elements' children by name (a child one side lacks becomes
// nullable), an element nullable on either side stays nullable; any other
// pair keeps the held field.
tessmar::Field join_layouts(const tessmar::Field& held, const tessmar::Field& next) {
  const tessmar::Field* a = struct_element(held);
  const tessmar::Field* b = struct_element(next);
  // Also ends the recursion: equal fields and pairs that are not both series of structs give back
  // the held field unchanged.
  if (a == nullptr || b == nullptr || held == next) return held;
  const std::span<const tessmar::Field> ours = a->dtype().children();
  const std::span<const tessmar::Field> theirs = b->dtype().children();
  const auto find = [](std::span<const tessmar::Field> in, std::string_view name) -> const tessmar::Field* {
    const auto hit = std::find_if(in.begin(), in.end(), [&](const tessmar::Field& f) { return f.name() == name; });
    return hit == in.end() ? nullptr : &*hit;
  };
  std::vector<tessmar::Field> children;
  children.reserve(ours.size() + theirs.size());
  // The held side's children come first in their own order and the other side's extra ones follow.
  // Joining A, B with B, C gives A, B, C, where A and C become nullable and B stays required if
  // both sides require it.
  for (const tessmar::Field& child : ours) {
    const tessmar::Field* other = find(theirs, child.name());
    tessmar::Field joined = other != nullptr ? join_layouts(child, *other) : child;
    joined.set_nullable(other == nullptr || child.nullable() || other->nullable());
    children.push_back(std::move(joined));
  }
  for (const tessmar::Field& child : theirs) {
    if (find(ours, child.name()) != nullptr) continue;
    tessmar::Field copy = child;
    copy.set_nullable(true);
    children.push_back(std::move(copy));
  }
  // The element's name and metadata come from the held side; the other side adds children and
  // nullability.
  tessmar::Field item(a->small_name(), DataType::struct_unchecked(std::move(children)),
                      a->nullable() || b->nullable(), a->metadata());
  return with_item(held, std::move(item));
}

// A value laid out under `from` put in the layout of `to`, which
// `join_layouts` built from it: Struct elements take `to`'s children by
// name, a child `from` lacks null.
Scalar fit_layout(Scalar value, const tessmar::Field& from, const tessmar::Field& to) {
  if (value.is_null() || from == to) return value;
  const tessmar::Field* source = struct_element(from);
  const tessmar::Field* target = struct_element(to);
  const ScalarList* elements = value.items();
  if (source == nullptr || target == nullptr || elements == nullptr) return value;
  const std::span<const tessmar::Field> have = source->dtype().children();
  const std::span<const tessmar::Field> want = target->dtype().children();
  ScalarList out;
  out.reserve(elements->size());
  for (const Scalar& element : *elements) {
    const ScalarList* members = element.is_null() ? nullptr : element.items();
    // A null element, or one that is not a list, has no members to rearrange and passes through as
    // it is.
    if (members == nullptr) {
      out.push_back(element);
      continue;
    }
    ScalarList fitted;
    fitted.reserve(want.size());
    for (const tessmar::Field& child : want) {
      Scalar member;
      // The second bound covers an element with fewer values than its layout has children; the
      // members it lacks become null.
      for (std::size_t i = 0; i < have.size() && i < members->size(); ++i) {
        if (have[i].name() == child.name()) {
          member = fit_layout((*members)[i], have[i], child);
          break;
        }
      }
      fitted.push_back(std::move(member));
    }
    out.push_back(Scalar::serie(std::move(fitted)));
  }
  return Scalar::serie(std::move(out));
}

std::string_view occurrence_name(const tessmar::Field& group) {
  const DataTypeTag kind = group.dtype().tag();
  if (kind == DataTypeTag::Serie || kind == DataTypeTag::LargeSerie) return group.dtype().item().name();
  return "item";
}

}  // namespace

// Folds from the inside out: the occurrences of a group become rows first, and their fields are
// then united into one struct type for the group. The fields and values returned have the same
// length and order as the entries. An error in a nested occurrence ends the whole fold.
Result<RowPieces> entries_to_row(Entries entries) {
  RowPieces out;
  out.fields.reserve(entries.size());
  out.values.reserve(entries.size());
  for (RowEntry& entry : entries) {
    if (!entry.is_group()) {
      out.fields.push_back(std::move(entry.field));
      out.values.push_back(std::move(entry.value));
      continue;
    }
    std::vector<std::optional<RowPieces>> folded;
    folded.reserve(entry.occurrences.size());
    bool any_present = false;
    bool any_absent = false;
    for (RowOccurrence& slot : entry.occurrences) {
      if (!slot) {
        folded.emplace_back(std::nullopt);
        any_absent = true;
        continue;
      }
      TM_ASSIGN_OR_RETURN(RowPieces pieces, entries_to_row(std::move(*slot)));
      folded.emplace_back(std::move(pieces));
      any_present = true;
    }
    // Without a present occurrence there are no member fields to build a type from. A group with
    // no slots keeps its field as it is and gets an empty serie; two absent slots give a serie of
    // two nulls.
    if (!any_present) {
      // Only absent occurrences: the group keeps its type, its element made
      // nullable for the nulls it now holds.
      if (!entry.occurrences.empty()) entry.field = with_nullable_item(std::move(entry.field));
      out.values.push_back(Scalar::serie(ScalarList(entry.occurrences.size())));
      out.fields.push_back(std::move(entry.field));
      continue;
    }
    // The member union across the occurrences, each member nullable: a
    // member only null values state takes the layout of one that states a
    // value, and retyped groups of one name join their layouts.
    std::vector<tessmar::Field> members;
    // Runs parallel to members and tells whether the layout held there came from a field with a
    // value.
    std::vector<bool> stated;
    // Occurrences A=1, B=null and B=2, C=3 give the members A, B, C. B enters from the first
    // occurrence as not stated and takes its field from the second, which has a value. The
    // elements become 1, null, null and null, 2, 3.
    for (const auto& pieces : folded) {
      if (!pieces) continue;
      for (std::size_t i = 0; i < pieces->fields.size(); ++i) {
        const tessmar::Field& member = pieces->fields[i];
        const bool has_value = !pieces->values[i].is_null();
        const auto known = std::find_if(members.begin(), members.end(),
                                        [&](const tessmar::Field& m) { return m.name() == member.name(); });
        if (known == members.end()) {
          tessmar::Field copy = member;
          copy.set_nullable(true);
          members.push_back(std::move(copy));
          stated.push_back(has_value);
          continue;
        }
        // A null brings no layout of its own, so it must not alter a member that is already known.
        if (!has_value) continue;
        const std::size_t at = static_cast<std::size_t>(known - members.begin());
        if (stated[at]) {
          *known = join_layouts(*known, member);
        } else {
          *known = member;
          known->set_nullable(true);
          stated[at] = true;
        }
      }
    }
    // A second pass is needed because the layout of a member can still change until the last
    // occurrence has been seen.
    ScalarList elements;
    elements.reserve(folded.size());
    for (auto& pieces : folded) {
      if (!pieces) {
        // An absent slot becomes a null element, so the later occurrences keep their positions.
        elements.emplace_back();
        continue;
      }
      ScalarList values;
      values.reserve(members.size());
      for (const tessmar::Field& member : members) {
        Scalar value;
        for (std::size_t i = 0; i < pieces->fields.size(); ++i) {
          if (pieces->fields[i].name() == member.name()) {
            // The value was laid out under its own occurrence's field and is rearranged to fit the
            // united one.
            value = fit_layout(std::move(pieces->values[i]), pieces->fields[i], member);
            break;
          }
        }
        values.push_back(std::move(value));
      }
      elements.push_back(Scalar::serie(std::move(values)));
    }
    const tessmar::Field& group = entry.field;
    // The element is nullable exactly when a slot was absent, whatever the group's earlier type
    // said.
    tessmar::Field occurrence(SmallString(occurrence_name(group)), DataType::struct_unchecked(std::move(members)),
                              any_absent);
    DataType retyped = group.dtype().tag() == DataTypeTag::LargeSerie ? DataType::new_large_serie(std::move(occurrence))
                                                                      : DataType::new_serie(std::move(occurrence));
    out.fields.emplace_back(group.small_name(), std::move(retyped), group.nullable(), group.metadata());
    out.values.push_back(Scalar::serie(std::move(elements)));
  }
  return out;
}

// Writes the number of occurrences of each group into its counter leaf, nested groups first.
// Absent slots count as well: a group with one present and one absent slot is given 2. A failure
// leaves the counters written so far in place.
Status set_group_counters(Entries& entries, const FixRegistry& registry) {
  for (RowEntry& entry : entries) {
    if (!entry.is_group()) continue;
    for (RowOccurrence& slot : entry.occurrences) {
      if (slot) TM_TRY(set_group_counters(*slot, registry));
    }
  }
  // The counts are gathered before anything is written, because a new counter leaf is appended to
  // the same list and would invalidate the loop over it.
  std::vector<std::pair<std::uint32_t, std::size_t>> counts;
  for (const RowEntry& entry : entries) {
    if (!entry.is_group()) continue;
    if (const auto counter = field::tag_and_counter(registry, entry.field).second) {
      counts.emplace_back(*counter, entry.occurrences.size());
    }
  }
  for (const auto& [counter, slots] : counts) {
    const tessmar::Field* definition = registry.field_by_tag(counter);
    // A counter that the registry does not define has no field to write the number under, so the
    // group is left without one.
    if (definition == nullptr) continue;
    tessmar::Field copy = *definition;
    copy.set_nullable(false);
    const auto capped = std::min<std::size_t>(slots, static_cast<std::size_t>(std::numeric_limits<std::int64_t>::max()));
    // Brings the count into the canonical form for the counter's own type, which may differ from a
    // 64-bit integer; this conversion can fail.
    TM_ASSIGN_OR_RETURN(Scalar value,
                  value::canonical::canonical_for_field(copy, Scalar::i64(static_cast<std::int64_t>(capped))));
    // A leaf that already holds the counter is replaced where it stands, and otherwise a new one
    // goes to the end of the list.
    const auto at = find_by_tag(entries, counter, copy.name());
    set_or_push_entry(entries, at, RowEntry::leaf(std::move(copy), std::move(value)));
  }
  return Status();
}

// ---- merging ----

namespace {

// The tag needs the flag beside it, since an entry may have neither a tag nor a counter and is
// then matched by name.
struct EntryKey {
  bool has_tag = false;
  std::uint32_t tag = 0;
  friend bool operator==(const EntryKey&, const EntryKey&) = default;
};

EntryKey key_of(const FixRegistry& registry, const RowEntry& entry) {
  const auto [tag, counter] = field::tag_and_counter(registry, entry.field);
  // A group goes by its counter and falls back to its tag; a leaf goes by its tag alone.
  if (entry.is_group() && counter) return {true, *counter};
  if (tag) return {true, *tag};
  return {};
}

// Defines the match that both lookups must answer. A group and a leaf do not match here, and two
// tags decide alone, even if the names agree. The loose name counts when at least one side has no
// tag.
bool entries_match(const RowEntry& target, const EntryKey& target_key, const RowEntry& arriving,
                   const EntryKey& arriving_key) {
  if (target.is_group() != arriving.is_group()) return false;
  if (target_key.has_tag && arriving_key.has_tag) return target_key.tag == arriving_key.tag;
  return string::names_match_loosely(target.field.name(), arriving.field.name());
}

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::uint64_t name_hash(std::string_view name) { return registry::folded_name_hash(name, registry::kNameSeed); }

// Flips the lowest bit for a group, so a leaf and a group with the same value get different
// hashes.
std::uint64_t kind_key(bool group, std::uint64_t value) { return registry::mix64(value) ^ (group ? 1u : 0u); }

struct SlotKey {
  bool group = false;
  std::uint64_t value = 0;
  friend bool operator==(const SlotKey&, const SlotKey&) = default;
};
struct SlotKeyHash {
  std::size_t operator()(const SlotKey& k) const noexcept { return static_cast<std::size_t>(kind_key(k.group, k.value)); }
};
using NameMap = std::unordered_map<SlotKey, std::size_t, SlotKeyHash>;

enum class NameProbe : std::uint8_t { Found, Absent, Collision };

// The positions of a merge target by key tag and by folded name.
class EntryIndex {
 public:
  void insert(std::size_t position, const RowEntry& entry, const EntryKey& key) {
    const bool group = entry.is_group();
    const std::string_view name = entry.field.name();
    if (!is_ascii(name)) all_ascii = false;
    const std::uint64_t hash = name_hash(name);
    // Tagged and untagged entries are kept apart because a tagged arrival may match by name only
    // an entry without a tag.
    if (key.has_tag) {
      tags.try_emplace(SlotKey{group, key.tag}, position);
    } else {
      untagged_names.try_emplace(SlotKey{group, hash}, position);
    }
    all_names.try_emplace(SlotKey{group, hash}, position);
  }

  // Two names can share a hash, so the name at the stored position is compared before it is
  // accepted. A collision is reported separately from a miss because another entry further on may
  // still match.
  std::pair<NameProbe, std::size_t> find_name(const NameMap& map, bool group, std::uint64_t hash,
                                              const Entries& target, std::string_view name) const {
    const auto found = map.find(SlotKey{group, hash});
    if (found == map.end()) return {NameProbe::Absent, 0};
    if (!string::names_match_loosely(target[found->second].field.name(), name)) return {NameProbe::Collision, 0};
    return {NameProbe::Found, found->second};
  }

  // Starts from an empty index, which also resets all_ascii, so a non-ASCII name that has since
  // been replaced no longer rules out the index.
  void rebuild(const Entries& target, const std::vector<EntryKey>& keys) {
    *this = EntryIndex();
    for (std::size_t i = 0; i < target.size(); ++i) insert(i, target[i], keys[i]);
  }

  NameMap tags;
  NameMap untagged_names;
  NameMap all_names;
  bool all_ascii = true;
};

std::optional<std::size_t> linear_match(const Entries& target, const std::vector<EntryKey>& keys,
                                        const RowEntry& arriving, const EntryKey& key) {
  for (std::size_t i = 0; i < target.size(); ++i) {
    if (entries_match(target[i], keys[i], arriving, key)) return i;
  }
  return std::nullopt;
}

// Answers the match the linear walk would, through the index when it can.
std::optional<std::size_t> indexed_match(const EntryIndex& index, const Entries& target,
                                         const std::vector<EntryKey>& keys, const RowEntry& arriving,
                                         const EntryKey& key) {
  const std::string_view name = arriving.field.name();
  // One non-ASCII name in the target or the arrival is enough to leave the answer to the linear
  // walk, which compares the names themselves.
  if (!index.all_ascii || !is_ascii(name)) return linear_match(target, keys, arriving, key);
  const bool group = arriving.is_group();
  const std::uint64_t hash = name_hash(name);
  if (key.has_tag) {
    const auto [probe, untagged] = index.find_name(index.untagged_names, group, hash, target, name);
    if (probe == NameProbe::Collision) return linear_match(target, keys, arriving, key);
    std::optional<std::size_t> best;
    if (probe == NameProbe::Found) best = untagged;
    const auto tagged = index.tags.find(SlotKey{group, key.tag});
    // Both a tag match and an untagged name match are valid, and the walk would stop at the
    // earlier one. With the name at position 4 and the tag at position 2, the answer is 2.
    if (tagged != index.tags.end() && (!best || tagged->second < *best)) best = tagged->second;
    return best;
  }
  // An arrival without a tag is compared by name with tagged and untagged entries alike, hence the
  // map that holds both.
  const auto [probe, position] = index.find_name(index.all_names, group, hash, target, name);
  if (probe == NameProbe::Collision) return linear_match(target, keys, arriving, key);
  if (probe == NameProbe::Absent) return std::nullopt;
  return position;
}

// A group and a null group-shaped value of one counter (else of loosely one
// name) stand for one member: the null states no occurrence. The position
// of the target's counterpart of such an arriving entry.
std::optional<std::size_t> group_or_null_match(const Entries& target, const FixRegistry& registry,
                                               const RowEntry& arriving) {
  const auto null_group = [](const RowEntry& entry) {
    return !entry.is_group() && entry.value.is_null() && field::is_group_shaped(entry.field);
  };
  if (!arriving.is_group() && !null_group(arriving)) return std::nullopt;
  const std::optional<std::uint32_t> counter = field::tag_and_counter(registry, arriving.field).second;
  for (std::size_t i = 0; i < target.size(); ++i) {
    const RowEntry& held = target[i];
    // A group looks for a null and a null looks for a group; two entries of the same kind have
    // already been compared by the ordinary match.
    if (arriving.is_group() ? !null_group(held) : !held.is_group()) continue;
    const std::optional<std::uint32_t> held_counter = field::tag_and_counter(registry, held.field).second;
    // Two known counters decide alone; the names are compared only when at least one side has no
    // counter.
    if (counter && held_counter) {
      if (*counter == *held_counter) return i;
    } else if (string::names_match_loosely(held.field.name(), arriving.field.name())) {
      return i;
    }
  }
  return std::nullopt;
}

}  // namespace

// Folds the arriving entries into the target one by one. What the target already states is kept:
// an arrival can fill a null, add an entry or add an occurrence, but it does not replace a
// non-null value. Because appended entries join the target at once, a later arrival can also match
// an earlier one from the same list.
void merge_entries(Entries& target, const FixRegistry& registry, Entries arriving, MergeLookup lookup,
                   NullGroups null_groups) {
  // Runs parallel to target and must change together with it, since both lookups read keys[i] for
  // target[i].
  std::vector<EntryKey> keys;
  keys.reserve(target.size() + arriving.size());
  for (const RowEntry& entry : target) keys.push_back(key_of(registry, entry));
  EntryIndex index;
  if (lookup == MergeLookup::Indexed) index.rebuild(target, keys);
  for (RowEntry& entry : arriving) {
    const EntryKey key = key_of(registry, entry);
    const auto at = lookup == MergeLookup::Indexed ? indexed_match(index, target, keys, entry, key)
                                                   : linear_match(target, keys, entry, key);
    if (!at) {
      if (const auto counterpart = null_groups == NullGroups::Pair ? group_or_null_match(target, registry, entry)
                                                                      : std::nullopt) {
        // A group takes the place of a null; a null adds nothing to a group.
        if (entry.is_group()) {
          target[*counterpart] = std::move(entry);
          keys[*counterpart] = key;
          // The entry at this position has turned from a leaf into a group, so what the index
          // holds for it is out of date.
          if (lookup == MergeLookup::Indexed) index.rebuild(target, keys);
        }
        continue;
      }
      target.push_back(std::move(entry));
      keys.push_back(key);
      if (lookup == MergeLookup::Indexed) index.insert(target.size() - 1, target.back(), key);
      continue;
    }
    RowEntry& into = target[*at];
    if (!into.is_group()) {
      if (!into.value.is_null() || entry.value.is_null()) continue;
      // The index depends on the name and the key. If both are unchanged, its positions remain
      // right and the rebuild over the whole target can be skipped.
      const bool renamed = into.field.name() != entry.field.name() || !(keys[*at] == key);
      into = std::move(entry);
      keys[*at] = key;
      if (renamed && lookup == MergeLookup::Indexed) index.rebuild(target, keys);
      continue;
    }
    // Occurrences are paired by position, not by content. A target with one slot that meets three
    // arriving ones grows to three, and the new slots are absent until filled below.
    if (into.occurrences.size() < entry.occurrences.size()) into.occurrences.resize(entry.occurrences.size());
    for (std::size_t j = 0; j < entry.occurrences.size(); ++j) {
      RowOccurrence& arriving_slot = entry.occurrences[j];
      // An absent arriving slot says nothing about its counterpart, so a present occurrence in the
      // target is kept.
      if (!arriving_slot) continue;
      RowOccurrence& target_slot = target[*at].occurrences[j];
      if (!target_slot) {
        target_slot = std::move(arriving_slot);
      } else {
        merge_entries(*target_slot, registry, std::move(*arriving_slot), lookup, null_groups);
      }
    }
  }
}

}  // namespace tessmar::fix::latest
