// Structured text documents (JSON, JSON Lines, YAML, TOML) as record stores:
// the rows of a value written as one whole document, and the documents of a
// handle read back as one record run.
#pragma once

#include "error/error.h"

namespace tessmar {
class Field;
class Serie;
class SerieReader;
}  // namespace tessmar

namespace tessmar::iobase {
class IOHandle;
}  // namespace tessmar::iobase

namespace tessmar::iomedia {

/// The nesting limit of every row written into a document.
inline constexpr std::uint64_t kDocumentDepthLimit = 128;

/// Replaces the handle's content with one document in the format its media
/// type names, coded by its outermost encoding (level 6), always UTF-8:
/// JSON one array of the rows (each checked at depth 1), JSON Lines one
/// compact value and "\n" per row, YAML one block document per row with
/// "---\n" between, TOML one table whose one key, the root's name, holds
/// the rows. The document is built in memory and written with one
/// `write_bytes`: a refused row or a failing reader leaves the handle as it was.
Status write_structured_records(iobase::IOHandle& handle, SerieReader value);

}  // namespace tessmar::iomedia

namespace tessmar::text::io {

/// Every document of the handle's content (opened as a scalar read opens
/// it) in the format its declared media type names, as rows: a JSON document
/// holding one array, and a TOML table whose one key holds an array, give
/// their items as rows; otherwise each document is a row. The rows are made
/// canonical for the declared root field, or for the root inferred from the
/// first batch and named "row" (no rows infer a root with no column). JSON
/// Lines decode in windows of at most 1,024 lines and 64 MiB of text, each
/// under fresh limits and handed out as its own batch.
Result<SerieReader> read_structured_records(const iobase::IOHandle& handle, const Field* declared);

}  // namespace tessmar::text::io
