// The data files of one partition group: its rows gathered, ordered by the
// table's sort order, cut into files of about the target size, written as
// Parquet or Avro with their statistics through the staging record, and
// answered as data-file records.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "error/error.h"
#include "field/field.h"
#include "holder/io_base.h"
#include "iceberg/manifest/entries.h"
#include "iceberg/options/options.h"
#include "iceberg/table/write.h"
#include "mime_type/mime_type.h"

namespace arrow {
class RecordBatch;
}

namespace tessmar::iceberg {

class StagingRecord;
/// What a merge hands through the write to the data-file writer.
struct MergeContext;

/// One sort column of the table's default sort order: the column path (the
/// top-level name, then nested struct child names) and its direction.
struct SortKey {
  std::vector<std::string> path;
  bool descending = false;
  bool nulls_first = false;

  friend bool operator==(const SortKey&, const SortKey&) = default;
};

/// The resolved settings of one write.
struct WriteOptions {
  /// Partition groups written at once; at least 1.
  std::uint64_t write_parallelism = 1;
  std::uint64_t target_file_size = 536870912;
  ReadOptions read;
  MimeType data_mime_type = KnownMime::Parquet;
  /// Unset, off (no folder) or a local folder.
  std::optional<WriteStaging> staging;
};

/// What a write shares read-only with its partitioned writers.
struct WriteContext {
  std::optional<std::int32_t> sort_order_id;
  /// The table location, used unchanged.
  std::string location;
  /// The current schema's struct root.
  std::shared_ptr<const Field> schema;
  WriteOptions options;
  std::vector<SortKey> sort_keys;
  std::shared_ptr<StagingRecord> staging;
  std::int64_t snapshot_id = 0;
  /// Present in a merge only.
  std::shared_ptr<const MergeContext> merge;
  /// Worker threads each partition group may use; at least 1.
  std::uint64_t threads_per_group = 1;
};

/// The write of one partition group: the group, its partition path (empty
/// for an unpartitioned spec) and an owned handle on the table root.
struct GroupWriteTask {
  PartitionGroup group;
  std::string partition_path;
  iobase::IOBase root;
};

/// The record batches of one file.
using FileChunk = std::vector<std::shared_ptr<arrow::RecordBatch>>;

namespace staging {

/// Writes the group's rows as data files below "data/{partition path}/"
/// and answers their records in writing order: path, MIME type, size,
/// partition tuple, sort order id, NaN counts and the statistics. A group
/// without rows writes nothing and answers no record. Files completed before
/// a failure stay recorded in the staging record.
[[nodiscard]] Result<std::vector<manifest::DataFile>> write_data_files(GroupWriteTask task,
                                                                       const WriteContext& context);

/// One batch per piece, in order: the batch itself, or the rows its
/// selection picks, in selection order.
[[nodiscard]] Result<std::vector<std::shared_ptr<arrow::RecordBatch>>> pieces_to_batches(
    std::vector<PartitionPiece> pieces);

/// The batch with its rows in the lexicographic order of the sort keys.
[[nodiscard]] Result<std::shared_ptr<arrow::RecordBatch>> sort_batch(const std::shared_ptr<arrow::RecordBatch>& batch,
                                                                     const std::vector<SortKey>& keys);

/// The batches cut into chunks of equal row counts (the last holds the
/// rest) sized so that each spans about `target` in-memory bytes; one chunk
/// when they span no more. Batches are sliced, never copied.
std::vector<FileChunk> split_by_target_size(std::vector<std::shared_ptr<arrow::RecordBatch>> batches,
                                            std::uint64_t target);

/// "expected a data file size fitting i64, got {size}".
Error data_file_size_error(std::uint64_t size);

/// The NaN count of each floating column of `columns` (name and field id)
/// over the batches, capped at i64's maximum; 16-bit floats count too.
std::vector<std::pair<std::int32_t, std::int64_t>> nan_value_counts(
    const std::vector<std::pair<std::string, std::int32_t>>& columns, const FileChunk& batches);

}  // namespace staging

}  // namespace tessmar::iceberg
