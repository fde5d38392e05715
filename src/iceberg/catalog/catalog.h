// The warehouse catalog: a folder of namespaces and tables addressed by
// dotted names ("nyc.taxis" is the folder nyc/taxis under the warehouse),
// each level with an optional property document in its own `metadata`
// folder. Nothing is registered or cached: every operation resolves its name
// against the warehouse handle when it runs, and building a catalog or a
// view touches no storage.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "error/error.h"
#include "holder/io_base.h"
#include "iceberg/table/table.h"
#include "metadata/metadata.h"

namespace arrow {
class RecordBatchReader;
}

namespace tessmar::iceberg {

namespace catalog {

/// The catalog's property document below the warehouse.
inline constexpr std::string_view kCatalogDocument = "metadata/catalog.json";
/// A namespace's property document below its folder.
inline constexpr std::string_view kNamespaceDocument = "metadata/namespace.json";

/// The segments of a dotted name, borrowed from it; every "." splits. A
/// segment must be non-empty, hold no "/", "=" or control character and not
/// be exactly "metadata"; the first failing rule is the error. Touches no
/// storage.
[[nodiscard]] Result<std::vector<std::string_view>> split_name(std::string_view name);

/// The parent's name, ".", the name; the name itself at the root.
std::string qualified_name(const std::optional<std::string>& parent, std::string_view name);

/// A new folder handle at the location of `handle`, on the backend the
/// handle reaches: a local folder, a folder on the same file system
/// binding, or an object-store folder sharing the handle's client. Any
/// other backend (memory, archives, codings, media) is refused. Touches no
/// storage.
[[nodiscard]] Result<iobase::IOBase> folder_at(const iobase::IOBase& handle);

/// The handle a name resolved to as a folder: a folder handle as it is,
/// any other as `folder_at` gives it.
[[nodiscard]] Result<iobase::IOBase> folder_handle(iobase::IOBase handle);

/// The property map of a level document; a location that reads as no bytes
/// has none. At most one byte past the JSON input limit is read.
[[nodiscard]] Result<FieldMetadata> read_properties_document(const iobase::IOHandle& document);

/// Writes the document of the pairs (in order) at `relative` below the folder.
[[nodiscard]] Status write_properties_at(const iobase::IOBase& folder, std::string_view relative,
                                         std::vector<std::pair<std::string, std::string>> pairs);

/// One read, change and whole write of a level document: the stored pairs in
/// key order, each update replacing its key's value or appended, then each
/// removal dropping its key. A key under the reserved "ICEBERG:" prefix fails
/// before anything is written; no updates and no removals touch nothing.
[[nodiscard]] Status update_properties(iobase::IOHandle& document,
                                       const std::vector<std::pair<std::string, std::string>>& updates,
                                       const std::vector<std::string>& removals);

}  // namespace catalog

/// The warehouse handle and the dotted name of the level a view stands at
/// (none at the catalog root).
struct CatalogView {
  std::shared_ptr<const iobase::IOBase> warehouse;
  std::optional<std::string> parent;
};

/// One namespace: its qualified name and the warehouse. It holds no folder
/// handle; every operation resolves the name again.
struct Namespace {
  std::string name;
  std::shared_ptr<const iobase::IOBase> warehouse;

  /// The view one level down, whose parent is this namespace.
  CatalogView view() const { return CatalogView{warehouse, name}; }
  /// The properties of the namespace's document; none when it has none.
  [[nodiscard]] Result<FieldMetadata> properties() const;
  [[nodiscard]] Status update_properties(const std::vector<std::pair<std::string, std::string>>& updates,
                                         const std::vector<std::string>& removals) const;
};

/// The warehouse against which dotted names resolve.
class Catalog {
 public:
  explicit Catalog(iobase::IOBase warehouse)
      : warehouse_(std::make_shared<const iobase::IOBase>(std::move(warehouse))) {}

  const iobase::IOBase& warehouse() const { return *warehouse_; }
  /// The view of the catalog root.
  CatalogView view() const { return CatalogView{warehouse_, std::nullopt}; }

  /// The folder a dotted name addresses below the warehouse; a name error
  /// comes before any storage is touched.
  [[nodiscard]] static Result<iobase::IOBase> resolve_folder(const iobase::IOBase& warehouse, std::string_view name);
  /// The existing namespace the qualified name addresses.
  [[nodiscard]] static Result<Namespace> namespace_at(const CatalogView& view, std::string_view name);
  /// The table the qualified name addresses, opened.
  [[nodiscard]] static Result<Table> table_at(const CatalogView& view, std::string_view name);

