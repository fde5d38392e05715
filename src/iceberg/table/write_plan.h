// What a table write settles before it writes a byte (data format,
// staging, sort keys, sequence number, thread share), the carried base of a
// rewrite, and the partitioned writers that turn each partition group into
// data files.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "error/error.h"
#include "iceberg/manifest/entries.h"
#include "iceberg/manifest/manifest_file.h"
#include "iceberg/options/options.h"
#include "iceberg/sort_order.h"
#include "iceberg/staging/data_files.h"
#include "iceberg/table/write.h"
#include "mime_type/mime_type.h"

namespace tessmar::iceberg {

class StagingRecord;
struct TableMetadata;

/// The sort keys of a write and the id of the order they come from.
struct SortKeys {
  std::vector<SortKey> keys;
  /// Present when there is a key and the order id fits i32.
  std::optional<std::int32_t> sort_order_id;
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
