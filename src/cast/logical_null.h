// Nullness as a column's data type reads it: a null-typed column is null
// everywhere, a union row when its member's value is, a dictionary row when
// its key or the value the key names is, a run-end row when its run's value is.
#pragma once

#include <cstdint>
#include <memory>

#include <arrow/type_fwd.h>

#include "cast/plan.h"
#include "error/record_result.h"
#include "serie/validity.h"

namespace tessmar {

class DataType;
struct MaterializationBudget;

namespace cast {

/// Whether row `row` of `array` (described by `dtype`) is logically null,
/// following unions, dictionaries and run ends as deep as they nest.
RecordResult<bool> is_logically_null(const arrow::Array& array, const DataType& dtype, std::uint64_t row);

/// The logical validity of the whole column: its own bitmap shared where that
/// already tells, else a new one; ceil(n / 8) bytes are charged either way.
RecordResult<Bitmap> logical_validity(const std::shared_ptr<arrow::Array>& array, const DataType& dtype,
                                      MaterializationBudget& budget);

/// The rows null in `validity` and set in `exposure` (every null row without
/// one). Rows past a shorter exposure count as unexposed.
std::uint64_t masked_null_count(const Bitmap& validity, const ExposureMask& exposure);

/// The exposed rows of `array` that are logically null under `dtype`.
RecordResult<std::uint64_t> exposed_null_count(const arrow::Array& array, const DataType& dtype,
                                               const ExposureMask& mask);

/// The number of set bits of a mask; the length it covers without one.
std::uint64_t exposed_rows(const ExposureMask& mask, std::uint64_t length);

}  // namespace cast
}  // namespace tessmar
