// The full validation of Arrow data that came from outside: every buffer,
// offset and value checked before any kernel walks it.
#pragma once

namespace arrow {
class Array;
class RecordBatch;
class Status;
}  // namespace arrow

namespace tessmar::arrow_records {

/// What `ValidateFull` answers for the array, faster on the common case of a
/// UTF-8 column without nulls: its data is checked as one UTF-8 run with
/// every value starting on a character boundary, rather than value by value.
arrow::Status validate_full(const arrow::Array& array);

/// `validate_full` of the batch's structure and of every column.
arrow::Status validate_full(const arrow::RecordBatch& batch);

}  // namespace tessmar::arrow_records
