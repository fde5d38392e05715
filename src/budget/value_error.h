// Refusals of values that are of the right kind but do not fit an Arrow
// layout: `InvalidValue` at the root path "$".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "error/arrow_record_error.h"

namespace tessmar::budget {

/// `InvalidValue` at "$" with the given expected and actual texts.
ArrowRecordError limit_error(std::string_view expected, std::string actual);

/// A run end beyond the run-end type ("a run end within the run-end type").
ArrowRecordError run_end_error(std::uint64_t value);
/// A fixed serie size that is not a length ("a fixed serie size within usize").
ArrowRecordError fixed_size_error(std::int32_t value);
/// A union type id that no member declares ("a declared union type id").
ArrowRecordError union_type_id_error(std::int8_t value);

/// A value that does not fit, written in decimal after the given expectation.
ArrowRecordError usize_error(std::string_view expected, std::uint64_t value);
ArrowRecordError i32_error(std::string_view expected, std::int32_t value);
ArrowRecordError u32_error(std::string_view expected, std::uint32_t value);
ArrowRecordError i64_error(std::string_view expected, std::int64_t value);
ArrowRecordError i128_error(std::string_view expected, __int128 value);
ArrowRecordError u128_error(std::string_view expected, unsigned __int128 value);

}  // namespace tessmar::budget
