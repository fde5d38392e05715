// The rows of one table write, laid out by partition of the table's
// default spec; the settings and shared context of the write; and the
// partitioned writers that turn each partition group into data files.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "error/error.h"
#include "field/field.h"
#include "holder/io_base.h"
#include "iceberg/manifest/entries.h"
#include "iceberg/manifest/manifest_file.h"
#include "iceberg/options/options.h"
#include "iceberg/partition_values.h"
#include "iceberg/sort_order.h"
#include "mime_type/mime_type.h"
#include "scalar/scalar.h"

#include <arrow/type_fwd.h>

namespace tessmar::iceberg {

class StagingRecord;
struct TableMetadata;

/// Some rows of one cast batch: the whole batch without a selection, else
/// the ascending row indices of the selection. The batch's buffers are
/// shared, never copied, until `rows` applies the selection.
struct PartitionPiece {
  std::shared_ptr<arrow::RecordBatch> batch;
  /// Unsigned 32-bit row indices, ascending.
  std::optional<std::shared_ptr<arrow::Array>> selection;

  std::int64_t num_rows() const;
  /// The selected rows as one batch (the batch itself without a selection).
  [[nodiscard]] Result<std::shared_ptr<arrow::RecordBatch>> rows() const;
};

/// The rows of one partition: its tuple (one value per spec field, in spec
/// order, null where the partition value is null) and the pieces of cast
/// batches that belong to it, in stream order.
struct PartitionGroup {
  ScalarList partition;
  std::vector<PartitionPiece> pieces;
};

/// The partition groups of one write, in order of first appearance.
struct WriteLayout {
  std::vector<PartitionGroup> groups;
};

namespace partition {

/// The resolved source of one spec field: the schema primitive, the
/// matching child of the partition value struct, the names from the
/// top-level column down to the primitive, and the transform's plan.
struct PartitionSourceColumn {
  Field source;
  Field partition;
  std::vector<std::string> path;
  PartitionColumnPlan plan;
};

/// The source columns of every spec field, after checking the spec's
/// transforms, the field count of `partition_struct` and each field's type.
[[nodiscard]] Result<std::vector<PartitionSourceColumn>> source_columns(const PartitionSpec& spec,
                                                                        const Field& schema,
                                                                        const Field& partition_struct);

/// Casts every batch of the stream to `schema` and places each row in the
/// group of its partition tuple under `spec`; groups come in order of
/// first appearance, a batch of one partition is one piece without a
/// selection. The whole stream is consumed; batches without rows are dropped.
[[nodiscard]] Result<std::vector<PartitionGroup>> group_rows(std::shared_ptr<arrow::RecordBatchReader> batches,
                                                             const Field& schema, const PartitionSpec& spec,
                                                             const Field& partition_struct, bool safe);

/// The partition tuple of one row of a cast batch, in spec order.
[[nodiscard]] Result<ScalarList> row_values(const arrow::RecordBatch& batch,
                                            std::span<const PartitionSourceColumn> columns, std::uint32_t row);

}  // namespace partition

/// One column a data file's rows are ordered by: the path from the
/// top-level column down through structs, the direction and null placement.
struct SortKey {
  std::vector<std::string> path;
  bool descending = false;
  bool nulls_first = false;

