// Helpers of the vectorised tier no other module includes.
#pragma once

#include <arrow/status.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "error/arrow_record_error.h"
#include "error/record_result.h"

namespace arrow {
class Array;
class BooleanArray;
class RecordBatch;
}  // namespace arrow

namespace tessmar {
class Field;
class Scalar;
}  // namespace tessmar

namespace tessmar::expression::arrow {

/// The incompatible-schema kind with its text.
inline ArrowRecordError incompatible(std::string message) { return rec::IncompatibleSchema{std::move(message)}; }
/// A failure of the Arrow library, in the Arrow kind.
inline ArrowRecordError arrow_failure(const ::arrow::Status& status) {
  return ArrowRecordError::from_arrow_error(status);
}
/// A core error carried unchanged.
inline ArrowRecordError core_failure(Error error) { return ArrowRecordError::from_core(std::move(error)); }

/// `rows` answers of `answer(row)` as one array of `output`, built a window of
/// `kRowWindow` rows at a time so that memory stays bounded whatever the batch;
/// the windows' arrays are joined at the end.
[[nodiscard]] RecordResult<std::shared_ptr<::arrow::Array>> answers_by_window(
    std::int64_t rows, const Field& output, const std::function<Result<Scalar>(std::int64_t)>& answer);

/// The rows of an array a mask (no nulls) keeps, through Arrow's filter
/// kernel. The string and binary views it has no case for (at any depth)
/// are filtered in their offset form and cast back.
[[nodiscard]] RecordResult<std::shared_ptr<::arrow::Array>> filter_rows(const std::shared_ptr<::arrow::Array>& array,
                                                                       const std::shared_ptr<::arrow::BooleanArray>& mask);
/// The same for every column of a batch.
[[nodiscard]] RecordResult<std::shared_ptr<::arrow::RecordBatch>> filter_rows(
    const std::shared_ptr<::arrow::RecordBatch>& batch, const std::shared_ptr<::arrow::BooleanArray>& mask);

}  // namespace tessmar::expression::arrow
