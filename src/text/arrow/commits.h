// A record stream cut into commits: groups of a fixed number of rows taken in
// stream order, each handed on as a stream of its own, so that a write can
// store (and flush) every group before it pulls the next.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "error/error.h"

namespace arrow {
class RecordBatch;
class RecordBatchReader;
class Schema;
}  // namespace arrow

namespace tessmar::text::records {

/// Groups of exactly `rows` rows (a batch is sliced where a group ends,
/// batches without rows are skipped), the remainder as the last group, then
/// the end. A failure of the source is answered once; the end follows it.
class CommitGroups {
 public:
  /// `rows` must not be 0 (the writers refuse it before they get here).
  CommitGroups(std::shared_ptr<arrow::RecordBatchReader> source, std::uint64_t rows);

  /// The next group as a stream with the source's schema; null at the end.
  Result<std::shared_ptr<arrow::RecordBatchReader>> next();
  const std::shared_ptr<arrow::Schema>& schema() const { return schema_; }

 private:
  std::shared_ptr<arrow::RecordBatchReader> source_;
  std::shared_ptr<arrow::Schema> schema_;
  std::uint64_t rows_;
  // What is left of a batch a group ended inside.
  std::shared_ptr<arrow::RecordBatch> rest_;
};

/// A stream of no batch with the given schema.
std::shared_ptr<arrow::RecordBatchReader> empty_batches(std::shared_ptr<arrow::Schema> schema);

}  // namespace tessmar::text::records
