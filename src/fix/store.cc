// The stored documents of a FIX registry and the registry folder reader.
#include "fix/store.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fix/catalog.h"
#include "fix/codes.h"
#include "fix/document.h"
#include "fix/field_edit.h"
#include "fix/registry_internal.h"
#include "holder/io_base.h"
#include "iobase/fused.h"
#include "iobase/hierarchy/listing.h"
#include "json/document.h"
#include "json/encode.h"
#include "scalar/scalar.h"
#include "serie/walk.h"
#include "text/display.h"
#include "uri/extensions.h"
#include "uri/uri.h"

namespace tessmar::fix::store {
namespace {

using iobase::IOBase;

// Both directions of the nested metadata documents, by the kind's index.
class NestDocuments final : public document::MetadataDocumentTransform {
 public:
  Result<Scalar> transform(document::MetadataDocumentKind kind, const Scalar& value) const override {
    // The cast holds only while both enums number the same kinds alike; reordering one of them
    // alone would hand a value to the wrong reader.
    return document::read_scalar_document(static_cast<document::DocumentKind>(kind), value);
  }
};
// The way back: field_from_stored_document uses it before Field::from_scalar, as stored_document
// uses NestDocuments after Field::to_scalar.
class FlattenDocuments final : public document::MetadataDocumentTransform {
 public:
  Result<Scalar> transform(document::MetadataDocumentKind kind, const Scalar& value) const override {
    return document::write_scalar_document(static_cast<document::DocumentKind>(kind), value);
  }
};

// Whether reading a stored document needs the metadata walk: some "metadata"
// member holds a nested document under one of the document keys, or the tree
// holds a container other than a record or an array (a map may repeat keys,
// which the walk settles). A decoded document of records and arrays without
// nested documents reads the same straight from the tree.
bool needs_metadata_walk(const Scalar& document) {
  // An explicit stack instead of recursion, so a deeply nested document does not use up the call
  // stack. It holds pointers into the caller's tree, and the visiting order does not matter
  // because one hit decides the answer.
  std::vector<const Scalar*> pending{&document};
  while (!pending.empty()) {
    const Scalar& value = *pending.back();
    pending.pop_back();
    if (const ScalarFields* fields = value.fields()) {
      for (const auto& [name, member] : *fields) {
        if (name.view() != "metadata") {
          pending.push_back(&member);
          continue;
        }
        // The walk rebuilds a metadata member without descending into it.
        if (member.entries() != nullptr) return true;
        // Only the direct keys of a metadata record are compared. A metadata member that is
        // neither a map nor a record is passed over without asking for the walk.
        if (const ScalarFields* entries = member.fields()) {
          for (const auto& [key, entry] : *entries) {
            for (std::string_view document_key : document::kMetadataDocumentKeys) {
              if (key.view() == document_key) return true;
            }
          }
        }
      }
    } else if (const ScalarList* items = value.items()) {
      for (const Scalar& item : *items) pending.push_back(&item);
    } else if (value.entries() != nullptr) {
      return true;
    }
  }
  return false;
}

// The path goes first and the reason second; locate_error later extends the path and leaves the
// reason as it is.
Error record_error(std::string_view path, std::string reason) {
  return Error(err::InvalidRecord{std::string(path), std::move(reason)});
}

// The URL text of a listed entry and its file name, when it is a document:
// no container, a URL, and a final extension of exactly "json".
struct ListedDocument {
  std::string url;
  // Both views point into the path_holder given to listed_document, so that string must outlive
  // this struct and stay unchanged.
  std::string_view file_name;
  std::string_view stem;
};
std::optional<ListedDocument> listed_document(const IOBase& entry, std::string& path_holder) {
  if (iobase::is_listed_container(entry)) return std::nullopt;
  const std::optional<Url> url = entry.url();
  if (!url) return std::nullopt;
  // Copied into the caller's string because url is a local that ends with this function, while the
  // returned views have to stay valid.
  path_holder = std::string(url->uri().path());
  const std::optional<std::string_view> extension = uri::extensions::extension(path_holder);
  if (!extension || *extension != "json") return std::nullopt;
  const std::size_t slash = path_holder.rfind('/');
  const std::string_view file_name =
      slash == std::string::npos ? std::string_view(path_holder) : std::string_view(path_holder).substr(slash + 1);
  const std::optional<std::string_view> stem = uri::extensions::stem(path_holder);
  // A path without a stem yields an empty one, which shard_number refuses.
  return ListedDocument{url->text(), file_name, stem.value_or(std::string_view())};
}

// Reads and decodes one listed document; failures name it.
Result<Scalar> read_listed(const IOBase& entry, const ListedDocument& listed) {
  TM_ASSIGN_OR_RETURN(const std::string bytes, read_document_bytes(entry));
  Result<Scalar> value = decode_document(bytes);
  // Only a decode failure gets the URL added here; a failed read has already returned above as the
  // storage reported it.
  if (!value.ok()) return locate_error(value.error(), listed.url);
  return value;
}

// A shard number: ASCII digits only, at most 2147483647.
std::optional<std::uint32_t> shard_number(std::string_view stem) {
  // Ten characters are enough for 2147483647 and keep the sum below at 9999999999 or less, which
  // 64 bits hold without overflow. Leading zeros are accepted, so "007" is shard 7.
  if (stem.empty() || stem.size() > 10) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : stem) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  // Needed besides the length test: "2147483648" also has ten digits and is refused here.
  if (value > 2147483647u) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

// Every listed entry of a kind folder, in listing order, through `each`.
template <class Each>
Status walk_folder(const IOBase& location, std::string_view folder, Each&& each) {
  // The first failure from the join, the listing or the callback ends the walk. The callback gets
  // a reference to an entry that lives for one round of the loop, so it must not keep it.
  TM_ASSIGN_OR_RETURN(IOBase joined, location.joinpath(folder));
  iobase::ChildListing listing = joined.children(false, false);
  while (true) {
    TM_ASSIGN_OR_RETURN(std::optional<IOBase> entry, iobase::fused_next(listing));
    if (!entry) return ok_status();
    TM_TRY(each(*entry));
  }
}

Status read_codesets(FixRegistry& registry, const IOBase& location) {
  return walk_folder(location, kCodesetsFolder, [&](const IOBase& entry) -> Status {
    // Declared before listed because the file name and stem are views into it; the same pattern
    // recurs in the other folder callbacks.
    std::string path;
    const std::optional<ListedDocument> listed = listed_document(entry, path);
    if (!listed) return ok_status();
    // A read failure is the storage's own report.
    TM_ASSIGN_OR_RETURN(const std::string bytes, read_document_bytes(entry));
    Result<Scalar> value = decode_document(bytes);
    if (!value.ok()) return locate_error(value.error(), listed->url);
    Result<CodesetDocument> read = read_codeset_document(*value);
    if (!read.ok()) return locate_error(read.error(), listed->url);
    // The name inside the document must agree with the file it sits in, so a renamed file or an
    // edited name is reported instead of being filed under a name the folder does not show.
    if (read->name != listed->stem) {
      return locate_error(record_error(read->name, "expected the code set name to equal its filename stem"),
                          listed->url);
    }
    if (auto filed = file_codeset_document(registry, read->name, std::move(read->codes)); !filed.ok()) {
      return locate_error(filed.error(), listed->url);
    }
    return ok_status();
  });
}

Status read_shard(FixRegistry& registry, const Scalar& value, std::uint32_t shard) {
  // A value of another kind and a sequence without items both end as a null pointer, so one test
  // covers them. An empty array passes and files nothing.
  const ScalarList* items = Scalar::is_sequence_kind(value.kind()) ? value.items() : nullptr;
  if (items == nullptr) return record_error("fields", "expected a JSON array of field documents");
  for (const Scalar& item : *items) {
    TM_ASSIGN_OR_RETURN(tessmar::Field field, field_from_stored_document(item));
    TM_ASSIGN_OR_RETURN(const auto tag_and_id, field_tag(field));
    const std::uint32_t tag = tag_and_id.first;
    // Skipped before the range check, so such a field is passed over even in a shard whose range
    // does not include its tag.
    if (edit::own_tag(tag)) continue;
    // A shard covers one hundred tags: tag 1234 gives 1234 / 100 = 12, so it belongs to shard 12,
    // which runs from 1200 to 1299.
    if (tag / 100 != shard) {
      // Widened to 64 bits because shard_number allows up to 2147483647, and a hundred times that
      // does not fit in 32 bits.
      const std::uint64_t low = static_cast<std::uint64_t>(shard) * 100;
      return record_error(field.name(), text::display::expected_got("a tag of shard " + std::to_string(shard) +
                                                                        ", from " + std::to_string(low) + " to " +
                                                                        std::to_string(low + 99),
                                                                    "tag " + std::to_string(tag)));
    }
    // Fields go straight into the registry, unlike components and groups, so an error on a later
    // item leaves the earlier ones filed. from_folder then drops the whole registry.
    TM_TRY(file_new_definition(registry, DefinitionKind::Field, std::move(field)));
  }
  return ok_status();
}

// Collects definitions of one kind into pending without linking them or changing the registry.
// Linking waits for file_folder_definitions, when the definitions of both folders are known, so
// listing order does not decide whether a reference resolves.
Status read_definitions(FixRegistry& registry, const IOBase& location, DefinitionKind kind,
                        std::map<DefinitionKey, tessmar::Field>& pending) {
  const std::string_view folder = catalog::kind_display(kind);
  return walk_folder(location, folder, [&](const IOBase& entry) -> Status {
    std::string path;
    const std::optional<ListedDocument> listed = listed_document(entry, path);
    if (!listed) return ok_status();
    TM_ASSIGN_OR_RETURN(const Scalar value, read_listed(entry, *listed));
    Result<tessmar::Field> field = field_from_stored_document(value);
    if (!field.ok()) return locate_error(field.error(), listed->url);
    // Tested before the stem comparison, so a document for a definition the registry keeps as its
    // own is skipped whatever its file is called.
    if (keeps_own_definition(registry, kind, *field)) return ok_status();
    if (field->name() != listed->stem) {
      return locate_error(record_error(field->name(), "expected the definition name to equal its filename stem"),
                          listed->url);
    }
    DefinitionKey key = catalog::definition_key(kind, *field);
    // Checked explicitly because emplace would keep the first definition and drop the second
    // without an error.
    if (pending.contains(key)) {
      return locate_error(location_error("one FIX definition", "duplicate definition", folder), listed->url);
    }
    pending.emplace(std::move(key), std::move(*field));
    return ok_status();
  });
}

}  // namespace

// Shared by the folder documents and by codeset_document, so stored code set text is decoded under
// the same limits as a file.
Result<Scalar> decode_document(std::string_view bytes) { return json::decode_with_limits(bytes, kDocumentLimits); }

Result<std::string> read_document_bytes(const IOBase& handle) {
  // Asks for one byte more than the limit, so an oversized document comes back longer than
  // allowed. Reading exactly the limit would cut it to a length that looks acceptable.
  return handle.read_range_bytes(0, kDocumentLimits.max_input_bytes + 1);
}

// Keeps the kind of error for the four cases below and extends its path or key: "fields" at
// location "x" becomes "fields in x". Repeated calls nest outward, giving "fields in x in y".
Error locate_error(const Error& error, std::string_view location) {
  const auto placed = [&](std::string_view at) { return std::string(at) + " in " + std::string(location); };
  if (const auto* record = error.as<err::InvalidRecord>()) {
    return Error(err::InvalidRecord{placed(record->path), record->reason});
  }
  if (const auto* absent = error.as<err::Absent>()) return Error(err::Absent{absent->expected, placed(absent->path)});
  if (const auto* conflict = error.as<err::Conflict>()) {
    return Error(err::Conflict{conflict->expected, conflict->actual, placed(conflict->path)});
  }
  if (const auto* invalid = error.as<err::InvalidMetadataValue>()) {
    return Error(err::InvalidMetadataValue{placed(invalid->key), invalid->reason});
  }
  // Other kinds become an InvalidRecord with the location as its path and the old message as its
  // reason, so a caller can no longer match on the original kind.
  return record_error(location, error.display());
}

Error locate_error(const Error& error, const tessmar::Field& definition) {
  // An unnamed definition still gets a readable context instead of a message ending in "in ".
  const std::string context = definition.name().empty() ? std::string("FIX definition") : std::string(definition.name());
  const auto placed = [&](std::string_view at) { return std::string(at) + " in " + context; };
  if (const auto* record = error.as<err::InvalidRecord>()) {
    return Error(err::InvalidRecord{placed(record->path), record->reason});
  }
  if (const auto* absent = error.as<err::Absent>()) return Error(err::Absent{absent->expected, placed(absent->path)});
  if (const auto* conflict = error.as<err::Conflict>()) {
    return Error(err::Conflict{conflict->expected, conflict->actual, placed(conflict->path)});
  }
  if (const auto* invalid = error.as<err::InvalidMetadataValue>()) {
    // Here the context goes on the reason and the key stays intact, while the overload taking a
    // location extends the key. Parse and Codec errors below are treated the same way, keeping
    // their positions.
    return Error(err::InvalidMetadataValue{invalid->key, placed(invalid->reason)});
  }
  if (const auto* parse = error.as<err::Parse>()) {
    return Error(err::Parse{parse->target, parse->position, placed(parse->reason)});
  }
  if (const auto* codec = error.as<err::Codec>()) {
    return Error(err::Codec{codec->format, codec->position, placed(codec->reason)});
  }
  // Unlike the other overload, this one returns remaining kinds unchanged and without the
  // definition's name.
  return error;
}

Error locate_at_handle(const Error& error, const IOBase& handle) {
  const std::optional<std::string> url = handle.url_text();
  // The view borrows from url, which lives until the return; locate_error copies the text into the
  // new error. A handle without a URL is called "FIX definition".
  return locate_error(error, url ? std::string_view(*url) : std::string_view("FIX definition"));
}

Error location_error(StaticText what, StaticText existing, std::string_view location) {
  return Error(err::Conflict{what, existing, std::string(location)});
}

Result<Scalar> stored_document(const tessmar::Field& field) {
  // The transform has no state, so one static instance serves all calls.
  static const NestDocuments nest;
  return document::map_metadata_documents(field.to_scalar(), nest);
}

Result<Scalar> stored_definition_document(const tessmar::Field& definition) {
  TM_ASSIGN_OR_RETURN(const tessmar::Field stored, registry::stored_form(definition));
  return stored_document(stored);
}

Result<tessmar::Field> field_from_stored_document(const Scalar& document) {
  // The shortcut skips rebuilding the tree. Its failure is not returned: control falls through to
  // the walk, so an unreadable document is parsed twice and a readable one without nested
  // documents once.
  if (!needs_metadata_walk(document)) {
    // A refusal is read again through the walk, whose tree its message names.
    Result<tessmar::Field> read = tessmar::Field::from_scalar(document);
    if (read.ok()) return read;
  }
  static const FlattenDocuments flatten;
  TM_ASSIGN_OR_RETURN(const Scalar native, document::map_metadata_documents(document, flatten));
  return tessmar::Field::from_scalar(native);
}

// ---- code sets ----

Result<CodesetDocument> read_codeset_document(const Scalar& value) {
  if (!Scalar::is_mapping_kind(value.kind())) {
    return record_error("codesets", text::display::expected_got("a JSON code set object", value.type_name()));
  }
  const Scalar* name = value.lookup("name");
  // A missing name and a name that is not text both end as nullopt and give the same error.
  const std::optional<std::string_view> name_text = name == nullptr ? std::nullopt : name->as_text();
  if (!name_text) return record_error("codesets", "expected a code set stating its name");
  const Scalar* codes = value.lookup("codes");
  // Missing codes, a non-sequence and a sequence without items collapse to null. An empty array is
  // accepted and gives a code set with no codes.
  const ScalarList* items = codes == nullptr || !Scalar::is_sequence_kind(codes->kind()) ? nullptr : codes->items();
  if (items == nullptr) return record_error(*name_text, "expected a code set stating an array of codes");
  static constexpr std::string_view kMembers[] = {"value", "name", "group", "aliases", "doc"};
  ScalarList rebuilt;
  rebuilt.reserve(items->size());
  for (const Scalar& code : *items) {
    if (!Scalar::is_mapping_kind(code.kind())) {
      return document::invalid_value_error_for_key(document::kCodesTarget,
                                                   text::display::expected_got("a code object", code.type_name()));
    }
    // The members a decoded object holds, whatever its map kind.
    std::vector<std::pair<std::string_view, const Scalar*>> held;
    if (const ScalarFields* fields = code.fields()) {
      for (const auto& [key, member] : *fields) held.emplace_back(key.view(), &member);
    } else if (const ScalarPairs* entries = code.entries()) {
      // A key that is not text becomes the empty string, which matches no known member, so the
      // check below refuses it.
      for (const auto& [key, member] : *entries) held.emplace_back(key.as_text().value_or(""), &member);
    }
    // This has to come before the rebuild, which looks up known names only and would drop a
    // misspelled member such as "alias" without notice.
    for (const auto& [key, member] : held) {
      bool declared = false;
      for (std::string_view known : kMembers) declared = declared || key == known;
      if (!declared) return document::invalid_value_error_for_key(document::kCodesTarget, "unknown key " + std::string(key));
    }
    ScalarPairs pairs;
    // Pairs are gathered in kMembers order, not document order: a code stating name before value
    // still yields value first. file_codeset_document compares whole texts, so member order in a
    // file should not make equal codes differ.
    for (std::string_view known : kMembers) {
      const Scalar* member = code.lookup(known);
      // A null member is left out like a missing one, so both spellings of "nothing here" produce
      // the same pairs.
      if (member == nullptr || member->is_null()) continue;
      pairs.emplace_back(Scalar::utf8(known), *member);
    }
    TM_ASSIGN_OR_RETURN(Scalar object, Scalar::map_from_pairs(std::move(pairs)));
    rebuilt.push_back(std::move(object));
  }
  std::string text;
  // The compact encoding drops the layout of the source file, so indentation has no part in the
  // later text comparison.
  TM_TRY(json::encode_to_vec(Scalar::serie(std::move(rebuilt)), text, ::tessmar::codec::Indent::compact()));
  return CodesetDocument{std::string(*name_text), std::move(text)};
}

// The reverse of read_codeset_document: the stored text is decoded and wrapped with its name
// placed before the codes. Text that does not decode is reported as an InvalidRecord whose path is
// the key.
Result<Scalar> codeset_document(std::string_view key, std::string_view text) {
  Result<Scalar> codes = decode_document(text);
  if (!codes.ok()) return record_error(key, codes.error().display());
  std::vector<std::pair<SmallString, Scalar>> members;
  members.emplace_back(SmallString("name"), Scalar::utf8(key));
  members.emplace_back(SmallString("codes"), std::move(*codes));
  return Scalar::struct_from_pairs(std::move(members));
}

Status file_codeset_document(FixRegistry& registry, std::string_view name, std::string text) {
  // Lookup and storage both use the derived key, not the name as given, so names that derive the
  // same key compete for one entry.
  TM_ASSIGN_OR_RETURN(const std::string key, codes::codeset_key(name));
  TM_TRY(codes::guard_msgcat_codeset(key, std::string_view(text)));
  const auto held = registry.codesets.find(key);
  if (held != registry.codesets.end()) {
    // Filing the same text again succeeds and changes nothing, so the caches stay. Different text,
    // or an entry holding a null pointer, is a conflict and the held entry is not replaced.
    if (held->second && *held->second == text) return ok_status();
    return location_error("one FIX code set per name", "a different code set under that name", key);
  }
  registry.codesets.emplace(key, std::make_shared<const std::string>(std::move(text)));
  // Follows the change directly, so nothing cached from the registry before this code set was
  // added stays in use.
  registry.invalidate_caches();
  return ok_status();
}

// ---- definitions ----

Status file_new_definition(FixRegistry& registry, DefinitionKind kind, tessmar::Field field) {
  if (kind != DefinitionKind::Field) {
    // Components and groups are checked by name within their own kind, so this test does not stop
    // a group from sharing a name with a component.
    if (registry.definition_by_kind_and_name(kind, field.name()) != nullptr) {
      return location_error("free FIX definition name", "FIX definition", field.name());
    }
  } else {
    TM_ASSIGN_OR_RETURN(const auto tag_and_id, field_tag(field));
    const auto [matched, slot] = registry.name_slot(field.name());
    // A field collides on either its id or its name; a new name does not excuse an id already
    // taken.
    if (registry.id_index.contains(tag_and_id.second) || matched) {
      return location_error("free FIX definition name", "FIX definition", field.name());
    }
  }
  // The field is moved only here, after the checks and their error messages have read its name.
  TM_TRY(registry::insert_definition(registry, kind, std::move(field)));
  return ok_status();
}

bool keeps_own_definition(const FixRegistry& registry, DefinitionKind kind, const tessmar::Field& field) {
  // Two ways to be true: the incoming field is itself a system tag field, or the registry already
  // holds one of that kind under the same name. The second stops a folder document from replacing
  // it.
  if (catalog::is_system_tag_field(field)) return true;
  const tessmar::Field* held = registry.definition_by_kind_and_name(kind, field.name());
  return held != nullptr && catalog::is_system_tag_field(*held);
}

Status file_folder_definitions(FixRegistry& registry, const std::map<DefinitionKey, tessmar::Field>& pending,
                               const IOBase* folder) {
  // The resolver is built over pending and the registry and used in both loops. The first loop
  // resolves everything before the second inserts anything, so an unresolvable reference is
  // reported while the registry is still unchanged.
  ReferenceResolver resolver(pending, registry);
  for (const auto& [key, field] : pending) {
    Result<std::pair<tessmar::Field, std::uint32_t>> resolved = resolver.resolve(key, 0);
    if (resolved.ok()) continue;
    // Without a folder there is no document to point at, so the error goes back as it is.
    if (folder == nullptr) return resolved.error();
    // pending does not keep the URL, so the path is rebuilt from the key as kind folder, slash,
    // name and ".json".
    const std::string relative = std::string(catalog::kind_display(key.kind)) + "/" + key.name + ".json";
    TM_ASSIGN_OR_RETURN(const IOBase document, folder->joinpath(relative));
    return locate_at_handle(resolved.error(), document);
  }
  for (const auto& [key, field] : pending) {
    // A memo hit: linked above.
    TM_ASSIGN_OR_RETURN(auto resolved, resolver.resolve(key, 0));
    tessmar::Field linked = std::move(resolved.first);
    TM_ASSIGN_OR_RETURN(const std::optional<std::uint32_t> tag, fix::field::stated_tag(linked));
    if (!tag) {
      // Only a definition that states no tag gets a derived one. The registry passed in already
      // holds what earlier rounds inserted, so the tag is chosen against those too; the map's
      // sorted keys keep that sequence the same from run to run.
      TM_ASSIGN_OR_RETURN(const std::uint32_t derived, registry::free_derived_tag(registry, linked.name()));
      TM_TRY(fix::field::set_tag(linked, derived));
    }
    registry.invalidate_caches();
    TM_TRY(registry::catalog_insert(registry, key.kind, std::move(linked)));
  }
  return ok_status();
}

// ---- the folder reader ----

Result<FixRegistry> from_folder(const IOBase& location) {
  // Starts from the built-in definitions because keeps_own_definition compares folder documents
  // with them. Work happens on this local registry, so a failure at any step returns an error and
  // never a half-filled registry.
  FixRegistry registry = FixRegistry::register_crate_definitions();
  TM_TRY(read_codesets(registry, location));
  TM_TRY(walk_folder(location, "fields", [&](const IOBase& entry) -> Status {
    std::string path;
    const std::optional<ListedDocument> listed = listed_document(entry, path);
    if (!listed) return ok_status();
    const std::optional<std::uint32_t> shard = shard_number(listed->stem);
    // A JSON file whose stem is not a number, such as "notes.json", is ignored without an error
    // and is not even read.
    if (!shard) return ok_status();
    TM_ASSIGN_OR_RETURN(const Scalar value, read_listed(entry, *listed));
    if (auto read = read_shard(registry, value, *shard); !read.ok()) return locate_error(read.error(), listed->url);
    return ok_status();
  }));
  // One map for both kinds, so components and groups are linked together in a single call.
  std::map<DefinitionKey, tessmar::Field> pending;
  TM_TRY(read_definitions(registry, location, DefinitionKind::Component, pending));
  TM_TRY(read_definitions(registry, location, DefinitionKind::Group, pending));
  // Runs after the shards and before the pending definitions are filed, so linking and tag
  // derivation work on a registry that has already been seeded.
  TM_TRY(registry.seed_standard_clocks());
  TM_TRY(file_folder_definitions(registry, pending, &location));
  // Has to follow the filing above, since before it the folder's components and groups are still
  // in pending and not in the registry.
  TM_TRY(registry::check_definitions(registry));
  TM_TRY(registry::sync_field_codesets(registry));
  return registry;
}

}  // namespace tessmar::fix::store
