#include "fix/msg/wire.h"

#include <algorithm>
#include <array>

#include "fix/crated.h"
#include "fix/field_edit.h"
#include "fix/memo/memo.h"
#include "fix/msg/message.h"
#include "fix/registry.h"
#include "xxhash/state.h"

namespace tessmar::fix {
namespace msg {
namespace {

constexpr std::array<std::uint32_t, 7> kHeaderTags = {8, 35, 49, 56, 34, 43, 52};
constexpr std::array<std::uint32_t, 23> kLiftedTags = {6,   11,  14,  17,  31,  32,  37,  38,  41,  44,  53,  117,
                                                       131, 151, 188, 189, 190, 191, 194, 195, 198, 262, 1003};
constexpr std::array<std::uint32_t, 3> kTrailerTags = {93, 89, 10};

std::uint32_t tag_of(const FixRegistry& registry, const tessmar::Field& field) {
  return field::tag_and_counter(registry, field).first.value_or(0);
}

}  // namespace

bool is_header_trailer_tag(std::uint32_t tag) {
  const auto& tags = crated::fixed_tags();
  return std::binary_search(tags.begin(), tags.end(), tag);
}

std::vector<entry::WireEntry> row_entries(const FixRegistry& registry, std::span<const tessmar::Field> children,
                                          const ScalarList& values) {
  const std::size_t count = std::min(children.size(), values.size());
  std::vector<std::uint32_t> counters;
  for (std::size_t i = 0; i < count; ++i) {
    if (!children[i].dtype().is_nested()) continue;
    if (const auto counter = field::tag_and_counter(registry, children[i]).second) counters.push_back(*counter);
  }
  std::vector<entry::WireEntry> out;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    if (!counters.empty() && !children[i].dtype().is_nested()) {
      const auto tag = field::tag_and_counter(registry, children[i]).first;
      if (tag && std::find(counters.begin(), counters.end(), *tag) != counters.end()) continue;
    }
    if (auto entry = entry_of_child(registry, children[i], values[i])) out.push_back(std::move(*entry));
  }
  return out;
}

namespace {

// The tags a tag=value reader takes as members of the group a counter
// opens: its dictionary group's member tags and nested counters, ascending.
std::vector<std::uint32_t> listed_member_tags(const FixRegistry& registry, std::uint32_t counter) {
  std::vector<std::uint32_t> tags;
  const tessmar::Field* group = registry.field_by_counter(counter);
  if (group == nullptr || (group->kind() != DataTypeTag::Serie && group->kind() != DataTypeTag::LargeSerie) ||
      group->dtype().item().kind() != DataTypeTag::Struct) {
    return tags;
  }
  for (const tessmar::Field& member : group->dtype().item().dtype().children()) {
    const auto [tag, nested] = field::tag_and_counter(registry, member);
    if (nested && member.dtype().is_nested()) {
      tags.push_back(*nested);
    } else if (tag) {
      tags.push_back(*tag);
    }
  }
  std::sort(tags.begin(), tags.end());
  return tags;
}

// Whether every member of every occurrence reads back by its tag: a tagged
// value the group lists, or a nested group of its own that reads back so.
bool occurrences_read_by_tags(const std::vector<entry::WireEntry>& occurrences, std::span<const std::uint32_t> listed) {
  for (const entry::WireEntry& occurrence : occurrences) {
    for (const entry::WireEntry& member : occurrence.entries) {
      if (member.by_path || !member.value || member.tag == 0) return false;
      if (!std::binary_search(listed.begin(), listed.end(), member.tag)) return false;
      if (!member.group && !member.entries.empty()) return false;
    }
  }
  return true;
}

}  // namespace

std::optional<entry::WireEntry> occurrence_entry(const tessmar::Field& item, const FixRegistry& registry,
                                                 const Scalar& occurrence) {
  if (item.kind() != DataTypeTag::Struct) return entry_of_child(registry, item, occurrence);
  const ScalarList* members = Scalar::is_sequence_kind(occurrence.kind()) ? occurrence.items() : nullptr;
  if (members == nullptr) return std::nullopt;
  entry::WireEntry out;
  out.tag = tag_of(registry, item);
  out.name = std::string(item.name());
  out.entries = row_entries(registry, item.dtype().children(), *members);
  return out;
}

std::optional<entry::WireEntry> entry_of_child(const FixRegistry& registry, const tessmar::Field& field,
                                               const Scalar& value) {
  if (value.kind() == ScalarKind::Null) return std::nullopt;
  const auto [tag, counter] = field::tag_and_counter(registry, field);
  entry::WireEntry out;
  out.tag = tag.value_or(0);
  out.name = std::string(field.name());
  switch (field.kind()) {
    case DataTypeTag::Serie:
    case DataTypeTag::LargeSerie: {
      const ScalarList* items = Scalar::is_sequence_kind(value.kind()) ? value.items() : nullptr;
      if (items == nullptr) return std::nullopt;
      const tessmar::Field& item = field.dtype().item();
      out.group = true;
      out.entries.reserve(items->size());
      for (const Scalar& occurrence : *items) {
        if (auto child = occurrence_entry(item, registry, occurrence)) out.entries.push_back(std::move(*child));
      }
      if (counter) {
        out.tag = *counter;
        out.value = std::to_string(items->size());
        // A counter the dictionary files no group for keeps the counted form
        // peers read; only a filed group whose listing misses a member goes
        // out under path keys, which a second reading places the same way.
        if (item.kind() == DataTypeTag::Struct) {
          const std::vector<std::uint32_t> listed = listed_member_tags(registry, *counter);
          out.by_path = !listed.empty() && !occurrences_read_by_tags(out.entries, listed);
        }
      } else {
        // Without a counter no tag reopens the group.
        out.by_path = item.kind() == DataTypeTag::Struct && !out.entries.empty();
      }
      return out;
    }
    case DataTypeTag::Struct: {
      const ScalarList* members = Scalar::is_sequence_kind(value.kind()) ? value.items() : nullptr;
      if (members == nullptr) return std::nullopt;
      out.entries = row_entries(registry, field.dtype().children(), *members);
      return out;
    }
    case DataTypeTag::Map:
    case DataTypeTag::SortedMap: {
      const ScalarPairs* pairs =
          value.kind() == ScalarKind::Map || value.kind() == ScalarKind::SortedMap ? value.entries() : nullptr;
      if (pairs == nullptr) return std::nullopt;
      for (const auto& [key, item] : *pairs) {
        const auto key_text = key.as_text();
        if (!key_text) continue;
        out.entries.push_back(entry::WireEntry{0, std::string(*key_text), entry::scalar_text(item), {}});
      }
      return out;
    }
    default:
      out.value = memo::field_codeset(registry, field, value);
      return out;
  }
}

namespace {

// Occurrences of one level, each with the path its members go under.
struct PathOccurrence {
  std::string prefix;
  std::span<const entry::WireEntry> members;
};

bool same_member(const entry::WireEntry& a, const entry::WireEntry& b) { return a.tag == b.tag && a.name == b.name; }

// The members of occurrences under their paths, member by member: every
// occurrence's value of the first member, then of the next, so that a reader
// meets the members in the order the occurrences hold them. A nested group's
// occurrences extend the path with their own index; an empty one writes
// nothing.
void emit_path_members(const std::vector<PathOccurrence>& occurrences, char separator, std::string& out) {
  std::vector<const entry::WireEntry*> order;
  for (const PathOccurrence& occurrence : occurrences) {
    for (const entry::WireEntry& member : occurrence.members) {
      const bool listed =
          std::any_of(order.begin(), order.end(), [&](const entry::WireEntry* seen) { return same_member(*seen, member); });
      if (!listed) order.push_back(&member);
    }
  }
  for (const entry::WireEntry* wanted : order) {
    std::vector<PathOccurrence> nested;
    for (const PathOccurrence& occurrence : occurrences) {
      for (const entry::WireEntry& member : occurrence.members) {
        if (!same_member(member, *wanted)) continue;
        if (member.group) {
          for (std::size_t at = 0; at < member.entries.size(); ++at) {
            nested.push_back({occurrence.prefix + member.name + "[" + std::to_string(at) + "].",
                              member.entries[at].entries});
          }
          continue;
        }
        if (member.value) {
          out.append(occurrence.prefix);
          if (member.tag > 0) out.append(std::to_string(member.tag));
          else out.append(member.name);
          out.push_back('=');
          out.append(*member.value);
          out.push_back(separator);
        }
        if (!member.entries.empty()) nested.push_back({occurrence.prefix, member.entries});
      }
    }
    if (!nested.empty()) emit_path_members(nested, separator, out);
  }
}

}  // namespace

void emit_entries(std::span<const entry::WireEntry> entries, char separator, std::string& out) {
  for (const entry::WireEntry& entry : entries) {
    if (entry.by_path) {
      std::vector<PathOccurrence> occurrences;
      occurrences.reserve(entry.entries.size());
      for (std::size_t at = 0; at < entry.entries.size(); ++at) {
        occurrences.push_back({entry.name + "[" + std::to_string(at) + "].", entry.entries[at].entries});
      }
      emit_path_members(occurrences, separator, out);
      continue;
    }
    if (entry.value) {
      if (entry.tag > 0) out.append(std::to_string(entry.tag));
      else out.append(entry.name);
      out.push_back('=');
      out.append(*entry.value);
      out.push_back(separator);
    }
    emit_entries(entry.entries, separator, out);
  }
}

void feed_wire_entries(Xxh128& state, std::span<const entry::WireEntry> entries) {
  entry::feed_entries(state, entries, &is_header_trailer_tag);
}

unsigned __int128 digest_entries(std::span<const std::span<const entry::WireEntry>> slices) {
  Xxh128 state(0);
  for (const auto slice : slices) feed_wire_entries(state, slice);
  return state.finish();
}

}  // namespace msg

