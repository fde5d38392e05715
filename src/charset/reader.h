// The charset reader: a byte reader that yields the UTF-8 text of a byte
// source in a declared charset. Text paths place it between a handle's
// bytes and their line and record framing whenever the charset is not utf-8.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>

#include "charset/charset.h"
#include "charset/decoder.h"
#include "error/error.h"
#include "iobase/byte_stream.h"

namespace tessmar::charset {

/// Reads its source 65536 bytes at a time into one buffer kept for its whole
/// life and hands out the decoded text, which may stop inside a UTF-8
/// sequence that the next read continues. Decode errors are `Codec` errors
/// at their stream offsets; errors of the source pass through unchanged.
class CharsetReader final : public iobase::ByteReader {
 public:
  /// Over `source`, after the bytes `prefix` its builder already read ahead.
  CharsetReader(Charset charset, std::unique_ptr<iobase::ByteReader> source, std::string prefix = {},
                DecodeMode mode = DecodeMode::Strict);

  Result<std::size_t> read(std::span<char> dest) override;

  const CharsetDecoder& decoder() const { return decoder_; }

 private:
  iobase::PrefixedReader source_;
  std::unique_ptr<char[]> raw_;
  std::string text_;
  std::size_t text_pos_ = 0;
  CharsetDecoder decoder_;
  bool eof_ = false;
  std::optional<Error> failure_;
};

/// The UTF-8 text of a source in a charset: a `CharsetReader`, except for
/// utf-8, whose bytes are handed out as they are (after the prefix).
std::unique_ptr<iobase::ByteReader> text_reader(Charset charset, std::unique_ptr<iobase::ByteReader> source,
                                                std::string prefix = {}, DecodeMode mode = DecodeMode::Strict);

}  // namespace tessmar::charset
