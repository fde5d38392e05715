// The memory of a masked cast's output: the variable-size part of casting the
// selected rows of an array into a target data type, charged before the cast.
#pragma once

#include <cstdint>
#include <span>

#include <arrow/type_fwd.h>

#include "budget/budget.h"
#include "serie/arrow/selection.h"

namespace tessmar::budget {

/// Charges what casting the selected rows of `source` (of data type
/// `source_dtype`) into `target` writes beyond its rows: for a text target the
/// text Arrow's cast to utf8 writes for each present row (and, for a view
/// target, the longest such text once more), for a binary or large binary
/// target the byte projection of each row, for a nested target the masked
/// gather of the source; nothing for any other target.
RecordStatus cast_output_memory(const ::arrow::Array& source, const DataType& source_dtype, const DataType& target,
                                serie::arrow::RowSelection selection, MaterializationBudget& budget);

/// The whole plan of a masked cast: the gather of the rows `rows` of `source`
/// (read as the data type of its Arrow type), then `copies` times the output
/// charge of casting them into `target`.
RecordStatus masked_cast_memory(const ::arrow::Array& source, std::span<const std::uint32_t> rows,
                                const DataType& target, std::uint64_t copies, MaterializationBudget& budget);

}  // namespace tessmar::budget
