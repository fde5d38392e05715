// A storage handle's content as one structured text document: the opening
// that turns its bytes into UTF-8 text of a format, the whole-value read
// over it, and the whole-value write back.
#pragma once

#include <memory>

#include "charset/charset.h"
#include "coding/content_coding.h"
#include "error/error.h"
#include "mime_type/mime_type.h"

namespace tessmar {
class Field;
class Scalar;
namespace iobase {
class ByteReader;
class IOHandle;
}  // namespace iobase
}  // namespace tessmar

namespace tessmar::text::io {

/// The content of a handle opened as text: the reader yields UTF-8 from the
/// first character after any byte-order mark; coding and charset say what it
/// undoes.
struct StructuredSource {
  std::unique_ptr<iobase::ByteReader> reader;
  Format format;
  ContentCoding coding;
  Charset charset;
};

/// Opens a handle's content from its first byte: 64 raw bytes sniffed for
/// one coding layer (decided by the content alone, never by the declared
/// encodings), the format by the declared media type, else by the sniffed
/// one, then 3 decoded bytes peeked for a byte-order mark (skipped; the
/// declared charset wins over it). No content byte is read twice. A folder
/// has empty content and the media type inode/directory.
Result<StructuredSource> open_structured_source(const iobase::IOHandle& handle);

/// The whole content as one document under the default decode limits (64
/// MiB of decoded text at most), shaped to the field when one is given.
Result<Scalar> read_scalar(const iobase::IOHandle& handle, const Field* field);

/// Replaces the content with the document of one value in the format,
/// charset and outermost coding (level 6) the media type names. The
/// document is built whole first, so any failure before the final
/// `write_bytes` leaves the stored bytes as they were; a folder refuses.
Status write_scalar(iobase::IOHandle& handle, const Scalar& value);

}  // namespace tessmar::text::io