void FixMsg::push_typed_wire_entry(std::vector<entry::WireEntry>& entries, std::uint32_t tag) const {
  if (tag == 52 && !header->stated_sendingtime) return;
  const std::optional<Scalar> fact = read_typed_fact(tag);
  if (!fact) return;
  const tessmar::Field* field = registry->field_by_tag(tag);
  std::optional<std::string> text =
      field != nullptr ? memo::field_codeset(*registry, *field, *fact) : entry::scalar_text(*fact);
  if (!text) return;
  entries.push_back(entry::WireEntry{tag, field != nullptr ? std::string(field->name()) : std::to_string(tag),
                                     std::move(text), {}});
}

std::pair<std::vector<entry::WireEntry>, std::size_t> FixMsg::typed_wire_entries() const {
  std::vector<entry::WireEntry> entries;
  entries.reserve(msg::kHeaderTags.size() + msg::kLiftedTags.size() + msg::kTrailerTags.size());
  for (const std::uint32_t tag : msg::kHeaderTags) push_typed_wire_entry(entries, tag);
  for (const std::uint32_t tag : msg::kLiftedTags) push_typed_wire_entry(entries, tag);
  const std::size_t split = entries.size();
  for (const std::uint32_t tag : msg::kTrailerTags) push_typed_wire_entry(entries, tag);
  return {std::move(entries), split};
}

