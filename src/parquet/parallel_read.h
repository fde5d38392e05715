// Row groups of a stored Parquet file decoded on worker threads: the
// selected root columns packed into column groups of similar decoded size,
// one worker per column group of each row group in flight, the partial
// batches of a row group stitched back in column order. The batches are
// the sequential reader's rows in its order, each within one row group.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "error/error.h"
#include "error/record_result.h"
#include "parquet/reader_metadata.h"

namespace arrow {
class RecordBatchReader;
class Schema;
namespace io {
class RandomAccessFile;
}  // namespace io
}  // namespace arrow

namespace parquet::arrow {
class FileReader;
}  // namespace parquet::arrow

namespace tessmar::parquet {

/// What a Parquet read decodes: the metadata, the fetched bytes and the
/// row groups in reading order (none: every one, in file order). Pruning
/// only ever shrinks the selection.
struct ReadState {
  ReaderMetadata metadata;
  std::shared_ptr<arrow::io::RandomAccessFile> source;
  std::optional<std::vector<int>> row_groups;
};

/// Below this many compressed bytes a read stays sequential.
inline constexpr std::uint64_t kParallelReadMinimum = 1 << 20;
/// The batches a worker runs ahead of the consumer.
inline constexpr std::size_t kColumnGroupQueue = 16;

/// How a parallel read splits its work.
struct ColumnGroupPlan {
  /// Root-column indices per group, each ascending.
  std::vector<std::vector<int>> groups;
  /// For output column k: its group and its position in that group.
  std::vector<std::pair<std::size_t, std::size_t>> output;
  /// The row groups in flight at once.
  std::size_t jobs = 1;
};

/// The plan for reading `roots` (ascending) of `row_groups` with `workers`
/// threads, or none when the read should stay sequential (one worker, no
/// column or row group, under `kParallelReadMinimum` projected bytes, or a
/// single row group and column group).
std::optional<ColumnGroupPlan> plan_column_groups(const ReaderMetadata& metadata, const std::vector<int>& roots,
                                                  const std::vector<int>& row_groups, std::uint64_t workers,
                                                  std::uint64_t minimum = kParallelReadMinimum);

/// The columns packed longest first into the lightest of `count` groups
/// (the lowest on a tie); empty groups dropped.
std::vector<std::vector<int>> pack_column_groups(const std::vector<int>& roots, const std::vector<std::uint64_t>& weights,
                                                 std::size_t count);

/// Reads one more piece of a read's bytes and answers how many leading row
/// groups of the selection are now whole; none once every piece is in.
using FetchStep = std::function<Result<std::optional<std::size_t>>()>;

/// Builds the reader of one column group of one row group.
using GroupReaderFactory =
    std::function<Result<std::shared_ptr<arrow::RecordBatchReader>>(int row_group, const std::vector<int>& roots)>;

/// The reader over `row_groups` by `plan`, its batches under `schema`; the
/// first `plan.jobs` row groups start at once, or, with `fetch`, each as
/// soon as its bytes are in while `fetch` is run to the end. Dropping it
/// stops and joins every worker. A thread the system refuses fails with
/// "failed to spawn thread: " and its reason.
Result<std::shared_ptr<arrow::RecordBatchReader>> start_column_group_reader(std::vector<int> row_groups,
                                                                            ColumnGroupPlan plan,
                                                                            std::shared_ptr<arrow::Schema> schema,
                                                                            GroupReaderFactory factory,
                                                                            const FetchStep& fetch = nullptr);

/// The parallel reader of a read, or null when it declines (the caller
/// reads sequentially over the same selection, `fetch` not run). `roots`
/// none reads every column; `fetch`, when given, fills the byte source.
Result<std::shared_ptr<arrow::RecordBatchReader>> read_row_groups_parallel(const ReadState& state,
                                                                           const std::optional<std::vector<int>>& roots,
                                                                           std::uint64_t batch_rows,
                                                                           std::uint64_t workers,
                                                                           const FetchStep& fetch = nullptr);

/// The parallel reader of `roots` (ascending) of `row_groups` by `plan`.
Result<std::shared_ptr<arrow::RecordBatchReader>> read_with_plan(const ReadState& state, const std::vector<int>& roots,
                                                                 const std::vector<int>& row_groups,
                                                                 ColumnGroupPlan plan, std::uint64_t batch_rows,
                                                                 const FetchStep& fetch = nullptr);

/// The library's reader over the fetched bytes, decoding `batch_rows` rows
/// at a time without threads or pre-buffering.
Result<std::shared_ptr<::parquet::arrow::FileReader>> open_file_reader(const ReadState& state,
                                                                       std::uint64_t batch_rows);

/// The batches of `inner` handed out under `schema`, whose fields differ
/// from the inner ones in metadata only; the columns are not copied.
std::shared_ptr<arrow::RecordBatchReader> with_schema(std::shared_ptr<arrow::RecordBatchReader> inner,
                                                      std::shared_ptr<arrow::Schema> schema);

}  // namespace tessmar::parquet
