// Payload charges of Arrow's variable-size byte layouts: the value bytes of
// an offset-based array, and the data buffers of a view array that another
// view array does not already hold.
#pragma once

#include <arrow/type_fwd.h>

#include "error/record_result.h"

namespace tessmar {
struct MaterializationBudget;
}  // namespace tessmar

namespace tessmar::serie::arrow {

/// Charges the value bytes of the present rows of an offset-based byte array
/// (`layout` Binary, LargeBinary, String or LargeString) to the byte counter.
/// The array must be of that layout ("Arrow array implementation does not
/// match datatype ..."); a total past 64 bits is "Arrow payload bytes exceed
/// usize".
RecordStatus charge_offset_payload(::arrow::Type::type layout, const ::arrow::Array& array,
                                   MaterializationBudget& budget);

/// Charges the data buffers of `built` that `reference` does not hold
/// (`budget::view_buffer_memory`); both arrays must be of `layout`
/// (BinaryView or StringView).
RecordStatus forward_view_buffers(::arrow::Type::type layout, const ::arrow::Array& built,
                                  const ::arrow::Array& reference, MaterializationBudget& budget);

/// "Arrow array implementation does not match datatype " and the type's text.
ArrowRecordError implementation_mismatch(const ::arrow::DataType& type);

}  // namespace tessmar::serie::arrow
