// The Arrow string layouts a text column comes in, checked against the
// array object before a kernel reads it through the layout's class, and the
// reader that hands on a stream after its first batch was pulled.
#pragma once

#include <cstdint>
#include <memory>

#include <arrow/record_batch.h>
#include <arrow/type_fwd.h>

#include "error/record_result.h"

namespace tessmar::arrow_records {

/// The three text layouts, in their fixed order.
enum class TextLayout : std::uint8_t {
  Utf8 = 0,       ///< 32-bit offsets
  LargeUtf8 = 1,  ///< 64-bit offsets
  Utf8View = 2,
};

/// The layout of a text array, once the array object is known to be of that
/// layout's class (so a static cast to it is sound). Another type fails with
/// "expected a text column to blank, got " and the type; an object of
/// another class with "Arrow array implementation does not match datatype "
/// and the type; both are incompatible-schema record errors.
RecordResult<TextLayout> text_column_layout(const ::arrow::Array& array);

/// A reader that answers a batch already pulled from its source first, then
/// the rest of the source, so a writer that looked ahead loses nothing.
class ResumedBatchReader final : public ::arrow::RecordBatchReader {
 public:
  ResumedBatchReader(std::shared_ptr<::arrow::RecordBatch> held, std::shared_ptr<::arrow::RecordBatchReader> source)
      : held_(std::move(held)), schema_(source->schema()), source_(std::move(source)) {}
  std::shared_ptr<::arrow::Schema> schema() const override { return schema_; }
  ::arrow::Status ReadNext(std::shared_ptr<::arrow::RecordBatch>* batch) override;

 private:
  std::shared_ptr<::arrow::RecordBatch> held_;
  std::shared_ptr<::arrow::Schema> schema_;
  std::shared_ptr<::arrow::RecordBatchReader> source_;
};

/// Pulls batches until one has rows and answers a reader that starts with
/// it (or the end); the source's failure is answered unchanged.
::arrow::Result<std::shared_ptr<::arrow::RecordBatchReader>> resume_at_first_rows(
    std::shared_ptr<::arrow::RecordBatchReader> source);

}  // namespace tessmar::arrow_records
