// What the variant reader and writer share; no other module includes this.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "error/error.h"
#include "json/json.h"

namespace tessmar::variant_internal {

/// The codec error of the variant encoding at a byte position.
inline Error fail(std::uint64_t position, std::string reason) {
  return Error(err::Codec{"variant", position, std::move(reason)});
}

/// The refusal of a value below the deepest level, reader and writer alike.
inline Error too_deep(std::uint64_t position) { return fail(position, "a value nested deeper than the parse limit"); }

/// A name or key between double quotes, with JSON escapes.
inline std::string quoted(std::string_view text) {
  std::string out;
  json::write_quoted_text(text, out);
  return out;
}

/// The number of decimal digits of a coefficient; zero has none.
inline std::uint32_t decimal_digits(__int128 value) {
  unsigned __int128 m = value < 0 ? -static_cast<unsigned __int128>(value) : static_cast<unsigned __int128>(value);
  std::uint32_t digits = 0;
  for (; m != 0; m /= 10) ++digits;
  return digits;
}

}  // namespace tessmar::variant_internal
