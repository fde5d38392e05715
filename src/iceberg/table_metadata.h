// The table metadata of an Iceberg table, format versions 1 to 3: the record
// one table-metadata document reads into, its lookups and its rules.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error/error.h"
#include "field/field.h"
#include "iceberg/metadata_sections.h"
#include "iceberg/official/model_error.h"
#include "iceberg/official/schema.h"
#include "iceberg/partition.h"
#include "iceberg/snapshot.h"
#include "iceberg/sort_order.h"
#include "scalar/scalar.h"

namespace tessmar::iceberg {

namespace official {
class TableMetadataBuilder;
}
struct ComparisonView;

/// The (name, value) texts of the table properties.
using PropertyPairs = std::vector<std::pair<std::string, std::string>>;
/// The references by name.
using RefPairs = std::vector<std::pair<std::string, SnapshotRef>>;

/// One table-metadata document. The readers keep its lists in fixed orders:
/// schemas, specs and sort orders by id; refs and properties by name; the
/// kept JSON sections by `Scalar::compare`; snapshots by timestamp, then
/// their last position in the snapshot log, then id.
struct TableMetadata {
  FormatVersion format_version = FormatVersion::V2;
  std::string table_uuid;
  std::string location;
  std::int64_t last_sequence_number = 0;
  std::int64_t last_updated_ms = 0;
  std::int32_t last_column_id = 0;
  /// Struct roots carrying "ICEBERG:schema-id".
  std::vector<Field> schemas;
  std::int32_t current_schema_id = 0;
  std::vector<PartitionSpec> partition_specs;
  std::int32_t default_spec_id = 0;
  std::int32_t last_partition_id = 0;
  std::vector<SortOrder> sort_orders;
  std::int64_t default_sort_order_id = 0;
  PropertyPairs properties;
  /// Never negative.
  std::optional<std::int64_t> current_snapshot_id;
  std::vector<Snapshot> snapshots;
  std::vector<SnapshotLogEntry> snapshot_log;
  std::vector<MetadataLogEntry> metadata_log;
  RefPairs refs;
  ScalarList statistics;
  ScalarList partition_statistics;
  ScalarList encryption_keys;
  /// Format 3 only.
  std::optional<std::int64_t> next_row_id;

  /// The first schema whose schema id is `schema_id`.
  Result<const Field*> schema_by_id(std::int32_t schema_id) const;
  /// The first spec whose spec id is `spec_id`.
  Result<const PartitionSpec*> partition_spec_by_id(std::int32_t spec_id) const;
  Result<const Field*> current_schema() const { return schema_by_id(current_schema_id); }
  Result<const PartitionSpec*> default_partition_spec() const { return partition_spec_by_id(default_spec_id); }
  /// Whether any listed schema names a top-level field id otherwise than
  /// the current schema does (byte-wise); true when there is no current
  /// schema. Nested columns are not compared.
  bool has_renamed_columns() const;
  /// The first sort order whose id is the default sort order id.
  Result<const SortOrder*> default_sort_order() const;

  /// The table-metadata document of the record's format version, members in
  /// the document's fixed order; the parts' writers' failures passed on.
  static Result<Scalar> to_json(const TableMetadata& metadata);
  /// A stored document: checked whole against its format version, carried
  /// once through the model, then read with `from_document`.
  static Result<TableMetadata> from_json(const Scalar& document);
  /// A document this system wrote or the model gave back, read member by
  /// member into the fixed orders and validated.
  static Result<TableMetadata> from_document(const Scalar& document);
  /// The rules of the format version and the consistency of the whole.
  Status validate() const;
  /// The rules of the format version alone (no encryption keys or sequence
  /// numbers in version 1, a non-negative next row id only in version 3, ...).
  Status check_version_rules() const;

  /// Makes the sort order `order_id` the default, through the model; on
  /// failure the metadata stays as it was.
  Status set_default_sort_order(std::int64_t order_id, const metadata::Clock& clock = metadata::now_ms);
  /// Commits the snapshot to the branch "main" through the model; on
  /// failure the metadata stays as it was.
  Status add_snapshot(Snapshot snapshot, const metadata::Clock& clock = metadata::now_ms);

  // Changes through the model. Each works on a copy of the record, passes it
  // through the model's builder once and replaces the record only when every
  // step succeeded; the clock is read once per change.

