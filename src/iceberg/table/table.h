// One opened Iceberg table: its root folder, its current metadata document
// (parsed, with its version and file name) and the caller's explicit
// options. Opening finds the current document among the versions in the
// root's `metadata` folder; every change goes through `commit`, which writes
// the next version under the claim-and-check protocol and retries lost races
// with a jittered backoff.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "error/error.h"
#include "field/field.h"
#include "iceberg/compaction.h"
#include "holder/io_base.h"
#include "iobase/fused.h"
#include "iobase/hierarchy/listing.h"
#include "iceberg/options/options.h"
#include "iceberg/scan.h"
#include "iceberg/table_metadata.h"
#include "iceberg/table/write_plan.h"
#include "scalar/scalar.h"

namespace arrow {
class RecordBatchReader;
}

namespace tessmar {
class Bound;
class Term;
namespace expression {
class Selector;
}
}  // namespace tessmar

namespace tessmar::iceberg {

class Table;
class SchemaUpdate;
struct DataCommit;
struct WriteLayout;
struct WriteContext;
struct CarriedBase;
struct CarriedFile;
class StagingRecord;

/// The current metadata document of a folder: its name, its version and,
/// unless the caller already had that version, its decoded JSON content.
struct CurrentDocument {
  std::string name;
  std::uint32_t version = 0;
  std::optional<Scalar> content;
};

/// The lost races of one commit call and the sum of the waits drawn.
struct CommitRetryState {
  std::uint32_t conflicts = 0;
  std::uint64_t waited_ms = 0;
};

/// The apply step of a commit: the next metadata, computed from the table's
/// current (newest adopted) metadata.
using CommitChange = std::function<Result<TableMetadata>(const Table&)>;

/// Scan filter pairs: (column, value text), each asking for rows whose
/// column equals the value; the text "null" asks for nulls.
using FilterPairs = std::vector<std::pair<std::string, std::string>>;
/// A batch reader of a scan's rows.
using ScanReader = std::shared_ptr<arrow::RecordBatchReader>;
/// A live data file with the spec it was written under.
using PlannedDataFile = std::pair<manifest::DataFile, PartitionSpec>;

class Table {
 public:
  /// A record of the given state; version 0 means no document has been
  /// written for it yet (creation writes version 1 through
  /// `write_metadata_document`).
  Table(iobase::IOBase root, TableMetadata metadata, std::uint32_t version, std::string document_name,
        std::optional<IcebergOptions> options = std::nullopt);
  Table(Table&&) noexcept;
  Table& operator=(Table&&) noexcept;
  ~Table();

  /// The root given back by `open` when it holds no current document.
  struct NoTable {
    iobase::IOBase root;
  };

  /// Opens the table at `root`: its current document read and parsed, or
  /// the root back when the folder holds none. Errors are never "no table".
  [[nodiscard]] static Result<std::variant<Table, NoTable>> open(iobase::IOBase root);

  /// The root's child "metadata", as a folder handle.
  [[nodiscard]] static Result<iobase::IOBase> metadata_folder(const iobase::IOBase& root);

  /// The current document of a metadata folder; none when the folder holds
  /// no candidate. With `expected` equal to the hinted version the answer
  /// carries no content and nothing but the hint is read.
  [[nodiscard]] static Result<std::optional<CurrentDocument>> locate_current_version(
      const iobase::IOBase& folder, std::optional<std::uint32_t> expected);
  /// `locate_current_version` without an expected version: a found
  /// document always comes with its content.
  [[nodiscard]] static Result<std::optional<CurrentDocument>> read_current_metadata(const iobase::IOBase& folder);

  const iobase::IOBase& root() const { return root_; }
  const TableMetadata& metadata() const { return metadata_; }
  std::uint32_t version() const { return version_; }
  const std::string& document_name() const { return document_name_; }
  /// The caller's explicit option override; none on an opened table.
  const std::optional<IcebergOptions>& explicit_options() const { return options_; }
  void set_explicit_options(std::optional<IcebergOptions> options) { options_ = std::move(options); }

