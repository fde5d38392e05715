// The table metadata of our Iceberg table-metadata model: a document of
// format 1, 2 or 3 read from its JSON text and checked as Iceberg requires,
// written back in one normal form, and changed only through
// `TableMetadataBuilder`, whose build stamps the update time, records the
// previous document in the metadata log and checks the whole metadata again.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "iceberg/official/model_error.h"
#include "iceberg/official/partition_spec.h"
#include "iceberg/official/schema.h"
#include "scalar/scalar.h"

namespace tessmar::iceberg::official {

/// The branch every table commits to.
inline constexpr std::string_view kMainBranch = "main";
/// How far back time stamps may go between entries (writers' clocks differ).
inline constexpr std::int64_t kClockSkewMs = 60'000;

enum class Operation : std::uint8_t { Append, Replace, Overwrite, Delete };

/// "append", "replace", "overwrite", "delete".
std::string_view operation_text(Operation operation);
/// The operation of its exact text; none for any other text.
std::optional<Operation> operation_of(std::string_view text);

struct Summary {
  Operation operation = Operation::Append;
  std::map<std::string, std::string> properties;
  friend bool operator==(const Summary&, const Summary&) = default;
};

/// The rows a version-3 snapshot adds, numbered from its first row id.
struct RowRange {
  std::uint64_t first_row_id = 0;
  std::uint64_t added_rows = 0;
  friend bool operator==(const RowRange&, const RowRange&) = default;
};

struct Snapshot {
  std::int64_t snapshot_id = 0;
  std::optional<std::int64_t> parent_snapshot_id;
  /// 0 in version 1.
  std::int64_t sequence_number = 0;
  std::int64_t timestamp_ms = 0;
  std::string manifest_list;
  Summary summary;
  std::optional<std::int32_t> schema_id;
  std::optional<std::string> key_id;
  std::optional<RowRange> row_range;
  friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

/// A branch or a tag; a tag keeps only its reference age.
struct SnapshotReference {
  std::int64_t snapshot_id = 0;
  bool branch = true;
  std::optional<std::int32_t> min_snapshots_to_keep;
  std::optional<std::int64_t> max_snapshot_age_ms;
  std::optional<std::int64_t> max_ref_age_ms;
  friend bool operator==(const SnapshotReference&, const SnapshotReference&) = default;
};

struct SnapshotLogEntry {
  std::int64_t timestamp_ms = 0;
  std::int64_t snapshot_id = 0;
  friend bool operator==(const SnapshotLogEntry&, const SnapshotLogEntry&) = default;
};

struct MetadataLogEntry {
  std::int64_t timestamp_ms = 0;
  std::string metadata_file;
  friend bool operator==(const MetadataLogEntry&, const MetadataLogEntry&) = default;
};

/// A partition spec as the metadata keeps it: every field with its id.
struct StoredPartitionSpec {
  std::int32_t spec_id = 0;
  std::vector<UnboundPartitionField> fields;
  UnboundPartitionSpec unbound() const { return UnboundPartitionSpec{spec_id, fields}; }
  /// The largest field id; 999 without fields.
  std::int32_t highest_field_id() const;
  friend bool operator==(const StoredPartitionSpec&, const StoredPartitionSpec&) = default;
};

/// The table properties the model reads, with their defaults.
struct TableProperties {
  enum class MetadataCodec : std::uint8_t { None, Gzip, Other };

  /// "write.metadata.compression-codec": "none" (the default) or "gzip",
  /// any letter case; any other name is kept as `Other`, which the
  /// metadata write refuses.
  MetadataCodec metadata_codec = MetadataCodec::None;
  std::string metadata_codec_name = "none";
  /// "gc.enabled", exactly "true" or "false"; true by default.
  bool gc_enabled = true;
  /// "history.expire.max-snapshot-age-ms", 5 days by default.
  std::int64_t max_snapshot_age_ms = 432'000'000;
  /// "history.expire.min-snapshots-to-keep", unsigned decimal digits (0
  /// keeps no snapshot by count); 1 by default.
  std::uint64_t min_snapshots_to_keep = 1;
  /// "history.expire.max-ref-age-ms", unbounded by default.
  std::int64_t max_ref_age_ms = INT64_MAX;
  /// "write.metadata.previous-versions-max": unsigned decimal digits, 100
  /// when absent or unreadable, 0 counting as 1.
  std::uint64_t previous_versions_max = 100;

  /// Reads them; a present "gc.enabled" or "history.expire.*" value that
  /// does not read is refused, naming the key.
  static ModelResult<TableProperties> from(const std::map<std::string, std::string>& properties);
};

/// One table-metadata document. Members are public for reading; change the
/// metadata with `TableMetadataBuilder`, whose build checks it again.
struct TableMetadata {
  std::int32_t format_version = 2;
  std::string table_uuid;
  std::string location;
  std::int64_t last_sequence_number = 0;
  std::int64_t last_updated_ms = 0;
  std::int32_t last_column_id = 0;
  std::map<std::int32_t, Schema> schemas;
  std::int32_t current_schema_id = 0;
  std::map<std::int32_t, StoredPartitionSpec> partition_specs;
  std::int32_t default_spec_id = 0;
  std::int32_t last_partition_id = 999;
  std::map<std::string, std::string> properties;
  std::optional<std::int64_t> current_snapshot_id;
  /// In the order they were added.
  std::vector<Snapshot> snapshots;
  std::vector<SnapshotLogEntry> snapshot_log;
  std::vector<MetadataLogEntry> metadata_log;
  std::map<std::int64_t, SortOrder> sort_orders;
  std::int64_t default_sort_order_id = 0;
  std::map<std::string, SnapshotReference> refs;
  /// Statistics and partition statistics files by snapshot id, encryption
  /// keys by key id: their objects as the document gives them.
  std::map<std::int64_t, Scalar> statistics;
  std::map<std::int64_t, Scalar> partition_statistics;
  std::map<std::string, Scalar> encryption_keys;
  /// Version 3 only.
  std::optional<std::int64_t> next_row_id;

