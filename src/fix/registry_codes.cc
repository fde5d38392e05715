// The code sets a dictionary holds: lookup by name, set, merge and remove,
// and the message-code tables derived from tag 35's set. Every check runs
// before the table changes, so a refused call leaves the registry as it was.
#include <optional>
#include <string>

#include "fix/codes.h"
#include "fix/registry.h"
#include "fix/registry_edit.h"
#include "fix/registry_internal.h"
#include "metadata/metadata.h"
#include "string/loose.h"

namespace tessmar::fix {
namespace {

// The name tag 35 reads its code set under; none without tag 35.
std::optional<std::string> msgtype_codeset_name(const FixRegistry& registry) {
  const tessmar::Field* msgtype = registry.field_by_tag(35);
  if (msgtype == nullptr) return std::nullopt;
  const auto stated = msgtype->metadata().get_property(edit::fix_space(), "codeset");
  return stated ? std::string(*stated) : codes::default_codeset_name(*msgtype);
}

// Whether a change of the set stored under `key` can change what tag 35's
// code set reads as: its probes are the name as stated, then folded, so a
// set under another key leaves the message codes as they were. Without tag
// 35 the tables are cleared, which costs nothing, so that case re-reads too.
bool changes_msgtype_codes(const FixRegistry& registry, std::string_view key) {
  const std::optional<std::string> named = msgtype_codeset_name(registry);
  return !named || *named == key || string::loose_name_key(*named) == key;
}

// What every change of the table runs, in this order. Filing a dictionary
// sets hundreds of code sets: only a change tag 35 reads walks its codes again.
Status codesets_changed(FixRegistry& registry, std::string_view key) {
  registry.invalidate_caches();
  if (changes_msgtype_codes(registry, key)) return registry::sync_field_codesets(registry);
  catalog::rebuild_message_index(registry.catalog);
  return ok_status();
}

// A built document stored under its key, unless it is the one held.
Status store_codeset(FixRegistry& registry, const std::string& key, std::string text) {
  TM_TRY(codes::guard_msgcat_codeset(key, text));
  const auto held = registry.codesets.find(key);
  if (held != registry.codesets.end() && held->second != nullptr && *held->second == text) return ok_status();
  registry.codesets.insert_or_assign(key, std::make_shared<const std::string>(std::move(text)));
  return codesets_changed(registry, key);
}

}  // namespace

Result<std::string> codes::codeset_key(std::string_view name) {
  TM_TRY(catalog::check_definition_name(name));
  return string::loose_name_key(name);
}

std::optional<std::pair<std::string_view, codes::CodesetText>> FixRegistry::codeset_entry(
    std::string_view name) const {
  auto found = codesets.find(name);
  if (found == codesets.end()) found = codesets.find(string::loose_name_key(name));
  if (found == codesets.end() || found->second == nullptr) return std::nullopt;
  return std::pair<std::string_view, codes::CodesetText>(found->first, found->second);
}

Status FixRegistry::check_codeset_unread(std::string_view key) const {
  auto reads = [&](const tessmar::Field& definition) {
    const auto named = definition.metadata().get_property(edit::fix_space(), "codeset");
    return named && string::names_match_loosely(*named, key);
  };
  for (std::uint32_t slot : field_order) {
    if (reads(fields[slot])) return codes::codeset_read_error(key, fields[slot].name());
  }
  for (std::uint32_t position : catalog.entry_order) {
    const tessmar::Field& definition = catalog.entries[position].field;
    if (reads(definition)) return codes::codeset_read_error(key, definition.name());
  }
  return ok_status();
}

Status FixRegistry::set_codeset(std::string_view name, std::span<const FixCode> codes) {
  TM_ASSIGN_OR_RETURN(std::string key, codes::codeset_key(name));
  if (codes.empty()) {
    TM_TRY(codes::guard_msgcat_codeset(key, std::nullopt));
    TM_TRY(check_codeset_unread(key));
    if (codesets.erase(key) == 0) return ok_status();
    return codesets_changed(*this, key);
  }
  TM_ASSIGN_OR_RETURN(std::string text, codes::build_codeset(codes));
  return store_codeset(*this, key, std::move(text));
}

Status FixRegistry::set_built_codeset(std::string_view name, std::string document) {
  TM_ASSIGN_OR_RETURN(std::string key, codes::codeset_key(name));
  return store_codeset(*this, key, std::move(document));
}

Status FixRegistry::merge_codeset(std::string_view name, std::span<const FixCode> codes) {
  TM_ASSIGN_OR_RETURN(std::string key, codes::codeset_key(name));
  if (!codes.empty() && string::names_match_loosely(key, codes::kMsgcatKey)) {
    TM_TRY(codes::check_msgcat_codes(key, codes));
  }
  TM_ASSIGN_OR_RETURN(const std::string incoming, codes::build_codeset(codes));
  const auto held = codesets.find(key);
  const std::string* stored = held == codesets.end() ? nullptr : held->second.get();
  TM_ASSIGN_OR_RETURN(std::optional<std::string> merged, codes::merge_codeset_documents(stored, incoming));
  if (!merged) return ok_status();
  TM_TRY(codes::guard_msgcat_codeset(key, *merged));
  codesets.insert_or_assign(key, std::make_shared<const std::string>(std::move(*merged)));
  return codesets_changed(*this, key);
}

Result<std::optional<std::vector<FixCode>>> FixRegistry::remove_codeset(std::string_view name) {
  TM_ASSIGN_OR_RETURN(const std::string key, codes::codeset_key(name));
  TM_TRY(codes::guard_msgcat_codeset(key, std::nullopt));
  TM_TRY(check_codeset_unread(key));
  const auto held = codesets.find(key);
  if (held == codesets.end()) return std::optional<std::vector<FixCode>>();
  const codes::CodesetText removed = held->second;
  codesets.erase(held);
  TM_TRY(codesets_changed(*this, key));
  if (removed == nullptr) return std::optional<std::vector<FixCode>>(std::vector<FixCode>{});
  TM_ASSIGN_OR_RETURN(std::vector<FixCode> codes, codes::read_codeset(*removed));
  return std::optional<std::vector<FixCode>>(std::move(codes));
}

void codes::sync_msgtype_codes(FixRegistry& registry) {
  FixCatalog& catalog = registry.catalog;
  catalog.code_names.clear();
  catalog.message_alias_index.clear();
  const tessmar::Field* msgtype = registry.field_by_tag(35);
  if (msgtype == nullptr) return;
  const auto stated = msgtype->metadata().get_property(edit::fix_space(), "codeset");
  const std::string named = stated ? std::string(*stated) : codes::default_codeset_name(*msgtype);
  const auto held = registry.codeset_entry(named);
  if (!held) return;
  document::ReaderState state{*held->second};
  // A malformed entry ends the walk; what was read before it stays.
  while (true) {
    Result<std::optional<CodeEntry>> entry = next_array_entry(state);
    if (!entry.ok() || !*entry) return;
    const CodeEntry& code = **entry;
    catalog.code_names.insert_or_assign(std::string(code.value), std::string(code.name));
    auto index = [&](std::string_view spelling) {
      if (spelling == code.value) return;
      const std::uint64_t hash = registry::folded_name_hash(spelling, registry::kMessageAliasSeed);
      const auto [at, inserted] = catalog.message_alias_index.try_emplace(
          hash, std::string(spelling), std::optional<std::string>(std::string(code.value)));
      // A spelling two values share resolves to nothing.
      if (!inserted && at->second.second != code.value) at->second.second.reset();
    };
    index(code.name);
    if (code.aliases) {
      std::size_t cursor = 0;
      while (const auto alias = document::next_quoted_item(*code.aliases, cursor)) index(*alias);
    }
  }
}

}  // namespace tessmar::fix
