// The cast of an Arrow array into a UUID column: a fixed-size binary of
// width 16, every present cell read by `Uuid::parse`.
#pragma once

#include <memory>

#include "cast/row_mask.h"
#include "error/record_result.h"

namespace arrow {
class Array;
class DataType;
class StringArray;
}  // namespace arrow

namespace tessmar {

class Field;
struct MaterializationBudget;

namespace uuid {

/// Reads every row of a UTF-8 column (32-bit offsets) as a UUID: a null row,
/// or a row the mask clears, is null with sixteen zero bytes; the first row
/// that does not read ends the conversion with that row's error.
RecordResult<std::shared_ptr<arrow::Array>> from_text_column(const Field& field,
                                                             const arrow::StringArray& column,
                                                             const RowMask& mask,
                                                             MaterializationBudget& budget);

}  // namespace uuid

namespace cast {

/// Casts an array of any layout into the UUID column the target projects to
/// (which must be a fixed-size binary of width 16). A source of that type is
/// answered as it is; other sources are read row by row, byte layouts by
/// their bytes, every other layout by its text (`safe` applies only to
/// rendering that text). A present value that is not a UUID is null under
/// `safe` and fails the cast without it.
RecordResult<std::shared_ptr<arrow::Array>> cast_to_uuid(const std::shared_ptr<arrow::Array>& source,
                                                         const arrow::DataType& target, bool safe,
                                                         const Field& field, const RowMask& mask,
                                                         MaterializationBudget& budget);

}  // namespace cast

}  // namespace tessmar
