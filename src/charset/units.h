// Decoding into fixed-width code units (one, two or four bytes per
// character), the form an interpreter string stores, without a UTF-8 step in
// between. Two passes: the first checks the bytes strictly and measures the
// text; the second writes it into memory sized from that measure.
#pragma once

#include <cstddef>
#include <string_view>

#include "charset/charset.h"
#include "error/error.h"

namespace tessmar::charset {

/// How many characters a text holds and its highest code point (or a value
/// of the same width class: below 0x80, 0x100, 0x10000, or above).
struct UnitShape {
  std::size_t length = 0;
  char32_t max_char = 0;
};

/// Strictly checks `bytes` in a charset and measures the text they hold. A
/// fault fails with the very error `decode_into` reports.
Result<UnitShape> measure_units(Charset charset, std::string_view bytes);

/// Writes the characters of bytes that `measure_units` accepted as units of
/// `width` bytes (1, 2 or 4), which must hold its `max_char`; `out` has room
/// for `length` units.
void write_units(Charset charset, std::string_view bytes, void* out, int width);

}  // namespace tessmar::charset