  /// "{location}/metadata/{document name}", trailing "/" of the location removed.
  std::string metadata_location() const;
  /// "{location}/metadata/{file name}".
  std::string metadata_file_location(std::string_view file_name) const;
  /// The handle of a file a path recorded in the metadata names: the path
  /// made relative to the table's location and joined onto the root, so no
  /// recorded text reaches another folder, bucket or host.
  [[nodiscard]] Result<iobase::IOBase> resolve_path(std::string_view recorded) const;

  /// Publishes the table's in-memory metadata as version + 1 (claim, check,
  /// version name, staging mark, hint, claim removal). On success the table
  /// holds the written metadata, its version and name; on failure it is
  /// unchanged. A taken version fails with the conflict kind.
  /// `on_published` runs once the version-name file is written, before the
  /// hint moves: a data commit marks its staged files as the table's there.
  [[nodiscard]] Status write_metadata_document(const std::function<void()>& on_published = {});

  /// Runs one change with optimistic concurrency: pre-check for a newer
  /// version, apply, write; lost races are counted, adopted (unless
  /// `bound`) and waited on within the policy. On failure the table is back
  /// at its saved state, or at the stored document after a failed write.
  /// `on_published` runs when an attempt's version-name file is written.
  [[nodiscard]] Status commit(const CommitRetryPolicy& policy, bool bound, const CommitChange& change,
                              const std::function<void()>& on_published = {});

  /// Publishes a write's files as one new snapshot through the commit loop
  /// (bound exactly when the request keeps manifests); the staging record is
  /// marked committed with the version. The request carries its caches and
  /// the last attempt's list between attempts.
  [[nodiscard]] Status commit_data(DataCommit& request);
  /// The rows of `batches`, cast to the current schema (`safe` as the
  /// cast's setting), grouped by partition of the default spec. The layout
  /// holds the whole input until it is written.
  [[nodiscard]] Result<WriteLayout> write_layout(std::shared_ptr<arrow::RecordBatchReader> batches,
                                                 bool safe = false) const;
  /// Writes the layout's groups as data files under "data/", lists them in
  /// one manifest, lists the carried files again in manifests of their
  /// specs, and commits everything as one snapshot of `operation`; answers
  /// the number of data files written. The handle's explicit options, then
  /// the table's properties, govern it. A failed write removes the files it
  /// put on storage unless the stored metadata may name them.
  [[nodiscard]] Result<std::size_t> write(WriteLayout layout, std::string_view operation,
                                          std::optional<CarriedBase> carried = std::nullopt);
  /// `write` with the group writer given (tests put a fake in).
  [[nodiscard]] Result<std::size_t> write_with(WriteLayout layout, std::string_view operation,
                                               std::optional<CarriedBase> carried, const GroupWriter& writer);
  /// The carried files as existing entries, one manifest per spec in order
  /// of first appearance, named "{snapshot id}-m{n}.avro" from n = 1.
  [[nodiscard]] Result<std::vector<manifest::ManifestFile>> write_carried_manifests(
      const std::vector<CarriedFile>& carried, std::int64_t sequence_number, const WriteContext& context) const;
  /// The compaction check after a committed write; a replace starts none.
  [[nodiscard]] Status compact_after_commit(bool replace);
  /// Appends the batches as one snapshot with the operation "append".
  [[nodiscard]] Status append_reader(std::shared_ptr<arrow::RecordBatchReader> batches);

  // Rewrites (table/overwrite.cc, table/merge.cc, table/compact.cc): each
  // plans the current snapshot, commits at most one snapshot through
  // `write` and fails, without rebasing, when a concurrent commit wins.

