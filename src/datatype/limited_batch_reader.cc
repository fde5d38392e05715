/*
 * Pulls batches from a wrapped reader on demand and charges them against the rows and bytes still
 * allowed. ReadNext asks for a batch and hands it to limit_batch, which passes, slices or drops
 * it; next only turns the Arrow status into a Result. Once done_ is set, ReadNext no longer asks
 * the wrapped reader.
 */
#include "datatype/limited_batch_reader.h"

#include <arrow/util/byte_size.h>

#include "error/arrow_status.h"

namespace tessmar {
namespace {

// Buffers count whole even when a column is a slice of them, and a buffer shared by two columns
// counts twice.
std::uint64_t batch_memory(const arrow::RecordBatch& batch) {
  std::uint64_t size = 0;
  for (int i = 0; i < batch.num_columns(); ++i) {
    size += static_cast<std::uint64_t>(arrow::util::TotalBufferSize(*batch.column_data(i)));
  }
  return size;
}

}  // namespace

// schema_ is read through reader_, so the reader must not be null and reader_ must stay declared
// before schema_.
LimitedBatchReader::LimitedBatchReader(std::shared_ptr<arrow::RecordBatchReader> reader,
                                       std::optional<std::uint64_t> max_rows,
                                       std::optional<std::uint64_t> max_bytes)
    : has_row_bound_(max_rows.has_value()),
      rows_left_(max_rows.value_or(0)),
      has_byte_bound_(max_bytes.has_value()),
      bytes_left_(max_bytes.value_or(0)),
      done_(max_rows == std::uint64_t{0} || max_bytes == std::uint64_t{0}),
      reader_(std::move(reader)),
      schema_(reader_->schema()) {}

std::shared_ptr<arrow::RecordBatchReader> LimitedBatchReader::wrap(
    std::shared_ptr<arrow::RecordBatchReader> reader, std::optional<std::uint64_t> max_rows,
    std::optional<std::uint64_t> max_bytes) {
  if (!max_rows && !max_bytes) return reader;
  return std::make_shared<LimitedBatchReader>(std::move(reader), max_rows, max_bytes);
}

std::shared_ptr<arrow::RecordBatch> LimitedBatchReader::limit_batch(std::shared_ptr<arrow::RecordBatch> batch) {
  const auto rows = static_cast<std::uint64_t>(batch->num_rows());
  // Returning before emitted_ is set keeps the one-row allowance for the first batch that has
  // rows.
  if (rows == 0) return batch;
  std::uint64_t allowed = rows;
  if (has_row_bound_ && rows_left_ < allowed) allowed = rows_left_;
  std::uint64_t size = 0;
  if (has_byte_bound_ && batch->num_columns() > 0) {
    size = batch_memory(*batch);
    // Rows share the size equally, rounded down: 100 bytes left for 4 rows of 160 bytes give 100 *
    // 4 / 160 = 2. The comparison also means size is above zero, so the division is defined.
    if (bytes_left_ < size) {
      // The product of two 64-bit counts needs 128 bits before the division.
      auto fit = static_cast<std::uint64_t>(static_cast<unsigned __int128>(bytes_left_) * rows / size);
      if (fit == 0 && !emitted_) fit = 1;
      if (fit < allowed) allowed = fit;
    }
  }
  if (allowed == 0) {
    done_ = true;
    return nullptr;
  }
  emitted_ = true;
  if (allowed < rows) {
    done_ = true;
    return batch->Slice(0, static_cast<std::int64_t>(allowed));
  }
  if (has_row_bound_) {
    // Cannot wrap: a batch with more rows than rows_left_ was cut and returned above.
    rows_left_ -= rows;
    if (rows_left_ == 0) done_ = true;
  }
  if (has_byte_bound_) {
    // A first batch of one row may exceed the bytes left and still pass whole, so the remainder is
    // clamped to 0 instead of wrapping.
    if (size >= bytes_left_) done_ = true;
    bytes_left_ = size >= bytes_left_ ? 0 : bytes_left_ - size;
  }
  return batch;
}

Result<std::shared_ptr<arrow::RecordBatch>> LimitedBatchReader::next() {
  std::shared_ptr<arrow::RecordBatch> batch;
  if (arrow::Status status = ReadNext(&batch); !status.ok()) {
    return arrow_status_error(status);
  }
  return batch;
}

arrow::Status LimitedBatchReader::ReadNext(std::shared_ptr<arrow::RecordBatch>* out) {
  out->reset();
  if (done_) return arrow::Status::OK();
  std::shared_ptr<arrow::RecordBatch> batch;
  if (arrow::Status status = reader_->ReadNext(&batch); !status.ok()) {
    done_ = true;
    return status;
  }
  // The wrapped reader's end is passed on without ending this stream for good.
  if (batch == nullptr) return arrow::Status::OK();
  *out = limit_batch(std::move(batch));
  return arrow::Status::OK();
}

}  // namespace tessmar
