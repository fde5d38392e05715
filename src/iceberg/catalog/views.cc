// What the catalog's views ask of storage: the kind of entry at a name, the
// lazy names of one level, and creating namespaces and tables by name.
#include <memory>
#include <string>
#include <utility>

#include "iceberg/catalog/catalog.h"

namespace tessmar::iceberg {
namespace catalog {

// Absence comes in two shapes: an error whose kind is Absent, or one carrying an err::Io payload
// whose own kind is NotFound. The payload pointer is tested for null first because the error may
// carry some other payload. level_names relies on this to tell a missing parent from a real
// failure.
bool is_missing(const Error& error) {
  if (error.kind() == ErrorKind::Absent) return true;
  const auto* io = error.as<err::Io>();
  return io != nullptr && io->error.kind == IoKind::NotFound;
}

StaticText entry_word(EntryKind kind) {
  switch (kind) {
    case EntryKind::Namespace:
      return "namespace";
    case EntryKind::Table:
      return "table";
    case EntryKind::File:
      return "file";
    case EntryKind::Nothing:
      break;
  }
  return "nothing";
}

// The kind is read from the outcome of trying to open a table at the name. NoTable is taken as a
// namespace without looking for a namespace document here, and whatever is not Opened, NoTable or
// NotAFolder ends as Nothing. Errors from resolving or probing are returned, not turned into a
// kind.
Result<EntryKind> classify_entry(const CatalogView& view, std::string_view name) {
  const std::string qualified = qualified_name(view.parent, name);
  TM_ASSIGN_OR_RETURN(iobase::IOBase folder, Catalog::resolve_folder(*view.warehouse, qualified));
  TM_ASSIGN_OR_RETURN(const TableLookup probe, Tables::open_table(std::move(folder)));
  if (std::holds_alternative<TableLookup::Opened>(probe.outcome)) return EntryKind::Table;
  if (std::holds_alternative<TableLookup::NoTable>(probe.outcome)) return EntryKind::Namespace;
  if (std::holds_alternative<TableLookup::NotAFolder>(probe.outcome)) return EntryKind::File;
  return EntryKind::Nothing;
}

Result<LevelNames> level_names(const CatalogView& view, bool want_tables) {
  if (!view.parent) {
    TM_ASSIGN_OR_RETURN(const iobase::IOBase folder, folder_at(*view.warehouse));
    return LevelNames(child_names(folder, want_tables));
  }
  // The parent is already a full name counted from the warehouse, so it is looked up through a
  // view that has no parent of its own. Passing the caller's view instead would bring its parent
  // into the lookup a second time.
  Result<Namespace> parent = Catalog::namespace_at(CatalogView{view.warehouse, std::nullopt}, *view.parent);
  if (!parent.ok()) {
    // A parent that does not exist reads as a level without names; other errors go back to the
    // caller.
    if (is_missing(parent.error())) return LevelNames{};
    return parent.error();
  }
  TM_ASSIGN_OR_RETURN(iobase::IOBase folder, Catalog::resolve_folder(*view.warehouse, *view.parent));
  return LevelNames(child_names(folder, want_tables));
}

}  // namespace catalog

namespace {

Error create_conflict(StaticText expected, EntryKind found, const std::string& qualified) {
  return Error::conflict(expected, catalog::entry_word(found), qualified);
}

}  // namespace

// Creation goes ahead only when the probe reports Missing; an entry of another kind at the name
// becomes a conflict that names what was found.
Result<Namespace> Namespaces::create(const CatalogView& view, std::string_view name) {
  std::string qualified = catalog::qualified_name(view.parent, name);
  TM_ASSIGN_OR_RETURN(iobase::IOBase folder, Catalog::resolve_folder(*view.warehouse, qualified));
  TM_ASSIGN_OR_RETURN(TableLookup probe, Tables::open_table(std::move(folder)));
  // The pointer looks into probe, so probe has to outlive its uses below. The folder it carries is
  // used again for the write, which saves resolving the name twice.
  auto* missing = std::get_if<TableLookup::Missing>(&probe.outcome);
  if (missing == nullptr) {
    const EntryKind found = std::holds_alternative<TableLookup::Opened>(probe.outcome)    ? EntryKind::Table
                            : std::holds_alternative<TableLookup::NoTable>(probe.outcome) ? EntryKind::Namespace
                                                                                          : EntryKind::File;
    return create_conflict("namespace", found, qualified);
  }
  // Writing the namespace document with no properties is the step that creates the namespace. The
  // qualified name is moved into the result only after this succeeds.
  TM_TRY(catalog::write_properties_at(missing->folder, catalog::kNamespaceDocument, {}));
  return Namespace{std::move(qualified), view.warehouse};
}

Result<Table> Tables::create(const CatalogView& view, std::string_view name, Field schema) {
  const std::string qualified = catalog::qualified_name(view.parent, name);
  TM_ASSIGN_OR_RETURN(iobase::IOBase folder, Catalog::resolve_folder(*view.warehouse, qualified));
  TM_ASSIGN_OR_RETURN(TableLookup probe, open_table(std::move(folder)));
  auto* missing = std::get_if<TableLookup::Missing>(&probe.outcome);
  if (missing == nullptr) {
    // Missing is already ruled out here, so after Opened and NoTable the remaining case is
    // reported as a file.
    const EntryKind found = std::holds_alternative<TableLookup::Opened>(probe.outcome)    ? EntryKind::Table
                            : std::holds_alternative<TableLookup::NoTable>(probe.outcome) ? EntryKind::Namespace
                                                                                          : EntryKind::File;
    return create_conflict("table", found, qualified);
  }
  // Both the folder and the schema are given up here; neither may be used after this call.
  return create_from_schema(std::move(missing->folder), std::move(schema));
}

// Unlike create, a table already at the name is a success. It is returned as it stands, and the
// given schema is neither compared with it nor applied; the schema matters only on the Missing
// path.
Result<Table> Tables::open_or_create(const CatalogView& view, std::string_view name, Field schema) {
  const std::string qualified = catalog::qualified_name(view.parent, name);
  TM_ASSIGN_OR_RETURN(iobase::IOBase folder, Catalog::resolve_folder(*view.warehouse, qualified));
  TM_ASSIGN_OR_RETURN(TableLookup probe, open_table(std::move(folder)));
  // The table is a member of the probe's outcome, so it needs an explicit move to leave it without
  // a copy.
  if (auto* opened = std::get_if<TableLookup::Opened>(&probe.outcome)) return std::move(opened->table);
  if (auto* missing = std::get_if<TableLookup::Missing>(&probe.outcome)) {
    return create_from_schema(std::move(missing->folder), std::move(schema));
  }
  // The texts a lookup by name gives for a namespace or a file there.
  const bool is_namespace = std::holds_alternative<TableLookup::NoTable>(probe.outcome);
  return Error(err::Codec{"iceberg", 0,
                          is_namespace ? "expected a table at " + qualified + ", got a namespace"
                                       : "expected a table folder at " + qualified + ", got a file"});
}

}  // namespace tessmar::iceberg
