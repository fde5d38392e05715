// Iceberg partition specs: the transforms with their text grammar, the
// partition fields and specs with their rules, and the partition-spec JSON
// forms (the spec object and the version-1 array of field objects).
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.h"
#include "iceberg/official/transform.h"

namespace tessmar {
class DataType;
class HashSink;
class Field;
class Scalar;
}  // namespace tessmar

namespace tessmar::iceberg {

/// A partition transform: the kind, with the bucket count or truncate width.
struct PartitionTransform {
  enum class Kind : std::uint8_t { Identity, Bucket, Truncate, Year, Month, Day, Hour, Void, Unknown };

  Kind kind = Kind::Identity;
  std::uint32_t parameter = 0;  ///< bucket and truncate only

  /// Reads "identity", "bucket[N]", "truncate[W]", "year", "month", "day",
  /// "hour", "void" or "unknown" (white space around it and inside the
  /// brackets ignored, parentheses as brackets); parse errors of the target
  /// "iceberg transform".
  static Result<PartitionTransform> parse(std::string_view text);

  /// Refuses a bucket count of 0 or above 2147483647 and a truncate width of 0.
  Status check_parameter() const;
  /// The data type of the partition values on a source column of `source`.
  Result<DataType> result_type(const DataType& source) const;
  /// The model's transform of the same kind and parameter.
  official::Transform official() const;

  friend bool operator==(const PartitionTransform&, const PartitionTransform&) = default;
};

struct PartitionField {
  std::string name;
  PartitionTransform transform;
  std::int32_t source_id = 0;
  std::int32_t field_id = 0;

  /// Reads one field object; without "field-id", `default_field_id` serves
  /// under `version1` and the field is refused otherwise.
  static Result<PartitionField> from_json(const Scalar& value, bool version1, std::int32_t default_field_id);
  /// The field object: "name", "transform", "source-id", "field-id".
  Result<Scalar> to_json() const;

  /// The stable feed: source id and field id (4 bytes each), the name, the
  /// transform kind as a choice (8 bytes) and, for bucket and truncate, the
  /// parameter (4 bytes).
  void hash(HashSink& sink) const;
  std::uint64_t stable_hash() const;
  /// By source id, field id, name (byte-wise), transform kind, then the
  /// parameter of two buckets or two truncates.
  static std::strong_ordering compare(const PartitionField& a, const PartitionField& b);

  friend bool operator==(const PartitionField&, const PartitionField&) = default;
};

class PartitionSpec {
 public:
  PartitionSpec() = default;
  PartitionSpec(std::int32_t spec_id, std::vector<PartitionField> fields)
      : spec_id_(spec_id), fields_(std::move(fields)) {}

  /// Reads the spec object or the version-1 array (spec 0, field ids from
  /// 1000 by position where absent) and validates it.
  static Result<PartitionSpec> from_json(const Scalar& value);
  /// The identity spec over the root's direct children marked as partition
  /// columns ("FIELD:partition" = "true"), in child order, each resolved to
  /// its column's field id; no marked column gives the spec without fields.
  static Result<PartitionSpec> from_marks(std::int32_t spec_id, const Field& root);

  /// The identity spec on the named top-level columns of a struct root, in
  /// order: the k-th takes the column's "PARQUET:field_id" as its source id
  /// and 999 + k as its field id. Not validated: a repeated name is refused
  /// by `validate`, not here.
  static Result<PartitionSpec> identity(const Field& schema, const std::vector<std::string>& columns,
                                        std::int32_t spec_id);

  /// Spec id at least 0; per field in order: source id at least 1, field id
  /// at least 1000, a name, field ids and names unique.
  Status validate() const;
  /// The spec object, "spec-id" then "fields", after validating.
  Result<Scalar> to_json() const;
  /// The version-1 array of field objects, after validating.
  Result<Scalar> fields_json() const;

  /// The partition tuple of the spec under a schema's struct root: the
  /// struct field "partition" (see partition_values.h).
  Result<Field> partition_field(const Field& schema) const;

  std::int32_t spec_id() const { return spec_id_; }
  const std::vector<PartitionField>& fields() const { return fields_; }

  /// The stable feed: the spec id (4 bytes), then the fields as a list.
  void hash(HashSink& sink) const;
  std::uint64_t stable_hash() const;
  /// By spec id, then the fields pairwise, then the field count.
  static std::strong_ordering compare(const PartitionSpec& a, const PartitionSpec& b);

  friend bool operator==(const PartitionSpec&, const PartitionSpec&) = default;

 private:
  std::int32_t spec_id_ = 0;
  std::vector<PartitionField> fields_;
};

namespace partition {

/// The canonical text: "identity", "bucket[16]", "truncate[4]", ...
std::string transform_text(const PartitionTransform& transform);

/// The bracketed count or width after "bucket" or "truncate": `rest` holds
/// what follows the word.
Result<std::uint32_t> transform_parameter(std::string_view rest, std::string_view word);

/// `PartitionTransform::check_parameter` of a transform.
Status check_transform(const PartitionTransform& transform);
/// `PartitionTransform::result_type` of a transform on a source data type.
Result<DataType> result_type(const PartitionTransform& transform, const DataType& source);
/// "expected " + the transform text + " to produce a partition value, got null".
Error null_partition_value_error(const PartitionTransform& transform);

/// A member of a field object that must be an integer fitting 32 signed bits.
Result<std::int32_t> field_int(const Scalar& object, std::string_view member, std::string_view field_name);

}  // namespace partition

}  // namespace tessmar::iceberg
