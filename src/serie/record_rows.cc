#include "serie/record_rows.h"

#include <utility>

#include "serie/coerce_value.h"

namespace tessmar::serie {

RecordRows::RecordRows(std::unique_ptr<BatchStream> stream, Field root)
    : stream_(std::move(stream)), root_(std::move(root)) {}

std::optional<Error> RecordRows::take_error() {
  std::optional<Error> out = std::move(error_);
  error_.reset();
  return out;
}

std::optional<Scalar> RecordRows::next() {
  for (;;) {
    if (!queue_.empty()) {
      Scalar row = std::move(queue_.front());
      queue_.pop_front();
      return row;
    }
    if (failed_ || stream_ == nullptr) return std::nullopt;
    auto batch = stream_->next();
    if (!batch.ok()) {
      error_ = error_from_arrow_record(batch.error());
      failed_ = true;
      stream_.reset();
      return std::nullopt;
    }
    if (!batch->has_value()) {
      stream_.reset();
      return std::nullopt;
    }
    const Serie& rows = **batch;
    for (std::uint64_t row = 0; row < rows.len(); ++row) {
      Result<Scalar> shaped = rows.get(row);
      if (shaped.ok()) shaped = shape_row_value(std::move(*shaped), root_);
      if (!shaped.ok()) {
        // Rows of this batch queued before the failure are still yielded;
        // the failing call itself yields nothing.
        error_ = std::move(shaped).error();
        failed_ = true;
        stream_.reset();
        return std::nullopt;
      }
      queue_.push_back(std::move(*shaped));
    }
  }
}

}  // namespace tessmar::serie
