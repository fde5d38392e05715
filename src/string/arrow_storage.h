// The Arrow storage of the eighteen string leaves: which Arrow layout holds a
// leaf's values, and whether an Arrow type is that layout.
#pragma once

#include <cstdint>
#include <memory>

#include "error/error.h"

namespace arrow {
class DataType;
}  // namespace arrow

namespace tessmar::string {

/// The Arrow type that stores a leaf (0 utf8 ... 17 sized_cp1252) and its
/// bound: UTF-8 and US-ASCII leaves as Arrow text, windows-1252 leaves as
/// bytes, large views as plain views, sized leaves as plain ones, fixed leaves
/// as `FixedSizeBinary` of the bound. A fixed or sized leaf refuses a bound of
/// 0, a fixed one a bound above the signed 32-bit range (kind "string").
Result<std::shared_ptr<arrow::DataType>> arrow_type(std::uint8_t leaf, std::uint32_t bound);

/// "fixed width {} is outside the i32 range Arrow counts in" (kind "string").
Error fixed_width_error(std::uint32_t width);

}  // namespace tessmar::string
