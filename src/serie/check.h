// The row, range and window checks every access to rows makes first.
#pragma once

#include <cstdint>
#include <string_view>

#include "error/error.h"

namespace tessmar::serie {

/// Ok when row < rows; else `InvalidRecord` at name.
Status check_row(std::string_view name, std::uint64_t row, std::uint64_t rows);
/// Ok when start <= end <= rows (start = end = rows is the empty range at the end).
Status check_row_range(std::string_view name, std::uint64_t start, std::uint64_t end, std::uint64_t rows);
/// Ok when offset + count fits 64 bits and reaches no further than rows.
Status check_window(std::string_view name, std::uint64_t offset, std::uint64_t count, std::uint64_t rows);

/// The row count after removing and adding rows (removed <= rows); throws
/// `std::bad_alloc` when it passes the largest signed 64-bit count.
std::uint64_t grown_rows(std::uint64_t rows, std::uint64_t removed, std::uint64_t added);

/// a + b for sizes; throws `std::bad_alloc` when it passes 64 signed bits.
std::int64_t checked_add(std::int64_t a, std::int64_t b);
/// a * b for sizes; throws `std::bad_alloc` when it passes 64 signed bits.
std::int64_t checked_mul(std::int64_t a, std::int64_t b);

}  // namespace tessmar::serie
