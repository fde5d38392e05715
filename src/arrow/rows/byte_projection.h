// How many bytes one row of an Arrow array contributes when a cast writes it
// into a byte layout: the upper bound the cast preflight sums before it builds
// a binary column.
#pragma once

#include <cstdint>

#include "error/record_result.h"

namespace arrow {
class Array;
}  // namespace arrow

namespace tessmar {

class DataType;

namespace arrow_records::rows {

/// The projected byte count of row `index` of `array` under `dtype`: stored
/// lengths for byte, text, code and uuid values, a fixed bound for numbers,
/// booleans and temporal values, 0 for nulls and nested values; dictionary,
/// run-end and union rows are projected through to the value they select.
/// Every failure is `IncompatibleSchema`.
RecordResult<std::uint64_t> byte_projection(const arrow::Array& array, const DataType& dtype,
                                            std::uint64_t index);

/// The stored byte length of row `index` of a byte array (Binary, Utf8, their
/// large and view forms, FixedSizeBinary), null or not. The caller has checked
/// `index` against the array length.
RecordResult<std::uint64_t> byte_payload_len(const arrow::Array& array, std::uint64_t index);

/// The length of a row's byte projection, as the cast output charge asks it.
inline RecordResult<std::uint64_t> projection_length(const arrow::Array& array,
                                                     const DataType& dtype, std::uint64_t index) {
  return byte_projection(array, dtype, index);
}

}  // namespace arrow_records::rows

}  // namespace tessmar
