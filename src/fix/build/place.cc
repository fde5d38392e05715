#include <algorithm>
#include <charconv>
#include <cstring>
#include <functional>

#include "datatype/datatype.h"
#include "fix/build/frame.h"
#include "fix/build/members.h"
#include "fix/build/frame_builder.h"
#include "fix/catalog.h"
#include "fix/codec/pairs.h"
#include "fix/document.h"
#include "fix/field_edit.h"
#include "fix/memo/memo.h"
#include "fix/msgtype.h"
#include "fix/registry.h"
#include "string/loose.h"
#include "unicode/unicode.h"
#include "value/canonical.h"

namespace tessmar::fix::build {

namespace {

constexpr std::uint32_t kMicTag = 65060;

std::uint64_t name_hash(std::string_view name) { return std::hash<std::string_view>{}(name); }

tessmar::Field text_field(std::string_view name) {
  return tessmar::Field(SmallString(name), DataType(DataTypeTag::Utf8String), true);
}

std::optional<std::uint32_t> key_tag(std::string_view text) {
  const auto tag = catalog::parse_tag(text);
  if (!tag) return std::nullopt;
  return static_cast<std::uint32_t>(*tag);
}

bool is_clock_tag(std::uint32_t tag) { return tag == 52 || tag == 60; }

// What a key resolved to.
struct Resolved {
  // Every resolution states its field; the default is never read.
  tessmar::Field field = tessmar::Field(SmallString(), DataType(), true);
  const void* identity = nullptr;
  std::uint32_t tag = 0;
  bool carries_tag = false;
  // 0 for the own name; k for the k-th alternate spelling.
  std::uint32_t rank = 0;
  // A view of the key being placed, which outlives the resolution.
  std::string_view spelling;
  bool known = false;
};

// The dictionary's key lookup: a plain name through the name memo, anything
// holding "." or "[" through the registry's key reader.
const tessmar::Field* dotted_lookup(const FixRegistry& registry, std::string_view key) {
  if (key.find('.') == std::string_view::npos && key.find('[') == std::string_view::npos) {
    const memo::NameResolution resolution = memo::definition_by_name(registry, key);
    if (resolution.scalar) {
      if (const tessmar::Field* found = registry.field_by_id(resolution.scalar->id)) return found;
    }
  }
  return registry.field_by_key(key);
}

// The rank of a key among a definition's alternate spellings; none when the
// key matches none of them.
std::optional<std::uint32_t> alternate_rank(const tessmar::Field& field, std::string_view key) {
  const auto names = field.metadata().get_by_key("FIX:names");
  if (!names) return std::nullopt;
  const auto body = document::scan_plain_string_array(*names, "names", "FIX:names");
  if (!body.ok()) return std::nullopt;
  std::size_t cursor = 0;
  std::uint32_t rank = 0;
  while (const auto word = document::next_plain_string(body.value(), cursor)) {
    ++rank;
    if (string::names_match_loosely(*word, key)) return rank;
  }
  return std::nullopt;
}

Resolved field_for_name(const FrameBuilder& builder, std::string_view key) {
  Resolved out;
  out.spelling = key;
  const FixRegistry& registry = *builder.registry;
  // A key the dictionary does not know by its own spelling, whose folded
  // form names a definition, is that definition: held under the folded name
  // it would read back as the definition anyway.
  const tessmar::Field* found = dotted_lookup(registry, key);
  if (found == nullptr) {
    const std::string folded = folded_key(key);
    if (folded != key) found = dotted_lookup(registry, folded);
  }
  if (found != nullptr) {
    out.field = *found;
    out.identity = found;
    out.known = true;
    if (auto tag = field::stated_tag(*found); tag.ok() && tag.value()) {
      out.tag = *tag.value();
      out.carries_tag = true;
    }
    if (!string::names_match_loosely(found->name(), key) && !key_tag(key)) {
      if (const auto rank = alternate_rank(*found, key)) out.rank = *rank;
    }
    return out;
  }
  if (builder.definition != nullptr) {
    const auto hashed = registry::folded_name_hash(key, kMemberNameSeed);
    const auto position = builder.definition->member_name_index.find(hashed);
    const auto children = builder.definition->field.dtype().children();
    if (position != builder.definition->member_name_index.end() && position->second < children.size() &&
        string::names_match_loosely(children[position->second].name(), key)) {
      const tessmar::Field& child = children[position->second];
      out.field = child;
      out.known = true;
      if (auto tag = field::stated_tag(child); tag.ok() && tag.value()) {
        out.tag = *tag.value();
        out.carries_tag = true;
      }
      return out;
    }
  }
  out.field = text_field(folded_key(key));
  if (const auto tag = key_tag(key)) {
    out.tag = *tag;
    out.carries_tag = true;
  }
  return out;
}

// The tag of a definition the builder's dotted-name memo records for a name.
std::optional<std::uint32_t> dotted_clock_tag(const FrameBuilder& builder, std::string_view name) {
  for (const DottedName& dotted : builder.dotted) {
    if (dotted.name == name) return dotted.tag;
  }
  return std::nullopt;
}

// The group a field opens: the field itself when nested or counted.
bool opens_group(const tessmar::Field& field) {
  if (field.dtype().is_nested()) return true;
  auto counter = field::stated_counter(field);
  return counter.ok() && counter.value().has_value();
}

std::vector<std::uint32_t> group_member_tags(const tessmar::Field& group) {
  std::vector<std::uint32_t> tags;
  const DataType* entry = &group.dtype();
  if (entry->tag() == DataTypeTag::Serie || entry->tag() == DataTypeTag::LargeSerie) {
    entry = &entry->item().dtype();
  }
  if (entry->tag() != DataTypeTag::Struct) return tags;
  msgtype::MemberCursor cursor{entry->children()};
  while (const auto tag = tagged_members_next(cursor)) tags.push_back(*tag);
  return tags;
}

// The occurrences a group read by its counter already holds as one settled
// value, turned back into occurrences of settled members, so that a key that
// addresses an occurrence by index reaches them instead of replacing them.
void reopen_settled_occurrences(PendingField& group) {
  if (!group.occurrences.empty() || group.values.size() != 1) return;
  const DataTypeTag kind = group.field.dtype().tag();
  if (kind != DataTypeTag::Serie && kind != DataTypeTag::LargeSerie) return;
  const tessmar::Field& item = group.field.dtype().item();
  if (item.kind() != DataTypeTag::Struct) return;
  const Scalar& held = group.values.front();
  if (held.kind() != ScalarKind::Serie || held.items() == nullptr) return;
  const auto& members = item.dtype().children();
  for (const Scalar& row : *held.items()) {
    if (!Scalar::is_sequence_kind(row.kind()) || row.items() == nullptr || row.items()->size() != members.size()) return;
  }
  std::vector<PendingOccurrence> occurrences;
  occurrences.reserve(held.items()->size());
  for (const Scalar& row : *held.items()) {
    PendingOccurrence occurrence;
    for (std::size_t i = 0; i < members.size(); ++i) {
      const Scalar& value = (*row.items())[i];
      if (value.is_null()) continue;
      PendingField member;
      member.field = members[i];
      member.values.push_back(value);
      // A nested group reopens too: its rows then settle in the same key
      // order that a reading of the whole group by its keys gives them.
      reopen_settled_occurrences(member);
      occurrence.push_back(std::move(member));
    }
    occurrences.push_back(std::move(occurrence));
  }
  group.occurrences = std::move(occurrences);
  group.values.clear();
  group.is_group = true;
}

// The occurrence at an index, created (with the empty ones before it) when missing.
PendingOccurrence& occurrence_at(PendingField& group, std::size_t index) {
  reopen_settled_occurrences(group);
  if (group.occurrences.size() <= index) group.occurrences.resize(index + 1);
  return group.occurrences[index];
}

PendingField& occurrence_member(PendingOccurrence& occurrence, tessmar::Field field, std::uint32_t tag,
                                bool carries_tag, const void* identity) {
  for (PendingField& member : occurrence) {
    if (member.field.name() == field.name()) return member;
  }
  occurrence.push_back(
      PendingField{.field = std::move(field), .tag = tag, .carries_tag = carries_tag, .identity = identity});
  return occurrence.back();
}

void note_pair(FrameBuilder& builder, std::int32_t number) {
  if (builder.segment_mode || builder.note == NoteState::Noted) return;
  builder.arrival.push_back(builder.note == NoteState::NoteZero ? 0 : number);
  builder.note = NoteState::Noted;
}

std::int32_t noted_tag(std::uint32_t tag) { return static_cast<std::int32_t>(tag); }

// Removes control characters other than TAB, and U+FFFD.
std::string clean_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    const auto decoded = unicode::decode_utf8(text.substr(at));
    const std::size_t length = decoded ? decoded->length : 1;
    const char32_t c = decoded ? decoded->code_point : 0xFFFD;
    const bool control = (c <= 31 && c != U'\t') || (c >= 127 && c <= 159) || c == 0xFFFD;
    if (!control) out.append(text.substr(at, length));
    at += length;
  }
  return out;
}

