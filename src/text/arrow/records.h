// Plain-text records over a storage handle: the decoded text of its bytes
// as text lines, and the count of its logical rows.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "charset/charset.h"
#include "error/error.h"
#include "iobase/byte_stream.h"
#include "mime_type/mime_type.h"
#include "text/arrow/framing.h"
#include "text/arrow/stream.h"

namespace tessmar {
class MediaType;
}  // namespace tessmar

namespace tessmar::iobase {
class IOHandle;
}  // namespace tessmar::iobase

namespace tessmar::text::records {

class DecodedTextSource;

/// How a handle's bytes become text: the encodings of its media type in the
/// order they were applied, and its charset (UTF-8 when it names none).
struct TextEncoding {
  std::vector<MimeType> codings;
  Charset charset = Charset::Utf8;
};
TextEncoding text_encoding(const MediaType& media_type);

/// The framer a row count drains: lines of the decoded source, every line
/// matched against the row header when framing or a retained limit needs
/// it, the header automaton only under a retained limit. `source` names the
/// text in line errors.
RecordFramer compile_rowheader(std::unique_ptr<DecodedTextSource> source, std::shared_ptr<const Uri> url,
                               std::shared_ptr<const TextOptions> options);

/// The text-line stream over raw stored bytes: decoded by `encoding`, lines
/// naming `source` and dated by `source_mtime`.
TextLineStream open_text_records(std::unique_ptr<iobase::ByteReader> raw, std::shared_ptr<const TextOptions> options,
                                 TextEncoding encoding, std::optional<LineSource> source = std::nullopt,
                                 std::optional<std::int64_t> source_mtime = std::nullopt);

/// The logical rows of a plain-text handle, read from offset 0 under its
/// media type's encodings and charset; as `count_framed_rows`.
[[nodiscard]] Result<std::uint64_t> count_rows(const iobase::IOHandle& handle, const TextOptions& options);

/// The same by the name the stored readers use.
[[nodiscard]] inline Result<std::uint64_t> count_framed_rows(const iobase::IOHandle& handle,
                                                             const TextOptions& options) {
  return count_rows(handle, options);
}

}  // namespace tessmar::text::records
