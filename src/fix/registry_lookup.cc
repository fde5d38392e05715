// Lookups of the registry: by tag, identifier, name, alias, dotted path,
// counter and message code; iteration and the stable hash.
#include <algorithm>
#include <array>
#include <set>

#include "datatype/hash_sink.h"
#include "expression/field_path.h"
#include "fix/catalog.h"
#include "fix/document.h"
#include "fix/idmap.h"
#include "fix/registry.h"
#include "string/loose.h"
#include "unicode/unicode.h"
#include "xxhash/xxhash.h"

namespace tessmar::fix {
namespace {

// Answers questions about a registry without changing its definitions. Scalar fields sit in slots
// reached through hash tables for tag, identifier, name and alias, while components and groups sit
// in the catalog and are reached by folded name, counter, message code or a walk in order. The
// broader lookups, such as field_by_key, resolve_wire_key and definition_of_column, try the simple
// ones in a fixed order, and that order decides which definition wins. A miss is a null pointer or
// an empty optional, and found pointers lead into the registry's own storage, so they must not
// outlive a change to it.
constexpr std::uint32_t kFirstDerivedTag = 100000;
// Inclusive: 100000 + 1000000 - 1, the same range that derived_tag in the internal header tests
// with an exclusive end.
constexpr std::uint32_t kLastDerivedTag = 1099999;

// A tag that does not parse is treated like one that is missing.
std::optional<std::uint32_t> stated_tag(const tessmar::Field& field) {
  const auto text = field.metadata().get_by_key("FIX:tag");
  if (!text) return std::nullopt;
  const auto tag = catalog::parse_tag(*text);
  if (!tag) return std::nullopt;
  return static_cast<std::uint32_t>(*tag);
}

template <class Index, class Key>
std::optional<std::uint32_t> probe(const Index& index, const Key& key) {
  const auto found = index.find(key);
  if (found == index.end()) return std::nullopt;
  return found->second;
}

bool is_map(const tessmar::Field& field) {
  return field.kind() == DataTypeTag::Map || field.kind() == DataTypeTag::SortedMap;
}

bool is_serie(const tessmar::Field& field) {
  return field.kind() == DataTypeTag::Serie || field.kind() == DataTypeTag::LargeSerie;
}

// The Struct behind list wrappers, or null.
const DataType* struct_behind(const DataType* dtype) {
  // Lists can be nested, so the loop goes on until something else appears: a list of lists of a
  // Struct gives that Struct, a list of numbers gives null.
  while (dtype->tag() == DataTypeTag::Serie || dtype->tag() == DataTypeTag::LargeSerie ||
         dtype->tag() == DataTypeTag::SerieView || dtype->tag() == DataTypeTag::LargeSerieView ||
         dtype->tag() == DataTypeTag::FixedSizeSerie) {
    dtype = &dtype->item().dtype();
  }
  return dtype->tag() == DataTypeTag::Struct ? dtype : nullptr;
}

// The text of a name step, or of a literal key read as text.
std::optional<std::string> segment_text(const FieldSegment& segment) {
  if (segment.kind == FieldSegment::Kind::Field) return std::string(segment.name.view());
  if (segment.kind == FieldSegment::Kind::Key) {
    if (auto text = segment.literal.value.as_text()) return std::string(*text);
  }
  // Index steps and keys without a text reading name nothing.
  return std::nullopt;
}

}  // namespace

// A field that holds the tag as its own is preferred to one that has it as an alternate.
std::optional<std::uint32_t> FixRegistry::field_index_by_tag(std::uint32_t tag) const {
  if (auto slot = probe(tag_index, tag)) return slot;
  return probe(alternate_tag_index, tag);
}

const tessmar::Field* FixRegistry::field_by_tag(std::uint32_t tag) const {
  if (auto slot = field_index_by_tag(tag); slot && *slot < fields.size()) return &fields[*slot];
  // Outside the derived range a miss is final: tag 5000 without a field returns here, while 100000
  // goes on to the catalog.
  if (tag < kFirstDerivedTag || tag > kLastDerivedTag) return nullptr;
  // A derived tag is found by a walk of the catalog, which rows read back
  // ask for again and again: each thread keeps its recent answers under the
  // registry's generation (one per state of a registry) and the catalog's
  // storage, which a registry built in steps changes before it is renewed.
  struct Answer {
    std::uint64_t generation = 0;
    const CatalogEntry* entries = nullptr;
    std::size_t count = 0;
    std::uint32_t tag = 0;
    std::uint32_t position = 0;  // kNone: no entry states the tag
  };
  constexpr std::uint32_t kNone = UINT32_MAX;
  constexpr std::size_t kAnswers = 32;
  thread_local std::array<Answer, kAnswers> answers{};
  // Each tag has one possible place, its remainder by 32. Tags 100000 and 100032 both fall on
  // place 0, so the later answer drops the earlier one, which costs another walk but gives no
  // wrong result.
  Answer& kept = answers[tag % kAnswers];
  // Zero means the registry has no memo to number its states, and the kept answers are then
  // neither read nor written. It is also the value in an unused place, which therefore cannot
  // match.
  const std::uint64_t current = memo_ != nullptr ? generation() : 0;
  if (current != 0 && kept.generation == current && kept.entries == catalog.entries.data() &&
      kept.count == catalog.entries.size() && kept.tag == tag) {
    // A miss is kept too, so asking again for an unknown tag does not walk the catalog each time.
    if (kept.position == kNone) return nullptr;
    const tessmar::Field& field = catalog.entries[kept.position].field;
    // The entry is asked for its tag once more; if that no longer agrees, the walk below decides.
    if (stated_tag(field) == tag) return &field;
  }
  std::uint32_t found = kNone;
  for (std::uint32_t position : catalog.entry_order) {
    if (stated_tag(catalog.entries[position].field) == tag) {
      found = position;
      break;
    }
  }
  if (current != 0) kept = Answer{current, catalog.entries.data(), catalog.entries.size(), tag, found};
  return found == kNone ? nullptr : &catalog.entries[found].field;
}

// Scalar fields have an identifier table. A component or group is identified by the tag it states,
// so those are compared in catalog order.
const tessmar::Field* FixRegistry::field_by_id(std::uint32_t id) const {
  if (auto slot = probe(id_index, id); slot && *slot < fields.size()) return &fields[*slot];
  for (std::uint32_t position : catalog.entry_order) {
    const tessmar::Field& field = catalog.entries[position].field;
    if (stated_tag(field) == id) return &field;
  }
  return nullptr;
}

// Returns whether the name matched, and the slot. A slot next to false must not be used: it is
// either the holder of the same digest under another name, or merely a filler when the digest is
// unknown.
std::pair<bool, std::uint32_t> FixRegistry::name_slot(std::string_view name) const {
  const auto slot = probe(name_index, registry::folded_name_hash(name, registry::kNameSeed));
  if (!slot || *slot >= fields.size()) return {false, slot.value_or(0)};
  return {string::names_match_loosely(fields[*slot].name(), name), *slot};
}

// Works like name_slot, but the digest leads to a field whose list of aliases has to be searched
// as well, since the alias itself is not in the table.
std::pair<bool, std::uint32_t> FixRegistry::alias_slot(std::string_view name) const {
  const auto slot = probe(alias_index, registry::folded_name_hash(name, registry::kAliasSeed));
  if (!slot || *slot >= fields.size()) return {false, slot.value_or(0)};
  const auto names = fields[*slot].metadata().get_by_key("FIX:names");
  // A value that is not enclosed in brackets counts as having no aliases. For the value
  // ["Sym","Ticker"] the part between the brackets is read item by item until one matches.
  if (!names || names->size() < 2 || names->front() != '[' || names->back() != ']') return {false, *slot};
  const std::string_view items = names->substr(1, names->size() - 2);
  std::size_t cursor = 0;
  while (auto alias = document::next_quoted_item(items, cursor)) {
    if (string::names_match_loosely(*alias, name)) return {true, *slot};
  }
  return {false, *slot};
}

const tessmar::Field* FixRegistry::scalar_by_name(std::string_view name) const {
  if (auto [matched, slot] = name_slot(name); matched) return &fields[slot];
  if (auto [matched, slot] = alias_slot(name); matched) return &fields[slot];
  return nullptr;
}

// The order is part of the result: a scalar field hides a component of the same name, and a
// component hides a group.
const tessmar::Field* FixRegistry::field_by_name(std::string_view name) const {
  if (const tessmar::Field* scalar = scalar_by_name(name)) return scalar;
  for (DefinitionKind kind : {DefinitionKind::Component, DefinitionKind::Group}) {
    if (auto found = catalog.lookup_folded(kind, name); found && found->first) {
      return &catalog.entries[found->second].field;
    }
  }
  return nullptr;
}

const tessmar::Field* FixRegistry::definition_by_kind_and_name(DefinitionKind kind, std::string_view name) const {
  if (kind == DefinitionKind::Field) return scalar_by_name(name);
  if (auto found = catalog.lookup_folded(kind, name); found && found->first) {
    return &catalog.entries[found->second].field;
  }
  return nullptr;
}

// A group shaped as a map goes before everything else with its name, and any other group comes
// last.
const tessmar::Field* FixRegistry::definition_by_name(std::string_view name) const {
  const tessmar::Field* group = definition_by_kind_and_name(DefinitionKind::Group, name);
  if (group != nullptr && is_map(*group)) return group;
  // As `field_by_name`, whose last step, the group, is already looked up.
  if (const tessmar::Field* scalar = scalar_by_name(name)) return scalar;
  if (const tessmar::Field* component = definition_by_kind_and_name(DefinitionKind::Component, name)) return component;
  return group;
}

// Follows a path through the types. A longer path has to start at a component or group, and every
// further step goes down through lists, maps and structs.
const tessmar::Field* FixRegistry::field_by_path(std::span<const FieldSegment> segments) const {
  if (segments.empty()) return nullptr;
  const auto head = segment_text(segments.front());
  if (!head) return nullptr;
  if (segments.size() == 1) {
    const tessmar::Field* found = definition_by_name(*head);
    // A path of one step does not return a definition shaped as a map, although definition_by_name
    // prefers those.
    return found != nullptr && is_map(*found) ? nullptr : found;
  }
  const tessmar::Field* component = definition_by_kind_and_name(DefinitionKind::Component, *head);
  const tessmar::Field* group = definition_by_kind_and_name(DefinitionKind::Group, *head);
  // A head that names both a component and a group is ambiguous and gives nothing.
  if (component != nullptr && group != nullptr) return nullptr;
  const tessmar::Field* current = component != nullptr ? component : group;
  if (current == nullptr) return nullptr;
  // The counter moves only when a step is used up. Passing into a list uses one up only if it is
  // an index, so Parties[0].PartyID and Parties.PartyID reach the same member. The loop still
  // ends, because each round without a step goes one type deeper.
  for (std::size_t i = 1; i < segments.size();) {
    const FieldSegment& segment = segments[i];
    if (is_serie(*current)) {
      current = &current->dtype().item();
      // The number in the index is not looked at, since all items share one type.
      if (segment.kind == FieldSegment::Kind::Index) ++i;
      continue;
    }
    if (is_map(*current)) {
      if (segment.kind != FieldSegment::Kind::Key) return nullptr;
      const auto children = current->dtype().entries().dtype().children();
      if (children.size() < 2) return nullptr;
      // The second child of the entries is the value. The key is not compared with anything,
      // because every key leads to the same type.
      current = &children[1];
      ++i;
      continue;
    }
    const auto text = segment_text(segment);
    if (!text) return nullptr;
    // Lists that is_serie does not cover are passed here without using up a step.
    const DataType* node = struct_behind(&current->dtype());
    if (node == nullptr) return nullptr;
    const tessmar::Field* next = nullptr;
    for (const tessmar::Field& child : node->children()) {
      if (string::names_match_loosely(child.name(), *text)) {
        next = &child;
        break;
      }
    }
    if (next == nullptr) return nullptr;
    current = next;
    ++i;
  }
  return current;
}

const tessmar::Field* FixRegistry::field_by_path_text(std::string_view text) const {
  auto path = FieldPath::parse(text);
  if (!path.ok()) return nullptr;
  return field_by_path(path->segments.items());
}

// The whole text is tried as a name first, so a name containing a dot is not cut apart. A path of
// one step is not followed, as it would only repeat the name lookup.
const tessmar::Field* FixRegistry::field_by_name_or_path(std::string_view text) const {
  if (const tessmar::Field* found = field_by_name(text)) return found;
  auto path = FieldPath::parse(text);
  if (!path.ok() || path->segments.items().size() < 2) return nullptr;
  return field_by_path(path->segments.items());
}

const tessmar::Field* FixRegistry::field_by_key(std::string_view key) const {
  // A tag never falls back to a name.
  if (const auto tag = catalog::parse_tag(key)) return field_by_tag(static_cast<std::uint32_t>(*tag));
  // Names may hold dots and brackets: a whole name wins over a path.
  if (key.find_first_of(".[") != std::string_view::npos) {
    for (const auto& [matched, slot] : {name_slot(key), alias_slot(key)}) {
      if (matched && slot < fields.size()) return &fields[slot];
    }
  }
  // A plain name arrives here as a path of one step and so is looked up through
  // definition_by_name.
  return field_by_path_text(key);
}

const tessmar::Field* FixRegistry::field_by_counter(std::uint32_t counter) const {
  const auto found = catalog.counter_index.find(counter);
  // Anything but 1 means that several groups state this counter, and none of them is returned.
  if (found == catalog.counter_index.end() || found->second.first != 1) return nullptr;
  const std::uint32_t position = found->second.second;
  return position < catalog.entries.size() ? &catalog.entries[position].field : nullptr;
}

// Tries the text as an exact message code, then as the name of a message, then as an alias. A
// known code settles the answer, even when its position holds no message.
const tessmar::Field* FixRegistry::msgtype_by_code(std::string_view spelling) const {
  const auto message_at = [this](std::uint32_t position) -> const tessmar::Field* {
    return position < catalog.entries.size() && catalog.entries[position].is_message()
               ? &catalog.entries[position].field
               : nullptr;
  };
  if (auto found = catalog.code_index.find(spelling); found != catalog.code_index.end()) {
    return message_at(found->second);
  }
  if (auto found = catalog.lookup_folded(DefinitionKind::Component, spelling); found && found->first) {
    if (const tessmar::Field* message = message_at(found->second)) {
      const auto code = message->metadata().get_by_key("FIX:msgtype");
      // The text may match a message's name while only resembling its code. Such a near miss of a
      // code is not accepted as a name; an exact code or an unrelated one is.
      if (code && (*code == spelling || !string::names_match_loosely(*code, spelling))) return message;
    }
  }
  // The alias entry carries its text, checked because digests can collide, and an optional code.
  // Without a code the alias answers nothing; with one, the search goes back through the code
  // table.
  const auto alias = catalog.message_alias_index.find(
      registry::folded_name_hash(spelling, registry::kMessageAliasSeed));
  if (alias != catalog.message_alias_index.end() && alias->second.second &&
      string::names_match_loosely(alias->second.first, spelling)) {
    if (auto found = catalog.code_index.find(*alias->second.second); found != catalog.code_index.end()) {
      return message_at(found->second);
    }
  }
  return nullptr;
}

bool FixRegistry::has_replacements(std::uint32_t tag) const {
  if (registry::is_builtin_replacement_tag(tag)) return true;
  const tessmar::Field* field = field_by_tag(tag);
  if (field == nullptr) return false;
  if (auto record = record_of(*field)) return record->has_replacements;
  const auto document = field->metadata().get_by_key("FIX:replacements");
  // Without a record the stored text is judged by its beginning: an array that opens with an
  // object counts, while [] has only two characters and does not.
  return document && document->size() > 2 && document->substr(0, 2) == "[{";
}

// Finds the slot of a field given either as a reference into the registry or as a copy. The
// address is tested first; a copy is recognised by the metadata block it shares with the stored
// field.
std::optional<std::size_t> FixRegistry::stored_position(const tessmar::Field& field) const {
  if (!fields.empty() && &field >= fields.data() && &field < fields.data() + fields.size()) {
    return static_cast<std::size_t>(&field - fields.data());
  }
  const auto identity = reinterpret_cast<std::uintptr_t>(&field.metadata().entries());
  // The table may still hold the address of a block that the slot no longer has, so the stored
  // field is compared again before the slot is returned.
  if (auto slot = probe(field_identity_index, identity); slot && *slot < fields.size() &&
                                                         &fields[*slot].metadata().entries() == &field.metadata().entries()) {
    return *slot;
  }
  return std::nullopt;
}

// Scalar fields have their records by slot, catalog entries by the address of their metadata. A
// field that shares no block with the registry has no record here.
std::optional<FixTagRecord> FixRegistry::record_of(const tessmar::Field& field) const {
  if (const auto slot = stored_position(field); slot && *slot < slot_records.size()) return slot_records[*slot];
  const auto identity = reinterpret_cast<std::uintptr_t>(&field.metadata().entries());
  if (auto found = catalog.entry_identity_index.find(identity); found != catalog.entry_identity_index.end()) {
    return found->second.second;
  }
  return std::nullopt;
}

// Continues from the identifier of the last field instead of a position, so the caller need not
// hold on to a place in field_order. If that field is gone or no longer live, the walk ends.
const tessmar::Field* FixRegistry::field_iterator_next(bool started, std::uint32_t last_id) const {
  if (!started) return field_order.empty() ? nullptr : &fields[field_order.front()];
  const auto slot = probe(id_index, last_id);
  if (!slot || *slot >= slot_keys.size() || !slot_keys[*slot].live) return nullptr;
  // The walk order: tag, the canonical holder of a tag first, then identifier.
  const auto before = [this](std::uint32_t a, std::uint32_t b) {
    const SlotKey& x = slot_keys[a];
    const SlotKey& y = slot_keys[b];
    if (x.tag != y.tag) return x.tag < y.tag;
    const auto holder = tag_index.find(x.tag);
    const bool a_holds = holder != tag_index.end() && holder->second == a;
    const bool b_holds = holder != tag_index.end() && holder->second == b;
    // With two fields on tag 55 and the tag table pointing at the second, that one comes first
    // even if its identifier is larger.
    if (a_holds != b_holds) return a_holds;
    return x.id < y.id;
  };
  // field_order must be sorted by this same rule, or the search may skip or repeat fields.
  const auto at = std::upper_bound(field_order.begin(), field_order.end(), *slot, before);
  return at == field_order.end() ? nullptr : &fields[*at];
}

// The walks follow the sorted orders instead of storage positions, so the order of filing does not
// enter through them. Counts go in ahead of the lists to mark where each begins, and any change to
// this sequence changes the resulting hashes.
std::uint64_t FixRegistry::stable_hash() const {
  Xxh3Sink sink;
  sink.write_u64(fields.size() + catalog.entries.size());
  for (std::uint32_t slot : field_order) fields[slot].hash(sink);
  for (std::uint32_t position : catalog.entry_order) catalog.entries[position].field.hash(sink);
  sink.write_u64(codesets.size());
  for (const auto& [name, document] : codesets) {
    sink.write_text(name);
    sink.write_text(document ? std::string_view(*document) : std::string_view());
  }
  for (DefinitionKind kind : {DefinitionKind::Component, DefinitionKind::Group}) {
    const auto [first, last] = catalog.kind_range(kind);
    sink.write_u64(static_cast<std::uint64_t>(kind));
    sink.write_u64(last - first);
    for (std::size_t i = first; i < last; ++i) catalog.entries[catalog.entry_order[i]].field.hash(sink);
  }
  return sink.digest();
}

const std::vector<std::string>& FixRegistry::fact_field_names() const {
  // The derived values live until the next change, which no reader overlaps.
  return derived_values().fact_field_names;
}

const std::vector<IdMapSource>& FixRegistry::idmap_sources() const { return derived_values().idmap_sources; }

std::vector<IdMapSource> FixRegistry::build_idmap_sources() const {
  std::vector<IdMapSource> sources;
  const auto collect = [&](const tessmar::Field& definition) {
    const std::optional<std::string_view> document = definition.metadata().get_by_key("FIX:idmap");
    if (!document) return;
    const std::optional<std::string_view> text = definition.metadata().get_by_key("FIX:tag");
    const std::optional<std::int32_t> tag = text ? catalog::parse_tag(*text) : std::nullopt;
    // A definition whose tag is missing or does not parse adds nothing, as its entries could not
    // be assigned to a tag.
    if (!tag) return;
    // Records are read one by one; a record that does not read ends this
    // definition's list and is not reported.
    document::ReaderState state{*document};
    while (true) {
      Result<std::optional<idmap::IdMapKey>> next = idmap::next_entry(state);
      if (!next.ok() || !next->has_value()) break;
      // One source for each entry: a definition with three entries adds three, all with the same
      // tag.
      sources.push_back(IdMapSource{static_cast<std::uint32_t>(*tag), std::move(**next)});
    }
  };
  for (std::uint32_t slot : field_order) collect(fields[slot]);
  for (std::uint32_t position : catalog.entry_order) collect(catalog.entries[position].field);
  return sources;
}

// Finds the group a key in incoming data stands for, by the group's name or by its counter field.
// For the key 453, the tag leads to the field, the field to its tag, and field_by_counter to the
// group that states 453 as its counter.
const tessmar::Field* FixRegistry::resolve_wire_key(std::string_view key) const {
  if (!unicode::is_valid_utf8(key)) return nullptr;
  if (auto found = catalog.lookup_folded(DefinitionKind::Group, key); found && found->first) {
    return &catalog.entries[found->second].field;
  }
  const tessmar::Field* reached = nullptr;
  if (auto tag = catalog::parse_tag(key)) {
    reached = field_by_tag(static_cast<std::uint32_t>(*tag));
  } else {
    reached = field_by_name(key);
  }
  if (reached == nullptr) return nullptr;
  std::optional<std::uint32_t> tag;
  if (!fields.empty() && reached >= fields.data() && reached < fields.data() + fields.size()) {
    const SlotKey& slot = slot_keys[static_cast<std::size_t>(reached - fields.data())];
    // A slot may still hold a field that is no longer live; such a field leads to no group.
    if (!slot.live) return nullptr;
    tag = slot.tag;
  } else if (auto keys = field_tag(*reached); keys.ok()) {
    tag = keys->first;
  }
  if (!tag) return nullptr;
  const tessmar::Field* group = field_by_counter(*tag);
  // A group found through its counter is returned only if its type is nested, a test that a group
  // found by name does not go through.
  return group != nullptr && group->dtype().is_nested() ? group : nullptr;
}

// Matches a column to its definition: by tag, then by name, and last by a name that is itself a
// number. A tag that leads nowhere does not end the search. A column marked as an alias has no
// definition.
const tessmar::Field* FixRegistry::definition_of_column(const tessmar::Field& column) const {
  if (column.metadata().get_by_key("FIX:alias")) return nullptr;
  // A counter leads to its group only when the group is a map; otherwise the search goes on or
  // ends empty.
  const auto map_group_by = [this](std::uint32_t tag) -> const tessmar::Field* {
    const tessmar::Field* group = field_by_counter(tag);
    return group != nullptr && is_map(*group) ? group : nullptr;
  };
  // The held definition's record first, else the column's own tag text.
  std::optional<std::uint32_t> tag;
  if (auto record = record_of(column)) {
    tag = record->tag;
  } else {
    tag = stated_tag(column);
  }
  if (tag) {
    if (const tessmar::Field* found = field_by_tag(*tag)) return found;
    if (const tessmar::Field* group = map_group_by(*tag)) return group;
  }
  if (const tessmar::Field* found = definition_by_name(column.name())) return found;
  if (auto named = catalog::parse_tag(column.name())) {
    if (const tessmar::Field* found = field_by_tag(static_cast<std::uint32_t>(*named))) return found;
    // A column named 453 without a field of that tag can still reach the map group counted by 453.
    return map_group_by(static_cast<std::uint32_t>(*named));
  }
  return nullptr;
}

std::vector<std::string> FixRegistry::dialects() const {
  // The set removes repeats and sorts, so the result does not depend on the order in which
  // definitions are visited.
  std::set<std::string, std::less<>> names;
  // "FIX:branches" is a comma-separated list; empty pieces name nothing.
  const auto collect = [&names](const tessmar::Field& field) {
    std::string_view rest = field.metadata().get_by_key("FIX:branches").value_or(std::string_view());
    while (!rest.empty()) {
      const std::size_t comma = rest.find(',');
      // Without a comma this takes the whole rest. The value a,,b gives the pieces a, nothing and
      // b, and the middle one is skipped; spaces are not trimmed.
      const std::string_view piece = rest.substr(0, comma);
      if (!piece.empty()) names.emplace(piece);
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  };
  for (std::uint32_t slot : field_order) collect(fields[slot]);
  for (const CatalogEntry& entry : catalog.entries) collect(entry.field);
  return {names.begin(), names.end()};
}

// Gives 24 names in a fixed order, the message type first and then one for each tag of the list.
// Callers can rely on the places, since a tag without a field is not left out but replaced by its
// number: without a field for 1003, the last name is 1003.
std::vector<std::string> FixRegistry::build_fact_field_names() const {
  static constexpr std::array<std::uint32_t, 23> kFactTags = {6,   11,  14,  17,  31,  32,  37,  38,
                                                              41,  44,  53,  117, 131, 151, 188, 189,
                                                              190, 191, 194, 195, 198, 262, 1003};
  std::vector<std::string> names;
  names.reserve(kFactTags.size() + 1);
  const auto name_of = [this](std::uint32_t tag) -> std::optional<std::string> {
    // Only the main tag table is asked, so a field that has the tag as an alternate does not lend
    // its name.
    if (auto slot = probe(tag_index, tag); slot && *slot < fields.size()) return std::string(fields[*slot].name());
    return std::nullopt;
  };
  names.push_back(name_of(35).value_or("MsgType"));
  for (std::uint32_t tag : kFactTags) names.push_back(name_of(tag).value_or(std::to_string(tag)));
  return names;
}

}  // namespace tessmar::fix