  friend bool operator==(const SortKey&, const SortKey&) = default;
};

/// The sort keys of a write and the id of the order they come from.
struct SortKeys {
  std::vector<SortKey> keys;
  /// Present when there is a key and the order id fits i32.
  std::optional<std::int32_t> sort_order_id;
};

/// The resolved settings of one table write.
struct WriteOptions {
  /// How many partition groups are written at once, at least 1.
  std::uint64_t write_parallelism = 1;
  std::uint64_t target_file_size = 536870912;
  ReadOptions read;
  MimeType data_mime_type = KnownMime::Parquet;
  /// Unset, off, or a local folder.
  std::optional<WriteStaging> staging;
};

/// What a merge hands through the write to the data-file writer.
struct MergeContext;

/// What one write shares read-only with its partitioned writers.
struct WriteContext {
  std::optional<std::int32_t> sort_order_id;
  std::string location;
  /// The current schema's struct root.
  std::shared_ptr<const Field> schema;
  WriteOptions options;
  std::vector<SortKey> sort_keys;
  std::shared_ptr<StagingRecord> staging;
  std::int64_t snapshot_id = 0;
  /// Present in a merge only.
  std::shared_ptr<const MergeContext> merge;
  /// The worker threads each partition group may use, at least 1.
  std::uint64_t threads_per_group = 1;
};

/// One partition group to write, with its partition path (the storage form,
/// empty when unpartitioned) and a handle on the table root of its own.
struct GroupWriteTask {
  PartitionGroup group;
  std::string partition_path;
  iobase::IOBase root;
};

/// Writes one task's rows as data files and answers their records; it may
/// run on any thread, beside calls for other tasks.
using GroupWriter = std::function<Result<std::vector<manifest::DataFile>>(GroupWriteTask, const WriteContext&)>;

/// What a rewrite keeps of the current snapshot: manifests listed again as
/// they stand, and live data files listed again as existing entries.
struct CarriedFile {
  manifest::ManifestEntry entry;
  /// The spec the file was written under.
  PartitionSpec spec;
};
struct CarriedBase {
  std::vector<manifest::ManifestFile> manifests;
  std::vector<CarriedFile> data_files;
};

namespace table {

/// The store-encodable data types: the check passes for Parquet and Avro.
[[nodiscard]] Status require_data_mime_type(const MimeType& mime);
/// "expected a data MIME type this build encodes (...), got {mime}" under
/// the key "write.format.default".
Error data_mime_type_error(const MimeType& mime);

/// The storage form of a partition tuple's path below "data/" (empty when
/// unpartitioned), refused unless every segment is one plain level.
[[nodiscard]] Result<std::string> partition_folder(const PartitionSpec& spec, std::span<const Scalar> values);

/// "tessmar-iceberg-{snapshot id}-{uuid v7}".
std::string staging_folder_name(std::int64_t snapshot_id);
/// The staging record of a write: staged in a folder named for the
/// snapshot below the chosen folder ("off": none; unset: the temporary
/// folder for a remote root, none for a local one).
[[nodiscard]] Result<std::shared_ptr<StagingRecord>> open_staging(const std::optional<WriteStaging>& setting,
                                                                  bool remote, std::int64_t snapshot_id);

/// The sort keys of the default order: a key on a non-integer column that
/// an identity field of the spec partitions is left out (constant within a
/// file); "desc" and "nulls-first", exactly, set the two flags.
[[nodiscard]] Result<SortKeys> sort_keys(const SortOrder& order, std::span<const PartitionField> spec_fields,
                                         const Field& schema);
/// The sequence number of the next snapshot: 0 under format version 1,
/// else the last one plus 1.
[[nodiscard]] Result<std::int64_t> next_sequence_number(const TableMetadata& metadata);
/// The threads each of `groups` partition groups may use under a write
/// parallelism: w / max(min(groups, w), 1), at least 1.
std::uint64_t threads_per_group(std::uint64_t write_parallelism, std::uint64_t groups);
/// "expected fewer than 2147483647 files in one commit, got {count}".
Error too_many_files_error(std::uint64_t count);
/// The carried entry listed again: every field kept, the status existing.
manifest::ManifestEntry existing_entry(const manifest::ManifestEntry& carried);

/// The rows of one task as one data file of the write's format under
/// "data/{partition path}/", recorded in the staging record before its
/// first byte; none for a group without rows.
[[nodiscard]] Result<std::vector<manifest::DataFile>> write_group_file(GroupWriteTask task,
                                                                       const WriteContext& context);

/// Writes every task with `writer`: in the calling thread when the write
/// parallelism or the task count is at most 1, else on min(w, n) scoped
/// threads taking tasks in order. Answers the records in task order, or
/// the failure of the lowest-indexed failed task; a thread that cannot be
/// started fails the call once the started ones have ended.
[[nodiscard]] Result<std::vector<manifest::DataFile>> write_groups(std::vector<GroupWriteTask> tasks,
                                                                   const WriteContext& context,
                                                                   const GroupWriter& writer);

}  // namespace table

}  // namespace tessmar::iceberg