std::shared_ptr<const std::vector<entry::WireEntry>> FixMsg::row_wire_entries() const {
  if (auto built = cached_projection()) return built;
  std::lock_guard lock(guard_);
  if (auto built = cached_projection()) return built;
  const ScalarList* values = row_values();
  auto entries = std::make_shared<const std::vector<entry::WireEntry>>(
      values != nullptr && root.kind() == DataTypeTag::Struct
          ? msg::row_entries(*registry, root.dtype().children(), *values)
          : std::vector<entry::WireEntry>{});
  store_projection(entries);
  return entries;
}

std::string FixMsg::into_bytes(char separator) const {
  const auto [typed, split] = typed_wire_entries();
  const auto rows = row_wire_entries();
  std::string out;
  const std::span<const entry::WireEntry> all(typed);
  msg::emit_entries(all.first(split), separator, out);
  msg::emit_entries(*rows, separator, out);
  msg::emit_entries(all.subspan(split), separator, out);
  return out;
}

Result<std::string> FixMsg::into_text(char32_t separator) const {
  const auto [typed, split] = typed_wire_entries();
  const auto rows = row_wire_entries();
  std::string out;
  const std::span<const entry::WireEntry> all(typed);
  TM_TRY(entry::emit_entries_text(all.first(split), separator, out));
  TM_TRY(entry::emit_entries_text(*rows, separator, out));
  TM_TRY(entry::emit_entries_text(all.subspan(split), separator, out));
  return out;
}

unsigned __int128 FixMsg::digest() const {
  const auto [typed, split] = typed_wire_entries();
  const auto rows = row_wire_entries();
  const std::span<const entry::WireEntry> all(typed);
  const std::array<std::span<const entry::WireEntry>, 3> slices = {all.first(split), std::span(*rows),
                                                                    all.subspan(split)};
  return msg::digest_entries(slices);
}

}  // namespace tessmar::fix