  /// Replaces the rows the pairs select (all rows without pairs) with
  /// `batches` as one "overwrite" snapshot. A planned file is dropped whole
  /// when every pair's column is an identity source of its spec; any other
  /// planned file is read back and its unselected rows are written again
  /// beside the new rows. Files the plan rules out are carried unchanged.
  [[nodiscard]] Status overwrite(const FilterPairs& filters, std::shared_ptr<arrow::RecordBatchReader> batches);
  /// Upserts `batches` into the rows the pairs select on the match key (the
  /// identity partition columns, then `merge_by`) as one "overwrite"
  /// snapshot: only files whose bounds can hold an incoming key are read
  /// and rewritten; a stored row an incoming key matches in another
  /// partition (one a non-identity transform picks) leaves its file. The
  /// incoming rows are held in memory until written; no incoming row
  /// commits nothing.
  [[nodiscard]] Status merge(const FilterPairs& filters, std::shared_ptr<arrow::RecordBatchReader> batches,
                             const expression::Selector& merge_by, bool safe);
  /// Rewrites every partition group of two or more files of which one is
  /// below the target size as one "replace" snapshot; nothing to rewrite
  /// commits nothing and reports zeros.
  [[nodiscard]] Result<Compaction> compact();
  /// The resolved target file size, 512 MiB by default, capped to i64.
  [[nodiscard]] Result<std::int64_t> compaction_target_size() const;

  /// Whether the root addresses anything but a local file location.
  bool has_remote_root() const;
  /// Every option the explicit override or a table property sets.
  [[nodiscard]] Result<IcebergOptions> effective_options() const { return options(); }

  /// Counts one lost race: the wait in milliseconds, or the error that ends
  /// the loop (the conflict error once the retries or the budget are spent).
  [[nodiscard]] static Result<std::uint64_t> note_commit_conflict(const CommitRetryPolicy& policy,
                                                                  CommitRetryState& state,
                                                                  std::uint32_t target_version,
                                                                  std::uint32_t seen_version);

  /// Replaces metadata, version and document name together (the commit
  /// loop's adoption, creation's first record).
  void replace_state(TableMetadata metadata, std::uint32_t version, std::string document_name);

  /// Creates a table in the container: the schema numbered (ids kept and
  /// continued), the sort order derived from the spec, version 1 written.
  [[nodiscard]] static Result<Table> create(iobase::IOBase container, FormatVersion format_version, Field schema,
                                            PartitionSpec spec);
  /// The twelve option readers in order over the explicit options and the
  /// metadata: every value found, no defaults.
  [[nodiscard]] Result<IcebergOptions> options() const;
  /// Sets, then removes, properties as one new version.
  [[nodiscard]] Status update_properties(const std::vector<std::pair<std::string, std::string>>& updates,
                                         const std::vector<std::string>& removals);
  /// Expires snapshots as one new version, none when nothing would go;
  /// answers the removed ids ascending.
  [[nodiscard]] Result<std::vector<std::int64_t>> expire_snapshots(std::optional<std::int64_t> older_than_ms,
                                                                   std::optional<std::uint64_t> retain_last,
                                                                   const std::vector<std::int64_t>& snapshot_ids);

  // Reference and schema changes (table/ref_commits.cc), each one unbound
  // commit that applies its change again to every version it adopts.

  /// Adds the reference `name` of `type` ("branch" or "tag") at a retained
  /// snapshot, no retention settings; a name either kind has is refused.
  [[nodiscard]] Status create_ref(std::string_view name, std::int64_t snapshot_id, std::string_view type);
  /// Removes the branch or tag `name`; a name the table lacks is refused
  /// with the names it has.
  [[nodiscard]] Status remove_ref(std::string_view name);
  /// Moves the branch `name` to a retained descendant of its head.
  [[nodiscard]] Status fast_forward(std::string_view name, std::int64_t snapshot_id);
  /// Adds the schema (fresh ids above last-column-id), makes it current and
  /// answers the id current after the commit.
  [[nodiscard]] Result<std::int32_t> evolve_schema(const Field& schema);
  /// Plays the recorded changes back on the current schema of every
  /// version the commit adopts and commits the result as the current
  /// schema; nothing recorded commits nothing.
  [[nodiscard]] Status update_schema(const SchemaUpdate& update);

  // Plans and scans (table/scan.cc). Planning runs on the calling thread;
  // the data files are read on the scan's workers.

