// Plain-text records written: the body column of record batches as
// terminated lines in a charset and a content coding, and the append of such
// lines after the text a storage handle already stores.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "charset/charset.h"
#include "coding/content_coding.h"
#include "error/error.h"

namespace arrow {
class RecordBatch;
class RecordBatchReader;
class Schema;
}  // namespace arrow

namespace tessmar::iobase {
class ByteWriter;
class IOHandle;
struct RecordOptions;
}  // namespace tessmar::iobase

namespace tessmar::text {
struct TextOptions;
}  // namespace tessmar::text

namespace tessmar::text::records {

/// Where the lines' text comes from: the first field named "body" in any
/// ASCII case, of a utf8, large utf8 or utf8 view type (dictionaries of them
/// at any depth included).
struct BodyHandle {
  int index = 0;
};

/// The body column of a schema; `InvalidRecord` at "$.body" when there is
/// none or the first match is no text.
Result<BodyHandle> body_column(const arrow::Schema& schema);

/// Appends one line per row of the batch to `lines`: the body, then the
/// terminator. A null, empty or terminator-holding body fails at its row's
/// path ($[row].body, rows counted within the batch); under the default
/// terminator a line feed or a carriage return anywhere in a body counts as
/// one. On failure `lines` may hold the rows before the failing one.
Status encode_batch_lines(const BodyHandle& body, const arrow::RecordBatch& batch, bool default_terminator,
                          std::string_view terminator, std::string& lines);

/// Writes the lines of every batch of the stream into `writer`, one write
/// per window of about a mebibyte of bodies, transcoded from UTF-8 unless
/// the charset is utf-8 or us-ascii (whose bytes go out as they are). Only a
/// transcoding pass flushes the writer; it is never finished. The stream is
/// released on return.
Status write_text_rows(std::shared_ptr<arrow::RecordBatchReader> reader, const TextOptions& options, Charset charset,
                       iobase::ByteWriter& writer);

/// The whole stored form of a stream: its lines in the charset, encoded by
/// the coding at `level`. Nothing on failure.
Result<std::string> encode_text_records(std::shared_ptr<arrow::RecordBatchReader> reader, const TextOptions& options,
                                        Charset charset, ContentCoding coding, std::uint8_t level);

/// Appends one commit of lines to the text a handle stores, in the charset
/// and the outermost coding of its media type. A stored text without a final
/// terminator gets one first. An uncoded handle is written positionally
/// after its last bytes (only those are read); a coded one is decoded,
/// re-encoded with the new lines and replaced whole. A size that cannot be
/// learned (other than a resource not found) fails before any byte is
/// written. The options must be plain-text options.
Status write_text_lines(iobase::IOHandle& handle, std::shared_ptr<arrow::RecordBatchReader> reader,
                        const iobase::RecordOptions& options);

/// Replaces what a handle stores with the stream's lines: streamed into the
/// replacement a kind stages, else encoded whole and stored with one
/// `write_bytes`; a failing stream stores nothing.
Status overwrite_text_lines(iobase::IOHandle& handle, std::shared_ptr<arrow::RecordBatchReader> reader,
                            const iobase::RecordOptions& options);

/// The plain-text overwrite of a record write: the first commit replaces
/// what the handle stores (`overwrite_text_lines`), every later one is
/// appended after it. A target whose every flush stores its whole value
/// again (a coded one, by its media type or by decoding what it wraps, an
/// object, an archive member) takes the whole stream as its one commit.
Status overwrite_text_commits(iobase::IOHandle& handle, std::shared_ptr<arrow::RecordBatchReader> reader,
                              const iobase::RecordOptions& options);

}  // namespace tessmar::text::records
