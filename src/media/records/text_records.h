// Plain text as stored records: the logical records of a handle's decoded
// text, framed at its row header, as Arrow batches of the text root.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "error/error.h"

namespace arrow {
class RecordBatchReader;
}  // namespace arrow

namespace tessmar::iobase {
class IOHandle;
struct RecordOptions;
}  // namespace tessmar::iobase

namespace tessmar::text {
struct LineSource;
struct TextOptions;
}  // namespace tessmar::text

namespace tessmar::media::records {

/// The most estimated bytes of one framed text batch (rows close it once
/// their payload lengths, 16 bytes each added, reach it) when the options
/// set no `batch_byte_size`.
inline constexpr std::uint64_t kTextBatchByteSize = 67108864;

/// The rows of one framed text batch: 1 when a row limit is set without a
/// byte limit, else `batch_row_size` (0 reads as 1), else the default.
std::uint64_t text_batch_rows(const iobase::RecordOptions& options);

/// The records of an owned handle's text, decoded by its media type's
/// codings and charset, as batches of the options' text root; `source`
/// names the text in the lines and their errors, `modified` dates them.
/// Framing without a row header and the root's refusals fail before a byte
/// is read.
Result<std::shared_ptr<arrow::RecordBatchReader>> frame_rowheader_records(
    std::shared_ptr<const iobase::IOHandle> handle, std::optional<text::LineSource> source,
    std::optional<std::int64_t> modified, std::shared_ptr<const text::TextOptions> text,
    const iobase::RecordOptions& options);

}  // namespace tessmar::media::records
