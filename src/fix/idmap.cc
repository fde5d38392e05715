#include "fix/idmap.h"

#include <array>

#include "fix/registry.h"

namespace tessmar::fix {
namespace {

constexpr StaticText kTarget = "fix idmap";

bool is_ascii_alnum(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

}  // namespace

Result<std::uint32_t> field_id(std::int64_t tag, std::string_view name) {
  if (tag <= 0 || tag > 0xFFFFFFFFll) {
    return Error(err::InvalidMetadataValue{"FIX:tag", "expected a positive FIX tag, got " + std::to_string(tag)});
  }
  return registry::field_identifier(static_cast<std::uint32_t>(tag), name);
}

namespace idmap {

std::string_view map_name(IdMapKind kind) {
  switch (kind) {
    case IdMapKind::AccountIds:
      return "accountids";
    case IdMapKind::UserIds:
      return "userids";
    case IdMapKind::AltIds:
      return "altids";
  }
  return "accountids";
}

Result<IdMapKind> parse_map_kind(std::string_view text) {
  std::string_view trimmed = text;
  while (!trimmed.empty() && (trimmed.front() == ' ' || (trimmed.front() >= '\t' && trimmed.front() <= '\r'))) {
    trimmed.remove_prefix(1);
  }
  while (!trimmed.empty() && (trimmed.back() == ' ' || (trimmed.back() >= '\t' && trimmed.back() <= '\r'))) {
    trimmed.remove_suffix(1);
  }
  for (IdMapKind kind : {IdMapKind::AccountIds, IdMapKind::UserIds, IdMapKind::AltIds}) {
    const std::string_view name = map_name(kind);
    if (trimmed.size() != name.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < name.size() && same; ++i) {
      char c = trimmed[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      same = c == name[i];
    }
    if (same) return kind;
  }
  return document::parse_error(kTarget,
                               "expected map to be accountids, userids or altids, got " + std::string(text));
}

IdmapRecord with_role(IdmapRecord record, std::string_view role) {
  record.role = std::string(role);
  return record;
}

Status check_record(const IdmapRecord& record) {
  bool key_ok = !record.key.empty() && record.key.size() <= 32;
  for (char c : record.key) key_ok = key_ok && ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'));
  if (!key_ok) {
    return document::parse_error(kTarget, "expected key to be 1 to 32 upper-case ASCII letters or digits, got " +
                                              record.key);
  }
  if (record.follow && record.map != IdMapKind::AltIds) {
    return document::parse_error(kTarget, "expected follow on altids only, " + std::string(map_name(record.map)) +
                                              " always follows");
  }
  if (record.role) {
    bool role_ok = !record.role->empty();
    for (char c : *record.role) role_ok = role_ok && is_ascii_alnum(c);
    if (!role_ok) return document::parse_error(kTarget, "expected role to be a PartyRole code, got " + *record.role);
  }
  return ok_status();
}

Result<std::optional<IdmapRecord>> read_document(document::ReaderState& state) {
  using document::ValueShape;
  static constexpr document::DeclaredMember kMembers[] = {
      {"map", ValueShape::Word, true},
      {"key", ValueShape::Word, true},
      {"follow", ValueShape::Flag, false},
      {"role", ValueShape::Word, false},
  };
  TM_ASSIGN_OR_RETURN(const bool entry, document::next_entry_start(state, kTarget));
  if (!entry) return std::optional<IdmapRecord>();
  std::array<std::optional<std::string_view>, 4> values;
  TM_TRY(document::read_entry(state, kMembers, values, kTarget));
  // A record that breaks a rule ends the read like a fault of the text.
  const Result<IdMapKind> map = parse_map_kind(*values[0]);
  if (!map.ok()) {
    state.finished = true;
    return map.error();
  }
  IdmapRecord record{*map, std::string(*values[1]), values[2] == std::string_view("true"), std::nullopt};
  if (values[3]) record = with_role(std::move(record), *values[3]);
  if (Status checked = check_record(record); !checked.ok()) {
    state.finished = true;
    return std::move(checked).error();
  }
  return std::optional<IdmapRecord>(std::move(record));
}

}  // namespace idmap
}  // namespace tessmar::fix