bool needs_cleaning(std::string_view text) {
  // Eight bytes at a time: a word with no byte below 0x20 and none from 0x7F
  // up holds nothing to clean. The bytes from the first other word on are
  // read one by one.
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  std::size_t at = 0;
  for (; at + 8 <= text.size(); at += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + at, 8);
    const std::uint64_t below_space = (word - kOnes * 0x20) & ~word & kHigh;
    const std::uint64_t from_delete = (word | (word + kOnes)) & kHigh;
    if ((below_space | from_delete) != 0) break;
  }
  for (; at < text.size(); ++at) {
    const auto c = static_cast<unsigned char>(text[at]);
    if ((c < 32 && c != '\t') || c >= 127) return true;
  }
  return false;
}

Scalar type_clock(FrameBuilder& builder, const tessmar::Field& field, const void* identity, std::uint32_t tag,
                  std::string_view raw, std::string_view text) {
  auto fail = [&](const Error& error) {
    if (!builder.first_clock_failure) builder.first_clock_failure = error;
    return Scalar();
  };
  if (Status column = field::check_clock_column(field, tag); !column.ok()) return fail(column.error());
  if (auto stated = field::column_tag(field, *builder.registry); !stated.ok()) return fail(stated.error());
  if (!unicode::is_valid_utf8(raw)) return fail(clock_failure_record(field, "expected valid UTF-8"));
  if (unicode::trim_white_space(text).empty()) {
    return fail(clock_failure_record(field, "expected " + field.dtype().display() + ", got an empty text"));
  }
  auto typed = memo::null_spellings(*builder.registry, field, identity, raw, text);
  if (!typed.ok()) return fail(clock_failure_record(field, typed.error().display()));
  return std::move(typed).value();
}

