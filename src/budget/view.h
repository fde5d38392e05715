// The memory of a view array's data buffers that another array does not
// already hold: BinaryView and Utf8View arrays share their long values.
#pragma once

#include <memory>
#include <span>

#include "budget/budget.h"

namespace arrow {
class Buffer;
}  // namespace arrow

namespace tessmar::budget {

/// Charges 24 bytes for each buffer of `built` (its handle), then the bytes of
/// every distinct buffer of `built` that `reference` does not hold; a buffer
/// is known by its address and length. The identity scratch is charged while
/// it exists and given back afterwards.
RecordStatus view_buffer_memory(std::span<const std::shared_ptr<arrow::Buffer>> built,
                                std::span<const std::shared_ptr<arrow::Buffer>> reference,
                                MaterializationBudget& budget);

/// "Arrow payload bytes exceed usize".
ArrowRecordError payload_overflow_error();
/// "ByteView backing bytes exceed usize".
ArrowRecordError byte_view_overflow_error();

}  // namespace tessmar::budget
