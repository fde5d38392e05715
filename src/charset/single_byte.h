// The tables of the nine single-byte charsets and their decoders.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "charset/charset.h"
#include "error/error.h"

namespace tessmar::charset {

/// One character of a single-byte table and the byte that writes it.
struct EncodePair {
  char16_t code_point;
  std::uint8_t byte;
};

/// A single-byte charset: bytes below 0x80 are ASCII; each byte 0x80 to 0xFF
/// stands for one character of the Basic Multilingual Plane, or for none.
struct SingleByteTable {
  StaticText name;            ///< the charset's canonical name
  bool has_unassigned;        ///< whether some byte stands for no character
  char16_t chars[128];        ///< the character of byte 0x80 + i; 0 when unassigned
  std::uint32_t utf8[128];    ///< its UTF-8 bytes packed little-endian, length in bits 24..31; 0 when unassigned
  EncodePair encode[128];     ///< the assigned characters, sorted by code point
  std::uint16_t encode_count; ///< how many entries of `encode` are used
};

/// The table of a single-byte charset; null for utf-8, utf-16le, utf-16be and us-ascii.
const SingleByteTable* single_byte_table(Charset charset);

/// The byte a table writes a character as, if it holds the character.
std::optional<std::uint8_t> single_byte_encode(const SingleByteTable& table, char32_t c);

namespace single_byte {

/// Appends the decoded text; the first unassigned byte fails with
/// `Charset::unassigned_byte_error`, leaving the text before it in `out`.
Status decode(const SingleByteTable& table, std::string_view bytes, std::string& out);
/// Appends the decoded text, each unassigned byte read as U+FFFD.
void decode_lossy(const SingleByteTable& table, std::string_view bytes, std::string& out);
/// Appends the decoded text, each unassigned byte read as the character with its number.
void decode_passthrough(const SingleByteTable& table, std::string_view bytes, std::string& out);
/// Appends the decoded text: valid UTF-8 kept as it is, every maximal broken
/// part read as windows-1252 with unassigned bytes standing for themselves.
/// Answers how many input bytes were not UTF-8.
std::size_t decode_utf8_or_windows_1252(std::string_view bytes, std::string& out);
/// The same with the five bytes windows-1252 leaves unassigned read as U+FFFD:
/// how text values repair themselves. Answers how many input bytes were not UTF-8.
std::size_t repair_utf8_lossy(std::string_view bytes, std::string& out);

}  // namespace single_byte
}  // namespace tessmar::charset
