// The content codings of stored bytes.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "error/error.h"

namespace tessmar {

class MimeType;

/// Identity, gzip, zlib, raw deflate or Zstandard.
enum class ContentCoding : std::uint8_t {
  Identity = 0,
  Gzip = 1,
  Zlib = 2,
  Deflate = 3,
  Zstd = 4,
};

/// The canonical names in member order.
std::span<const std::string_view> content_coding_names();
/// The canonical name of a member.
std::string_view content_coding_name(ContentCoding value);
/// The member a text names: Unicode white space trimmed, ASCII case
/// ignored, no aliases. Else `Parse` with target "content coding".
Result<ContentCoding> parse_content_coding(std::string_view text);
/// The coding an encoding of a media type applies, by its essence text:
/// application/gzip, application/zlib and application/zstd; identity for
/// every other type, the encodings without a coding here included. Raw
/// deflate is never named by a media type.
ContentCoding content_coding_from_media_type(const MimeType& encoding);
/// Refuses an encoding of a media type that names a compression with no
/// coding here (bzip2, xz, Brotli, LZ4, compress, Snappy): text read or
/// written under it would be its compressed bytes taken as text, or text
/// stored where compressed bytes are named. At "$.media_type".
Status require_undone_coding(const MimeType& encoding);
/// Whether the first two bytes are an RFC 1950 header: DEFLATE with a
/// window of at most 32 KiB and a check value that divides by 31.
bool zlib_header(std::string_view head);
/// The coding HTTP's "deflate" is read in, given the first stored bytes:
/// the zlib format, else raw DEFLATE when they open with no zlib header (the
/// form some servers send), as HTTP clients read it. Nothing stored is zlib.
ContentCoding http_deflate_coding(std::string_view head);

}  // namespace tessmar
