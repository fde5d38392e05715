// Internal to the coding module: the failures the whole-payload and the
// streaming coders share, so a payload decoded whole or in pieces fails with
// the same text, and the checks both make of a Zstandard frame header.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "coding/content_coding.h"
#include "error/error.h"

namespace tessmar::coding::detail {

inline StaticText format_name(ContentCoding coding) {
  switch (coding) {
    case ContentCoding::Gzip: return "gzip";
    case ContentCoding::Zlib: return "zlib";
    case ContentCoding::Deflate: return "deflate";
    case ContentCoding::Zstd: return "Zstandard";
    default: return "identity";
  }
}

/// The input ends inside a coded stream: Zstandard names the frame, the
/// DEFLATE family answers the kind alone, as a reader that ran dry would.
inline Error truncated(ContentCoding coding) {
  return err::Io{IoError::with_message(IoKind::UnexpectedEof, coding == ContentCoding::Zstd
                                                                  ? "incomplete frame"
                                                                  : "unexpected end of file")};
}

/// Coded bytes the decoder refuses. Zstandard answers libzstd's name for the
/// error; the DEFLATE family answers one fixed text per fault, whatever zlib
/// called it: the gzip header, the checksums and lengths, the DEFLATE data.
inline Error corrupt(ContentCoding coding, std::string_view detail) {
  if (coding == ContentCoding::Zstd) return err::Io{IoError::with_message(IoKind::Other, std::string(detail))};
  const char* text = "corrupt deflate stream";
  if (coding == ContentCoding::Gzip) {
    if (detail == "incorrect header check" || detail == "unknown compression method" ||
        detail == "unknown header flags set") {
      text = "invalid gzip header";
    } else if (detail == "incorrect data check" || detail == "incorrect length check" ||
               detail == "header crc mismatch") {
      text = "corrupt gzip stream does not have a matching checksum";
    }
  }
  return err::Io{IoError::with_message(IoKind::InvalidInput, text)};
}

inline Error encoder_failed(ContentCoding coding, std::string_view detail) {
  return err::Io{IoError::with_message(IoKind::Other, std::string(format_name(coding).view()) +
                                                          " encoder failed: " + std::string(detail))};
}

/// zlib's window bits of a DEFLATE-family coding: gzip, zlib or raw framing.
inline int window_bits(ContentCoding coding) {
  switch (coding) {
    case ContentCoding::Gzip: return MAX_WBITS + 16;
    case ContentCoding::Deflate: return -MAX_WBITS;
    default: return MAX_WBITS;
  }
}

/// What the start of a Zstandard frame tells before any of it is decoded.
struct ZstdFrameStart {
  /// The content size the frame states; `ZSTD_CONTENTSIZE_UNKNOWN` when it
  /// states none or its header cannot be read yet (the decoder then reports).
  unsigned long long stated;
  /// Set when the frame needs a window past the decoder's default limit
  /// (2^27 bytes) or is of a format before 1.0: the error to answer before
  /// decoding any of it.
  const char* refusal;
};

/// Reads the header of the frame that starts at `data`. The limit is checked
/// here and not left to the library, whose streaming decoder skips it when
/// the caller's buffer happens to hold the whole frame: a frame must decode
/// or fail alike whatever the pieces it is read in.
ZstdFrameStart zstd_frame_start(const void* data, std::size_t size);

/// The text a decode failure of libzstd's `rc` is told with, so that a frame
/// fails alike whole or in pieces: the decoders' output grows as needed, so
/// "too small" means a block holds more than its frame states; "Src size is
/// incorrect" comes from the library's one-step path for a frame it holds
/// whole; and a checksum that fails after fewer bytes than the frame states
/// (`produced` of `stated`) is told by the size, which the one-step decoder
/// checks first. All three are told as corruption.
const char* zstd_failure_text(std::size_t rc, unsigned long long stated, unsigned long long produced);

}  // namespace tessmar::coding::detail