Scalar type_pair_value(FrameBuilder& builder, const Resolved& resolved, std::string_view raw, std::string_view text) {
  if (resolved.carries_tag && is_clock_tag(resolved.tag) && resolved.known) {
    return type_clock(builder, resolved.field, resolved.identity, resolved.tag, raw, text);
  }
  if (resolved.field.name().find('.') != std::string_view::npos) {
    if (const auto tag = dotted_clock_tag(builder, resolved.field.name()); tag && is_clock_tag(*tag)) {
      auto canonical = value::canonical::canonical_for_field(resolved.field, Scalar::utf8(text));
      return canonical.ok() ? std::move(canonical).value() : Scalar();
    }
  }
  if (const auto tag = key_tag(resolved.spelling)) {
    return type_tag_text(builder, resolved.field, resolved.identity, *tag, raw, text);
  }
  return type_wire_text(builder, resolved.field, resolved.identity, raw, text);
}

tessmar::Field aliased_text_field(std::string_view spelling, const tessmar::Field& target) {
  tessmar::Field aliased = text_field(folded_key(spelling));
  (void)field::set_alias(aliased, target.name());
  return aliased;
}

Scalar as_text_value(const Scalar& value) {
  if (value.is_null() || Scalar::is_text_kind(value.kind())) return value;
  const auto text = Scalar::text_form(true, value);
  return text ? Scalar::utf8(text->view()) : Scalar();
}

// The pending field a resolved root key lands in, by the spelling's rank.
void land(FrameBuilder& builder, Resolved resolved, Scalar value, std::optional<std::size_t> position,
          std::int32_t noted) {
  if (resolved.known) resolved.field.set_nullable(false);
  const bool group = resolved.known && opens_group(resolved.field);
  const std::string_view field_name = resolved.field.name();
  PendingField& pending =
      pending_field_for(builder, resolved.field, resolved.tag, resolved.carries_tag, resolved.identity);
  const std::uint32_t held_rank = pending.alias ? alternate_rank(pending.field, *pending.alias).value_or(0) : 0;
  const auto put = [&](PendingField& target, Scalar v) {
    if (position) {
      set_slot_at(target, *position, std::move(v));
    } else {
      push_slot_value(target, std::move(v));
    }
  };
  // A null states nothing, under whichever spelling: values of nulls alone
  // hold the field for no spelling, and a null under another spelling than
  // the held one displaces nothing and lands nowhere (an emission, which
  // writes no null, could not state it again).
  const bool nulls_only = !position && !pending.absent() &&
                          std::all_of(pending.values.begin(), pending.values.end(),
                                      [](const Scalar& held) { return held.is_null(); });
  if (nulls_only && resolved.rank != held_rank) {
    pending.values.clear();
    pending.alias.reset();
  }
  if (pending.absent()) {
    if (resolved.rank > 0) pending.alias = std::string(resolved.spelling);
    put(pending, std::move(value));
  } else if (resolved.rank == held_rank) {
    put(pending, std::move(value));
  } else if (!position && value.is_null()) {
    if (resolved.rank > held_rank) noted = 0;
  } else if (resolved.rank > held_rank) {
    tessmar::Field aliased = aliased_text_field(resolved.spelling, pending.field);
    PendingField& beside = pending_field_for(builder, std::move(aliased), 0, false);
    put(beside, as_text_value(value));
    noted = 0;
  } else {
    // A better spelling: the held values move out beside the field.
    PendingField* target = &pending_field_for(builder, resolved.field, 0, false);
    PendingValues held = std::move(target->values);
    target->values.clear();
    const std::string displaced = target->alias ? *target->alias : std::string(field_name);
    target->alias.reset();
    if (resolved.rank > 0) target->alias = std::string(resolved.spelling);
    put(*target, std::move(value));
    tessmar::Field aliased = aliased_text_field(displaced, target->field);
    PendingField& beside = pending_field_for(builder, std::move(aliased), 0, false);
    for (Scalar& v : held) push_slot_value(beside, as_text_value(v));
  }
  if (group) pending_text_field(builder, field_name, 0).is_group = true;
  note_pair(builder, noted);
}

