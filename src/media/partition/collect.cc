/*
 * Drains a reader fully into memory before anything is answered, then picks the cheapest way out
 * by the number of pulled batches.
 */
#include "media/partition/collect.h"

#include <arrow/record_batch.h>

#include <utility>
#include <vector>

#include "arrow/pool.h"
#include "error/arrow_record_error.h"

namespace tessmar::media::partition {
namespace {

Error pull_error(const arrow::Status& status) { return ArrowRecordError::from_arrow_error(status).into_error(); }

}  // namespace

Result<std::shared_ptr<arrow::RecordBatch>> collect_reader_batches(std::shared_ptr<arrow::RecordBatchReader> reader) {
  // Asked for up front, because a stream that ends at once leaves no batch to take the schema
  // from.
  const std::shared_ptr<arrow::Schema> schema = reader->schema();
  std::vector<std::shared_ptr<arrow::RecordBatch>> batches;
  while (true) {
    std::shared_ptr<arrow::RecordBatch> batch;
    if (arrow::Status pulled = reader->ReadNext(&batch); !pulled.ok()) return pull_error(pulled);
    // A null batch with an OK status is Arrow's end of stream; a batch of zero rows is not null
    // and is kept.
    if (batch == nullptr) break;
    batches.push_back(std::move(batch));
  }
  if (batches.empty()) {
    auto empty = arrow::RecordBatch::MakeEmpty(schema, memory_pool());
    if (!empty.ok()) return pull_error(empty.status());
    return std::move(empty).ValueUnsafe();
  }
  if (batches.size() == 1) return std::move(batches.front());
  auto joined = arrow::ConcatenateRecordBatches(batches, memory_pool());
  if (!joined.ok()) return pull_error(joined.status());
  return std::move(joined).ValueUnsafe();
}

}  // namespace tessmar::media::partition
