// What every read of a stored Parquet file goes through: the decoded
// footer, the Arrow schema its rows are delivered under and the reader's
// mapping from those fields to the Parquet leaves. Immutable and shared, so
// worker threads read it without locks.
#pragma once

#include <memory>
#include <vector>

#include "error/error.h"
#include "parquet/footer.h"

namespace arrow {
class Schema;
}  // namespace arrow

namespace parquet::arrow {
struct SchemaManifest;
struct SchemaField;
}  // namespace parquet::arrow

namespace tessmar::parquet {

struct ReaderMetadata {
  Footer footer;
  /// The delivered rows' schema: the reader's own, with variant columns
  /// carrying their extension metadata.
  std::shared_ptr<arrow::Schema> schema;
  /// The reader's fields and their leaves (derived without the correction,
  /// which adds metadata only).
  std::shared_ptr<const ::parquet::arrow::SchemaManifest> manifest;
  /// Whether `schema` differs from the fields the reader decodes under, so
  /// its batches are handed out again under `schema`.
  bool retyped = false;
};

/// The reader metadata of a decoded footer (kept shared, never copied). A
/// stored Arrow schema that does not decode, an unsupported column type or
/// a schema root that is a leaf fail with the codec error of format
/// "parquet" carrying the reader's message.
Result<ReaderMetadata> load_reader_metadata(Footer footer);

/// The same schema for a footer held by reference.
Result<std::shared_ptr<arrow::Schema>> reader_schema(const ::parquet::FileMetaData& footer);

/// The Parquet leaf indices under each of `roots` (top-level field indices;
/// out-of-range ones ignored), ascending.
std::vector<int> leaves_of_roots(const ::parquet::arrow::SchemaManifest& manifest, const std::vector<int>& roots);

/// The schema of a projection of `metadata.schema` to `roots`, in order.
std::shared_ptr<arrow::Schema> projected_schema(const ReaderMetadata& metadata, const std::vector<int>& roots);

}  // namespace tessmar::parquet
