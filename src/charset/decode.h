// Text decoding by charset: every byte payload that becomes text goes through
// one of these. Strict decoders stop at the first fault with a `Codec` error
// at its byte offset; lossy ones never fail. The output is UTF-8.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "charset/charset.h"
#include "charset/single_byte.h"
#include "error/error.h"

namespace tessmar::charset {

/// Lossy decoding into a new text: what the charset cannot read becomes U+FFFD.
std::string decode_by_charset(Charset charset, std::string_view bytes);
/// Strict decoding into a new text.
Result<std::string> decode_by_charset_strict(Charset charset, std::string_view bytes);
/// Strict decoding appended to `out`; after a failure `out` may hold the text before the fault.
Status decode_into(Charset charset, std::string_view bytes, std::string& out);
/// Lossy decoding appended to `out`.
void decode_lossy_into(Charset charset, std::string_view bytes, std::string& out);

/// One step of a streaming decoder: decodes the first `complete` bytes of
/// `chunk` (the rest belongs to a unit the next chunk finishes). Lossy reads
/// broken UTF-8 and us-ascii bytes as windows-1252 and unassigned single
/// bytes as the character with their number. Error positions count from the
/// stream's start, `base_offset` being the chunk's first byte.
Status decode_chunk(Charset charset, bool lossy, std::string_view chunk, std::size_t complete,
                    std::uint64_t base_offset, std::string& out);

/// A zip member name: UTF-8 kept as it is, anything else read as ibm437.
std::string decode_zip_name(std::string_view bytes);

/// Strict UTF-16 in the given byte order, appended to `out`.
Status decode_utf16_into(std::string_view bytes, bool big_endian, std::string& out);
/// Lossy UTF-16: a lone surrogate or an odd last byte becomes U+FFFD.
void decode_utf16_lossy_into(std::string_view bytes, bool big_endian, std::string& out);
/// Lossy us-ascii: each byte of 0x80 or more becomes U+FFFD.
void decode_us_ascii_lossy_into(std::string_view bytes, std::string& out);
/// Strict single-byte decoding into a new text.
Result<std::string> decode_single_byte(const SingleByteTable& table, std::string_view bytes);
/// Lossy single-byte decoding into a new text.
std::string decode_single_byte_lossy(const SingleByteTable& table, std::string_view bytes);

/// Appends bytes that must be valid UTF-8 (callers pass ASCII runs); others
/// fail as unassigned us-ascii bytes.
Status append_ascii(std::string& out, std::string_view bytes);
/// The bytes as a new text when every one is below 0x80.
Result<std::string> decode_us_ascii(std::string_view bytes);

namespace us_ascii {
/// The text itself when every scalar is below U+0080, else the unheld-scalar
/// error of "us-ascii" at the first other scalar's byte offset.
Result<std::string_view> encode(std::string_view text);
}  // namespace us_ascii

/// Where the valid UTF-8 prefix of `bytes` ends and why.
struct Utf8Check {
  std::size_t valid;   ///< length of the longest valid prefix (the whole input when valid)
  bool truncated;      ///< the input ends inside a sequence that is valid so far
};
/// Checks UTF-8, skipping ASCII sixteen bytes at a time.
Utf8Check check_utf8(std::string_view bytes);
/// Why bytes are not UTF-8, at the end of their valid prefix i: "invalid
/// utf-8 sequence of {n} bytes from index {i}" (n the maximal invalid
/// subpart) or, when they end inside a sequence, "incomplete utf-8 byte
/// sequence from index {i}"; none for valid UTF-8.
std::optional<std::string> utf8_error_reason(std::string_view bytes);

}  // namespace tessmar::charset
