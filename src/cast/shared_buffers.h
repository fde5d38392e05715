// Whether two byte-valued arrays are the same memory, so one may stand in for
// the other without reading a value.
#pragma once

namespace arrow {
class Array;
}  // namespace arrow

namespace tessmar {

class DataType;

namespace cast {

/// True only when `dtype` is of the text, code, bytes or uuid kind and both
/// arrays are the same class among Binary, FixedSizeBinary, LargeBinary, Utf8
/// and LargeUtf8, covering the same rows of the same validity, offsets and
/// value buffers (compared by address and length).
bool shared_value_buffers(const arrow::Array& left, const arrow::Array& right, const DataType& dtype);

}  // namespace cast

}  // namespace tessmar
