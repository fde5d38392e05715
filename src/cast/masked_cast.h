// The Arrow library's cast restricted to the rows of a mask.
#pragma once

#include <memory>

#include "cast/row_mask.h"
#include "error/record_result.h"

namespace arrow {
class Array;
class DataType;
}  // namespace arrow

namespace tessmar {

class Field;
struct MaterializationBudget;

namespace cast {

/// Casts `source` into `target` with the Arrow library's cast; rows the mask
/// clears (and null rows) come out null and are never converted; without a
/// mask every row is cast. With `safe` a row the library cannot convert
/// exactly comes out null; without it the cast fails with the library's
/// error (kind `Arrow`), as does a cast the library does not offer. `field`
/// is the target field: its data type sizes the output charge made to
/// `budget` before anything is allocated. A mask shorter than the array is
/// `Internal`.
RecordResult<std::shared_ptr<arrow::Array>> masked_cast(const std::shared_ptr<arrow::Array>& source,
                                                        const std::shared_ptr<arrow::DataType>& target,
                                                        bool safe, const RowMask& mask, const Field& field,
                                                        MaterializationBudget& budget);

}  // namespace cast

}  // namespace tessmar