  [[nodiscard]] Result<FieldMetadata> properties() const;
  [[nodiscard]] Status update_properties(const std::vector<std::pair<std::string, std::string>>& updates,
                                         const std::vector<std::string>& removals) const;

 private:
  std::shared_ptr<const iobase::IOBase> warehouse_;
};

/// The outcome of probing a folder: a table opened in it, an existing folder
/// without a current table document, nothing there, or a file.
struct TableLookup {
  struct Opened {
    Table table;
  };
  struct NoTable {
    iobase::IOBase folder;
  };
  struct Missing {
    iobase::IOBase folder;
  };
  struct NotAFolder {};
  std::variant<Opened, NoTable, Missing, NotAFolder> outcome;
};

/// The table operations of a view.
class Tables {
 public:
  /// Probes the folder: whether it exists (a local directory; a file
  /// system's answer, a file there being no folder; else a first child),
  /// then whether a table opens in it.
  [[nodiscard]] static Result<TableLookup> open_table(iobase::IOBase folder);
  /// The table a named write goes to, created from the batches' schema (a
  /// root "row", partition marks as its spec) when the folder holds nothing.
  [[nodiscard]] static Result<Table> write_named(const CatalogView& view, std::string_view name,
                                                 const std::shared_ptr<arrow::RecordBatchReader>& batches);
  /// A new table in the folder: ids assigned after the highest one present,
  /// the spec from the partition marks, the default format version.
  [[nodiscard]] static Result<Table> create_from_schema(iobase::IOBase folder, Field schema);
  /// Appends the batches to the named table (created on first write) as one
  /// snapshot; given options replace the table's explicit ones. Answers the
  /// table after the append.
  [[nodiscard]] static Result<Table> append_named(const CatalogView& view, std::string_view name,
                                                  std::shared_ptr<arrow::RecordBatchReader> batches,
                                                  std::optional<IcebergOptions> options = std::nullopt);
  /// Replaces every row of the named table (created on first write) with
  /// the batches as one "overwrite" snapshot; the previous snapshot stays
  /// readable. Given options replace the table's explicit ones. Answers the
  /// table after the overwrite.
  [[nodiscard]] static Result<Table> overwrite_named(const CatalogView& view, std::string_view name,
                                                     std::shared_ptr<arrow::RecordBatchReader> batches,
                                                     std::optional<IcebergOptions> options = std::nullopt);
  /// A new table at the name from `schema` (ids numbered, spec from its
  /// marks); any existing entry is the conflict error.
  [[nodiscard]] static Result<Table> create(const CatalogView& view, std::string_view name, Field schema);
  /// The table at the name, created from `schema` when nothing is there.
  [[nodiscard]] static Result<Table> open_or_create(const CatalogView& view, std::string_view name, Field schema);
};

/// What a location below the warehouse holds.
enum class EntryKind : std::uint8_t { Nothing, Namespace, Table, File };

/// The names of one level's namespaces or tables, one child probed per step.
using LevelNames = std::unique_ptr<iobase::FallibleIterator<std::string>>;

namespace catalog {

/// What the qualified name of `name` at the view's level addresses; the
/// name rules apply before any storage is touched.
[[nodiscard]] Result<EntryKind> classify_entry(const CatalogView& view, std::string_view name);
/// The kind word of an entry in messages ("namespace", "table", "file").
StaticText entry_word(EntryKind kind);
/// The names of the level's child namespaces (or tables) in listing order.
/// A namespace level that does not exist has none (a null iterator); a
/// level that is a table or a file, or whose name breaks the rules, fails.
[[nodiscard]] Result<LevelNames> level_names(const CatalogView& view, bool want_tables);
/// Whether an error says that nothing is at a name: the absent kind, or a
/// storage error of kind not-found.
bool is_missing(const Error& error);

}  // namespace catalog

/// The namespace operations of a view.
class Namespaces {
 public:
  /// A new namespace: its document written with no properties (which
  /// creates the folder); any existing entry is the conflict error.
  [[nodiscard]] static Result<Namespace> create(const CatalogView& view, std::string_view name);
  /// The namespace, its document written with no properties when nothing is
  /// at its folder.
  [[nodiscard]] static Result<Namespace> open_or_create(const CatalogView& view, std::string_view name);
};

}  // namespace tessmar::iceberg
