// The registry folder writer: every document built in memory first, then
// only those whose bytes would change written, then the sweep.
#include <cstdio>
#include <map>
#include <string>
#include <utility>

#include "digest/digest.h"
#include "fix/catalog.h"
#include "fix/field.h"
#include "fix/field_edit.h"
#include "fix/fixed_root.h"
#include "fix/registry_internal.h"
#include "fix/store.h"
#include "holder/io_base.h"
#include "iobase/fused.h"
#include "iobase/hierarchy/listing.h"
#include "json/encode.h"
#include "scalar/scalar.h"
#include "string/loose.h"
#include "uri/extensions.h"
#include "uri/uri.h"
#include "xxhash/xxhash.h"

namespace tessmar::fix::store {
namespace {

using iobase::IOBase;

// Nine digits are enough for any shard, since the largest tag, 2147483647, gives 21474836. The
// zero padding makes the byte order of the paths the same as the order of the shards; shard 155
// becomes "fields/000000155.json".
std::string shard_path(std::uint32_t shard) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%09u", shard);
  return std::string("fields/") + digits + ".json";
}

// Keys sharing a prefix sit side by side in the sorted map, and `lower_bound` lands on the first
// key not below the prefix. Looking at that one key therefore settles whether any document lies
// under it.
bool has_document_under(const std::map<std::string, Scalar>& documents, std::string_view prefix) {
  const auto at = documents.lower_bound(std::string(prefix));
  return at != documents.end() && std::string_view(at->first).starts_with(prefix);
}

// The documents of a kind folder that no definition populates any more.
Status sweep_folder(const IOBase& location, std::string_view folder, const std::map<std::string, Scalar>& documents,
                    CommitReport& report) {
  const std::string prefix = std::string(folder) + "/";
  TM_ASSIGN_OR_RETURN(IOBase joined, location.joinpath(folder));
  // When the commit populates nothing under the folder, its documents go and perhaps the folder
  // too. Otherwise the second loop below picks out stale documents one by one.
  if (!has_document_under(documents, prefix)) {
    // Only the documents go; a folder still holding anything else stays.
    std::vector<IOBase> doomed;
    bool foreign = false;
    iobase::ChildListing listing = joined.children(false, true);
    while (true) {
      TM_ASSIGN_OR_RETURN(std::optional<IOBase> entry, iobase::fused_next(listing));
      if (!entry) break;
      // A subfolder is given no URL here, so it fails the test below and counts as foreign, which
      // keeps the folder.
      const std::optional<Url> url = iobase::is_listed_container(*entry) ? std::nullopt : entry->url();
      const std::string path = url ? std::string(url->uri().path()) : std::string();
      const std::optional<std::string_view> extension = uri::extensions::extension(path);
      const std::size_t slash = path.rfind('/');
      const bool hidden = path.compare(slash == std::string::npos ? 0 : slash + 1, 1, ".") == 0;
      if (url && extension && *extension == "json" && !hidden) {
        doomed.push_back(std::move(*entry));
      } else {
        foreign = true;
      }
    }
    // Removal waits until the listing has run to its end, so the folder is not changed while it is
    // being walked.
    for (IOBase& entry : doomed) {
      TM_TRY(entry.remove(false));
      const std::string path(entry.url()->uri().path());
      const std::size_t slash = path.rfind('/');
      report.removed.push_back(prefix + path.substr(slash == std::string::npos ? 0 : slash + 1));
    }
    // The prefix is reported whenever nothing foreign was met, even if the folder was already
    // gone. A repeated commit of an empty registry lists "fields/" again.
    if (!foreign) {
      TM_TRY(joined.remove(true));
      report.removed.push_back(prefix);
    }
    return ok_status();
  }
  iobase::ChildListing listing = joined.children(false, false);
  while (true) {
    TM_ASSIGN_OR_RETURN(std::optional<IOBase> entry, iobase::fused_next(listing));
    if (!entry) return ok_status();
    // Subfolders are passed over, so "components/old/keep.json" survives a sweep of "components".
    if (iobase::is_listed_container(*entry)) continue;
    const std::optional<Url> url = entry->url();
    if (!url) continue;
    const std::string path(url->uri().path());
    const std::optional<std::string_view> extension = uri::extensions::extension(path);
    if (!extension || *extension != "json") continue;
    const std::size_t slash = path.rfind('/');
    std::string relative = prefix + path.substr(slash == std::string::npos ? 0 : slash + 1);
    // The comparison is on the exact path. "fields/650.json" is stale even while shard 650 is
    // populated, because that shard's document is "fields/000000650.json".
    if (documents.contains(relative)) continue;
    TM_TRY(entry->remove(false));
    report.removed.push_back(std::move(relative));
  }
}

// The upper end is the largest signed 32-bit integer, the type in which `parse_tag` answers.
constexpr std::string_view kTagExpected = "a FIX tag, a decimal integer from 1 to 2147483647";

// The fixed row as a folder stores it: each child but "fixentries" linked by
// name to the registry group its counter opens, else to the scalar field of
// its tag, and the root marked as the system's own row.
Result<tessmar::Field> fixed_row(const FixRegistry& registry) {
  const std::vector<std::uint32_t> tags = schema::fixed_root_tags();
  TM_ASSIGN_OR_RETURN(const tessmar::Field root, catalog::build_fixed_root(registry, tags, "fixmsg"));
  std::vector<tessmar::Field> children = root.dtype().children_copy();
  for (tessmar::Field& child : children) {
    if (child.name() == "fixentries") continue;
    const tessmar::Field* linked_group = nullptr;
    const tessmar::Field* linked_field = nullptr;
    if (const auto counter = child.metadata().get_by_key("FIX:counter")) {
      const std::optional<std::int32_t> tag = catalog::parse_tag(*counter);
      if (!tag) return field::invalid_value_error(edit::fix_space(), "counter", kTagExpected, *counter);
      // A counter alone does not prove the link. The group it opens must also carry the column's
      // name under loose matching, or the column may still link to a field by its tag.
      const tessmar::Field* group = registry.field_by_counter(static_cast<std::uint32_t>(*tag));
      if (group != nullptr && string::names_match_loosely(group->name(), child.name())) linked_group = group;
    }
    if (const auto text = child.metadata().get_by_key("FIX:tag")) {
      const std::optional<std::int32_t> tag = catalog::parse_tag(*text);
      if (!tag) return field::invalid_value_error(edit::fix_space(), "tag", kTagExpected, *text);
      const std::optional<std::uint32_t> slot = registry.field_index_by_tag(static_cast<std::uint32_t>(*tag));
      // The slot is checked against the table before it is used as an index, and the names must
      // agree as they do for groups.
      if (slot && *slot < registry.fields.size() &&
          string::names_match_loosely(registry.fields[*slot].name(), child.name())) {
        linked_field = &registry.fields[*slot];
      }
    }
    // A field name is free text; one no reference can spell stays a whole column.
    if (linked_group != nullptr) {
      TM_TRY(field::set_catalog_name(child, "group", linked_group->name()));
    } else if (linked_field != nullptr && field::check_catalog_name("field", linked_field->name()).ok()) {
      TM_TRY(field::set_catalog_name(child, "field", linked_field->name()));
    }
  }
  // `children` is a copy, so the links set above reach the row through a new struct type. The root
  // itself stays as built, lending its name, nullability and metadata.
  TM_ASSIGN_OR_RETURN(DataType dtype, DataType::new_struct(std::move(children)));
  tessmar::Field row(root.small_name(), std::move(dtype), root.nullable(), root.metadata());
  TM_TRY(field::set_tag(row, 65050));
  TM_TRY(row.set_display("FixMsg"));
  TM_TRY(row.set_description(
      "The fixed row every message answers as: the crate's own columns, the standard header, the fields a financial "
      "consumer reads, the groups persisted whole, the trailer, and the arrival record that closes it."));
  return row;
}

}  // namespace

