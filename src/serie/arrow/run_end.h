// Run-end encoded arrays under a selection: which physical runs, and so which
// rows of the values child, the picked rows reach.
#pragma once

#include <functional>
#include <optional>

#include "error/record_result.h"
#include "serie/arrow/child_ranges.h"
#include "serie/arrow/selection.h"
#include "serie/validity.h"

namespace arrow {
class Array;
class ArrayData;
}  // namespace arrow

namespace tessmar {
class DataType;
struct MaterializationBudget;
}  // namespace tessmar

namespace tessmar::serie::arrow {

/// Charges the values child of a run-end array under a selection of its rows,
/// as `budget::array_memory_checked` does; its flag keeps null payloads.
using ValuesMemory = std::function<RecordStatus(const ::arrow::Array& values,
                                                const DataType& dtype, SourceSelection selection,
                                                bool keep_null_payloads,
                                                MaterializationBudget& budget)>;

/// Checks the picked rows of run-end array `array` against the run-end type
/// `dtype` declares, charges the run ends a materialisation would hold and
/// hands the values child, with the physical runs the rows reach, to
/// `values_memory`: whole runs as ranges in extended mode, the re-encoded
/// runs as indices in masked mode.
RecordStatus run_end_selection(const ::arrow::ArrayData& array, const DataType& dtype,
                               SourceSelection selection, RangeMode mode,
                               MaterializationBudget& budget, const ValuesMemory& values_memory);

/// `run_end_selection` of a run array with the values charged by
/// `budget::array_memory_checked`: extended mode when null rows keep their
/// payloads, else masked.
RecordStatus run_value_memory(const ::arrow::Array& source, const DataType& dtype,
                              SourceSelection selection, bool keep_null_payloads,
                              MaterializationBudget& budget);

/// The values of run-end array `array` that its logical window reaches and,
/// with a row exposure over its logical rows (set = exposed), that at least
/// one exposed row reaches: a bitmap of one bit per value (bit offset 0, at
/// least one clear bit; charged to the budget), or none when every value is
/// reached. A whole, unmasked array answers none without a charge. An
/// exposure of another length than the window is "run-end exposure has the
/// wrong logical length"; a reached run past the values is "run-end value
/// index exceeds its values array".
RecordResult<std::optional<Bitmap>> run_end_value_exposure(const ::arrow::ArrayData& array,
                                                           const std::optional<Bitmap>& exposure,
                                                           MaterializationBudget& budget);

}  // namespace tessmar::serie::arrow
