// The read position in the bytes of a binary value stream, and the fixed
// takes every reader of the stream builds on.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "error/error.h"

namespace tessmar::valuestream {

/// The input bytes and a byte offset into them; errors report that offset.
class ValueCursor {
 public:
  /// A cursor over borrowed bytes, at `position` (the start by default).
  explicit ValueCursor(std::string_view input, std::uint64_t position = 0)
      : input_(input), position_(position <= input.size() ? position : input.size()) {}

  std::string_view input() const { return input_; }
  std::uint64_t position() const { return position_; }
  /// How many bytes lie past the position.
  std::uint64_t remaining() const { return input_.size() - position_; }

  /// The next `count` bytes, borrowed, with the cursor moved past them; else
  /// `Codec` "value" at the position: "{count} bytes announced, fewer held".
  Result<std::string_view> take(std::uint64_t count);

  /// `Codec` "value" at the position with the reason.
  Error error(std::string reason) const { return error_at(position_, std::move(reason)); }
  /// `Codec` "value" at an offset with the reason.
  static Error error_at(std::uint64_t position, std::string reason);

 private:
  std::string_view input_;
  std::uint64_t position_;
};

/// The next N bytes (N one of 1, 2, 4, 8, 16, 32) as an array, the cursor
/// moved past them; else the error of `ValueCursor::take`.
template <std::size_t N>
Result<std::array<std::uint8_t, N>> take_array(ValueCursor& cursor) {
  static_assert(N == 1 || N == 2 || N == 4 || N == 8 || N == 16 || N == 32, "a fixed width of the value stream");
  TM_ASSIGN_OR_RETURN(const std::string_view bytes, cursor.take(N));
  std::array<std::uint8_t, N> out;
  std::memcpy(out.data(), bytes.data(), N);
  return out;
}

}  // namespace tessmar::valuestream
