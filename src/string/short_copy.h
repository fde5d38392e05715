#pragma once

#include <cstddef>
#include <cstring>

namespace tessmar::string {

/// Copies `size` bytes. Most names, codes and tickers are a few bytes: two
/// fixed-width moves that overlap in the middle beat a call into the
/// library's memcpy, which longer runs still take.
[[gnu::always_inline]] inline void copy_short(void* to_bytes, const void* from_bytes, std::size_t size) {
  auto* to = static_cast<unsigned char*>(to_bytes);
  const auto* from = static_cast<const unsigned char*>(from_bytes);
  if (size >= 8 && size <= 16) {
    std::memcpy(to, from, 8);
    std::memcpy(to + size - 8, from + size - 8, 8);
  } else if (size >= 4 && size < 8) {
    std::memcpy(to, from, 4);
    std::memcpy(to + size - 4, from + size - 4, 4);
  } else if (size > 0 && size < 4) {
    to[0] = from[0];
    to[size / 2] = from[size / 2];
    to[size - 1] = from[size - 1];
  } else if (size > 16) {
    std::memcpy(to, from, size);
  }
}

}  // namespace tessmar::string