  /// The record the next metadata document holds: stamped with the clock's
  /// time, the previous document (when given) logged with this record's
  /// update time, the log trimmed to "write.metadata.previous-versions-max".
  Result<TableMetadata> prepare_version(std::optional<std::string> previous_metadata_file,
                                        const metadata::Clock& clock = metadata::now_ms) const;
  /// Refuses a name a reference already carries.
  Status check_ref_absent(std::string_view name) const;
  /// Sets the reference under `name`, adding or replacing it; "main" also
  /// becomes the current snapshot.
  Status with_ref(std::string_view name, const SnapshotRef& reference,
                  const metadata::Clock& clock = metadata::now_ms);
  /// Moves the branch to `snapshot_id`, which must descend from its head.
  Status fast_forward(std::string_view name, std::int64_t snapshot_id, const metadata::Clock& clock = metadata::now_ms);
  /// Removes the snapshots the retention rules no longer keep, the explicit
  /// `snapshot_ids`, the references that aged out and the statistics of the
  /// removed snapshots; answers the removed ids ascending. Metadata only.
  Result<std::vector<std::int64_t>> expire_snapshots(std::optional<std::int64_t> older_than_ms,
                                                     std::optional<std::uint64_t> retain_last,
                                                     std::span<const std::int64_t> snapshot_ids,
                                                     const metadata::Clock& clock = metadata::now_ms);
  /// Places the candidate (fresh field ids numbered from last-column-id + 1)
  /// under the id of an equal stored schema or a new one; answers the id.
  Result<std::int32_t> add_schema(Field candidate, const metadata::Clock& clock = metadata::now_ms);
  /// Makes the schema `schema_id` current.
  Status evolve_schema(std::int32_t schema_id, const metadata::Clock& clock = metadata::now_ms);
  /// Places the order under the id of an equal stored order or a new one;
  /// answers the id.
  Result<std::int64_t> add_sort_order(SortOrder order, const metadata::Clock& clock = metadata::now_ms);

  /// One builder operation of the model, applied in one model pass (which
  /// stamps "last-updated-ms" even when nothing changes).
  using ModelEdit = std::function<official::ModelResult<bool>(official::TableMetadataBuilder&)>;
  /// Runs the edit through the model and replaces the record; on failure
  /// it stays as it was.
  Status edit_through_model(const ModelEdit& edit);
  /// Adds or replaces one property; an empty key and the reserved keys are
  /// refused.
  Status set_property(std::string_view key, std::string_view value);
  /// Removes one property (a pass even when none has the key); the reserved
  /// keys are refused.
  Status remove_property(std::string_view key);
  /// Removes the reference `name` and answers it; none, and no pass, when
  /// there is none. Removing "main" clears the current snapshot.
  Result<std::optional<SnapshotRef>> remove_ref(std::string_view name);

  /// The record with its collections sorted, for comparing content.
  static ComparisonView comparison_view(const TableMetadata& metadata);
  /// The same content whatever the stored order of the collections; the two
  /// logs in order; "last-updated-ms" not compared.
  static bool same_content(const TableMetadata& a, const TableMetadata& b);

  /// `validate` without its last step, the model's check of the written
  /// document: for metadata the model has just given back. `models`, when
  /// given, are the model's forms of the schemas by id, spared converting
  /// each schema again.
  Status validate_rules(const std::map<std::int32_t, official::Schema>* models = nullptr) const;

  /// A document the model has just written: `from_document` without the
  /// model's second look at it, so that a read or a change costs one model
  /// pass; `models` as for `validate_rules`.
  static Result<TableMetadata> from_model_document(const Scalar& document,
                                                   const std::map<std::int32_t, official::Schema>* models = nullptr);
  /// The members of a document in their fixed orders, not yet validated.
  static Result<TableMetadata> read_document(const Scalar& document,
                                             const std::map<std::int32_t, official::Schema>* models = nullptr);
};

namespace metadata {

/// The schema with exactly the spec's identity-partitioned top-level columns
/// marked as partition columns.
Result<Field> mark_partition_columns(const PartitionSpec& spec, const Field& schema);
/// The model's add-schema update of the metadata with the candidate (its
/// field ids assigned; `model_candidate` its model form): answers the id the
/// candidate stands under and replaces `metadata` by the updated record, or
/// leaves it as it was.
Result<std::int32_t> official_add_schema(TableMetadata& metadata, const Field& candidate,
                                         const official::Schema& model_candidate,
                                         const Clock& clock = now_ms);

/// The model's schemas of the schemas, in order.
Result<std::vector<official::Schema>> official_schemas(const std::vector<Field>& schemas);

/// 1, 2 or 3; anything else is refused.
Result<FormatVersion> check_format_version(std::int64_t version);

/// The largest partition field id over the specs, a spec without fields
/// counting as 999; 999 without specs.
std::int32_t derived_last_partition_id(const std::vector<PartitionSpec>& specs);
/// The largest partition field id of one spec; 999 without fields.
std::int32_t spec_last_partition_id(const PartitionSpec& spec);

/// The "properties" members as text pairs: every field of a record, every
/// text-keyed pair of a map, values as their segment text; none otherwise.
PropertyPairs properties_from_json(const Scalar& value);

/// The first value met twice refused: "expected unique {kind}s, got {value} more than once".
Status unique_sort_order_ids(const std::vector<SortOrder>& orders);
Status unique_snapshot_ids(const std::vector<Snapshot>& snapshots);
Status unique_ref_names(const RefPairs& refs);
Status unique_property_names(const PropertyPairs& properties);

}  // namespace metadata

}  // namespace tessmar::iceberg
