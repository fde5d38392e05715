// The null test of one row of a serie's Arrow layout.
#pragma once

#include <cstdint>
#include <string_view>

#include "error/error.h"
#include "serie/check.h"

namespace arrow {
class ArrayData;
}  // namespace arrow

namespace tessmar::serie {

/// Whether a row of one Arrow layout is null. The rows are counted from the
/// layout's logical length, so a slice never reads past its own rows; a layout
/// without a validity bitmap holds no null, except the null layout, whose
/// every row is null.
Result<bool> row_is_null(const ::arrow::ArrayData& layout, std::string_view name, std::uint64_t row);

}  // namespace tessmar::serie
