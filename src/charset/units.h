// Decoding into fixed-width code units (one, two or four bytes per
// character), the form an interpreter string stores, without a UTF-8 step in
// between. Two passes: the first measures the text; the second writes it into
// memory sized from that measure.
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

/// Measures the text `bytes` hold in a charset. Every charset but utf-8 is
/// checked strictly here, a fault failing with the very error `decode_into`
/// reports; utf-8 is only tallied (the shape is exact when the bytes are
/// valid) and checked as `write_units` writes it.
Result<UnitShape> measure_units(Charset charset, std::string_view bytes);

/// Writes the characters of measured bytes as `shape.length` units of
/// `width` bytes (1, 2 or 4, holding `shape.max_char`) at `out`, never past
/// them. A fault the measure left unchecked fails with the error
/// `decode_into` reports, `out` then holding an unfinished text.
Status write_units(Charset charset, std::string_view bytes, const UnitShape& shape, void* out, int width);

/// Whether a charset reads each byte below 0x80 as that ASCII character (all
/// but utf-16le and utf-16be).
bool reads_ascii_bytes(Charset charset);

/// Copies `bytes` to `out` and answers true when every byte is below 0x80;
/// answers false at the first block that holds another, `out` then holding
/// part of a copy. One pass where measuring and filling take two.
bool copy_if_ascii(std::string_view bytes, char* out);

/// Fails with the error `decode_into` reports when the bytes hold a fault,
/// including one `measure_units` leaves to `write_units`.
Status check_units(Charset charset, std::string_view bytes);

}  // namespace tessmar::charset
