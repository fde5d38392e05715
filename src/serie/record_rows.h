// The rows of a stream of record batches, one named row value at a time.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>

#include "error/error.h"
#include "error/record_result.h"
#include "field/field.h"
#include "scalar/scalar.h"
#include "serie/serie.h"

namespace tessmar::serie {

/// A stream of record batches, each the struct column of one batch.
class BatchStream {
 public:
  virtual ~BatchStream() = default;
  /// The next batch, none once the stream has ended, or the stream's error.
  virtual RecordResult<std::optional<Serie>> next() = 0;
};

/// Every row of every batch of a stream, read and shaped against the root
/// field (`shape_row_value`), in order. The first failure ends the rows: rows
/// queued before it are still yielded, then nothing, and the error waits in
/// its slot for the owner to take. Driven by one thread at a time.
class RecordRows {
 public:
  RecordRows(std::unique_ptr<BatchStream> stream, Field root);

  /// The next shaped row, or none when the rows have ended or an error waits.
  std::optional<Scalar> next();
  /// Whether an error waits in the slot.
  bool has_error() const { return error_.has_value(); }
  /// The waiting error, taken out of the slot.
  std::optional<Error> take_error();

 private:
  std::unique_ptr<BatchStream> stream_;  // null once ended
  Field root_;
  std::deque<Scalar> queue_;
  std::optional<Error> error_;
  // Set once a failure was seen: no batch and no row is read after it, even
  // after the owner took the error.
  bool failed_ = false;
};

/// The rows of every batch of a stream as stored (`Serie::get`), in order:
/// the row iterator of `Records`. A batch is pulled only when the one in hand
/// has no row left.
class RecordsRowIter {
 public:
  explicit RecordsRowIter(std::unique_ptr<BatchStream> stream);

  /// The next row, none once the stream has ended, or the first error of a
  /// pull or a read.
  RecordResult<std::optional<Scalar>> next();
  /// The rows left in the batch in hand, and the same number as the upper
  /// bound once the stream has ended (none before).
  std::pair<std::uint64_t, std::optional<std::uint64_t>> size_hint() const;
  /// Skips n rows; answers how many of them were left unskipped because the
  /// stream ended first.
  RecordResult<std::uint64_t> advance_by(std::uint64_t n);
  /// The row n places on: `advance_by(n)`, then `next`.
  RecordResult<std::optional<Scalar>> nth(std::uint64_t n);

 private:
  // Pulls until a batch with a row is in hand; false once the stream ended.
  RecordResult<bool> fill();

  std::unique_ptr<BatchStream> stream_;  // null once ended
  std::optional<Serie> batch_;
  std::uint64_t row_ = 0;
};

}  // namespace tessmar::serie
