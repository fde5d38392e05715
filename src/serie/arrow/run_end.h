// Run-end encoded arrays under a selection: which physical runs, and so which
// rows of the values child, the picked rows reach.
#pragma once

#include <functional>

#include "budget/budget.h"
#include "error/record_result.h"
#include "serie/arrow/child_ranges.h"
#include "serie/arrow/selection.h"

namespace arrow {
class ArrayData;
}  // namespace arrow

namespace tessmar {
class DataType;
}  // namespace tessmar

namespace tessmar::serie::arrow {

/// Charges the values child of a run-end array under a selection of its rows
/// (`budget::array_memory_checked`); its flag keeps null payloads.
using ValuesMemory = std::function<RecordStatus(const ::arrow::ArrayData& values,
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

}  // namespace tessmar::serie::arrow