Result<std::map<std::string, Scalar>> folder_documents(const FixRegistry& registry) {
  TM_TRY(registry::check_definitions(registry));
  std::map<std::string, Scalar> documents;
  std::map<std::uint32_t, ScalarList> shards;
  for (std::uint32_t slot : registry.field_order) {
    // A slot can stay in the order after its key stops being live; its field must not reach a
    // shard.
    if (!registry.slot_keys[slot].live) continue;
    const tessmar::Field& field = registry.fields[slot];
    TM_ASSIGN_OR_RETURN(const auto tag_and_id, field_tag(field));
    TM_ASSIGN_OR_RETURN(Scalar document, stored_document(field));
    // Integer division picks the shard: tags 0 to 99 share shard 0, and tag 15500 goes to shard
    // 155. Inside a shard the fields keep the order of `field_order`, so an unchanged registry
    // gives the same bytes again.
    shards[tag_and_id.first / 100].push_back(std::move(document));
  }
  for (auto& [shard, items] : shards) documents.insert_or_assign(shard_path(shard), Scalar::serie(std::move(items)));
  for (std::uint32_t position : registry.catalog.entry_order) {
    const CatalogEntry& entry = registry.catalog.entries[position];
    const std::string folder(catalog::kind_display(entry.kind));
    TM_ASSIGN_OR_RETURN(Scalar document, stored_definition_document(entry.field));
    // The file takes the definition's name in its own case, as in "components/Instrument.json",
    // whereas a code set below is filed under its key.
    documents.insert_or_assign(folder + "/" + std::string(entry.field.name()) + ".json", std::move(document));
  }
  TM_ASSIGN_OR_RETURN(const tessmar::Field row, fixed_row(registry));
  TM_ASSIGN_OR_RETURN(Scalar row_document, stored_definition_document(row));
  // This runs after the catalog entries, so the fixed row replaces an entry that would have the
  // same path. It also means "components/" is populated in every commit, and the sweep never drops
  // that folder whole.
  documents.insert_or_assign("components/fixmsg.json", std::move(row_document));
  for (const auto& [key, text] : registry.codesets) {
    // A key may be held without a text; there is then no document to store for it.
    if (!text) continue;
    TM_ASSIGN_OR_RETURN(Scalar document, codeset_document(key, *text));
    documents.insert_or_assign(std::string(kCodesetsFolder) + "/" + key + ".json", std::move(document));
  }
  return documents;
}

