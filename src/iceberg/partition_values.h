// Between a partition spec and the rows of a table: the source column of a
// partition field, the partition value of one source value, and the path of
// a partition tuple, both as it is displayed and in the storage form whose
// segments are plain (percent-encoded) names and values.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "datatype/datatype.h"
#include "error/error.h"
#include "iceberg/official/transform.h"
#include "iceberg/partition.h"

namespace tessmar {
class Field;
class Scalar;
}  // namespace tessmar

namespace tessmar::iceberg::partition {

/// How one partition column is computed from its source column.
struct PartitionColumnPlan {
  DataType source;
  DataType partition;
  PartitionTransform transform;
  /// The model's transform; none for unknown, which places no row.
  std::optional<official::Transform> function;

  /// The plan of a transform on a source column of `source`, its partition
  /// type the transform's result type.
  static Result<PartitionColumnPlan> of(const PartitionTransform& transform, const DataType& source);
};

/// Stores the canonical transform text as "ICEBERG:transform" on a field.
Status set_transform_metadata(Field& field, const PartitionTransform& transform);

/// Nothing when every transform of the spec can place a row: the bucket
/// counts and truncate widths are valid and no transform is unknown.
Status place_row(const PartitionSpec& spec);

/// The identity spec over top-level columns of the schema, in the given
/// order, field ids from 1000; not validated.
Result<PartitionSpec> resolve_source_column(std::int32_t spec_id, const Field& schema,
                                            std::span<const std::string> columns);

/// A source column and the names from the top-level column down to it.
struct SourceColumn {
  const Field* field = nullptr;
  std::vector<std::string> path;
};

/// The field carrying `field_id` reachable from the root through structs.
Result<SourceColumn> source_primitive(const Field& schema, std::int32_t field_id);
/// The depth-first search of `source_primitive` below a struct field; each
/// name on the way stays pushed onto `path` when found.
const Field* find_field_by_id(const Field& field, std::int32_t field_id, std::vector<std::string>& path);

/// The Iceberg type of a partition source column; unknown and variant refused.
Result<IcebergPrimitive> source_type(const DataType& source);

/// The partition value of one non-null source value.
Result<Scalar> partition_value(const PartitionColumnPlan& plan, const Scalar& value);

/// The displayed path: "name=text" of each field in spec order, joined by
/// "/"; the texts as they are.
Result<std::string> partition_path(const PartitionSpec& spec, std::span<const Scalar> values);
/// The text of one value in a path segment: its partition text, else its
/// JSON text, else "null".
std::string segment_text(const Scalar& value);

/// The storage form of a name or value text: every byte outside A-Z a-z 0-9
/// "-" "." "_" "~" as "%XX", and "." or ".." encoded whole.
std::string storage_text(std::string_view text);
/// The path as storage locations spell it: `partition_path` with each name
/// and value text in its storage form, so each segment is one plain level.
Result<std::string> storage_path(const PartitionSpec& spec, std::span<const Scalar> values);
/// The text a storage text stands for: "%XX" escapes and "+" as a space.
Result<std::string> decode_storage_text(std::string_view text);
/// The decoded (name, value) pairs of the "name=value" segments of a path.
Result<std::vector<std::pair<std::string, std::string>>> storage_path_pairs(std::string_view path);

}  // namespace tessmar::iceberg::partition
