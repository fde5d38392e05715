/*
 * Reads, checks and writes the identifier records kept as JSON text under a field's FIX:idmap
 * metadata. field_idmap draws records one by one from next_entry, which parses the map name, fills
 * an IdMapKey and runs check_key. set_idmap runs the same check and also compares records for a
 * repeated key before write_idmap renders them. Separately, field_id turns a tag and a name into a
 * field identifier.
 */
#include "fix/idmap.h"

#include <array>

#include "field/field.h"
#include "fix/field.h"
#include "fix/registry.h"
#include "metadata/metadata.h"
#include "text/text_sink.h"
#include "unicode/unicode.h"

namespace tessmar::fix {
namespace {

constexpr StaticText kTarget = "fix idmap";

// Plain range tests do not depend on the locale and, unlike std::isalnum, accept a negative char.
bool is_ascii_alnum(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// The order must match the numeric values of IdMapKind: map_name uses the enum as an index, and
// parse_map_kind casts the index back.
constexpr std::array<std::string_view, 3> kMapNames = {"accountids", "userids", "altids"};

}  // namespace

Result<std::uint32_t> field_id(std::int64_t tag, std::string_view name) {
  // The tag arrives as a signed 64-bit number so that this test can run before the narrowing cast,
  // which would turn 4294967296 into 0.
  if (tag <= 0 || tag > 0xFFFFFFFFll) {
    return Error(err::InvalidMetadataValue{"FIX:tag", "expected a positive FIX tag, got " + std::to_string(tag)});
  }
  return registry::field_identifier(static_cast<std::uint32_t>(tag), name);
}

namespace idmap {

// The modulo keeps the index inside the array for an enum value out of range; 3 would give the
// first name.
std::string_view map_name(IdMapKind kind) { return kMapNames[static_cast<std::size_t>(kind) % kMapNames.size()]; }

Status fmt_display(IdMapKind kind, TextSink& sink) { return sink.write(map_name(kind)); }

// Ignores surrounding white space and ASCII case, so UserIDs matches index 1. The error quotes the
// text as given, before trimming.
Result<IdMapKind> parse_map_kind(std::string_view text) {
  const std::string_view trimmed = unicode::trim_white_space(text);
  for (std::size_t at = 0; at < kMapNames.size(); ++at) {
    const std::string_view name = kMapNames[at];
    if (trimmed.size() != name.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < name.size() && same; ++i) {
      char c = trimmed[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      same = c == name[i];
    }
    if (same) return static_cast<IdMapKind>(at);
  }
  return document::invalid_value_error_for_key(kTarget, "expected map to be accountids, userids or altids, got " +
                                                            std::string(text));
}

IdMapKey with_role(IdMapKey record, std::string_view role) {
  record.role = std::string(role);
  return record;
}

Status check_key(const IdMapKey& record) {
  bool key_ok = !record.key.empty() && record.key.size() <= kMaxKeyLength;
  // Lower case is refused, not folded: AB1 passes and ab1 does not. The loop accepts an empty key,
  // which is why emptiness is tested beforehand.
  for (char c : record.key) key_ok = key_ok && ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'));
  if (!key_ok) {
    return document::invalid_value_error_for_key(
        kTarget, "expected key to be 1 to " + std::to_string(kMaxKeyLength) +
                     " upper-case ASCII letters or digits, got " + record.key);
  }
  if (record.follow && record.map != IdMapKind::AltIds) {
    return document::invalid_value_error_for_key(
        kTarget, "expected follow on altids only, " + std::string(map_name(record.map)) + " always follows");
  }
  // An absent role is fine, but a stated role may not be empty.
  if (record.role) {
    bool role_ok = !record.role->empty();
    for (char c : *record.role) role_ok = role_ok && is_ascii_alnum(c);
    if (!role_ok) {
      return document::invalid_value_error_for_key(kTarget, "expected role to be a PartyRole code, got " + *record.role);
    }
  }
  return ok_status();
}

Result<std::optional<IdMapKey>> next_entry(document::ReaderState& state) {
  using document::ValueShape;
  // The order fixes the indexes into values: 0 map, 1 key, 2 follow, 3 role. Map and key are
  // dereferenced below without a test, so they have to stay required here.
  static constexpr document::DeclaredMember kMembers[] = {
      {"map", ValueShape::Word, true},
      {"key", ValueShape::Word, true},
      {"follow", ValueShape::Flag, false},
      {"role", ValueShape::Word, false},
  };
  TM_ASSIGN_OR_RETURN(const bool entry, document::next_entry_start(state, kTarget));
  // An empty optional in a successful result marks the end of the list, as distinct from an error.
  if (!entry) return std::optional<IdMapKey>();
  std::array<std::optional<std::string_view>, 4> values;
  TM_TRY(document::read_entry(state, kMembers, values, kTarget));
  // A record that reads but breaks a rule ends the read like a fault of the
  // text, placed on the opening quote of the member's value.
  auto refuse = [&](std::string_view member, std::string_view value) {
    state.finished = true;
    // This subtraction is valid only for a view into state.text, so callers pass the entries of
    // values and not the copied strings of the record.
    const auto at = static_cast<std::size_t>(value.data() - state.text.data()) - 1;
    return document::status_error(document::ReaderFault{document::Fault::NotAWord, member, 0, 0}, kTarget, at);
  };
  const Result<IdMapKind> map = parse_map_kind(*values[0]);
  if (!map.ok()) return refuse("map", *values[0]);
  // An absent follow member compares unequal to the word true and so reads as false.
  IdMapKey record{*map, std::string(*values[1]), values[2] == std::string_view("true"), std::nullopt};
  if (values[3]) record = with_role(std::move(record), *values[3]);
  if (!check_key(record).ok()) return refuse("key", *values[1]);
  return std::optional<IdMapKey>(std::move(record));
}

// Follow and role appear only when set, and no records give an empty array. The map name needs no
// escaping because it comes from kMapNames.
std::string write_idmap(std::span<const IdMapKey> records) {
  std::string out = "[";
  for (std::size_t i = 0; i < records.size(); ++i) {
    const IdMapKey& record = records[i];
    if (i > 0) out += ',';
    out += "{\"map\":\"";
    out += map_name(record.map);
    out += "\",\"key\":";
    field::push_json_string(out, record.key);
    if (record.follow) out += ",\"follow\":true";
    if (record.role) {
      out += ",\"role\":";
      field::push_json_string(out, *record.role);
    }
    out += '}';
  }
  out += ']';
  return out;
}

Result<std::vector<IdMapKey>> field_idmap(const tessmar::Field& field) {
  std::vector<IdMapKey> records;
  const std::optional<std::string_view> text = field.metadata().get_by_key("FIX:idmap");
  if (!text) return records;
  // The reader works on the metadata text in place, while the records own copies of their strings
  // and outlast it.
  document::ReaderState state{*text};
  while (true) {
    TM_ASSIGN_OR_RETURN(std::optional<IdMapKey> record, next_entry(state));
    if (!record) return records;
    records.push_back(std::move(*record));
  }
}

Status set_idmap(tessmar::Field& field, std::span<const IdMapKey> records) {
  static const MetadataNamespace kFix(KnownScheme::Fix);
  // No records means no property at all, which field_idmap reads back as an empty list.
  if (records.empty()) {
    field.remove_property(kFix, "idmap");
    return ok_status();
  }
  for (const IdMapKey& record : records) TM_TRY(check_key(record));
  // The role does not tell two records apart: one map holds one value per key.
  for (std::size_t i = 1; i < records.size(); ++i) {
    // Compares each record with those before it. AB1 under userids and AB1 under altids may stand
    // together, but AB1 twice under userids is refused even with different roles.
    for (std::size_t j = 0; j < i; ++j) {
      if (records[i].map == records[j].map && records[i].key == records[j].key) {
        return document::invalid_value_error_for_key(kTarget, "expected each key once, " +
                                                                  std::string(map_name(records[i].map)) + ":" +
                                                                  records[i].key + " is stated twice");
      }
    }
  }
  // Comes after all the checks, so a refused list leaves the field as it was.
  TM_TRY(field.set_property(kFix, "idmap", write_idmap(records)));
  return ok_status();
}

}  // namespace idmap
}  // namespace tessmar::fix
