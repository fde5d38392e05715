// A record batch reader that passes through the batches of another and ends
// the stream at a bound on rows and on bytes of Arrow memory.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include <arrow/record_batch.h>

#include "error/error.h"

namespace tessmar {

/// Hands out the wrapped reader's batches until a row or byte bound is reached,
/// cutting the last batch with a zero-copy slice. Bytes are the in-memory size
/// of each column's buffers; a non-zero byte bound always yields one row.
class LimitedBatchReader final : public arrow::RecordBatchReader {
 public:
  /// A limiting reader over `reader` with at least one bound set; a bound of 0
  /// ends the stream before the first batch (the schema stays).
  LimitedBatchReader(std::shared_ptr<arrow::RecordBatchReader> reader, std::optional<std::uint64_t> max_rows,
                     std::optional<std::uint64_t> max_bytes);

  /// The reader itself when neither bound is set, else a limiting reader over it.
  static std::shared_ptr<arrow::RecordBatchReader> wrap(std::shared_ptr<arrow::RecordBatchReader> reader,
                                                        std::optional<std::uint64_t> max_rows,
                                                        std::optional<std::uint64_t> max_bytes);

  /// The next batch; null at the end of the stream. An error of the wrapped
  /// reader is handed out once and ends the stream.
  Result<std::shared_ptr<arrow::RecordBatch>> next();
  /// The batch whole, cut to its first rows, or null when no row is left for it.
  std::shared_ptr<arrow::RecordBatch> limit_batch(std::shared_ptr<arrow::RecordBatch> batch);

  std::shared_ptr<arrow::Schema> schema() const override { return schema_; }
  arrow::Status ReadNext(std::shared_ptr<arrow::RecordBatch>* batch) override;
  arrow::Status Close() override { return reader_->Close(); }

  /// Whether the stream has ended for good.
  bool done() const { return done_; }

 private:
  bool has_row_bound_;
  std::uint64_t rows_left_;
  bool has_byte_bound_;
  std::uint64_t bytes_left_;
  bool emitted_ = false;
  bool done_;
  std::shared_ptr<arrow::RecordBatchReader> reader_;
  std::shared_ptr<arrow::Schema> schema_;
};

}  // namespace tessmar