  /// Reads and checks a document's JSON text (version 1 documents without
  /// "schemas", "partition-specs" or "sort-orders" take them from "schema",
  /// "partition-spec" and the unsorted order; a version-1 table without
  /// "main" gets the branch at its current snapshot).
  static ModelResult<TableMetadata> from_json(std::string_view text);
  /// Reads and checks a decoded document.
  static ModelResult<TableMetadata> from_value(const Scalar& document);
  /// The document as compact JSON text: members by name, schemas, specs,
  /// sort orders and statistics by id, snapshots as added, maps by key.
  ModelResult<std::string> to_json() const;
  /// The document `to_json` writes, as a value; with `records` its text
  /// maps are records, as the JSON decoder reads them back.
  ModelResult<Scalar> to_value(bool records = true) const;

  /// The rules every metadata keeps: the current schema, default spec,
  /// default sort order, current snapshot and every reference name what
  /// exists; "main" is the current snapshot; sequence numbers stay within
  /// the last one; the logs go forward in time; version 3 has a next row id.
  ModelResult<bool> check() const;

  /// The current schema; none when absent.
  const Schema* current_schema() const {
    const auto it = schemas.find(current_schema_id);
    return it == schemas.end() ? nullptr : &it->second;
  }
  /// The snapshot of an id; none when absent.
  const Snapshot* snapshot_by_id(std::int64_t snapshot_id) const;

  friend bool operator==(const TableMetadata&, const TableMetadata&) = default;
};

/// A sort order's JSON text ("order-id" and "fields"), not yet bound.
ModelResult<UnboundSortOrder> sort_order_from_json(std::string_view text);
/// A partition spec's JSON text ("spec-id" and "fields" with their ids),
/// not yet bound.
ModelResult<UnboundPartitionSpec> partition_spec_from_json(std::string_view text);

/// Milliseconds since the Unix epoch, as a build reads them.
using Clock = std::function<std::int64_t()>;
/// The wall clock, never below 0.
std::int64_t system_clock_ms();

/// The table properties Iceberg keeps for itself.
const std::vector<std::string_view>& reserved_properties();

/// The changes of one update of a metadata. Each change works on the
/// builder's own copy; a refused change leaves the copy as it was, and
/// `build` checks the result as a whole.
class TableMetadataBuilder {
 public:
  /// An update of `base`; `previous_metadata_file`, when given, enters the
  /// metadata log at the build with the base's update time.
  explicit TableMetadataBuilder(TableMetadata base, std::optional<std::string> previous_metadata_file = std::nullopt,
                                Clock clock = system_clock_ms);

  /// Adds the snapshot and points the branch at it (created without
  /// retention settings when absent): its current snapshot when the
  /// branch is "main".
  ModelResult<bool> set_branch_snapshot(Snapshot snapshot, std::string_view branch);
  ModelResult<bool> add_snapshot(Snapshot snapshot);
  /// Sets a reference; "main" also becomes the current snapshot, logged.
  ModelResult<bool> set_ref(std::string_view name, SnapshotReference reference);
  /// Removes a reference; removing "main" clears the current snapshot.
  ModelResult<bool> remove_ref(std::string_view name);
  /// Removes the snapshots, their statistics and the references to them.
  ModelResult<bool> remove_snapshots(const std::vector<std::int64_t>& snapshot_ids);
  ModelResult<bool> remove_statistics(std::int64_t snapshot_id);
  ModelResult<bool> remove_partition_statistics(std::int64_t snapshot_id);
  /// Sets or removes properties; the reserved ones are refused.
  ModelResult<bool> set_properties(const std::map<std::string, std::string>& updates);
  ModelResult<bool> remove_properties(const std::vector<std::string>& keys);
  /// Adds a schema under a fresh id, or answers the id of an equal schema.
  ModelResult<std::int32_t> add_schema(const Schema& schema);
  /// -1 names the schema added last.
  ModelResult<bool> set_current_schema(std::int32_t schema_id);
  /// Adds a sort order bound to the current schema under a fresh id (0
  /// when it sorts nothing), or answers the id of an equal order.
  ModelResult<std::int64_t> add_sort_order(const UnboundSortOrder& order);
  /// -1 names the order added last.
  ModelResult<bool> set_default_sort_order(std::int64_t order_id);

  /// Raises the format version (to 3 the next row id starts at 0); a lower
  /// or unknown version is refused, the same one changes nothing.
  ModelResult<bool> upgrade_format_version(std::int32_t format_version);

  /// The finished metadata: the clock's reading (taken once per update) as
  /// "last-updated-ms", the metadata log trimmed to
  /// "write.metadata.previous-versions-max", checked as a whole.
  ModelResult<TableMetadata> build() &&;

 private:
  std::int64_t now();

  TableMetadata metadata_;
  std::int64_t base_last_updated_ms_;
  std::optional<std::string> previous_metadata_file_;
  Clock clock_;
  std::optional<std::int64_t> now_;
  std::optional<std::int32_t> last_added_schema_id_;
  std::optional<std::int64_t> last_added_order_id_;
  /// Snapshots added by this update, by id: their timestamps log them.
  std::map<std::int64_t, std::int64_t> added_snapshot_times_;
};

}  // namespace tessmar::iceberg::official