bool is_mic_text(std::string_view text) {
  text = unicode::trim_white_space(text);
  if (text.size() != 4) return false;
  return std::all_of(text.begin(), text.end(), [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); });
}

// A root name or tag key with a non-group field: empty values, typing, landing.
void place_resolved(FrameBuilder& builder, Resolved resolved, std::string_view raw, std::string_view text,
                    std::optional<std::size_t> position) {
  if (raw.empty()) {
    const bool clock = (resolved.known && resolved.carries_tag && is_clock_tag(resolved.tag)) ||
                       [&] {
                         if (resolved.spelling.find('.') == std::string_view::npos) return false;
                         const auto r = memo::definition_by_name(*builder.registry, resolved.spelling);
                         return r.qualified && is_clock_tag(r.qualified->tag);
                       }();
    if (!clock) return;
  }
  if (resolved.known && resolved.tag == kMicTag && resolved.rank > 0 && !is_mic_text(text)) {
    builder.anomalies.push_back(
        {SmallString(folded_key(resolved.spelling)), SmallString("expected an ISO 10383 MIC, got " + std::string(text))});
    tessmar::Field aliased = aliased_text_field(resolved.spelling, resolved.field);
    PendingField& beside = pending_field_for(builder, std::move(aliased), 0, false);
    push_slot_value(beside, Scalar::utf8(text));
    note_pair(builder, 0);
    return;
  }
  if (resolved.field.name().find('.') != std::string_view::npos) note_dotted_name(builder, resolved.field, raw);
  Scalar value = type_pair_value(builder, resolved, raw, text);
  const std::int32_t noted =
      position || resolved.rank > 0 || !resolved.carries_tag ? 0 : noted_tag(resolved.tag);
  land(builder, std::move(resolved), std::move(value), position, noted);
}

// The key's form.
struct KeyForm {
  enum class Kind : std::uint8_t { Plain, Indexed, Path, TooLarge } kind = Kind::Plain;
  std::string_view name;
  std::uint64_t index = 0;
  std::string_view index_text;
  std::string_view member;
};

KeyForm split_indexed_key(std::string_view key) {
  KeyForm form;
  form.name = key;
  if (key.empty() || key.front() == '#') return form;
  const std::size_t open = key.find('[');
  // An index needs a name before it.
  if (open == std::string_view::npos || open == 0) return form;
  const std::size_t close = key.find(']', open + 1);
  if (close == std::string_view::npos) return form;
  std::string_view digits = key.substr(open + 1, close - open - 1);
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return form;
  }
  // White space before the bracket is no part of the name, as around a key.
  const std::string_view name = unicode::trim_white_space(key.substr(0, open));
  if (name.empty()) return form;
  form.name = name;
  form.index_text = digits;
  std::uint64_t index = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), index);
  (void)end;
  const std::string_view after = key.substr(close + 1);
  form.kind = after.size() >= 2 && after.front() == '.' ? KeyForm::Kind::Path : KeyForm::Kind::Indexed;
  if (form.kind == KeyForm::Kind::Path) form.member = after.substr(1);
  if (ec != std::errc() || index > kMaxKeyIndex) {
    form.kind = KeyForm::Kind::TooLarge;
    return form;
  }
  form.index = index;
  return form;
}

// A group the key names at the root: its pending field, marked a group.
PendingField& root_group(FrameBuilder& builder, std::string_view name) {
  Resolved resolved = field_for_name(builder, name);
  if (resolved.known && resolved.identity != nullptr && opens_group(resolved.field)) {
    const auto* found = static_cast<const tessmar::Field*>(resolved.identity);
    std::uint32_t tag = 0;
    if (auto counter = field::stated_counter(*found); counter.ok() && counter.value()) tag = *counter.value();
    PendingField& pending = pending_field_for(builder, *found, tag, false, found);
    pending.is_group = true;
    return pending;
  }
  if (resolved.known && !opens_group(resolved.field)) {
    // A definition that opens no group (8[0].A, Symbol[0].A): the key names
    // a group of its own, which must not take the definition's own field.
    resolved.field = text_field(folded_key(name));
    resolved.identity = nullptr;
    resolved.tag = 0;
  }
  PendingField& pending = pending_field_for(builder, resolved.field, resolved.tag, false, resolved.identity);
  pending.is_group = true;
  return pending;
}

