// The registry JSON document: one object holding the code sets, the scalar
// fields, the components and the groups in their stored documents.
#include <algorithm>
#include <map>
#include <string>
#include <utility>

#include "fix/catalog.h"
#include "fix/registry_internal.h"
#include "fix/registry_merge.h"
#include "fix/store.h"
#include "holder/io_base.h"
#include "json/encode.h"
#include "scalar/scalar.h"
#include "text/display.h"

namespace tessmar::fix::store {
namespace {

// Reads a registry out of one JSON object and writes one back in the same form. Reading starts
// from what register_crate_definitions gives, files code sets and scalar fields one by one, and
// holds components and groups back until both of their sections are read. Adding a file builds a
// complete second registry first and merges it into the caller's only once that has succeeded.
// Writing checks the definitions before it gathers the four sections.
constexpr std::string_view kSections[] = {"codesets", "components", "fields", "groups"};

Error record_error(std::string_view path, std::string reason) {
  return Error(err::InvalidRecord{std::string(path), std::move(reason)});
}

// Null covers both an absent section and one that is not a sequence. from_json_value looks at
// codesets only when it is present but passes the other three lookups straight in, so those must
// be in the document even when they have no items.
const ScalarList* array_of(const Scalar* value) {
  if (value == nullptr || !Scalar::is_sequence_kind(value->kind())) return nullptr;
  return value->items();
}

// The keys of a decoded object in byte order, whatever its map kind.
std::vector<std::string_view> keys_of(const Scalar& value) {
  std::vector<std::string_view> keys;
  if (const ScalarFields* fields = value.fields()) {
    for (const auto& [key, member] : *fields) keys.push_back(key.view());
  } else if (const ScalarPairs* entries = value.entries()) {
    for (const auto& [key, member] : *entries) keys.push_back(key.as_text().value_or(""));
  }
  // Sorted so that the unknown key reported first does not depend on the order of the object's
  // members.
  std::sort(keys.begin(), keys.end());
  return keys;
}

}  // namespace

Result<FixRegistry> from_json_value(const Scalar& value) {
  if (!Scalar::is_mapping_kind(value.kind())) {
    return record_error("fix registry", text::display::expected_got("a JSON registry object", value.type_name()));
  }
  for (std::string_view key : keys_of(value)) {
    bool known = false;
    for (std::string_view section : kSections) known = known || key == section;
    if (!known) return record_error(key, "expected codesets, fields, components, or groups");
  }
  FixRegistry registry = FixRegistry::register_crate_definitions();
  if (const Scalar* codesets = value.lookup("codesets")) {
    const ScalarList* items = array_of(codesets);
    if (items == nullptr) return record_error("codesets", "expected an array of code set documents");
    for (const Scalar& item : *items) {
      TM_ASSIGN_OR_RETURN(CodesetDocument read, read_codeset_document(item));
      TM_TRY(file_codeset_document(registry, read.name, std::move(read.codes)));
    }
  }
  // Components and groups can refer to definitions that come later in the document, so they are
  // gathered here and handed over together.
  std::map<DefinitionKey, tessmar::Field> pending;
  // Fields come first because they are filed at once, and the references of the other two kinds
  // need them in place.
  static constexpr std::pair<std::string_view, DefinitionKind> kOrder[] = {
      {"fields", DefinitionKind::Field}, {"components", DefinitionKind::Component}, {"groups", DefinitionKind::Group}};
  for (const auto& [section, kind] : kOrder) {
    const ScalarList* items = array_of(value.lookup(section));
    if (items == nullptr) return record_error(section, "expected an array of native Field documents");
    for (std::size_t i = 0; i < items->size(); ++i) {
      TM_ASSIGN_OR_RETURN(tessmar::Field field, field_from_stored_document((*items)[i]));
      if (keeps_own_definition(registry, kind, field)) continue;
      if (kind == DefinitionKind::Field) {
        TM_TRY(file_new_definition(registry, kind, std::move(field)));
        continue;
      }
      DefinitionKey key = catalog::definition_key(kind, field);
      // emplace would silently keep the first of two equal keys, so a duplicate is refused here.
      // The place counts from zero: a repeat in the third item of groups is reported at groups[2].
      if (pending.contains(key)) {
        const std::string place = std::string(section) + "[" + std::to_string(i) + "]";
        return location_error("one FIX definition", "duplicate definition", place);
      }
      pending.emplace(std::move(key), std::move(field));
    }
  }
  TM_TRY(registry.seed_standard_clocks());
  TM_TRY(file_folder_definitions(registry, pending, nullptr));
  TM_TRY(registry::check_definitions(registry));
  TM_TRY(registry::sync_field_codesets(registry));
  return registry;
}

Result<FixRegistry> from_json(std::string_view text) {
  TM_ASSIGN_OR_RETURN(const Scalar value, decode_document(text));
  return from_json_value(value);
}

Result<std::string> into_json(const FixRegistry& registry) {
  TM_TRY(registry::check_definitions(registry));
  ScalarList codesets;
  for (const auto& [key, text] : registry.codesets) {
    // A code set without text has nothing to write and is left out of the document.
    if (!text) continue;
    TM_ASSIGN_OR_RETURN(Scalar document, codeset_document(key, *text));
    codesets.push_back(std::move(document));
  }
  ScalarList fields;
  for (std::uint32_t slot : registry.field_order) {
    // Slots that are no longer live stay in the order but are not written.
    if (!registry.slot_keys[slot].live) continue;
    TM_ASSIGN_OR_RETURN(Scalar document, stored_document(registry.fields[slot]));
    fields.push_back(std::move(document));
  }
  ScalarList named[2];
  for (const DefinitionKind kind : {DefinitionKind::Component, DefinitionKind::Group}) {
    // The range is half open and counts places in entry_order, not in entries, so each place is
    // translated once more. That order sorts by name within a kind, which makes the output
    // independent of filing order.
    const auto [first, last] = registry.catalog.kind_range(kind);
    for (std::size_t at = first; at < last; ++at) {
      const tessmar::Field& definition = registry.catalog.entries[registry.catalog.entry_order[at]].field;
      TM_ASSIGN_OR_RETURN(Scalar document, stored_definition_document(definition));
      named[kind == DefinitionKind::Group ? 1 : 0].push_back(std::move(document));
    }
  }
  // All four sections are written even when empty, because reading back demands fields, components
  // and groups.
  std::vector<std::pair<SmallString, Scalar>> members;
  members.emplace_back(SmallString("codesets"), Scalar::serie(std::move(codesets)));
  members.emplace_back(SmallString("components"), Scalar::serie(std::move(named[0])));
  members.emplace_back(SmallString("fields"), Scalar::serie(std::move(fields)));
  members.emplace_back(SmallString("groups"), Scalar::serie(std::move(named[1])));
  TM_ASSIGN_OR_RETURN(const Scalar document, Scalar::struct_from_pairs(std::move(members)));
  return json::encode_to_string(document, ::tessmar::codec::Indent::compact());
}

Result<std::pair<std::uint64_t, std::uint64_t>> add_json_file(FixRegistry& registry, const iobase::IOBase& file) {
  TM_ASSIGN_OR_RETURN(const std::string bytes, read_document_bytes(file));
  // The lambda joins decoding and building into one result, so an error from either is tied to the
  // file in one place. The caller's registry is not touched before the merge.
  Result<FixRegistry> read = [&]() -> Result<FixRegistry> {
    TM_ASSIGN_OR_RETURN(const Scalar value, decode_document(bytes));
    return from_json_value(value);
  }();
  if (!read.ok()) return locate_at_handle(read.error(), file);
  TM_ASSIGN_OR_RETURN(const registry::FoldCounts counts, registry::merge_with(registry, *read));
  return std::pair{counts.added, counts.merged};
}

}  // namespace tessmar::fix::store
