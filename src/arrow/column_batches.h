// A batch stream whose batches can also be taken as their columns alone.
#pragma once

#include <arrow/record_batch.h>
#include <arrow/result.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace tessmar::arrow_records {

/// A record batch stream that can hand its next batch as the batch's row
/// count and columns, with no batch object made and freed around them: a
/// consumer that only reads the columns of many small batches saves that
/// per batch. Both pulls walk one position and answer the same batches.
class ColumnBatchReader : public arrow::RecordBatchReader {
 public:
  /// The next batch's rows and columns under `schema()`, into `*columns`
  /// (replaced), checked as `ReadNext` checks its batch: true with them
  /// set, false at the end; a batch `ReadNext` would refuse answers that
  /// very status.
  virtual arrow::Result<bool> ReadNextColumns(std::int64_t* rows,
                                              std::vector<std::shared_ptr<arrow::ArrayData>>* columns) = 0;

  /// Whether the next pull only reads memory, never waiting on anything,
  /// and the buffers of its batch hold fewer than `bytes` (counted over
  /// whole buffers, so a slice may be told larger than it is).
  virtual bool NextInMemoryBelow(std::int64_t bytes) const = 0;
};

}  // namespace tessmar::arrow_records
