// The optional validity bitmap of the nested layouts and the one validity
// splice every layout with a bitmap uses.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

namespace arrow {
class Buffer;
}  // namespace arrow

namespace tessmar {

/// A validity bitmap: a window of bits over a shared buffer, least significant
/// bit first; a set bit is a valid row.
struct Bitmap {
  std::shared_ptr<arrow::Buffer> buffer;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  std::uint64_t null_count = 0;

  /// Whether row is valid (row < length).
  bool valid(std::uint64_t row) const;
};

namespace serie {

/// The validity after replacing rows start to end - 1 of a column of rows
/// rows by rows whose validity is `incoming` (1 valid, 0 null): the old bits
/// before start, the new entries, the old bits from end on. Nothing when no
/// row of the result is null. Throws `std::bad_alloc` when allocation fails.
std::optional<Bitmap> splice_validity(const std::optional<Bitmap>& old, std::uint64_t rows, std::uint64_t start,
                                      std::uint64_t end, std::span<const std::uint8_t> incoming);

}  // namespace serie
}  // namespace tessmar
