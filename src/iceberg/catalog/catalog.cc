// Dotted names, their folders, the folder probe and the level documents of
// the warehouse catalog.
#include "iceberg/catalog/catalog.h"

#include <algorithm>

#include <arrow/api.h>

#include "arrow/root_schema.h"
#include "codec/decode_limits.h"
#include "fs/fs_handles.h"
#include "fs/location.h"
#include "iceberg/catalog/properties.h"
#include "iobase/fused.h"
#include "json/document.h"
#include "json/encode.h"
#include "local/local_folder.h"
#include "s3/file/s3_file.h"
#include "s3/file/s3_path.h"
#include "s3/folder/s3_folder.h"
#include "scalar/scalar.h"

namespace tessmar::iceberg {
namespace {

// Turns dotted names into folders below the warehouse, probes what stands there, and reads or
// rewrites the property document kept at a level. A name is split and checked, joined to the
// warehouse handle with slashes and turned into a folder handle by resolve_folder.
// Tables::open_table then sorts that folder into one of four outcomes, which the lookups map to a
// namespace, a table or an error saying what was found instead. Property changes read the whole
// document, edit its pairs in memory and write it whole again. The probe hands a missing folder
// back, so the creating calls can build on the handle they already resolved.
constexpr codec::DecodeLimits kDocumentLimits{128, 67108864, 1000000, 1024};
constexpr std::string_view kReservedPrefix = "ICEBERG:";

Error catalog_error(std::string reason) { return Error(err::Codec{"iceberg", 0, std::move(reason)}); }

// A C0 control, DEL, or a C1 control (U+0080 to U+009F, 0xC2 0x80-0x9F in
// UTF-8): a NUL would cut a local path short, the others confuse listings.
bool holds_control(std::string_view segment) {
  for (std::size_t i = 0; i < segment.size(); ++i) {
    // The cast matters where char is signed: a UTF-8 lead or continuation byte would be negative
    // there, compare below 0x20, and make non-ASCII names fail.
    const auto byte = static_cast<unsigned char>(segment[i]);
    if (byte < 0x20 || byte == 0x7F) return true;
    // 0xC2 also leads ordinary characters, so the next byte decides: 0xC2 0x85 is refused, 0xC2
    // 0xA9 passes. The bound check keeps a trailing 0xC2 from reading past the view.
    if (byte == 0xC2 && i + 1 < segment.size()) {
      const auto next = static_cast<unsigned char>(segment[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

// The text ends up in error messages, so credentials in the URL are masked first. A handle without
// a URL is shown as memory.
std::string place_of(const iobase::IOHandle& handle) {
  const std::optional<Url> url = handle.url();
  return url ? fs::location::mask_credentials(url->text()) : std::string("<memory>");
}

// How a message shows a value: its one-line text, else its compact JSON,
// else its debug form.
std::string shown(const Scalar& value) {
  if (std::optional<SmallString> text = Scalar::text_form(false, value)) return std::string(text->view());
  std::string json;
  if (json::encode_to_vec(value, json).ok()) return json;
  return value.debug();
}

// Looks at the kind of an input-output error, not its text; an error of another class answers
// false and so stays a failure in the callers.
bool is_not_a_directory(const Error& error) {
  const auto* io = error.as<err::Io>();
  return io != nullptr && io->error.kind == IoKind::NotADirectory;
}

// File comes only from a file system binding's answer. The other two branches of folder_state
// report a file as Absent or leave it to the listing error.
enum class FolderState : std::uint8_t { Absent, Present, File };

Result<FolderState> folder_state(const iobase::IOBase& folder) {
  if (const auto* local = folder.as<local::LocalFolder>()) {
    // Only an existing directory counts locally; a file there is nothing.
    return local->uri().is_dir() ? FolderState::Present : FolderState::Absent;
  }
  if (const auto* fs_folder = folder.as<fs::FsFolder>()) {
    const fs::FsBinding& binding = fs_folder->binding();
    TM_ASSIGN_OR_RETURN(const fs::FileInfo info, binding.filesystem->get_file_info(binding.raw_path()));
    // The file system's not-a-directory answer: a file at the path.
    if (info.kind == IOKind::File) return FolderState::File;
    // An Unknown kind is how the lookup reports that nothing is at the path. A failed lookup is
    // different: it has already returned as an error above, so it is never mistaken for a missing
    // folder.
    return info.kind == IOKind::Unknown ? FolderState::Absent : FolderState::Present;
  }
  // Other backends are asked for a first child, and pulling just one keeps the probe from walking
  // a large folder. A folder that lists no children therefore counts as Absent.
  iobase::ChildListing listing = folder.children(false, false);
  Result<std::optional<iobase::IOBase>> first = iobase::fused_next(listing);
  if (!first.ok()) {
    // A listing refused because the location is no directory means no folder is there. Other
    // failures, such as a refused connection, must surface, or a caller could create over a folder
    // it merely failed to read.
    if (is_not_a_directory(first.error())) return FolderState::Absent;
    return first.error();
  }
  return first->has_value() ? FolderState::Present : FolderState::Absent;
}

Error table_is_namespace(std::string_view name) {
  return catalog_error("expected a table at " + std::string(name) + ", got a namespace");
}
Error table_is_file(std::string_view name) {
  return catalog_error("expected a table folder at " + std::string(name) + ", got a file");
}
Error namespace_is_table(std::string_view name) {
  return catalog_error("expected a namespace at " + std::string(name) + ", got a table");
}
Error namespace_is_file(std::string_view name) {
  return catalog_error("expected a namespace folder at " + std::string(name) + ", got a file");
}

// The client an object-store handle of any of the three kinds speaks through.
const std::shared_ptr<s3::StoreClient>* object_store_client(const iobase::IOBase& handle) {
  // The result points at the shared pointer the handle exposes, not at a copy, so use it while the
  // handle is alive. Null means the handle is of none of the three kinds.
  if (const auto* folder = handle.as<s3::S3Folder>()) return &folder->client();
  if (const auto* path = handle.as<s3::S3Path>()) return &path->client();
  if (const auto* file = handle.as<s3::S3File>()) return &file->client();
  return nullptr;
}

Result<iobase::IOBase> level_document(const iobase::IOBase& folder, std::string_view relative) {
  return folder.joinpath(relative);
}

}  // namespace

namespace catalog {

Result<std::vector<std::string_view>> split_name(std::string_view name) {
  std::vector<std::string_view> segments;
  std::size_t start = 0;
  // There is always one more segment than there are dots: "a..b" gives "a", "" and "b", "a." gives
  // "a" and "", and an empty name gives one empty segment. The rules below thus catch stray dots
  // without a case of their own.
  while (true) {
    const std::size_t dot = name.find('.', start);
    segments.push_back(name.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  const std::string whole(name);
  // Segments are checked left to right, each against all rules before the next: "a/b." fails on
  // the slash in "a/b", not on the empty segment after the dot.
  for (const std::string_view segment : segments) {
    if (segment.empty()) {
      return catalog_error("expected non-empty dot-separated segments in the name " + whole + ", got an empty one");
    }
    if (segment.find('/') != std::string_view::npos) {
      return catalog_error("expected a segment without '/' in the name " + whole + ", got " + std::string(segment) +
                           "; a namespace nests with dots, not path separators");
    }
    if (segment.find('=') != std::string_view::npos) {
      return catalog_error("expected a segment without '=' in the name " + whole + ", got " + std::string(segment) +
                           "; a column=value folder is a partition directory, not a name");
    }
    // The match is exact and case-sensitive, so "metadata2" passes. A child with this name would
    // share its folder with the level's own document.
    if (segment == "metadata") {
      return catalog_error("expected a segment other than metadata in the name " + whole +
                           "; that folder is where each level keeps its own metadata document");
    }
    if (holds_control(segment)) {
      return catalog_error("expected a segment without control characters in the name " + quoted_form(name) +
                           ", got " + quoted_form(segment));
    }
  }
  return segments;
}

// Nothing is checked here; split_name judges the joined result later. The name may itself hold
// dots, so parent "nyc" with "a.b" gives "nyc.a.b", two levels below the parent.
std::string qualified_name(const std::optional<std::string>& parent, std::string_view name) {
  if (!parent) return std::string(name);
  return *parent + "." + std::string(name);
}

Result<iobase::IOBase> folder_at(const iobase::IOBase& handle) {
  // Any handle bound to a file system, whatever wraps it, names a folder there.
  if (const fs::FsBinding* binding = handle.fs_binding()) {
    return iobase::IOBase(std::make_unique<fs::FsFolder>(*binding));
  }
  // Reached only by handles without a file system binding. A case that lacks what it needs breaks
  // out of the switch and ends in the same refusal as an unsupported kind.
  switch (handle.handle_kind()) {
    case iobase::HandleKind::LocalFolder:
    case iobase::HandleKind::LocalPath:
    case iobase::HandleKind::LocalFile: {
      std::optional<Url> url = handle.url();
      if (!url) break;
      TM_ASSIGN_OR_RETURN(local::LocalFolder folder, local::LocalFolder::from_url(std::move(*url)));
      return iobase::IOBase(std::make_unique<local::LocalFolder>(std::move(folder)));
    }
    case iobase::HandleKind::S3Folder:
    case iobase::HandleKind::S3Path:
    case iobase::HandleKind::S3File: {
      // The folder keeps the handle's client: its endpoint, credentials and
      // options stay those the caller built the handle with.
      const std::shared_ptr<s3::StoreClient>* client = object_store_client(handle);
      std::optional<Url> url = handle.url();
      if (client == nullptr || !url) break;
      TM_ASSIGN_OR_RETURN(std::unique_ptr<s3::S3Folder> folder, s3::S3Folder::with_client(*client, std::move(*url)));
      return iobase::IOBase(std::move(folder));
    }
    default:
      break;
  }
  return catalog_error("expected a backend that can hold a folder for a catalog name, got " + place_of(handle));
}

// resolve_folder passes its joined handle through here, because a join need not answer a folder
// kind and folder_state picks its probe by the concrete folder type.
Result<iobase::IOBase> folder_handle(iobase::IOBase handle) {
  switch (handle.handle_kind()) {
    case iobase::HandleKind::LocalFolder:
    case iobase::HandleKind::FsFolder:
    case iobase::HandleKind::S3Folder:
      return handle;
    default:
      return folder_at(handle);
  }
}

Result<FieldMetadata> read_properties_document(const iobase::IOHandle& document) {
  // One past the input limit: the decoder refuses a longer document without
  // this holding all of it.
  TM_ASSIGN_OR_RETURN(const std::string bytes, document.read_range_bytes(0, kDocumentLimits.max_input_bytes + 1));
  // Makes a level without a document read as one without properties, so the first update of a
  // level starts from an empty map.
  if (bytes.empty()) return FieldMetadata();
  const std::string place = place_of(document);
  TM_ASSIGN_OR_RETURN(const Scalar value, json::decode_with_limits(bytes, kDocumentLimits));
  // A top-level value that is not a mapping, such as a list, is never looked into and gets the
  // same error as a mapping without the key.
  const Scalar* properties = Scalar::is_mapping_kind(value.kind()) ? value.lookup("properties") : nullptr;
  if (properties == nullptr) {
    return catalog_error(R"(expected a {"properties": ...} document at )" + place + ", got one without the key");
  }
  std::vector<std::pair<std::string, std::string>> pairs;
  const auto pair_error = [&](std::string key, const Scalar& item) {
    return catalog_error("expected string property pairs at " + place + ", got " + key + ": " + shown(item));
  };
  // A decoded mapping can come in two shapes. Record fields have names that are already text, so
  // just the value is checked; general entries can have a key of another kind, so both sides are.
  if (const ScalarFields* fields = properties->fields()) {
    pairs.reserve(fields->size());
    for (const auto& [name, item] : *fields) {
      const std::optional<std::string_view> text = item.as_text();
      if (!text) return pair_error(std::string(name.view()), item);
      pairs.emplace_back(std::string(name.view()), std::string(*text));
    }
  } else if (const ScalarPairs* entries = properties->entries()) {
    pairs.reserve(entries->size());
    for (const auto& [key, item] : *entries) {
      const std::optional<std::string_view> key_text = key.as_text();
      const std::optional<std::string_view> text = item.as_text();
      if (!key_text || !text) return pair_error(shown(key), item);
      pairs.emplace_back(std::string(*key_text), std::string(*text));
    }
  } else {
    return catalog_error(R"(expected "properties" to hold a mapping at )" + place +
                         " (a record or mapping value), got " + shown(*properties));
  }
  return FieldMetadata::from_pairs(std::move(pairs));
}

Status write_properties_at(const iobase::IOBase& folder, std::string_view relative,
                           std::vector<std::pair<std::string, std::string>> pairs) {
  TM_ASSIGN_OR_RETURN(iobase::IOBase document, folder.joinpath(relative));
  return write_properties(document, std::move(pairs));
}

Status update_properties(iobase::IOHandle& document, const std::vector<std::pair<std::string, std::string>>& updates,
                         const std::vector<std::string>& removals) {
  if (updates.empty() && removals.empty()) return ok_status();
  // A document that fails to read or decode ends the update here, before the write, so its content
  // is not replaced by the updates alone.
  TM_ASSIGN_OR_RETURN(const FieldMetadata current, read_properties_document(document));
  std::vector<std::pair<std::string, std::string>> pairs;
  pairs.reserve(current.size() + updates.size());
  for (const auto& [key, value] : current.entries()) pairs.emplace_back(key, value);
  for (const auto& [key, value] : updates) {
    // Returning in the middle of the loop leaves storage as it was: earlier updates have changed
    // only the local pairs, and the write comes last.
    if (key.starts_with(kReservedPrefix)) {
      return catalog_error("expected a property key outside the reserved " + std::string(kReservedPrefix) +
                           " prefix, got " + key);
    }
    // A plain variable for the lambda to capture, since not all compilers accept a structured
    // binding in a capture list.
    const std::string_view wanted = key;
    // The search also covers pairs appended by earlier updates, so a key given twice keeps its
    // last value and appears once. Stored a=1, b=2 with updates b=3, c=4 becomes a=1, b=3, c=4.
    const auto same =
        std::find_if(pairs.begin(), pairs.end(), [wanted](const auto& pair) { return pair.first == wanted; });
    if (same != pairs.end()) {
      same->second = value;
    } else {
      pairs.emplace_back(key, value);
    }
  }
  // Runs after the updates, so a key both updated and removed ends up absent. Removing a key that
  // is not stored changes nothing and is no error.
  for (const std::string& key : removals) {
    std::erase_if(pairs, [&](const auto& pair) { return pair.first == key; });
  }
  return write_properties(document, std::move(pairs));
}

}  // namespace catalog

Result<iobase::IOBase> Catalog::resolve_folder(const iobase::IOBase& warehouse, std::string_view name) {
  TM_ASSIGN_OR_RETURN(const std::vector<std::string_view> segments, catalog::split_name(name));
  std::string relative;
  // Builds the relative path without a leading slash: "nyc.taxis" becomes "nyc/taxis". The
  // segments have passed split_name, so none can add a level of its own.
  for (const std::string_view segment : segments) {
    if (!relative.empty()) relative += '/';
    relative += segment;
  }
  TM_ASSIGN_OR_RETURN(iobase::IOBase joined, warehouse.joinpath(relative));
  return catalog::folder_handle(std::move(joined));
}

Result<Namespace> Catalog::namespace_at(const CatalogView& view, std::string_view name) {
  std::string qualified = catalog::qualified_name(view.parent, name);
  TM_ASSIGN_OR_RETURN(iobase::IOBase folder, resolve_folder(*view.warehouse, qualified));
  TM_ASSIGN_OR_RETURN(TableLookup probe, Tables::open_table(std::move(folder)));
  if (std::holds_alternative<TableLookup::Opened>(probe.outcome)) return namespace_is_table(qualified);
  if (std::holds_alternative<TableLookup::NotAFolder>(probe.outcome)) return namespace_is_file(qualified);
  if (std::holds_alternative<TableLookup::Missing>(probe.outcome)) return Error::absent("namespace", qualified);
  // The outcome left is NoTable: an existing folder without a table is a namespace, whether or not
  // it has a property document. The name is moved only here, as the errors above still need it.
  return Namespace{std::move(qualified), view.warehouse};
}

Result<Table> Catalog::table_at(const CatalogView& view, std::string_view name) {
  const std::string qualified = catalog::qualified_name(view.parent, name);
  TM_ASSIGN_OR_RETURN(iobase::IOBase folder, resolve_folder(*view.warehouse, qualified));
  TM_ASSIGN_OR_RETURN(TableLookup probe, Tables::open_table(std::move(folder)));
  if (auto* opened = std::get_if<TableLookup::Opened>(&probe.outcome)) return std::move(opened->table);
  if (std::holds_alternative<TableLookup::NoTable>(probe.outcome)) return table_is_namespace(qualified);
  if (std::holds_alternative<TableLookup::NotAFolder>(probe.outcome)) return table_is_file(qualified);
  // Missing is the outcome left, reported as the absent kind rather than a catalog error, so
  // callers can tell it from a name held by something else.
  return Error::absent("table", qualified);
}

Result<Table> Tables::write_named(const CatalogView& view, std::string_view name,
                                  const std::shared_ptr<arrow::RecordBatchReader>& batches) {
  const std::string qualified = catalog::qualified_name(view.parent, name);
  TM_ASSIGN_OR_RETURN(iobase::IOBase folder, Catalog::resolve_folder(*view.warehouse, qualified));
  TM_ASSIGN_OR_RETURN(TableLookup probe, open_table(std::move(folder)));
  if (auto* opened = std::get_if<TableLookup::Opened>(&probe.outcome)) return std::move(opened->table);
  // open_table consumed the folder handle, so the outcome gives it back for the new table. The
  // reader is asked for its schema alone; no batch is taken from it here, and an existing table is
  // returned without comparing schemas.
  if (auto* missing = std::get_if<TableLookup::Missing>(&probe.outcome)) {
    TM_ASSIGN_OR_RETURN(Field root, arrow_records::root_field_from_schema("row", *batches->schema()));
    return create_from_schema(std::move(missing->folder), std::move(root));
  }
  if (std::holds_alternative<TableLookup::NoTable>(probe.outcome)) {
    return table_is_namespace(qualified);
  }
  return table_is_file(qualified);
}

Result<FieldMetadata> Catalog::properties() const {
  TM_ASSIGN_OR_RETURN(const iobase::IOBase document, level_document(*warehouse_, catalog::kCatalogDocument));
  return catalog::read_properties_document(document);
}

Status Catalog::update_properties(const std::vector<std::pair<std::string, std::string>>& updates,
                                  const std::vector<std::string>& removals) const {
  // Returns before the document handle is even built.
  if (updates.empty() && removals.empty()) return ok_status();
  TM_ASSIGN_OR_RETURN(iobase::IOBase document, level_document(*warehouse_, catalog::kCatalogDocument));
  return catalog::update_properties(document, updates, removals);
}

Result<FieldMetadata> Namespace::properties() const {
  // Without this probe a missing namespace would read as one with no properties, and a table's
  // folder would pass for a namespace. The stored name is already qualified, hence the view
  // without a parent.
  TM_TRY(Catalog::namespace_at(CatalogView{warehouse, std::nullopt}, name));
  TM_ASSIGN_OR_RETURN(const iobase::IOBase folder, Catalog::resolve_folder(*warehouse, name));
  TM_ASSIGN_OR_RETURN(const iobase::IOBase document, level_document(folder, catalog::kNamespaceDocument));
  return catalog::read_properties_document(document);
}

Status Namespace::update_properties(const std::vector<std::pair<std::string, std::string>>& updates,
                                    const std::vector<std::string>& removals) const {
  // Comes before the check for empty arguments, so even an update that changes nothing fails when
  // the namespace is gone.
  TM_TRY(Catalog::namespace_at(CatalogView{warehouse, std::nullopt}, name));
  if (updates.empty() && removals.empty()) return ok_status();
  TM_ASSIGN_OR_RETURN(const iobase::IOBase folder, Catalog::resolve_folder(*warehouse, name));
  TM_ASSIGN_OR_RETURN(iobase::IOBase document, level_document(folder, catalog::kNamespaceDocument));
  return catalog::update_properties(document, updates, removals);
}

Result<TableLookup> Tables::open_table(iobase::IOBase folder) {
  TM_ASSIGN_OR_RETURN(const FolderState state, folder_state(folder));
  // The folder travels back in the outcome so that write_named and open_or_create can create in it
  // without resolving the name again.
  if (state == FolderState::Absent) return TableLookup{TableLookup::Missing{std::move(folder)}};
  if (state == FolderState::File) return TableLookup{TableLookup::NotAFolder{}};
  Result<OpenOutcome> opened = Table::open(std::move(folder));
  if (!opened.ok()) {
    // folder_state can answer Present for a location that opening then finds to be no directory;
    // that is an outcome, not a failure. Other open errors are passed on, so a damaged table is
    // not taken for a plain namespace.
    if (is_not_a_directory(opened.error())) return TableLookup{TableLookup::NotAFolder{}};
    return opened.error();
  }
  if (auto* table = std::get_if<Table>(&*opened)) return TableLookup{TableLookup::Opened{std::move(*table)}};
  return TableLookup{TableLookup::NoTable{std::move(std::get<Table::NoTable>(*opened).root)}};
}

Result<Namespace> Namespaces::open_or_create(const CatalogView& view, std::string_view name) {
  std::string qualified = catalog::qualified_name(view.parent, name);
  TM_ASSIGN_OR_RETURN(iobase::IOBase folder, Catalog::resolve_folder(*view.warehouse, qualified));
  TM_ASSIGN_OR_RETURN(TableLookup probe, Tables::open_table(std::move(folder)));
  if (std::holds_alternative<TableLookup::Opened>(probe.outcome)) return namespace_is_table(qualified);
  if (std::holds_alternative<TableLookup::NotAFolder>(probe.outcome)) return namespace_is_file(qualified);
  // Only a missing folder is written to. An existing folder without a document is answered as it
  // stands. The new document also gives the folder a child, which the listing probe in
  // folder_state needs to see it as present.
  if (auto* missing = std::get_if<TableLookup::Missing>(&probe.outcome)) {
    TM_TRY(catalog::write_properties_at(missing->folder, catalog::kNamespaceDocument, {}));
  }
  return Namespace{std::move(qualified), view.warehouse};
}

}  // namespace tessmar::iceberg
