// Geometry and variant columns between Arrow fields and Parquet schemas.
// The library's own conversion knows neither "geoarrow.wkb" nor
// "arrow.parquet.variant" (no extension type is ever registered), so a
// write annotates the converted schema here and a read gives variant
// columns their extension metadata back.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "error/record_result.h"

namespace arrow {
class Field;
class Schema;
}  // namespace arrow

namespace parquet {
class ArrowWriterProperties;
class LogicalType;
class SchemaDescriptor;
class WriterProperties;
namespace schema {
class Node;
}  // namespace schema
}  // namespace parquet

namespace tessmar::parquet {

using SchemaNode = std::shared_ptr<::parquet::schema::Node>;

/// The Parquet schema a stream of `schema` is written under, with every
/// "geoarrow.wkb" leaf annotated GEOMETRY or GEOGRAPHY and every
/// "arrow.parquet.variant" column a VARIANT group; null when no column
/// needs it (the writer converts the schema itself). The root is named
/// "arrow_schema". A column that cannot carry its annotation fails with an
/// invalid-value error at its column path; library failures come back as
/// the library's errors.
RecordResult<std::shared_ptr<::parquet::SchemaDescriptor>> writer_schema(const arrow::Schema& schema);
RecordResult<std::shared_ptr<::parquet::SchemaDescriptor>> writer_schema(
    const arrow::Schema& schema, const ::parquet::WriterProperties& properties,
    const ::parquet::ArrowWriterProperties& arrow_properties);

/// A field derived from a stored file, with its variant columns (found by
/// their VARIANT annotation, version 1 or none) carrying the variant
/// extension metadata. Unchanged, the very same field comes back.
struct RetypedField {
  std::shared_ptr<arrow::Field> field;
  bool changed = false;
};
RetypedField retype_read_field(const std::shared_ptr<arrow::Field>& field, const ::parquet::schema::Node& node);

/// The node of `field` in a written schema, from the library's `node`:
/// annotated where the field is geometry or variant, rebuilt along the
/// path to such a column, else `node` itself. `path` names the column in
/// refusals.
RecordResult<SchemaNode> retype_write_field(const arrow::Field& field, const SchemaNode& node, const std::string& path);

/// Whether a field holds a geometry or variant column anywhere.
bool needs_retyping(const arrow::Field& field);

/// The found text of a node in messages: "a group node", or the leaf's
/// physical type and " storage".
std::string describe_node(const ::parquet::schema::Node& node);

/// A group like `group` over `children`, annotated `annotation` (its own
/// when null).
SchemaNode rebuild_group(const ::parquet::schema::Node& group, const std::vector<SchemaNode>& children,
                         std::shared_ptr<const ::parquet::LogicalType> annotation = nullptr);

}  // namespace tessmar::parquet