  /// Plans the manifests with the table's spec lookup and manifest opener,
  /// logging before and after under "tessmar::iceberg::table".
  [[nodiscard]] Result<scan::PlannedScan> plan_manifests(std::span<const manifest::ManifestFile> manifests,
                                                         std::span<const Bound> filters, const Field& schema,
                                                         bool slim) const;
  /// `plan_manifests` over the current snapshot's manifests (none without one).
  [[nodiscard]] Result<scan::PlannedScan> plan_scan(std::span<const Bound> filters, const Field& schema,
                                                    bool slim) const;
  /// The current snapshot planned for the predicate, every statistic kept.
  [[nodiscard]] Result<scan::PlannedScan> plan(const Term& predicate) const;
  /// `plan` of the pairs' predicate over the current schema.
  [[nodiscard]] Result<scan::PlannedScan> plan_where(const FilterPairs& pairs) const;
  /// A retained snapshot planned for the pairs over the schema it was written under.
  [[nodiscard]] Result<scan::PlannedScan> plan_at(std::int64_t snapshot_id, const FilterPairs& pairs) const;
  /// The rows of the current snapshot that match, cast to the projection
  /// when given. `row_bound` says the caller reads only a first few rows.
  [[nodiscard]] Result<ScanReader> scan_matching(const Term& predicate, const std::optional<Field>& projection,
                                                 bool row_bound = false) const;
  /// `scan_matching` of the pairs' predicate over the current schema.
  [[nodiscard]] Result<ScanReader> scan_where(const FilterPairs& pairs, const std::optional<Field>& projection) const;
  /// The rows of a retained snapshot, read as the schema it was written under.
  [[nodiscard]] Result<ScanReader> scan_at(std::int64_t snapshot_id, const FilterPairs& pairs,
                                           const std::optional<Field>& projection) const;
  /// The live data files of the current snapshot with rows, in plan order.
  [[nodiscard]] Result<std::vector<PlannedDataFile>> data_files() const;
  /// Reads the plan's tasks as jobs on the scan workers (one per file) and
  /// hands their batches out in plan order; `filters` are the conjuncts the
  /// plan was made with, bound against `schema`.
  [[nodiscard]] Result<ScanReader> read_data_files(scan::PlannedScan plan, const Field& schema,
                                                   const std::optional<Field>& projection, std::vector<Bound> filters,
                                                   bool row_bound) const;
  /// Reads planned data files (a rewrite's, from `plan`) as one stream of
  /// the projection, else of `schema` (the table schema the plan was made
  /// under): `filter` is tested on every row, the columns it reads taken
  /// even when the projection lacks them; `sequential` keeps the read on
  /// the consumer's thread. Nothing is read before the first pull.
  [[nodiscard]] Result<ScanReader> read_data_files(std::vector<scan::ScanTask> files, const Field& schema,
                                                   const std::optional<Field>& projection, const Term& filter,
                                                   bool sequential) const;
  /// How many rows the table holds below the partition pairs: from the
  /// snapshot summary, else the planned files' record counts, else counted.
  [[nodiscard]] Result<std::uint64_t> logical_row_count(const FilterPairs& pairs) const;
  /// The three metadata views, each one batch: live data files, the
  /// snapshot log with ancestry, the retained snapshots.
  [[nodiscard]] Result<ScanReader> inspect_files() const;
  [[nodiscard]] Result<ScanReader> inspect_history() const;
  [[nodiscard]] Result<ScanReader> inspect_snapshots() const;

 private:
  iobase::IOBase root_;
  TableMetadata metadata_;
  std::uint32_t version_ = 0;
  std::string document_name_;
  std::optional<IcebergOptions> options_;

