// A record-batch reader whose batches are reconciled to a target field by one
// cast plan compiled before the first batch is pulled.
#pragma once

#include <memory>

#include "cast/cast_options.h"
#include "error/record_result.h"

namespace arrow {
class RecordBatchReader;
class Status;
}  // namespace arrow

namespace tessmar {

class Field;

/// Readers of batches under a target field.
class SerieReader {
 public:
  /// A reader over `source`: without a target its batches pass through
  /// untouched; with one, a cast plan from the source's schema to the target
  /// (a non-nullable struct root) is compiled now and every batch is cast by
  /// it. A batch the plan refuses ends that pull with a status carrying the
  /// `ArrowRecordError` (see `record_error_of`).
  static RecordResult<std::shared_ptr<arrow::RecordBatchReader>> make(
      const Field* target, std::shared_ptr<arrow::RecordBatchReader> source, const CastOptions& options);
};

/// The `ArrowRecordError` a failed pull of a `SerieReader` carries, or null.
const ArrowRecordError* record_error_of(const arrow::Status& status);

}  // namespace tessmar
