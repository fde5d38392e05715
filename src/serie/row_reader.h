// The row reader a primitive or byte record holds.
#pragma once

#include <cstdint>
#include <span>

#include "error/record_result.h"
#include "scalar/scalar.h"

namespace tessmar {

class DataType;

/// A stateless reader from the field's data type and one stored element (the
/// raw value of a primitive layout, the bytes of a byte layout) to a scalar of
/// the field's kind; chosen when the record is built.
using RowReader = RecordResult<Scalar> (*)(const DataType& dtype, std::span<const std::uint8_t> element);

}  // namespace tessmar
