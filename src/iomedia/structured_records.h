// Structured text documents (JSON, JSON Lines, YAML, TOML) as record stores:
// the rows of a value written as one whole document, and the documents of a
// handle read back in windows of documents.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "error/error.h"

namespace tessmar {
class Field;
class Scalar;
class Serie;
class SerieReader;
using ScalarList = std::vector<Scalar>;
enum class Format : std::uint8_t;
namespace codec {
struct DecodeLimits;
}  // namespace codec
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

/// The rows documents hold: a lone document that is a schema-free list
/// gives its items (a TOML table, the items of its member named `root_name`),
/// any other lone document is the one row; zero or several documents are
/// one row each.
ScalarList rows_from_documents(std::vector<Scalar> documents, Format format, std::string_view root_name);

/// The records of a handle whose declared media type names a structured
/// format, its content opened as a scalar read opens it. The documents are
/// decoded in windows of at most `window.max_documents` documents and
/// `window.max_input_bytes` of text, each document under the depth and node
/// limits, each window one batch: the first at once, where the rows are
/// cut (`rows_from_documents` when it holds the only document, else one row
/// per document) and the root inferred when none is declared (named "row");
/// every later one when it is pulled, its documents one row each. A refused
/// row is named by its place among all rows ("$[N]..."). The reader reads
/// the handle as it goes, so the handle must outlive it.
Result<SerieReader> read_structured_records(const iobase::IOHandle& handle, const Field* declared,
                                            const codec::DecodeLimits& window);
/// The same under the default limits (1,024 documents, 64 MiB).
Result<SerieReader> read_structured_records(const iobase::IOHandle& handle, const Field* declared);

}  // namespace tessmar::text::io