// The member a key names inside a group's element: the element's own child
// by a loose name or tag match, else the dictionary's answer.
Resolved resolve_path_member(const FrameBuilder& builder, const tessmar::Field& group, std::string_view key) {
  const DataType* entry = &group.dtype();
  if (entry->tag() == DataTypeTag::Serie || entry->tag() == DataTypeTag::LargeSerie) entry = &entry->item().dtype();
  const auto tag = key_tag(key);
  if (entry->tag() == DataTypeTag::Struct) {
    for (const tessmar::Field& member : entry->children()) {
      auto stated = field::stated_tag(member);
      const bool by_tag = tag && stated.ok() && stated.value() == *tag;
      if (by_tag || (!tag && string::names_match_loosely(member.name(), key))) {
        Resolved out;
        out.field = member;
        out.known = true;
        out.spelling = key;
        if (stated.ok() && stated.value()) {
          out.tag = *stated.value();
          out.carries_tag = true;
        }
        return out;
      }
    }
  }
  if (tag) {
    if (const tessmar::Field* found = builder.registry->field_by_tag(*tag)) {
      Resolved out;
      out.field = *found;
      out.identity = found;
      out.known = true;
      out.tag = *tag;
      out.carries_tag = true;
      out.spelling = key;
      return out;
    }
    Resolved out;
    out.field = text_field(key);
    out.spelling = key;
    return out;
  }
  return field_for_name(builder, key);
}

// The group of occurrences in a group's element that a key names by its
// counter's tag; none for any other key.
const tessmar::Field* nested_group_of_counter(const tessmar::Field& group, std::string_view key) {
  const auto tag = key_tag(key);
  if (!tag) return nullptr;
  const DataType* entry = &group.dtype();
  if (entry->tag() == DataTypeTag::Serie || entry->tag() == DataTypeTag::LargeSerie) entry = &entry->item().dtype();
  if (entry->tag() != DataTypeTag::Struct) return nullptr;
  for (const tessmar::Field& member : entry->children()) {
    const DataTypeTag kind = member.dtype().tag();
    if (kind != DataTypeTag::Serie && kind != DataTypeTag::LargeSerie) continue;
    if (member.dtype().item().kind() != DataTypeTag::Struct) continue;
    const auto counter = field::stated_counter(member);
    if (counter.ok() && counter.value() && *counter.value() == *tag) return &member;
  }
  return nullptr;
}

void too_large(FrameBuilder& builder, std::string_view key, std::string_view index) {
  builder.anomalies.push_back({SmallString(key), SmallString("expected an occurrence index of at most 65535, got " +
                                                             std::string(index))});
}

// Places a member key (possibly a deeper path) inside one occurrence.
void place_in_occurrence(FrameBuilder& builder, PendingField& group, PendingOccurrence& occurrence,
                         std::string_view full_key, std::string_view member_key, std::string_view raw,
                         std::string_view text, std::uint32_t depth) {
  const KeyForm form = split_indexed_key(member_key);
  if (form.kind == KeyForm::Kind::TooLarge) return too_large(builder, full_key, form.index_text);
  if (depth >= 64) return;
  if (form.kind == KeyForm::Kind::Path || form.kind == KeyForm::Kind::Indexed) {
    Resolved inner = resolve_path_member(builder, group.field, form.name);
    inner.field.set_nullable(false);
    PendingField& nested = occurrence_member(occurrence, inner.field, inner.tag, false, inner.identity);
    nested.is_group = true;
    if (form.kind == KeyForm::Kind::Indexed) {
      set_slot_at(nested, static_cast<std::size_t>(form.index), Scalar::utf8(text));
      return;
    }
    PendingOccurrence& inner_occurrence = occurrence_at(nested, static_cast<std::size_t>(form.index));
    return place_in_occurrence(builder, nested, inner_occurrence, full_key, form.member, raw, text, depth + 1);
  }
  // A bridge's spelling of a clock composes its tag at the root, and its
  // re-emission, by name, is read there: it is placed there from the start.
  if (member_key.find('.') != std::string_view::npos) {
    const memo::NameResolution clock = memo::definition_by_name(*builder.registry, member_key);
    if (clock.qualified && is_clock_tag(clock.qualified->tag)) {
      return place_resolved(builder, field_for_name(builder, member_key), raw, text, std::nullopt);
    }
  }
  // A nested group's counter stating none holds that group with no
  // occurrences, as its counted reading does; an emission states such a
  // group under path keys so.
  if (const tessmar::Field* nested = nested_group_of_counter(group.field, member_key); nested != nullptr &&
      !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c == '0'; })) {
    tessmar::Field field = *nested;
    field.set_nullable(false);
    PendingField& slot = occurrence_member(occurrence, std::move(field), 0, false, nullptr);
    if (slot.absent() && slot.occurrences.empty()) slot.values.push_back(Scalar::serie({}));
    return;
  }
  Resolved member = resolve_path_member(builder, group.field, member_key);
  if (member.known) member.field.set_nullable(false);
  const auto member_tag = key_tag(member_key);
  Scalar value = member_tag ? type_tag_text(builder, member.field, member.identity, *member_tag, raw, text)
                            : type_wire_text(builder, member.field, member.identity, raw, text);
  PendingField& slot = occurrence_member(occurrence, member.field, member.tag, member.carries_tag, member.identity);
  push_slot_value(slot, std::move(value));
}

