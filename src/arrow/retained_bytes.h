// The bytes an Arrow array really needs for the rows it shows, counted
// uncompressed: what writers that hold batches before encoding them measure.
// A slice shares its parent's buffers; counting those whole would charge
// every slice with the parent, so offsets into child arrays are followed and
// only the covered part is counted.
#pragma once

#include <cstdint>

namespace arrow {
class Array;
}  // namespace arrow

namespace tessmar::arrow_records {

/// The retained bytes of one array, slices included; never fails.
std::uint64_t retained_byte_size(const arrow::Array& array);

}  // namespace tessmar::arrow_records