  // After a failed data commit: success when the stored metadata holds the
  // snapshot (the files kept), the failure otherwise; unreadable metadata
  // keeps every file and logs each.
  [[nodiscard]] Status confirm_failed_commit(StagingRecord& staging, std::int64_t snapshot_id, const Error& failure);
};

/// The outcome of `Table::open`: the opened table, or the root given back.
using OpenOutcome = std::variant<Table, Table::NoTable>;

/// Whether an error is a lost commit race: the conflict kind, or an
/// input-output error of kind "already exists".
bool is_lost_commit_race(const Error& error);

namespace table {

/// An unresolved object-store location as the folder over its key prefix,
/// without asking the store; any other handle unchanged.
[[nodiscard]] Result<iobase::IOBase> as_folder(iobase::IOBase handle);
/// An unresolved object-store location as the object of its key, without
/// asking the store; any other handle unchanged.
[[nodiscard]] Result<iobase::IOBase> as_file(iobase::IOBase handle);

/// The comparable form of a location: backslashes as "/", "scheme:/path"
/// as "scheme:///path" (never a one-letter drive).
std::string normalize_location(std::string_view text);
/// The path relative to the table location (possibly empty), or the
/// outside-the-table error; a remainder with an empty, "." or ".." segment
/// (escaped ones too) is refused as outside, and so is one whose escaped
/// separators ("a%2F..") would climb above the table or end at its root.
[[nodiscard]] Result<std::string> require_inside_location(std::string_view table_location, std::string_view path);
/// The column's predicate for one filter pair: the null test for "null";
/// on a float or boolean column equality with the value the text spells
/// (when it spells one); else equality with the text's inferred value under
/// `try_cast` to `dtype`.
Term equality_predicate(std::string_view column, std::string_view value, const DataType& dtype);
/// One predicate of the pairs over a struct root: a pair on a column the
/// root lacks compares that name with the text uncast; no pair is true.
Term filters_to_term(const Field& schema, const FilterPairs& pairs);
/// The conjunction of the terms, nested `and`s flattened.
Term conjunction(std::vector<Term> terms);
/// The snapshot with the id among the retained ones, or the error listing them.
[[nodiscard]] Result<const Snapshot*> snapshot_by_id(const TableMetadata& metadata, std::int64_t snapshot_id);
/// The snapshot a branch or tag names.
[[nodiscard]] Result<const Snapshot*> snapshot_by_ref(const TableMetadata& metadata, std::string_view name);
/// The schema a snapshot was written under: the current one when it names none.
[[nodiscard]] Result<const Field*> snapshot_schema(const TableMetadata& metadata, std::optional<std::int32_t> schema_id);

/// "expected an Iceberg metadata document under {place}, got none".
Error no_metadata_error(const iobase::IOBase& root);

/// The version a metadata file name stands for, or none when it is no candidate.
std::optional<std::uint32_t> parse_metadata_file_name(std::string_view name);
/// The JSON value of a stored document, plain or gzip (by its magic bytes),
/// decoded under the metadata limits.
[[nodiscard]] Result<Scalar> decode_metadata_document(std::string_view bytes);

/// The codec a document is written with; `Other` is refused by the write.
enum class MetadataCodec : std::uint8_t { None, Gzip, Other };
struct MetadataCodecChoice {
  MetadataCodec codec = MetadataCodec::None;
  /// The codec as the model names it.
  std::string name = "none";
};
/// "write.metadata.compression-codec" of the metadata, read by the model;
/// absent is none.
[[nodiscard]] Result<MetadataCodecChoice> metadata_codec(const TableMetadata& metadata);
/// A fresh random version 7 UUID, hyphenated and lower-case.
std::string new_uuid_text();
/// The file names of version `version` in the folder, sorted ascending.
[[nodiscard]] Result<std::vector<std::string>> metadata_names_of_version(const iobase::IOBase& folder,
                                                                         std::uint32_t version);
/// "cannot commit metadata after version {version}: the version overflows u32".
Error version_overflow_error(std::uint32_t version);
/// "expected the newer metadata document {name} to be read, got none".
Error stale_metadata_error(std::string_view name);

}  // namespace table

namespace catalog {

/// The names of a namespace folder's children, lazily, in listing order:
/// the containers that hold a table (`want_tables`) or those that do not;
/// a child named "metadata", one without a file name and anything that is
/// no container are skipped. Each item costs one open; a listing or open
/// error is an item of its own and ends nothing.
class ChildNames final : public iobase::FallibleIterator<std::string> {
 public:
  ChildNames(iobase::ChildListing listing, bool want_tables)
      : listing_(std::move(listing)), want_tables_(want_tables) {}
  Result<std::optional<std::string>> next() override;

 private:
  iobase::ChildListing listing_;
  bool want_tables_;
};

/// `ChildNames` over the folder's one-level listing.
std::unique_ptr<ChildNames> child_names(const iobase::IOBase& folder, bool want_tables);

}  // namespace catalog

}  // namespace tessmar::iceberg