void place_path(FrameBuilder& builder, std::string_view key, const KeyForm& form, std::string_view raw,
                std::string_view text) {
  PendingField& group = root_group(builder, form.name);
  PendingOccurrence& occurrence = occurrence_at(group, static_cast<std::size_t>(form.index));
  place_in_occurrence(builder, group, occurrence, key, form.member, raw, text, 1);
  note_pair(builder, 0);
}

void place_indexed(FrameBuilder& builder, const KeyForm& form, std::string_view raw, std::string_view text) {
  const tessmar::Field* found = dotted_lookup(*builder.registry, form.name);
  if (found != nullptr && opens_group(*found)) {
    PendingField& group = root_group(builder, form.name);
    set_slot_at(group, static_cast<std::size_t>(form.index), Scalar::utf8(text));
    note_pair(builder, 0);
    return;
  }
  place_resolved(builder, field_for_name(builder, form.name), raw, text, static_cast<std::size_t>(form.index));
}

// The pending field of an open group at a stack depth, created on the way.
PendingOccurrence& stack_occurrence(FrameBuilder& builder, std::size_t depth, PendingField*& group_out) {
  PendingField* group = nullptr;
  for (PendingField& pending : builder.pending) {
    if (pending.field.name() == builder.groups[0].name) {
      group = &pending;
      break;
    }
  }
  if (group == nullptr) group = &root_group(builder, builder.groups[0].name);
  PendingOccurrence* occurrence = &occurrence_at(*group, static_cast<std::size_t>(*builder.groups[0].current));
  for (std::size_t level = 1; level <= depth; ++level) {
    const OpenGroup& open = builder.groups[level];
    Resolved inner = resolve_path_member(builder, group->field, open.name);
    PendingField* nested = nullptr;
    for (PendingField& member : *occurrence) {
      if (member.field.name() == open.name) nested = &member;
    }
    if (nested == nullptr) {
      inner.field.set_nullable(false);
      nested = &occurrence_member(*occurrence, inner.field, inner.tag, false, inner.identity);
    }
    nested->is_group = true;
    group = nested;
    occurrence = &occurrence_at(*group, static_cast<std::size_t>(*open.current));
  }
  group_out = group;
  return *occurrence;
}

OpenGroup open_group_of(const tessmar::Field& group, std::uint64_t base) {
  OpenGroup open;
  open.name = std::string(group.name());
  open.member_tags = group_member_tags(group);
  open.base = base;
  return open;
}

void place_tag(FrameBuilder& builder, std::uint32_t tag, std::string_view key, std::string_view raw,
               std::string_view text) {
  // The innermost open group listing the tag takes it; groups passed close.
  while (!builder.groups.empty()) {
    OpenGroup& open = builder.groups.back();
    if (std::find(open.member_tags.begin(), open.member_tags.end(), tag) == open.member_tags.end()) {
      builder.groups.pop_back();
      continue;
    }
    const bool repeated = std::find(open.seen.begin(), open.seen.end(), tag) != open.seen.end();
    if (!open.current) {
      open.current = open.base;
      open.seen.clear();
    } else if (tag == open.member_tags.front() || repeated) {
      open.current = *open.current + 1;
      open.seen.clear();
    }
    open.seen.push_back(tag);
    if (*open.current > kMaxKeyIndex) {
      too_large(builder, key, std::to_string(*open.current));
      return;
    }
    PendingField* group = nullptr;
    PendingOccurrence& occurrence = stack_occurrence(builder, builder.groups.size() - 1, group);
    place_in_occurrence(builder, *group, occurrence, key, key, raw, text, 1);
    note_pair(builder, 0);
    if (const tessmar::Field* nested = builder.registry->field_by_counter(tag)) {
      builder.groups.push_back(open_group_of(*nested, 0));
    }
    return;
  }
  const tessmar::Field* found = builder.registry->field_by_tag(tag);
  if (found != nullptr && found->dtype().is_nested()) {
    tessmar::Field group = *found;
    group.set_nullable(false);
    PendingField& pending = pending_field_for(builder, std::move(group), tag, true, found);
    pending.is_group = true;
    builder.groups.push_back(open_group_of(*found, pending.occurrences.size()));
    note_pair(builder, noted_tag(tag));
    return;
  }
  if (found != nullptr) {
    place_resolved(builder,
                   Resolved{.field = *found, .identity = found, .tag = tag, .carries_tag = true, .spelling = key,
                            .known = true},
                   raw, text, std::nullopt);
    return;
  }
  if (raw.empty()) return;
  // The text field of an unknown tag carries no tag, but its digits still
  // rank it among the header and trailer fields.
  PendingField& pending = pending_text_field(builder, key, tag);
  push_slot_value(pending, type_tag_text(builder, pending.field, nullptr, tag, raw, text));
  note_pair(builder, -noted_tag(tag));
}

}  // namespace

