// Row gathers of the merge: rows picked from one column, and a held column
// with some rows replaced by incoming ones. Arrow's take covers most layouts;
// views and run-end data, which it has no kernel for, are gathered by runs.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "error/error.h"

namespace arrow {
class Array;
class RecordBatch;
}  // namespace arrow

namespace tessmar::media::merge {

/// The rows of `column` at `rows`, in order.
[[nodiscard]] Result<std::shared_ptr<arrow::Array>> pick_rows(const std::shared_ptr<arrow::Array>& column,
                                                              std::span<const std::uint32_t> rows);

/// (held row, incoming row): the held row takes the incoming row's value.
using RowReplacement = std::pair<std::uint32_t, std::uint32_t>;

/// `held` with each replaced row taking its incoming row's value (a later
/// pair for one held row wins); `incoming` has `held`'s type. Fixed-width
/// columns are copied once and patched; the others go through Arrow's take
/// or the gather by runs.
[[nodiscard]] Result<std::shared_ptr<arrow::Array>> replace_rows(const std::shared_ptr<arrow::Array>& held,
                                                                 const std::shared_ptr<arrow::Array>& incoming,
                                                                 std::span<const RowReplacement> replaced);

/// `first`'s rows then `second`'s (one type); dictionaries the library
/// cannot unify (holding a null value) are brought onto one vocabulary of
/// the values their rows hold first.
[[nodiscard]] Result<std::shared_ptr<arrow::Array>> join_two(const std::shared_ptr<arrow::Array>& first,
                                                             const std::shared_ptr<arrow::Array>& second);

/// The rows of the batches (one schema) in one batch, the columns joined as
/// `join_two` joins them.
[[nodiscard]] Result<std::shared_ptr<arrow::RecordBatch>> join_batches(
    const std::vector<std::shared_ptr<arrow::RecordBatch>>& batches);

}  // namespace tessmar::media::merge
