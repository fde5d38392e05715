// What cast kernels of byte-reading targets share: the source narrowed to
// plain Arrow bytes, and the refusal of a target projected to a layout the
// kernel does not build.
#pragma once

#include <memory>
#include <optional>

#include "cast/row_mask.h"
#include "error/record_result.h"

namespace arrow {
class Array;
}  // namespace arrow

namespace tessmar {

class Field;
struct MaterializationBudget;

namespace cast {

/// The source as a plain Arrow `Binary` array when it is of the binary
/// family: a `Binary` array as it is (shared, the mask left to the caller), a
/// `LargeBinary` or `BinaryView` array narrowed by `masked_cast` (not safe,
/// rows the mask clears null, a temporary nullable `binary` field named like
/// `target`). None for every other layout. The narrowing's failure (such as
/// values past 32-bit offsets) is answered unchanged.
RecordResult<std::optional<std::shared_ptr<arrow::Array>>> apply_kernel(const std::shared_ptr<arrow::Array>& source,
                                                                        const Field& target, const RowMask& mask,
                                                                        MaterializationBudget& budget);

/// `Unsupported` of `kind` ("geospatial WKT", "string", ...): "validated
/// target projected an unexpected Arrow datatype".
ArrowRecordError unexpected_target_error(StaticText kind);

}  // namespace cast

}  // namespace tessmar
