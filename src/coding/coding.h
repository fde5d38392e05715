// The content codings: whole payloads encoded and decoded in gzip, zlib,
// raw DEFLATE and Zstandard framing, on the one 0-9 level scale that the
// module functions and the coded storage handles share.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "coding/byte_buffer.h"
#include "coding/content_coding.h"
#include "error/error.h"

namespace tessmar {
namespace coding {

/// The level used when none is given.
inline constexpr std::uint8_t kDefaultLevel = 6;
/// The highest level of the scale; higher requests act as it.
inline constexpr std::uint8_t kMaxLevel = 9;

/// A requested level on the shared scale: none is 6, above 9 is 9.
constexpr std::uint8_t settle_level(std::optional<std::uint8_t> level) {
  if (!level) return kDefaultLevel;
  return *level > kMaxLevel ? kMaxLevel : *level;
}

/// The Zstandard level of a scale level: 1 for 0, else (n × 138358 + 58256) ÷ 65536.
constexpr int zstd_level(std::uint8_t scale) {
  const std::uint32_t n = settle_level(scale);
  return n == 0 ? 1 : static_cast<int>((n * 138358u + 58256u) / 65536u);
}

/// Encodes a whole payload at a scale level, appending to `out`: identity
/// copies; gzip writes one member (no name, time 0, operating system 255);
/// zlib and deflate a 15-bit-window stream with and without the zlib frame;
/// zstd one frame that records its content size. Codec failures are `Io` errors.
Status encode(ContentCoding coding, std::string_view input, std::uint8_t level, ByteBuffer& out);

/// Decodes a whole payload, appending to `out`. gzip reads every member (zero
/// padding between and after members is skipped); zstd reads every frame;
/// zlib and deflate read one stream and ignore what follows it. A truncated
/// or corrupt payload, or one that fails its checksum, is an `Io` error and
/// `out` is then to be discarded.
Status decode(ContentCoding coding, std::string_view input, ByteBuffer& out);

/// Decodes one raw DEFLATE stream whole into `out`, in one step: the decoded
/// size, or nothing when the stream is corrupt, ends early or holds more
/// than `out`. What follows the stream is ignored. Gives no reason: a caller
/// that needs one reads the stream through `decoder`, which tells.
std::optional<std::size_t> inflate_whole(std::string_view stream, std::span<char> out);

/// The decoded size a payload announces, when it announces one that can be
/// believed: the content size of a single Zstandard frame, or the size field
/// of a gzip payload's last member. Only a starting capacity: `decode`
/// checks what the payload really holds.
std::optional<std::uint64_t> decoded_size_hint(ContentCoding coding, std::string_view input);

/// The most bytes `encode` writes for an input of `size` bytes at a level,
/// when the library states it.
std::optional<std::uint64_t> encoded_size_bound(ContentCoding coding, std::uint64_t size,
                                                std::uint8_t level);

}  // namespace coding
}  // namespace tessmar