std::string_view utf8_view(std::string_view bytes, std::string& scratch) {
  if (unicode::is_valid_utf8(bytes)) return bytes;
  scratch = lossy_utf8(bytes);
  return scratch;
}

std::string lossy_utf8(std::string_view bytes) {
  if (unicode::is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  std::size_t at = 0;
  while (at < bytes.size()) {
    if (const auto decoded = unicode::decode_utf8(bytes.substr(at))) {
      out.append(bytes.substr(at, decoded->length));
      at += decoded->length;
    } else {
      unicode::append_utf8(out, 0xFFFD);
      ++at;
    }
  }
  return out;
}

std::string folded_key(std::string_view key) {
  std::string out;
  out.reserve(key.size());
  for (const char c : key) {
    if (c == ' ' || c == '-' || c == '_') continue;
    out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  // A reading trims white space around a key, and so around the folded name
  // written out again. A name that folds to nothing, or to what reads as a
  // tag, keeps its own spelling: written out again it must read back as the
  // same name.
  const std::string_view trimmed = unicode::trim_white_space(out);
  if (trimmed.empty() || catalog::parse_tag(trimmed)) return std::string(key);
  return std::string(trimmed);
}

Error clock_failure_record(const tessmar::Field& field, std::string_view reason) {
  return Error(err::InvalidRecord{"$." + std::string(field.name()), std::string(reason)});
}

void push_slot_value(PendingField& pending, Scalar value) { pending.values.push_back(std::move(value)); }

void set_slot_at(PendingField& pending, std::size_t position, Scalar value) {
  if (pending.values.size() <= position) pending.values.resize(position + 1);
  pending.values[position] = std::move(value);
}

namespace {

PendingField* held_pending(FrameBuilder& builder, std::string_view name, std::uint64_t hash) {
  for (std::size_t at = 0; at < builder.pending.size(); ++at) {
    if (builder.name_hashes[at] == hash && builder.pending[at].field.name() == name) return &builder.pending[at];
  }
  return nullptr;
}

// Built in its place from the field alone, the other members taking their
// defaults: a default field assigned over, or a pending field or its values
// moved in, would be made and dropped for every pair.
template <class F>
PendingField& add_pending(FrameBuilder& builder, F&& field, std::uint64_t hash, std::uint32_t tag, bool carries_tag,
                          const void* identity) {
#if defined(__cpp_aggregate_paren_init)
  PendingField& added = builder.pending.emplace_back(std::forward<F>(field));
#else
  PendingField& added = builder.pending.emplace_back(PendingField{.field = tessmar::Field(std::forward<F>(field))});
#endif
  added.tag = tag;
  added.carries_tag = carries_tag;
  added.identity = identity;
  builder.name_hashes.push_back(hash);
  return added;
}

}  // namespace

PendingField& pending_field_for(FrameBuilder& builder, const tessmar::Field& field, std::uint32_t tag,
                                bool carries_tag, const void* identity) {
  const std::uint64_t hash = name_hash(field.name());
  if (PendingField* held = held_pending(builder, field.name(), hash)) return *held;
  return add_pending(builder, field, hash, tag, carries_tag, identity);
}

PendingField& pending_text_field(FrameBuilder& builder, std::string_view name, std::uint32_t tag) {
  // As `pending_field_for` of `text_field(name)`, the field made only when
  // the name is new, and then made in its place: the pending field's member
  // is initialised from the conversion's result itself, not moved from it.
  struct MadeTextField {
    std::string_view name;
    operator tessmar::Field() const { return text_field(name); }
  };
  const std::uint64_t hash = name_hash(name);
  if (PendingField* held = held_pending(builder, name, hash)) return *held;
  return add_pending(builder, MadeTextField{name}, hash, tag, false, nullptr);
}

void note_dotted_name(FrameBuilder& builder, const tessmar::Field& field, std::string_view raw) {
  const std::string_view name = field.name();
  if (name.find('.') == std::string_view::npos) return;
  for (DottedName& dotted : builder.dotted) {
    if (dotted.name == name) {
      if (is_clock_tag(dotted.tag) && !unicode::is_valid_utf8(raw)) dotted.invalid_text = true;
      return;
    }
  }
  const memo::NameResolution resolution = memo::definition_by_name(*builder.registry, name);
  if (!resolution.qualified || resolution.qualified->tag == 0) return;
  const tessmar::Field* definition = builder.registry->field_by_id(resolution.qualified->id);
  if (definition == nullptr) return;
  tessmar::Field copy = *definition;
  copy.set_nullable(false);
  const std::uint32_t tag = resolution.qualified->tag;
  builder.dotted.push_back({std::move(copy), std::string(name), tag, is_clock_tag(tag) && !unicode::is_valid_utf8(raw)});
}

bool states_nothing(std::string_view text) { return !text.empty() && needs_cleaning(text) && clean_text(text).empty(); }

bool reads_as_null(const codec::CodecSettings& codec, std::string_view value) {
  if (codec::is_codec_null(codec, value)) return true;
  return !codec.null_values.empty() && needs_cleaning(value) && codec::is_codec_null(codec, clean_text(value));
}

bool reads_as_null(const codec::CodecSettings& codec, std::string_view key, std::string_view value) {
  const auto tag = catalog::parse_tag(key);
  if (tag && codec::is_data_field_tag(static_cast<std::uint32_t>(*tag))) return codec::is_codec_null(codec, value);
  return reads_as_null(codec, value);
}

namespace {

Scalar type_text(FrameBuilder& builder, const tessmar::Field& field, const void* identity, std::string_view raw,
                 std::string_view text) {
  // The text column of a key the dictionary does not know declares no null
  // spellings and names no code set: a valid text is its own value, as the
  // general typing below would answer it.
  if (identity == nullptr && field.kind() == DataTypeTag::Utf8String && field.metadata().empty_map() &&
      unicode::is_valid_utf8(text)) {
    return Scalar::utf8(text);
  }
  auto typed = memo::null_spellings(*builder.registry, field, identity, raw, text);
  if (typed.ok()) return std::move(typed).value();
  builder.anomalies.push_back({SmallString(field.name()), SmallString(typed.error().display())});
  return Scalar();
}

}  // namespace

Scalar type_wire_text(FrameBuilder& builder, const tessmar::Field& field, const void* identity, std::string_view raw,
                      std::string_view text) {
  std::string cleaned;
  if (needs_cleaning(text)) {
    cleaned = clean_text(text);
    // A value of control characters alone states nothing a frame could carry again.
    if (cleaned.empty() && !text.empty()) return Scalar();
    text = cleaned;
  }
  return type_text(builder, field, identity, raw, text);
}

Scalar type_tag_text(FrameBuilder& builder, const tessmar::Field& field, const void* identity, std::uint32_t tag,
                     std::string_view raw, std::string_view text) {
  // A data value's bytes are what its stated length counts, separators and
  // other control bytes included: removing any would leave the length that
  // goes out again stating other bytes.
  if (codec::is_data_field_tag(tag)) return type_text(builder, field, identity, raw, text);
  return type_wire_text(builder, field, identity, raw, text);
}

NoteState note_of_mark(const codec::FramePair& pair) {
  switch (pair.arrival_mark) {
    case 1:
      return NoteState::NoteZero;
    case 2:
      return NoteState::Noted;
    case 3:
      return NoteState::NoteTag;
    default:
      return pair.key_in_page ? NoteState::NoteTag : NoteState::Noted;
  }
}

void place_pair(FrameBuilder& builder, std::string_view key_bytes, std::string_view value_bytes) {
  std::string key_scratch;
  const std::string_view key = unicode::trim_white_space(utf8_view(key_bytes, key_scratch));
  if (key.empty()) return;
  std::string value_scratch;
  const std::string_view value_text = utf8_view(value_bytes, value_scratch);
  const KeyForm form = split_indexed_key(key);
  switch (form.kind) {
    case KeyForm::Kind::TooLarge:
      return too_large(builder, key, form.index_text);
    case KeyForm::Kind::Indexed:
      return place_indexed(builder, form, value_bytes, value_text);
    case KeyForm::Kind::Path:
      if (value_bytes.empty()) return;
      return place_path(builder, key, form, value_bytes, value_text);
    case KeyForm::Kind::Plain:
      break;
  }
  if (const auto tag = key_tag(key)) return place_tag(builder, *tag, key, value_bytes, value_text);
  Resolved resolved = field_for_name(builder, key);
  if (resolved.known && opens_group(resolved.field)) {
    if (value_bytes.empty()) return;
    const std::int32_t noted = resolved.carries_tag ? noted_tag(resolved.tag) : 0;
    land(builder, std::move(resolved), Scalar::utf8(value_text), std::nullopt, noted);
    return;
  }
  place_resolved(builder, std::move(resolved), value_bytes, value_text, std::nullopt);
}

}  // namespace tessmar::fix::build