Result<CommitReport> commit(const FixRegistry& registry, const IOBase& location) {
  using Documents = std::map<std::string, Scalar>;
  TM_ASSIGN_OR_RETURN(const Documents documents, folder_documents(registry));
  // Every byte is encoded before the first write: a refusal leaves the folder as it was.
  std::vector<std::pair<std::string_view, std::string>> encoded;
  // The paths are views of the keys in `documents`, which must stay alive and unchanged until the
  // writes are done.
  encoded.reserve(documents.size());
  for (const auto& [path, value] : documents) {
    TM_ASSIGN_OR_RETURN(std::string bytes, json::encode_to_string(value, ::tessmar::codec::Indent::of_spaces(2)));
    // The line feed is added before hashing, so it takes part in the comparison with the stored
    // bytes.
    bytes += '\n';
    encoded.emplace_back(path, std::move(bytes));
  }
  CommitReport report;
  for (auto& [path, bytes] : encoded) {
    TM_ASSIGN_OR_RETURN(IOBase target, location.joinpath(path));
    TM_ASSIGN_OR_RETURN(const Digest held, target.read_digest(DigestAlgorithm::Xxh3_64));
    // The digest value means something only if the handle answered in the algorithm asked for.
    // With any other algorithm the document is written again rather than skipped.
    if (held.algorithm() == DigestAlgorithm::Xxh3_64 && held.value() == xxhash::xxh3_64(bytes)) {
      ++report.skipped;
      continue;
    }
    TM_TRY(target.write_bytes(std::string_view(bytes)));
    report.written.emplace_back(path);
  }
  // The sweep starts after the last write, so a failed write returns before anything has been
  // removed. The order given here is also the order of `removed` in the report, which is not path
  // order.
  for (std::string_view folder : {"fields", "components", "groups", "codesets"}) {
    TM_TRY(sweep_folder(location, folder, documents, report));
  }
  return report;
}

}  // namespace tessmar::fix::store
