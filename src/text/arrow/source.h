// The decoded bytes of a stored text: a handle's raw bytes with the content
// codings of its media type undone and its charset turned into UTF-8, so
// that line splitting and row-header matching only ever see UTF-8.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <vector>

#include "charset/charset.h"
#include "error/error.h"
#include "iobase/byte_stream.h"
#include "mime_type/mime_type.h"

namespace tessmar::text::records {

/// Builds its chain of decoders at the first read and only for raw data that
/// is not empty: empty data is empty whatever its codings.
class DecodedTextSource final : public iobase::ByteReader {
 public:
  /// The one large read between the raw stream and the decoders; a read of
  /// at least this size into undecoded UTF-8 passes without a copy.
  static constexpr std::size_t kRawBufferBytes = std::size_t{1} << 20;

  /// The raw bytes of a text stored under `codings` (in the order they were
  /// applied: the last is undone first) in `charset`.
  DecodedTextSource(std::unique_ptr<iobase::ByteReader> raw, std::vector<MimeType> codings,
                    Charset charset = Charset::Utf8)
      : codings_(std::move(codings)), raw_(std::move(raw)), charset_(charset) {}

  /// Decoded bytes into `dest`; 0 at the end (and from then on).
  Result<std::size_t> read(std::span<char> dest) override;

 private:
  // The chain over the raw reader; false when the raw data is empty.
  Result<bool> build_chain();

  std::vector<MimeType> codings_;
  std::unique_ptr<iobase::ByteReader> raw_;
  std::unique_ptr<iobase::ByteReader> chain_;
  bool exhausted_ = false;
  Charset charset_;
};

}  // namespace tessmar::text::records
