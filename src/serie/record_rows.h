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

}  // namespace tessmar::serie
