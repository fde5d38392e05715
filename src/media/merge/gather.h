// Row gathers of the merge: rows picked from one column, and a held column
// with some rows replaced by incoming ones. Arrow's take covers most layouts;
// views and run-end data, which it has no kernel for, are gathered by runs.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <utility>

#include "error/error.h"

namespace arrow {
class Array;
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

}  // namespace tessmar::media::merge
