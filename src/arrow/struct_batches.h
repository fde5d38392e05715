// A struct array seen as the record batch of its fields.
#pragma once

#include <memory>
#include <string_view>

#include "error/error.h"

namespace arrow {
class Array;
class RecordBatch;
}  // namespace arrow

namespace tessmar::arrow_records {

/// The batch of a struct array's children: its child fields as the schema,
/// its length as the row count (the array's own null rows are not carried).
/// Any other array is refused with "expected a struct array to {context},
/// got {arrow type}".
[[nodiscard]] Result<std::shared_ptr<arrow::RecordBatch>> batch_from_struct_array(
    const std::shared_ptr<arrow::Array>& array, std::string_view context);

}  // namespace tessmar::arrow_records
