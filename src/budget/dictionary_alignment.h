// The memory of aligning two dictionary-encoded sides: the dictionaries whose
// values differ between them are rebuilt from the left side's values.
#pragma once

#include <memory>

#include "budget/budget.h"

namespace arrow {
class Array;
}  // namespace arrow

namespace tessmar::budget {

/// Walks `left` and `right` (of one data type `dtype`) through their nested
/// layouts and charges the copy of every dictionary's left values that
/// neither are the right side's values, share their buffers, nor equal them.
/// The equality test's generic-form charge is given back afterwards.
RecordStatus dictionary_alignment_memory(const std::shared_ptr<arrow::Array>& left,
                                         const std::shared_ptr<arrow::Array>& right, const DataType& dtype,
                                         MaterializationBudget& budget);

/// Charges a copy of `left` as `dtype` that reuses what `right` already holds:
/// its rows, its byte payload (view data buffers `right` holds are free) and
/// its children; dictionaries inside are left to the alignment walk.
RecordStatus unshared_copy_memory(const std::shared_ptr<arrow::Array>& left,
                                  const std::shared_ptr<arrow::Array>& right, const DataType& dtype,
                                  MaterializationBudget& budget);

}  // namespace tessmar::budget
