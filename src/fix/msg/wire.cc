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

void feed_u32(Xxh128& state, std::uint32_t value) {
  const unsigned char bytes[4] = {static_cast<unsigned char>(value >> 24), static_cast<unsigned char>(value >> 16),
                                  static_cast<unsigned char>(value >> 8), static_cast<unsigned char>(value)};
  state.write(bytes, sizeof bytes);
}

void feed_length(Xxh128& state, std::size_t length) {
  feed_u32(state, length > 0xFFFFFFFFULL ? 0xFFFFFFFFU : static_cast<std::uint32_t>(length));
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
      out.entries.reserve(items->size());
      for (const Scalar& occurrence : *items) {
        if (auto child = occurrence_entry(item, registry, occurrence)) out.entries.push_back(std::move(*child));
      }
      if (counter) {
        out.tag = *counter;
        out.value = std::to_string(items->size());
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

void emit_entries(std::span<const entry::WireEntry> entries, char separator, std::string& out) {
  for (const entry::WireEntry& entry : entries) {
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
  for (const entry::WireEntry& entry : entries) {
    if (is_header_trailer_tag(entry.tag)) continue;
    feed_u32(state, entry.tag);
    if (entry.tag == 0) {
      feed_length(state, entry.name.size());
      state.write(entry.name);
    }
    const std::string_view value = entry.value ? std::string_view(*entry.value) : std::string_view();
    feed_length(state, value.size());
    state.write(value);
    feed_length(state, entry.entries.size());
    feed_wire_entries(state, entry.entries);
  }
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
