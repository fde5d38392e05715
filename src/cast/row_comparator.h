// A total order over the rows of two arrays of one logical data type, and the
// map-key validation built on it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include <arrow/type_fwd.h>

#include "cast/plan.h"
#include "error/record_result.h"

namespace tessmar {

class DataType;
class Field;
struct MaterializationBudget;

namespace cast {

/// (left row, right row) → negative, 0 or positive. Holds shared references
/// to what it reads, so it outlives the arrays it was built from.
using RowComparator = std::function<int(std::int64_t, std::int64_t)>;

/// The order of rows of `left` against rows of `right`, both laid out as
/// `dtype`: nulls first and equal; every NaN equal and after +infinity, -0
/// before +0; 256-bit decimals by their text; unions by type id, then value;
/// dictionary and run-end rows by the values they stand for; lists element by
/// element, then by length; structs field by field.
RecordResult<RowComparator> row_comparator(const DataType& dtype, const std::shared_ptr<arrow::Array>& left,
                                           const std::shared_ptr<arrow::Array>& right, MaterializationBudget& budget);

/// One comparator per position of a struct's fields and two lists of its
/// columns, stopping at the shortest of the three; the first failure ends it.
RecordResult<std::vector<RowComparator>> field_row_comparators(std::span<const Field> fields,
                                                               const std::vector<std::shared_ptr<arrow::Array>>& left,
                                                               const std::vector<std::shared_ptr<arrow::Array>>& right,
                                                               MaterializationBudget& budget);

/// Checks that in every exposed, valid row of a map array no key is null or
/// repeated, and that the keys of a sorted map ascend. Changes nothing; the
/// budget is as it was after a success.
RecordStatus validate_map_keys(bool sorted, const Field& entries, const std::shared_ptr<arrow::Array>& map,
                               const ExposureMask& mask, MaterializationBudget& budget);

}  // namespace cast
}  // namespace tessmar
